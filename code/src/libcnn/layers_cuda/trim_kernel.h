// Per-value rules of the int8 fixed-point data, shared by every kernel and by
// the host code so that both back ends agree bit for bit.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcuda/qdev.h"

// Standard trim of an already scaled value: clamp to [-127 - ext, 127]
// (127 also for NaN), round half upwards in double, keep the low 8 bits.
inline QDEV_HD int8_t cnn_trim_code(float x, int32_t ext) {
  const float lower = -127.0f - (float)ext;
  float y;
  if (x < lower) {
    y = lower;
  } else if (x >= 127.0f || x != x) {
    y = 127.0f;
  } else {
    y = x;
  }
  // Through 64 bits: a wide extension can take the bound below INT32_MIN.
  const int64_t q = (int64_t)floor((double)y + 0.5);
  return (int8_t)(uint8_t)(q & 0xff);
}

// Trim of v scaled by s, the product taken in single precision.
inline QDEV_HD int8_t cnn_trim_scaled(float v, float s, int32_t ext) {
  return cnn_trim_code(v * s, ext);
}

// ReLU form: clamp to [0, 127] (127 for NaN), round half to even.
inline QDEV_HD int8_t cnn_trim_relu_code(float x) {
  float y;
  if (x < 0.0f) {
    y = 0.0f;
  } else if (x >= 127.0f || x != x) {
    y = 127.0f;
  } else {
    y = x;
  }
  return (int8_t)(int32_t)rintf(y);
}

// Float to 32-bit integer towards zero as the device converts: saturating,
// NaN gives 0.
inline QDEV_HD int32_t cnn_float_to_i32_rz(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return (int32_t)x;
}

// Truncating conversions of integral codes: the low 8, 16 or 32 bits of the
// value towards zero, no scaling or clamping.
inline QDEV_HD int8_t cnn_trunc_code(float x) {
  return (int8_t)(uint8_t)((uint32_t)cnn_float_to_i32_rz(x) & 0xffu);
}
inline QDEV_HD int16_t cnn_trunc_code16(float x) {
  return (int16_t)(uint16_t)((uint32_t)cnn_float_to_i32_rz(x) & 0xffffu);
}
inline QDEV_HD int32_t cnn_trunc_code32(float x) { return cnn_float_to_i32_rz(x); }

// 2^e in single precision, exact for every integer e on both back ends.
inline QDEV_HD float cnn_pow2f(int32_t e) { return ldexpf(1.0f, e); }

// Byte offset of (n, c, hw) in the vec4 and vec32 layouts.
inline QDEV_HD int64_t cnn_vec4_offset(int64_t n, int64_t c, int64_t hw, int64_t C4, int64_t HW) {
  return ((n * C4 + c / 4) * HW + hw) * 4 + (c % 4);
}
inline QDEV_HD int64_t cnn_vec32_offset(int64_t n, int64_t c, int64_t hw, int64_t Cp, int64_t HW) {
  return n * Cp * HW + ((c / 32) * HW + hw) * 32 + (c % 32);
}
