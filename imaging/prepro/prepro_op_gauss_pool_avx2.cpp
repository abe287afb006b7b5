// Tap routes of the banded Gaussian, AVX2 part: 32 outputs a step in 16-bit
// lanes, the conversions the same single-precision products truncated as on
// the other roads.
#include <immintrin.h>

#include "imaging/prepro/prepro_op_gauss.h"

namespace zrkprepro {

namespace {

inline __m256i load16(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 32 sums, lanes 0-15 in lo and 16-31 in hi, to 32 bytes in order.
inline __m256i sums_to_bytes(__m256i lo, __m256i hi, int32_t shift, __m256 f, bool border) {
  if (!border && shift >= 0) {
    const __m128i s = _mm_cvtsi32_si128(shift);
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srl_epi16(lo, s), _mm256_srl_epi16(hi, s)),
                                    0xD8);
  }
  const __m256 top = _mm256_set1_ps(255.0f);
  __m256i w[2];
  const __m256i halves[2] = {lo, hi};
  for (int k = 0; k < 2; ++k) {
    __m256 a = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(halves[k])));
    __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(halves[k], 1)));
    a = _mm256_mul_ps(a, f);
    b = _mm256_mul_ps(b, f);
    if (border) {
      a = _mm256_min_ps(a, top);
      b = _mm256_min_ps(b, top);
    }
    // packus_epi32 works per 128-bit lane; the permute restores the order.
    w[k] = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b)), 0xD8);
  }
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(w[0], w[1]), 0xD8);
}

// lo, hi += c v (16-bit lanes, wrapping; the true sums stay below 2^16).
inline void accumulate(__m256i* lo, __m256i* hi, __m256i vlo, __m256i vhi, uint16_t c) {
  if (c != 1) {
    const __m256i m = _mm256_set1_epi16((int16_t)c);
    vlo = _mm256_mullo_epi16(vlo, m);
    vhi = _mm256_mullo_epi16(vhi, m);
  }
  *lo = _mm256_add_epi16(*lo, vlo);
  *hi = _mm256_add_epi16(*hi, vhi);
}

}  // namespace

int32_t gauss_box_avx2_row_taps(const uint8_t* q, uint8_t* d, int32_t x, int32_t end,
                                const GAUSS_BOX_TAPS* t) {
  const __m256 f = _mm256_set1_ps(t->inv_cube);
  for (; x + 32 <= end; x += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    const uint8_t* p = q + x + t->half;
    // The taps are symmetric: pixels of equal weight are added first.
    const int32_t L = t->count;
    for (int32_t k = 0; k < L / 2; ++k) {
      const uint8_t* a = p - k;
      const uint8_t* b = p - (L - 1 - k);
      accumulate(&lo, &hi, _mm256_add_epi16(load16(a), load16(b)),
                 _mm256_add_epi16(load16(a + 16), load16(b + 16)), t->taps[k]);
    }
    if (L & 1) accumulate(&lo, &hi, load16(p - L / 2), load16(p - L / 2 + 16), t->taps[L / 2]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), sums_to_bytes(lo, hi, t->shift, f, false));
  }
  return x;
}

int32_t gauss_box_avx2_col_taps(const uint8_t* const* in, const uint16_t* coef, int32_t n,
                                uint8_t* d, int32_t w, int32_t shift, float factor, bool border) {
  const __m256 f = _mm256_set1_ps(factor);
  // Rows of equal weight (all of them away from the plane's ends) are added
  // first.
  bool symmetric = true;
  for (int32_t k = 0; k < n / 2; ++k) symmetric = symmetric && coef[k] == coef[n - 1 - k];
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    const int32_t pairs = symmetric ? n / 2 : 0;
    for (int32_t k = 0; k < pairs; ++k) {
      const uint8_t* a = in[k] + x;
      const uint8_t* b = in[n - 1 - k] + x;
      accumulate(&lo, &hi, _mm256_add_epi16(load16(a), load16(b)),
                 _mm256_add_epi16(load16(a + 16), load16(b + 16)), coef[k]);
    }
    for (int32_t k = pairs; k < n - pairs; ++k)
      accumulate(&lo, &hi, load16(in[k] + x), load16(in[k] + x + 16), coef[k]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), sums_to_bytes(lo, hi, shift, f, border));
  }
  return x;
}

}  // namespace zrkprepro
