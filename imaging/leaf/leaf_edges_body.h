// Gradient magnitude row of one vector level; included once per level after
// ZRK_LEAF_SSE or ZRK_LEAF_AVX2 is defined.
#include <immintrin.h>
#include <math.h>
#include <stdint.h>

#include "imaging/leaf/leaf_edges_simd.h"

namespace {

// Gives the rounded magnitude of one pixel and serves the tails of the vector loops below. The sum
// is 64-bit because -32768 twice makes 2^31, one more than int32_t holds. Its root plus a half
// truncates to 46341, so each result fits uint16_t. For 3 and 4 the sum 25 gives 5.5, stored as 5.
inline uint16_t grad_one(int32_t a, int32_t b) {
  const int64_t s = (int64_t)a * a + (int64_t)b * b;
  return (uint16_t)(int32_t)(sqrtf((float)s) + 0.5f);
}

}  // namespace

#if defined(ZRK_LEAF_AVX2)
void zrk_leaf_grad_row_avx2(const int16_t* a, const int16_t* b, uint16_t* m, int32_t n) {
  int32_t i = 0;
  const __m256 half = _mm256_set1_ps(0.5f), wrap = _mm256_set1_ps(4294967296.0f);
  for (; i + 16 <= n; i += 16) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // In-lane interleave, then the in-lane pack puts the 16 results back in order.
    __m256i s[2] = {_mm256_madd_epi16(_mm256_unpacklo_epi16(va, vb), _mm256_unpacklo_epi16(va, vb)),
                    _mm256_madd_epi16(_mm256_unpackhi_epi16(va, vb), _mm256_unpackhi_epi16(va, vb))};
    __m256i q[2];
    for (int k = 0; k < 2; ++k) {
      // Only -32768 twice reaches 2^31, which wraps to the sign bit.
      __m256 f = _mm256_cvtepi32_ps(s[k]);
      // The shift turns a wrapped sum into a mask of ones, which lets 2^32 through: -2^31 + 2^32 =
      // 2^31. Other sums are non-negative and get 0 added. Without this step the square root would
      // see a negative number.
      f = _mm256_add_ps(f, _mm256_and_ps(_mm256_castsi256_ps(_mm256_srai_epi32(s[k], 31)), wrap));
      q[k] = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_sqrt_ps(f), half));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(m + i), _mm256_packus_epi32(q[0], q[1]));
  }
  for (; i < n; ++i) m[i] = grad_one(a[i], b[i]);
}
#elif defined(ZRK_LEAF_SSE)
void zrk_leaf_grad_row_sse(const int16_t* a, const int16_t* b, uint16_t* m, int32_t n) {
  int32_t i = 0;
  const __m128 half = _mm_set1_ps(0.5f), wrap = _mm_set1_ps(4294967296.0f);
  for (; i + 8 <= n; i += 8) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    // Interleaving puts a and b of a pixel side by side, so the multiply-add yields a a + b b in
    // one 32-bit lane.
    __m128i s[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), _mm_unpacklo_epi16(va, vb)),
                    _mm_madd_epi16(_mm_unpackhi_epi16(va, vb), _mm_unpackhi_epi16(va, vb))};
    __m128i q[2];
    for (int k = 0; k < 2; ++k) {
      __m128 f = _mm_cvtepi32_ps(s[k]);
      f = _mm_add_ps(f, _mm_and_ps(_mm_castsi128_ps(_mm_srai_epi32(s[k], 31)), wrap));
      q[k] = _mm_cvttps_epi32(_mm_add_ps(_mm_sqrt_ps(f), half));
    }
    // The pack must be the unsigned one: magnitudes run up to 46341, and a signed pack would clamp
    // them at 32767.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + i), _mm_packus_epi32(q[0], q[1]));
  }
  for (; i < n; ++i) m[i] = grad_one(a[i], b[i]);
}
#endif
