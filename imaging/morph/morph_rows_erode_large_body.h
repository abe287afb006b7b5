#pragma once
// Bodies of the erode large row helpers. Each level's .cpp defines
// ZRK_ERODE_LARGE_SSE or ZRK_ERODE_LARGE_AVX2 and includes this once; the
// code sits in an anonymous namespace so that no inline code is shared
// across levels. The emit macros at the end make the exported entry points.
//
// A k-tap minimum (k = 2r + 1) folds a vector with its copies moved toward
// lane 0 by 1 .. k - 1 bytes, zeros entering at the top: lanes 0 .. V - k are
// window minima, the top k - 1 lanes are 0 and never outputs.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "imaging/morph/zrk_morph_rows_erode_large.h"

namespace {
namespace erode_large {

#if defined(ZRK_ERODE_LARGE_AVX2)
struct Vec {
  using T = __m256i;
  static constexpr int V = 32;
  static T loadu(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  // Column-minimum vectors of the AVX2 routines may sit anywhere.
  static T load_vec(const uint8_t* p) { return loadu(p); }
  static void storeu(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T min(T a, T b) { return _mm256_min_epu8(a, b); }
  // The upper half moved into the lower one, zeros above: the source of the
  // bytes that cross the half boundary in shr.
  static T upper(T v) { return _mm256_permute2x128_si256(v, v, 0x81); }
  template <int N>
  static T shr(T v, T hi) {
    static_assert(N > 0 && N < 16, "shift");
    return _mm256_alignr_epi8(hi, v, N);
  }
};
#elif defined(ZRK_ERODE_LARGE_SSE)
struct Vec {
  using T = __m128i;
  static constexpr int V = 16;
  static T loadu(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  // The SSE routines take their column-minimum vector on a 16-byte boundary.
  static T load_vec(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const T*>(p)); }
  static void storeu(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T min(T a, T b) { return _mm_min_epu8(a, b); }
  static T upper(T v) { return v; }
  template <int N>
  static T shr(T v, T) {
    return _mm_srli_si128(v, N);
  }
};
#else
#error "define ZRK_ERODE_LARGE_SSE or ZRK_ERODE_LARGE_AVX2 before including this body"
#endif

constexpr int kV = Vec::V;

inline uint8_t min8(uint8_t a, uint8_t b) { return a < b ? a : b; }

template <int K, int N = 1>
inline Vec::T tap_chain(Vec::T acc, Vec::T v, Vec::T hi) {
  if constexpr (N >= K) {
    return acc;
  } else {
    return tap_chain<K, N + 1>(Vec::min(acc, Vec::template shr<N>(v, hi)), v, hi);
  }
}

// K-tap minimum of one vector, one linear chain over the shifts 1 .. K - 1.
template <int K>
inline Vec::T tap(Vec::T v) {
  static_assert(K >= 3 && K < 16, "window side");
  return tap_chain<K>(v, v, Vec::upper(v));
}

template <int K>
inline Vec::T tap_at(const uint8_t* p) {
  return tap<K>(Vec::loadu(p));
}

template <int K>
inline Vec::T tap_vec(const uint8_t* p) {
  return tap<K>(Vec::load_vec(p));
}

// Minimum of row[a .. b], a <= b.
inline uint8_t row_min(const uint8_t* row, int32_t a, int32_t b) {
  uint8_t m = row[a];
  for (int32_t j = a + 1; j <= b; ++j) m = min8(m, row[j]);
  return m;
}

// One cross step at column x (p, out at column x): out[i] = min(vert[i], 2r+1-tap of the
// centre row around x + i) for the first Bytes lanes.
template <int R, int Bytes>
inline void cross_step(const uint8_t* p, const uint8_t* vert, uint8_t* out) {
  const Vec::T v = Vec::min(tap_at<2 * R + 1>(p - R), Vec::load_vec(vert));
  if constexpr (Bytes == kV) {
    Vec::storeu(out, v);
  } else {
    alignas(32) uint8_t buf[kV];
    Vec::storeu(buf, v);
    memcpy(out, buf, (size_t)Bytes);
  }
}

// Cross row end from column x: the first S full-window columns from one vector
// step through a stack buffer, any further ones (up to the row's last full
// window, w - r - 1) one at a time, then the r columns clipped on the right by
// a running minimum that grows leftward.
template <int R>
inline void cross_tail(const uint8_t* row, const uint8_t* vert, uint8_t* out, int32_t w,
                       int32_t x) {
  constexpr int S = kV - 2 * R;
  alignas(32) uint8_t buf[kV];
  Vec::storeu(buf, Vec::min(tap_at<2 * R + 1>(row + (ptrdiff_t)x - R), Vec::load_vec(vert)));
  const int32_t n = w - R - x;  // columns x .. w - r - 1 see their whole row window
  const int32_t first = n < S ? n : S;
  if (first > 0) memcpy(out + x, buf, (size_t)first);
  for (int32_t c = x + S; c < w - R; ++c) out[c] = min8(vert[c - x], row_min(row, c - R, c + R));
  uint8_t m = row_min(row, w - 1 - R, w - 1);
  out[w - 1] = min8(vert[w - 1 - x], m);
  for (int32_t c = w - 2; c >= w - R; --c) {
    m = min8(m, row[c - R]);
    out[c] = min8(vert[c - x], m);
  }
}

// Square row head from the strip of columns 0 .. V - 1: columns 0 .. r - 1 by a
// running minimum, then the S tap minima from column r; nothing past them.
template <int R>
inline void rect_head(const uint8_t* strip, uint8_t* out) {
  constexpr int S = kV - 2 * R;
  const Vec::T t = tap_vec<2 * R + 1>(strip);
  uint8_t m = row_min(strip, 0, R);
  out[0] = m;
  for (int k = 1; k < R; ++k) {
    m = min8(m, strip[k + R]);
    out[k] = m;
  }
  alignas(32) uint8_t buf[kV];
  Vec::storeu(buf, t);
  memcpy(out + R, buf, (size_t)S);
}

// Square row tail from column x, the strip holding columns x - r ..: the
// w - r - x full-window columns from the tap minima, then the r columns clipped
// on the right, a running minimum over the strip that grows leftward. No lane
// of a column past w - 1 reaches an output.
template <int R>
inline void rect_tail(const uint8_t* strip, uint8_t* out, int32_t w, int32_t x) {
  alignas(32) uint8_t buf[kV];
  Vec::storeu(buf, tap_vec<2 * R + 1>(strip));
  const int32_t n = w - R - x;
  if (n > 0) memcpy(out + x, buf, (size_t)n);
  const uint8_t* p = strip + n;  // p[i] is column w - 2r + i
  uint8_t m = row_min(p, R - 1, 2 * R - 1);
  out[w - 1] = m;
  for (int i = 1; i < R; ++i) {
    m = min8(m, p[R - 1 - i]);
    out[w - 1 - i] = m;
  }
}

}  // namespace erode_large
}  // namespace

// Entry points, one line per routine in each level's .cpp.
#define ZRK_ERODE_LARGE_TAP(name, k, T) \
  extern "C" T name(const uint8_t* p) { return erode_large::tap_vec<k>(p); }
#define ZRK_ERODE_LARGE_STEP(name, r, bytes)                                  \
  extern "C" void name(const uint8_t* p, const uint8_t* vert, uint8_t* out) { \
    erode_large::cross_step<r, bytes>(p, vert, out);                          \
  }
#define ZRK_ERODE_LARGE_CROSS_TAIL(name, r)                                              \
  extern "C" void name(const uint8_t* row, const uint8_t* vert, uint8_t* out, int32_t w, \
                       int32_t x) {                                                      \
    erode_large::cross_tail<r>(row, vert, out, w, x);                                    \
  }
#define ZRK_ERODE_LARGE_RECT_HEAD(name, r)                   \
  extern "C" void name(const uint8_t* strip, uint8_t* out) { \
    erode_large::rect_head<r>(strip, out);                   \
  }
#define ZRK_ERODE_LARGE_RECT_TAIL(name, r)                                         \
  extern "C" void name(const uint8_t* strip, uint8_t* out, int32_t w, int32_t x) { \
    erode_large::rect_tail<r>(strip, out, w, x);                                   \
  }

// Second names: thin forwarders with the same arguments.
#define ZRK_ERODE_LARGE_TAP_ALIAS(name, to, T) \
  extern "C" T name(const uint8_t* p) { return to(p); }
#define ZRK_ERODE_LARGE_STEP_ALIAS(name, to) \
  extern "C" void name(const uint8_t* p, const uint8_t* vert, uint8_t* out) { to(p, vert, out); }
#define ZRK_ERODE_LARGE_CROSS_TAIL_ALIAS(name, to)                                       \
  extern "C" void name(const uint8_t* row, const uint8_t* vert, uint8_t* out, int32_t w, \
                       int32_t x) {                                                      \
    to(row, vert, out, w, x);                                                            \
  }
#define ZRK_ERODE_LARGE_RECT_HEAD_ALIAS(name, to) \
  extern "C" void name(const uint8_t* strip, uint8_t* out) { to(strip, out); }
#define ZRK_ERODE_LARGE_RECT_TAIL_ALIAS(name, to)                                  \
  extern "C" void name(const uint8_t* strip, uint8_t* out, int32_t w, int32_t x) { \
    to(strip, out, w, x);                                                          \
  }
