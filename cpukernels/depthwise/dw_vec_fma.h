#pragma once
// Eight-lane vector traits of the depthwise FMA set (the interface is listed
// in dw_vec_sse.h). Include only from *_fma.cpp files: the set also runs on
// processors with AVX and FMA3 but no AVX2, which is why the build gives those
// files -mavx -mfma only.
#include <immintrin.h>
#include <stddef.h>

namespace {

struct DwFma {
  using V = __m256;
  static constexpr int lanes = 8;
  static constexpr size_t weight_align = 1;
  static V zero() { return _mm256_setzero_ps(); }
  static V set1(float v) { return _mm256_set1_ps(v); }
  static V loadu(const float* p) { return _mm256_loadu_ps(p); }
  static V load(const float* p) { return _mm256_load_ps(p); }
  static V loadw(const float* p) { return _mm256_loadu_ps(p); }
  static void storeu(float* p, V v) { _mm256_storeu_ps(p, v); }
  static void store(float* p, V v) { _mm256_store_ps(p, v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V madd(V acc, V x, V w) { return _mm256_fmadd_ps(x, w, acc); }
  static V bias(V acc, V b) { return _mm256_add_ps(b, acc); }
  // maxps/minps return their second operand when either is NaN.
  static V act(V v, V slope) {
    const V z = _mm256_setzero_ps();
    return _mm256_add_ps(_mm256_max_ps(z, v), _mm256_mul_ps(slope, _mm256_min_ps(z, v)));
  }
  // 128-bit halves, so that the even/odd split stays inside each 128-bit lane
  // (AVX has no cross-lane float shuffle): lo = q[0..3 | 8..11], hi = q[4..7 | 12..15].
  static V halves(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
  }
  static void pair(const float* q, V& lo, V& hi) {
    lo = halves(q, q + 8);
    hi = halves(q + 4, q + 12);
  }
  static V pair_hi(const float* q) { return halves(q + 4, q + 12); }
  static V even(V lo, V hi) { return _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)); }
  static V odd(V lo, V hi) { return _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)); }
};

}  // namespace
