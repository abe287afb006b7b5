#pragma once
// 256-bit vectors: 8 floats (AVX), with the fused multiply-add where the file
// is built for FMA, and 32 bytes where it is built for AVX2. Include only
// from files built with those instruction sets (the _avx, _avx2 and _fma
// sources). Each operation gives, lane by lane, what simd_lane.h's gives.
#include <immintrin.h>
#include <stdint.h>

#ifndef __AVX__
#error "simd_avx.h needs a file built with AVX"
#endif

namespace zrk_simd {

struct F32x8 {
  typedef __m256 v;
  typedef __m256 m;
  static constexpr int width = 8;
  static v load(const float* p) { return _mm256_load_ps(p); }  // 32-byte aligned
  static v loadu(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, v x) { _mm256_store_ps(p, x); }  // 32-byte aligned
  static void storeu(float* p, v x) { _mm256_storeu_ps(p, x); }
  static v set1(float x) { return _mm256_set1_ps(x); }
  static v zero() { return _mm256_setzero_ps(); }
  static v add(v a, v b) { return _mm256_add_ps(a, b); }
  static v sub(v a, v b) { return _mm256_sub_ps(a, b); }
  static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
  static v div(v a, v b) { return _mm256_div_ps(a, b); }
#ifdef __FMA__
  static v fma(v a, v b, v c) { return _mm256_fmadd_ps(a, b, c); }
#endif
  static v min(v a, v b) { return _mm256_min_ps(a, b); }
  static v max(v a, v b) { return _mm256_max_ps(a, b); }
  static m gt(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static m le(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static m is_nan(v a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  static m or_(m a, m b) { return _mm256_or_ps(a, b); }
  // Bitwise, not blendv: the compiler turns blendv into a sign test that
  // AVX without AVX2 runs lane by lane.
  static v select(m k, v a, v b) {
    return _mm256_or_ps(_mm256_and_ps(k, a), _mm256_andnot_ps(k, b));
  }
  // The two halves added, then F32x4's order.
  static float hsum(v x) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
};

#ifdef __AVX2__
struct U8x32 {
  typedef __m256i v;
  static constexpr int width = 32;
  static v load(const uint8_t* p) { return _mm256_load_si256((const __m256i*)p); }
  static v loadu(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
  static void store(uint8_t* p, v x) { _mm256_store_si256((__m256i*)p, x); }
  static void storeu(uint8_t* p, v x) { _mm256_storeu_si256((__m256i*)p, x); }
  static v set1(uint8_t x) { return _mm256_set1_epi8((char)x); }
  static v zero() { return _mm256_setzero_si256(); }
  static v add(v a, v b) { return _mm256_add_epi8(a, b); }
  static v adds(v a, v b) { return _mm256_adds_epu8(a, b); }
  static v min(v a, v b) { return _mm256_min_epu8(a, b); }
  static v max(v a, v b) { return _mm256_max_epu8(a, b); }
};
#endif

}  // namespace zrk_simd
