#pragma once
// One-lane forms of the vector types (simd_sse.h, simd_avx.h): the same
// operations on one float or one byte, so that a body template written once
// runs its tail, and its scalar road, with the vector road's bits.
#include <stdint.h>
#ifdef __SSE__
#include <xmmintrin.h>
#endif

#include "support/simd/simd_inline.h"

#include <cmath>

namespace zrk_simd {

struct F32x1 {
  typedef float v;
  typedef bool m;
  static constexpr int width = 1;
  ZRK_SIMD_OP v load(const float* p) { return *p; }
  ZRK_SIMD_OP v loadu(const float* p) { return *p; }
  ZRK_SIMD_OP void store(float* p, v x) { *p = x; }
  ZRK_SIMD_OP void storeu(float* p, v x) { *p = x; }
  ZRK_SIMD_OP v set1(float x) { return x; }
  // *p in every lane.
  ZRK_SIMD_OP v bcast(const float* p) { return *p; }
  ZRK_SIMD_OP v zero() { return 0.0f; }
  ZRK_SIMD_OP v add(v a, v b) { return a + b; }
  ZRK_SIMD_OP v sub(v a, v b) { return a - b; }
  ZRK_SIMD_OP v mul(v a, v b) { return a * b; }
  ZRK_SIMD_OP v div(v a, v b) { return a / b; }
  // a * b + c rounded once.
  ZRK_SIMD_OP v fma(v a, v b, v c) { return std::fmaf(a, b, c); }
  // The vector instructions' order: the second operand when either is NaN
  // or both are zero (so min(-0, +0) is +0).
  ZRK_SIMD_OP v min(v a, v b) { return a < b ? a : b; }
  ZRK_SIMD_OP v max(v a, v b) { return a > b ? a : b; }
  ZRK_SIMD_OP m gt(v a, v b) { return a > b; }
  ZRK_SIMD_OP m le(v a, v b) { return a <= b; }
  ZRK_SIMD_OP m is_nan(v a) { return a != a; }
  ZRK_SIMD_OP m or_(m a, m b) { return a || b; }
  ZRK_SIMD_OP v select(m k, v a, v b) { return k ? a : b; }
  ZRK_SIMD_OP float hsum(v x) { return x; }
  // c − a·b rounded once. A NaN a comes through as it is: negating it first
  // would flip its sign, which the vector instruction does not.
  ZRK_SIMD_OP v fnmadd(v a, v b, v c) { return std::fmaf(a != a ? a : -a, b, c); }
  // Of the 2·width floats at p: the even ones p[0], p[2], ... and the odd ones.
  ZRK_SIMD_OP v load_even(const float* p) { return p[0]; }
  ZRK_SIMD_OP v load_odd(const float* p) { return p[1]; }
  // The width x width block r[0 .. width − 1] in place: lane j of r[i] and
  // lane i of r[j] change places.
  ZRK_SIMD_OP void transpose(v*) {}
  // Lanes first .. first + n − 1 from q[0 .. n − 1], the others 0, and the
  // store of those lanes to q[0 .. n − 1]; nothing else of memory is read or
  // written (0 <= first, 0 <= n, first + n <= width).
  ZRK_SIMD_OP v load_lanes(const float* q, int first, int n) {
    return first == 0 && n > 0 ? *q : 0.0f;
  }
  ZRK_SIMD_OP void store_lanes(float* q, v x, int first, int n) {
    if (first == 0 && n > 0) *q = x;
  }
};

struct U8x1 {
  typedef uint8_t v;
  static constexpr int width = 1;
  ZRK_SIMD_OP v load(const uint8_t* p) { return *p; }
  ZRK_SIMD_OP v loadu(const uint8_t* p) { return *p; }
  ZRK_SIMD_OP void store(uint8_t* p, v x) { *p = x; }
  ZRK_SIMD_OP void storeu(uint8_t* p, v x) { *p = x; }
  ZRK_SIMD_OP v set1(uint8_t x) { return x; }
  ZRK_SIMD_OP v zero() { return 0; }
  // Modulo 256.
  ZRK_SIMD_OP v add(v a, v b) { return (uint8_t)(a + b); }
  // Saturating at 255.
  ZRK_SIMD_OP v adds(v a, v b) { return (uint8_t)(a + b > 255 ? 255 : a + b); }
  ZRK_SIMD_OP v min(v a, v b) { return a < b ? a : b; }
  ZRK_SIMD_OP v max(v a, v b) { return a > b ? a : b; }
};

// 32-bit integer lanes and the conversions between bytes, words, integers
// and floats that the filter bodies need.
struct I32x1 {
  typedef int32_t v;
  static constexpr int width = 1;
  ZRK_SIMD_OP v loadu(const int32_t* p) { return *p; }
  ZRK_SIMD_OP void storeu(int32_t* p, v x) { *p = x; }
  ZRK_SIMD_OP v set1(int32_t x) { return x; }
  ZRK_SIMD_OP v and_(v a, v b) { return a & b; }
  // width bytes or 16-bit words, zero-extended.
  ZRK_SIMD_OP v load_u8(const uint8_t* p) { return *p; }
  ZRK_SIMD_OP v load_u16(const uint16_t* p) { return *p; }
  ZRK_SIMD_OP float to_f32(v x) { return (float)x; }
  // Toward zero; NaN and values outside int32 give INT32_MIN, as the vector
  // conversion does (a plain cast would be undefined there).
  ZRK_SIMD_OP v trunc_f32(float x) {
#ifdef __SSE__
    return _mm_cvttss_si32(_mm_set_ss(x));  // one instruction, the vector's rule
#else
    return x >= -2147483648.0f && x < 2147483648.0f ? (int32_t)x : INT32_MIN;
#endif
  }
  // Clamped to [0, 255]; width bytes stored.
  ZRK_SIMD_OP void store_u8_sat(uint8_t* p, v x) { *p = (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }
};

}  // namespace zrk_simd
