#pragma once
// Fixed-point radix-2 forward transform of 2^L points (64, 128, 256) on separate
// real and imaginary 32-bit arrays, in place, without normalisation. Twiddles
// (c, s) are scaled by 2^Q and stored in the order the butterflies read them.
#include <stdint.h>

#include <array>
#include <cmath>

// Number of twiddle pairs the transform of n points reads: (n / 2) log2 n.
constexpr int orient_twiddle_pairs(int n) {
  int l = 0;
  while ((1 << l) < n) ++l;
  return n / 2 * l;
}

namespace orient_fft_detail {

// 32-bit two's-complement arithmetic without signed-overflow traps.
inline int32_t wrap_add(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t wrap_mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// Built once on first use, in static storage: the reader allocates nothing.
template <int N, int Q>
const int32_t* twiddle_table() {
  using Table = std::array<int32_t, 2 * orient_twiddle_pairs(N)>;
  static const Table table = [] {
    Table t{};
    const double scale = (double)(1 << Q);
    const double pi = 3.14159265358979323846;
    size_t at = 0;
    for (int m = 1; m < N; m <<= 1)
      for (int g = 0; g < N; g += 2 * m)
        for (int k = 0; k < m; ++k) {
          t[at++] = (int32_t)std::trunc(std::cos(pi * k / m) * scale);
          t[at++] = (int32_t)std::trunc(std::sin(pi * k / m) * scale);
        }
    return t;
  }();
  return table.data();
}

}  // namespace orient_fft_detail

template <int N, int Q>
void orient_fft(int32_t* re, int32_t* im) {
  static_assert(N >= 2 && (N & (N - 1)) == 0, "power of two");
  using namespace orient_fft_detail;
  for (int i = 0, j = 0; i < N; ++i) {
    if (j > i) {
      int32_t t = re[i]; re[i] = re[j]; re[j] = t;
      t = im[i]; im[i] = im[j]; im[j] = t;
    }
    int bit = N >> 1;
    while (j & bit) { j ^= bit; bit >>= 1; }
    j |= bit;
  }
  const int32_t* tw = twiddle_table<N, Q>();
  for (int m = 1; m < N; m <<= 1)
    for (int g = 0; g < N; g += 2 * m)
      for (int k = 0; k < m; ++k, tw += 2) {
        const int32_t c = tw[0], s = tw[1];
        const int j = g + m + k, i = j - m;
        const int32_t tr = wrap_add(wrap_mul(re[j], c), wrap_mul(im[j], s)) >> Q;
        const int32_t ti = wrap_sub(wrap_mul(im[j], c), wrap_mul(re[j], s)) >> Q;
        re[j] = wrap_sub(re[i], tr);
        im[j] = wrap_sub(im[i], ti);
        re[i] = wrap_add(re[i], tr);
        im[i] = wrap_add(im[i], ti);
      }
}

// The named transforms and twiddle tables of the orientation estimator.
inline void orient_fft64_q16(int32_t* re, int32_t* im) { orient_fft<64, 16>(re, im); }
inline void orient_fft64_q10(int32_t* re, int32_t* im) { orient_fft<64, 10>(re, im); }
inline void orient_fft128_q16(int32_t* re, int32_t* im) { orient_fft<128, 16>(re, im); }
inline void orient_fft128_q10(int32_t* re, int32_t* im) { orient_fft<128, 10>(re, im); }
inline const int32_t* orient_twiddles_64_q10() { return orient_fft_detail::twiddle_table<64, 10>(); }
inline const int32_t* orient_twiddles_64_q16() { return orient_fft_detail::twiddle_table<64, 16>(); }
inline const int32_t* orient_twiddles_128_q10() { return orient_fft_detail::twiddle_table<128, 10>(); }
inline const int32_t* orient_twiddles_128_q16() { return orient_fft_detail::twiddle_table<128, 16>(); }
