#pragma once
// 128-bit vectors: 4 floats, 16 bytes (SSE2 instructions, so any file may
// include it). Each operation gives, lane by lane, what the F32x1 / U8x1
// form of simd_lane.h gives.
#include <emmintrin.h>
#include <stdint.h>
#include <string.h>
#ifdef __SSE4_1__
#include <smmintrin.h>
#endif
#ifdef __FMA__
#include <immintrin.h>
#endif

#include "support/simd/simd_inline.h"

namespace zrk_simd {

struct F32x4 {
  typedef __m128 v;
  typedef __m128 m;
  static constexpr int width = 4;
  ZRK_SIMD_OP v load(const float* p) { return _mm_load_ps(p); }  // 16-byte aligned
  ZRK_SIMD_OP v loadu(const float* p) { return _mm_loadu_ps(p); }
  ZRK_SIMD_OP void store(float* p, v x) { _mm_store_ps(p, x); }  // 16-byte aligned
  ZRK_SIMD_OP void storeu(float* p, v x) { _mm_storeu_ps(p, x); }
  ZRK_SIMD_OP v set1(float x) { return _mm_set1_ps(x); }
  ZRK_SIMD_OP v bcast(const float* p) { return _mm_load1_ps(p); }
  ZRK_SIMD_OP v zero() { return _mm_setzero_ps(); }
  ZRK_SIMD_OP v add(v a, v b) { return _mm_add_ps(a, b); }
  ZRK_SIMD_OP v sub(v a, v b) { return _mm_sub_ps(a, b); }
  ZRK_SIMD_OP v mul(v a, v b) { return _mm_mul_ps(a, b); }
  ZRK_SIMD_OP v div(v a, v b) { return _mm_div_ps(a, b); }
#ifdef __FMA__
  // Fused only in files built for FMA; a body that fuses on every road takes
  // F32x8 or F32x1.
  ZRK_SIMD_OP v fma(v a, v b, v c) { return _mm_fmadd_ps(a, b, c); }
#endif
  ZRK_SIMD_OP v min(v a, v b) { return _mm_min_ps(a, b); }
  ZRK_SIMD_OP v max(v a, v b) { return _mm_max_ps(a, b); }
  ZRK_SIMD_OP m gt(v a, v b) { return _mm_cmpgt_ps(a, b); }
  ZRK_SIMD_OP m le(v a, v b) { return _mm_cmple_ps(a, b); }
  ZRK_SIMD_OP m is_nan(v a) { return _mm_cmpunord_ps(a, a); }
  ZRK_SIMD_OP m or_(m a, m b) { return _mm_or_ps(a, b); }
  ZRK_SIMD_OP v select(m k, v a, v b) { return _mm_or_ps(_mm_and_ps(k, a), _mm_andnot_ps(k, b)); }
  // (l0 + l2) + (l1 + l3).
  ZRK_SIMD_OP float hsum(v x) {
    const __m128 h = _mm_add_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
  }
  ZRK_SIMD_OP v load_even(const float* p) {
    return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(2, 0, 2, 0));
  }
  ZRK_SIMD_OP v load_odd(const float* p) {
    return _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1));
  }
  ZRK_SIMD_OP void transpose(v* r) {
    const v t0 = _mm_unpacklo_ps(r[0], r[1]), t1 = _mm_unpackhi_ps(r[0], r[1]);
    const v t2 = _mm_unpacklo_ps(r[2], r[3]), t3 = _mm_unpackhi_ps(r[2], r[3]);
    r[0] = _mm_movelh_ps(t0, t2);
    r[1] = _mm_movehl_ps(t2, t0);
    r[2] = _mm_movelh_ps(t1, t3);
    r[3] = _mm_movehl_ps(t3, t1);
  }
  // No masked loads and stores at this width: through a stack buffer.
  ZRK_SIMD_OP v load_lanes(const float* q, int first, int n) {
    alignas(16) float b[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < n; ++k) b[first + k] = q[k];
    return _mm_load_ps(b);
  }
  ZRK_SIMD_OP void store_lanes(float* q, v x, int first, int n) {
    alignas(16) float b[4];
    _mm_store_ps(b, x);
    for (int k = 0; k < n; ++k) q[k] = b[first + k];
  }
};

struct U8x16 {
  typedef __m128i v;
  static constexpr int width = 16;
  ZRK_SIMD_OP v load(const uint8_t* p) { return _mm_load_si128((const __m128i*)p); }
  ZRK_SIMD_OP v loadu(const uint8_t* p) { return _mm_loadu_si128((const __m128i*)p); }
  ZRK_SIMD_OP void store(uint8_t* p, v x) { _mm_store_si128((__m128i*)p, x); }
  ZRK_SIMD_OP void storeu(uint8_t* p, v x) { _mm_storeu_si128((__m128i*)p, x); }
  ZRK_SIMD_OP v set1(uint8_t x) { return _mm_set1_epi8((char)x); }
  ZRK_SIMD_OP v zero() { return _mm_setzero_si128(); }
  ZRK_SIMD_OP v add(v a, v b) { return _mm_add_epi8(a, b); }
  ZRK_SIMD_OP v adds(v a, v b) { return _mm_adds_epu8(a, b); }
  ZRK_SIMD_OP v min(v a, v b) { return _mm_min_epu8(a, b); }
  ZRK_SIMD_OP v max(v a, v b) { return _mm_max_epu8(a, b); }
};

#ifdef __SSE4_1__
// 4 int32 (SSE4.1: the files built for SSE4.2 and above), as I32x1.
struct I32x4 {
  typedef __m128i v;
  static constexpr int width = 4;
  ZRK_SIMD_OP v loadu(const int32_t* p) { return _mm_loadu_si128((const __m128i*)p); }
  ZRK_SIMD_OP void storeu(int32_t* p, v x) { _mm_storeu_si128((__m128i*)p, x); }
  ZRK_SIMD_OP v set1(int32_t x) { return _mm_set1_epi32(x); }
  ZRK_SIMD_OP v and_(v a, v b) { return _mm_and_si128(a, b); }
  ZRK_SIMD_OP v load_u8(const uint8_t* p) {
    int32_t w;
    memcpy(&w, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(w));
  }
  ZRK_SIMD_OP v load_u16(const uint16_t* p) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)p));
  }
  ZRK_SIMD_OP __m128 to_f32(v x) { return _mm_cvtepi32_ps(x); }
  ZRK_SIMD_OP v trunc_f32(__m128 x) { return _mm_cvttps_epi32(x); }
  // Signed pack to 16 bits first, so that no value above 32767 wraps to 0.
  ZRK_SIMD_OP void store_u8_sat(uint8_t* p, v x) {
    const __m128i w = _mm_packs_epi32(x, x);
    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
    memcpy(p, &four, 4);
  }
};
#endif

}  // namespace zrk_simd
