#pragma once
// 128-bit vectors: 4 floats, 16 bytes (SSE2 instructions, so any file may
// include it). Each operation gives, lane by lane, what the F32x1 / U8x1
// form of simd_lane.h gives.
#include <emmintrin.h>
#include <stdint.h>

namespace zrk_simd {

struct F32x4 {
  typedef __m128 v;
  typedef __m128 m;
  static constexpr int width = 4;
  static v load(const float* p) { return _mm_load_ps(p); }  // 16-byte aligned
  static v loadu(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, v x) { _mm_store_ps(p, x); }  // 16-byte aligned
  static void storeu(float* p, v x) { _mm_storeu_ps(p, x); }
  static v set1(float x) { return _mm_set1_ps(x); }
  static v zero() { return _mm_setzero_ps(); }
  static v add(v a, v b) { return _mm_add_ps(a, b); }
  static v sub(v a, v b) { return _mm_sub_ps(a, b); }
  static v mul(v a, v b) { return _mm_mul_ps(a, b); }
  static v div(v a, v b) { return _mm_div_ps(a, b); }
  // No fused form at this width: a body that fuses takes F32x8 or F32x1.
  static v min(v a, v b) { return _mm_min_ps(a, b); }
  static v max(v a, v b) { return _mm_max_ps(a, b); }
  static m gt(v a, v b) { return _mm_cmpgt_ps(a, b); }
  static m le(v a, v b) { return _mm_cmple_ps(a, b); }
  static m is_nan(v a) { return _mm_cmpunord_ps(a, a); }
  static m or_(m a, m b) { return _mm_or_ps(a, b); }
  static v select(m k, v a, v b) { return _mm_or_ps(_mm_and_ps(k, a), _mm_andnot_ps(k, b)); }
  // (l0 + l2) + (l1 + l3).
  static float hsum(v x) {
    const __m128 h = _mm_add_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
  }
};

struct U8x16 {
  typedef __m128i v;
  static constexpr int width = 16;
  static v load(const uint8_t* p) { return _mm_load_si128((const __m128i*)p); }
  static v loadu(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
  static void store(uint8_t* p, v x) { _mm_store_si128((__m128i*)p, x); }
  static void storeu(uint8_t* p, v x) { _mm_storeu_si128((__m128i*)p, x); }
  static v set1(uint8_t x) { return _mm_set1_epi8((char)x); }
  static v zero() { return _mm_setzero_si128(); }
  static v add(v a, v b) { return _mm_add_epi8(a, b); }
  static v adds(v a, v b) { return _mm_adds_epu8(a, b); }
  static v min(v a, v b) { return _mm_min_epu8(a, b); }
  static v max(v a, v b) { return _mm_max_epu8(a, b); }
};

}  // namespace zrk_simd
