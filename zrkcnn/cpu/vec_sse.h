#pragma once
// 128-bit float vectors for the bodies of the element-wise maps and the
// matrix-vector product. Include only from *_sse.cpp files.
#include <emmintrin.h>

namespace zrkcnn_simd {

struct Sse {
  typedef __m128 v;
  static constexpr int width = 4;
  static v load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, v x) { _mm_storeu_ps(p, x); }
  static v set1(float x) { return _mm_set1_ps(x); }
  static v add(v a, v b) { return _mm_add_ps(a, b); }
  static v sub(v a, v b) { return _mm_sub_ps(a, b); }
  static v mul(v a, v b) { return _mm_mul_ps(a, b); }
  static v div(v a, v b) { return _mm_div_ps(a, b); }
  static v leaky(v x, v a) {
    const __m128 keep = _mm_cmpgt_ps(x, _mm_setzero_ps());
    return _mm_or_ps(_mm_and_ps(keep, x), _mm_andnot_ps(keep, _mm_mul_ps(a, x)));
  }
  // Sum of the four lanes.
  static float hsum(v x) {
    const __m128 h = _mm_add_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
  }
};

}  // namespace zrkcnn_simd
