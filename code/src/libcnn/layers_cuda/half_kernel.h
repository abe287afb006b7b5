// IEEE half conversions in plain integer arithmetic: float to half rounds to
// nearest even (overflow to infinity, NaN kept quiet), half to float is exact.
#pragma once

#include <cstdint>
#include <cstring>

#include "libcuda/qdev.h"

inline QDEV_HD uint32_t cnn_float_bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof u);
  return u;
}

inline QDEV_HD float cnn_bits_float(uint32_t u) {
  float f;
  memcpy(&f, &u, sizeof f);
  return f;
}

inline QDEV_HD uint16_t cnn_float_to_half(float f) {
  const uint32_t u = cnn_float_bits(f);
  const uint32_t sign = (u >> 16) & 0x8000u;
  const uint32_t mag = u & 0x7fffffffu;
  if (mag > 0x7f800000u) return (uint16_t)(sign | 0x7e00u | ((mag >> 13) & 0x3ffu));  // NaN
  if (mag >= 0x477ff000u) return (uint16_t)(sign | 0x7c00u);  // rounds to infinity
  if (mag < 0x38800000u) {
    // Half subnormal (or zero): value = m * 2^-24.
    if (mag < 0x33000000u) return (uint16_t)sign;  // below half the smallest subnormal
    const uint32_t e = mag >> 23;
    const uint32_t m = (mag & 0x7fffffu) | 0x800000u;
    const uint32_t shift = 126u - e;  // 14 .. 24
    uint32_t h = m >> shift;
    const uint32_t rest = m & ((1u << shift) - 1u);
    const uint32_t half = 1u << (shift - 1u);
    if (rest > half || (rest == half && (h & 1u))) ++h;
    return (uint16_t)(sign | h);
  }
  uint32_t h = ((mag >> 13) - (112u << 10));
  const uint32_t rest = mag & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return (uint16_t)(sign | h);
}

inline QDEV_HD float cnn_half_to_float(uint16_t h) {
  const uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1fu;
  uint32_t m = h & 0x3ffu;
  if (e == 0x1fu) return cnn_bits_float(sign | 0x7f800000u | (m << 13));
  if (e != 0) return cnn_bits_float(sign | ((e + 112u) << 23) | (m << 13));
  if (m == 0) return cnn_bits_float(sign);
  // Subnormal half: normalise.
  uint32_t exp = 113u;
  while ((m & 0x400u) == 0) {
    m <<= 1;
    --exp;
  }
  return cnn_bits_float(sign | (exp << 23) | ((m & 0x3ffu) << 13));
}
