#pragma once
// One-lane forms of the vector types (simd_sse.h, simd_avx.h): the same
// operations on one float or one byte, so that a body template written once
// runs its tail, and its scalar road, with the vector road's bits.
#include <stdint.h>
#ifdef __SSE__
#include <xmmintrin.h>
#endif

#include <cmath>

namespace zrk_simd {

struct F32x1 {
  typedef float v;
  typedef bool m;
  static constexpr int width = 1;
  static v load(const float* p) { return *p; }
  static v loadu(const float* p) { return *p; }
  static void store(float* p, v x) { *p = x; }
  static void storeu(float* p, v x) { *p = x; }
  static v set1(float x) { return x; }
  // *p in every lane.
  static v bcast(const float* p) { return *p; }
  static v zero() { return 0.0f; }
  static v add(v a, v b) { return a + b; }
  static v sub(v a, v b) { return a - b; }
  static v mul(v a, v b) { return a * b; }
  static v div(v a, v b) { return a / b; }
  // a * b + c rounded once.
  static v fma(v a, v b, v c) { return std::fmaf(a, b, c); }
  // The vector instructions' order: the second operand when either is NaN
  // or both are zero (so min(-0, +0) is +0).
  static v min(v a, v b) { return a < b ? a : b; }
  static v max(v a, v b) { return a > b ? a : b; }
  static m gt(v a, v b) { return a > b; }
  static m le(v a, v b) { return a <= b; }
  static m is_nan(v a) { return a != a; }
  static m or_(m a, m b) { return a || b; }
  static v select(m k, v a, v b) { return k ? a : b; }
  static float hsum(v x) { return x; }
  // c − a·b rounded once. A NaN a comes through as it is: negating it first
  // would flip its sign, which the vector instruction does not.
  static v fnmadd(v a, v b, v c) { return std::fmaf(a != a ? a : -a, b, c); }
  // Of the 2·width floats at p: the even ones p[0], p[2], ... and the odd ones.
  static v load_even(const float* p) { return p[0]; }
  static v load_odd(const float* p) { return p[1]; }
  // The width x width block r[0 .. width − 1] in place: lane j of r[i] and
  // lane i of r[j] change places.
  static void transpose(v*) {}
  // Lanes first .. first + n − 1 from q[0 .. n − 1], the others 0, and the
  // store of those lanes to q[0 .. n − 1]; nothing else of memory is read or
  // written (0 <= first, 0 <= n, first + n <= width).
  static v load_lanes(const float* q, int first, int n) {
    return first == 0 && n > 0 ? *q : 0.0f;
  }
  static void store_lanes(float* q, v x, int first, int n) {
    if (first == 0 && n > 0) *q = x;
  }
};

struct U8x1 {
  typedef uint8_t v;
  static constexpr int width = 1;
  static v load(const uint8_t* p) { return *p; }
  static v loadu(const uint8_t* p) { return *p; }
  static void store(uint8_t* p, v x) { *p = x; }
  static void storeu(uint8_t* p, v x) { *p = x; }
  static v set1(uint8_t x) { return x; }
  static v zero() { return 0; }
  // Modulo 256.
  static v add(v a, v b) { return (uint8_t)(a + b); }
  // Saturating at 255.
  static v adds(v a, v b) { return (uint8_t)(a + b > 255 ? 255 : a + b); }
  static v min(v a, v b) { return a < b ? a : b; }
  static v max(v a, v b) { return a > b ? a : b; }
};

// 32-bit integer lanes and the conversions between bytes, words, integers
// and floats that the filter bodies need.
struct I32x1 {
  typedef int32_t v;
  static constexpr int width = 1;
  static v loadu(const int32_t* p) { return *p; }
  static void storeu(int32_t* p, v x) { *p = x; }
  static v set1(int32_t x) { return x; }
  static v and_(v a, v b) { return a & b; }
  // width bytes or 16-bit words, zero-extended.
  static v load_u8(const uint8_t* p) { return *p; }
  static v load_u16(const uint16_t* p) { return *p; }
  static float to_f32(v x) { return (float)x; }
  // Toward zero; NaN and values outside int32 give INT32_MIN, as the vector
  // conversion does (a plain cast would be undefined there).
  static v trunc_f32(float x) {
#ifdef __SSE__
    return _mm_cvttss_si32(_mm_set_ss(x));  // one instruction, the vector's rule
#else
    return x >= -2147483648.0f && x < 2147483648.0f ? (int32_t)x : INT32_MIN;
#endif
  }
  // Clamped to [0, 255]; width bytes stored.
  static void store_u8_sat(uint8_t* p, v x) { *p = (uint8_t)(x < 0 ? 0 : x > 255 ? 255 : x); }
};

}  // namespace zrk_simd
