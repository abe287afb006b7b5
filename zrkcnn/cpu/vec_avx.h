#pragma once
// 256-bit float vectors for the bodies of the element-wise maps and the
// matrix-vector product. Include only from *_avx.cpp files.
#include <immintrin.h>

namespace zrkcnn_simd {

struct Avx {
  typedef __m256 v;
  static constexpr int width = 8;
  static v load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, v x) { _mm256_storeu_ps(p, x); }
  static v set1(float x) { return _mm256_set1_ps(x); }
  static v add(v a, v b) { return _mm256_add_ps(a, b); }
  static v sub(v a, v b) { return _mm256_sub_ps(a, b); }
  static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
  static v div(v a, v b) { return _mm256_div_ps(a, b); }
  static v leaky(v x, v a) {
    // Bitwise select: a blend on a compare mask is lowered lane by lane
    // without AVX2.
    const __m256 keep = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ);
    return _mm256_or_ps(_mm256_and_ps(keep, x), _mm256_andnot_ps(keep, _mm256_mul_ps(a, x)));
  }
  // Sum of the eight lanes.
  static float hsum(v x) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
};

}  // namespace zrkcnn_simd
