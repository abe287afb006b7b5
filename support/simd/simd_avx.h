#pragma once
// 256-bit vectors: 8 floats (AVX), with the fused multiply-add where the file
// is built for FMA, and 32 bytes where it is built for AVX2. Include only
// from files built with those instruction sets (the _avx, _avx2 and _fma
// sources). Each operation gives, lane by lane, what simd_lane.h's gives.
#include <immintrin.h>
#include <stdint.h>

#include "support/simd/simd_inline.h"

#ifndef __AVX__
#error "simd_avx.h needs a file built with AVX"
#endif

namespace zrk_simd {

struct F32x8 {
  typedef __m256 v;
  typedef __m256 m;
  static constexpr int width = 8;
  ZRK_SIMD_OP v load(const float* p) { return _mm256_load_ps(p); }  // 32-byte aligned
  ZRK_SIMD_OP v loadu(const float* p) { return _mm256_loadu_ps(p); }
  ZRK_SIMD_OP void store(float* p, v x) { _mm256_store_ps(p, x); }  // 32-byte aligned
  ZRK_SIMD_OP void storeu(float* p, v x) { _mm256_storeu_ps(p, x); }
  ZRK_SIMD_OP v set1(float x) { return _mm256_set1_ps(x); }
  ZRK_SIMD_OP v bcast(const float* p) { return _mm256_broadcast_ss(p); }
  ZRK_SIMD_OP v zero() { return _mm256_setzero_ps(); }
  ZRK_SIMD_OP v add(v a, v b) { return _mm256_add_ps(a, b); }
  ZRK_SIMD_OP v sub(v a, v b) { return _mm256_sub_ps(a, b); }
  ZRK_SIMD_OP v mul(v a, v b) { return _mm256_mul_ps(a, b); }
  ZRK_SIMD_OP v div(v a, v b) { return _mm256_div_ps(a, b); }
#ifdef __FMA__
  ZRK_SIMD_OP v fma(v a, v b, v c) { return _mm256_fmadd_ps(a, b, c); }
#endif
  ZRK_SIMD_OP v min(v a, v b) { return _mm256_min_ps(a, b); }
  ZRK_SIMD_OP v max(v a, v b) { return _mm256_max_ps(a, b); }
  ZRK_SIMD_OP m gt(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  ZRK_SIMD_OP m le(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  ZRK_SIMD_OP m is_nan(v a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  ZRK_SIMD_OP m or_(m a, m b) { return _mm256_or_ps(a, b); }
  // Bitwise, not blendv: the compiler turns blendv into a sign test that
  // AVX without AVX2 runs lane by lane.
  ZRK_SIMD_OP v select(m k, v a, v b) {
    return _mm256_or_ps(_mm256_and_ps(k, a), _mm256_andnot_ps(k, b));
  }
  // The two halves added, then F32x4's order.
  ZRK_SIMD_OP float hsum(v x) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(s, _mm_shuffle_ps(s, s, 1)));
  }
#ifdef __FMA__
  ZRK_SIMD_OP v fnmadd(v a, v b, v c) { return _mm256_fnmadd_ps(a, b, c); }
#endif
  // 128-bit halves, so that the even/odd split stays inside each 128-bit lane
  // (AVX has no cross-lane float shuffle): lo = p[0..3 | 8..11], hi = p[4..7 | 12..15].
  ZRK_SIMD_OP v halves(const float* a, const float* b) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(a)), _mm_loadu_ps(b), 1);
  }
  ZRK_SIMD_OP v load_even(const float* p) {
    return _mm256_shuffle_ps(halves(p, p + 8), halves(p + 4, p + 12), _MM_SHUFFLE(2, 0, 2, 0));
  }
  ZRK_SIMD_OP v load_odd(const float* p) {
    return _mm256_shuffle_ps(halves(p, p + 8), halves(p + 4, p + 12), _MM_SHUFFLE(3, 1, 3, 1));
  }
  ZRK_SIMD_OP void transpose(v* r) {
    const v t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const v t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const v t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const v t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const v s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const v s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const v s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const v s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
  }
  // Lanes first .. first + n − 1 set: a window of the two tables.
  ZRK_SIMD_OP __m256i lane_mask(int first, int n) {
    alignas(32) static constexpr int32_t kFrom[16] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                      -1, -1, -1, -1, -1, -1, -1, -1};
    alignas(32) static constexpr int32_t kBelow[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                       0, 0, 0, 0, 0, 0, 0, 0};
    const __m256 from = _mm256_loadu_ps(reinterpret_cast<const float*>(kFrom + 8 - first));
    const __m256 below = _mm256_loadu_ps(reinterpret_cast<const float*>(kBelow + 8 - (first + n)));
    return _mm256_castps_si256(_mm256_and_ps(from, below));
  }
  // q moved back by `first` floats as an address only: the masked access
  // never touches the lanes before q.
  ZRK_SIMD_OP const float* lane_base(const float* q, int first) {
    return reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(q) - (uintptr_t)first * 4u);
  }
  ZRK_SIMD_OP v load_lanes(const float* q, int first, int n) {
    return load_masked(lane_base(q, first), lane_mask(first, n));
  }
  // The lanes of `mask` (a lane_mask) from base[lane], the others 0: for a
  // loop that reuses one mask.
  ZRK_SIMD_OP v load_masked(const float* base, __m256i mask) { return _mm256_maskload_ps(base, mask); }
  // A run of six from lane 0 goes out as a 4- and a 2-lane store, which cost
  // far less than a masked store on processors where that is microcoded.
  ZRK_SIMD_OP void store_lanes(float* q, v x, int first, int n) {
    if (first == 0 && n == 6) {
      _mm_storeu_ps(q, _mm256_castps256_ps128(x));
      _mm_storel_pi(reinterpret_cast<__m64*>(q + 4), _mm256_extractf128_ps(x, 1));
      return;
    }
    _mm256_maskstore_ps(const_cast<float*>(lane_base(q, first)), lane_mask(first, n), x);
  }
};

