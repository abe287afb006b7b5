#pragma once
// One-lane forms of the vector types (simd_sse.h, simd_avx.h): the same
// operations on one float or one byte, so that a body template written once
// runs its tail, and its scalar road, with the vector road's bits.
#include <stdint.h>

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

}  // namespace zrk_simd
