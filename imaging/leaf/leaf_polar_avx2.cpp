// Polar unwrap rows on AVX2 processors: the SSE4.2 row's fixed-point blend
// on eight columns a step, each pixel's two source rows fetched by one
// gather apiece (the upper pair as the first two bytes of a word of a row
// with one below it, the lower pair as the last two bytes of the word ending
// in it), so every read stays in the plane and the bytes are the same.
#include <immintrin.h>
#include <stdint.h>

#include "imaging/leaf/zrkprepro_leaf_geom.h"

extern "C" int64_t zrkprepro_polar_row_avx2(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                            float r, float cx, float cy, const float* cos_t,
                                            const float* sin_t, int64_t j, int64_t j1,
                                            uint8_t* row) {
  const __m256 r8 = _mm256_set1_ps(r), cx8 = _mm256_set1_ps(cx), cy8 = _mm256_set1_ps(cy);
  const __m256 zero = _mm256_setzero_ps(), k2048 = _mm256_set1_ps(2048.0f);
  const __m256 w1 = _mm256_set1_ps((float)size.width - 1.0f);
  const __m256 h1 = _mm256_set1_ps((float)size.height - 1.0f);
  const __m256i one = _mm256_set1_epi32(1), i2048 = _mm256_set1_epi32(2048);
  const __m256i half = _mm256_set1_epi32(1 << 21), byte = _mm256_set1_epi32(0xFF);
  const __m256i vp = _mm256_set1_epi32(pitch), below = _mm256_set1_epi32(pitch - 2);
  const int* base = (const int*)src;
  for (; j + 8 <= j1; j += 8) {
    const __m256 X = _mm256_add_ps(_mm256_mul_ps(r8, _mm256_loadu_ps(cos_t + j)), cx8);
    const __m256 Y = _mm256_sub_ps(cy8, _mm256_mul_ps(r8, _mm256_loadu_ps(sin_t + j)));
    const __m256 ok = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(X, zero, _CMP_GE_OQ), _mm256_cmp_ps(X, w1, _CMP_LT_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(Y, zero, _CMP_GE_OQ), _mm256_cmp_ps(Y, h1, _CMP_LT_OQ)));
    if (_mm256_movemask_ps(ok) != 0xFF) return j;
    const __m256i x0 = _mm256_cvttps_epi32(X), y0 = _mm256_cvttps_epi32(Y);
    const __m256i wl = _mm256_sub_epi32(_mm256_slli_epi32(_mm256_add_epi32(x0, one), 11),
                                        _mm256_cvttps_epi32(_mm256_mul_ps(X, k2048)));
    const __m256i wb =
        _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_mul_ps(Y, k2048)), _mm256_slli_epi32(y0, 11));
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(y0, vp), x0);
    const __m256i g0 = _mm256_i32gather_epi32(base, off, 1);
    const __m256i g1 = _mm256_i32gather_epi32(base, _mm256_add_epi32(off, below), 1);
    const __m256i p00 = _mm256_and_si256(g0, byte);
    const __m256i p10 = _mm256_and_si256(_mm256_srli_epi32(g0, 8), byte);
    const __m256i p01 = _mm256_and_si256(_mm256_srli_epi32(g1, 16), byte);
    const __m256i p11 = _mm256_srli_epi32(g1, 24);
    const __m256i top = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(p00, p10), wl),
                                         _mm256_slli_epi32(p10, 11));
    const __m256i bot = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(p01, p11), wl),
                                         _mm256_slli_epi32(p11, 11));
    __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(i2048, wb), top),
                                 _mm256_mullo_epi32(wb, bot));
    v = _mm256_srai_epi32(_mm256_add_epi32(v, half), 22);
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64((__m128i*)(row + j), _mm_packus_epi16(p, p));
  }
  return j;
}