#ifdef __AVX2__
struct U8x32 {
  typedef __m256i v;
  static constexpr int width = 32;
  ZRK_SIMD_OP v load(const uint8_t* p) { return _mm256_load_si256((const __m256i*)p); }
  ZRK_SIMD_OP v loadu(const uint8_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
  ZRK_SIMD_OP void store(uint8_t* p, v x) { _mm256_store_si256((__m256i*)p, x); }
  ZRK_SIMD_OP void storeu(uint8_t* p, v x) { _mm256_storeu_si256((__m256i*)p, x); }
  ZRK_SIMD_OP v set1(uint8_t x) { return _mm256_set1_epi8((char)x); }
  ZRK_SIMD_OP v zero() { return _mm256_setzero_si256(); }
  ZRK_SIMD_OP v add(v a, v b) { return _mm256_add_epi8(a, b); }
  ZRK_SIMD_OP v adds(v a, v b) { return _mm256_adds_epu8(a, b); }
  ZRK_SIMD_OP v min(v a, v b) { return _mm256_min_epu8(a, b); }
  ZRK_SIMD_OP v max(v a, v b) { return _mm256_max_epu8(a, b); }
};
#endif

#ifdef __AVX2__
// 8 int32, as I32x1.
struct I32x8 {
  typedef __m256i v;
  static constexpr int width = 8;
  ZRK_SIMD_OP v loadu(const int32_t* p) { return _mm256_loadu_si256((const __m256i*)p); }
  ZRK_SIMD_OP void storeu(int32_t* p, v x) { _mm256_storeu_si256((__m256i*)p, x); }
  ZRK_SIMD_OP v set1(int32_t x) { return _mm256_set1_epi32(x); }
  ZRK_SIMD_OP v and_(v a, v b) { return _mm256_and_si256(a, b); }
  ZRK_SIMD_OP v load_u8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)p));
  }
  ZRK_SIMD_OP v load_u16(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p));
  }
  ZRK_SIMD_OP __m256 to_f32(v x) { return _mm256_cvtepi32_ps(x); }
  ZRK_SIMD_OP v trunc_f32(__m256 x) { return _mm256_cvttps_epi32(x); }
  ZRK_SIMD_OP void store_u8_sat(uint8_t* p, v x) {
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    _mm_storel_epi64((__m128i*)p, _mm_packus_epi16(w, w));
  }
};
#endif

}  // namespace zrk_simd
