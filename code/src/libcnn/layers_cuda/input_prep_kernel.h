// Per-value rules of the input preparation, shared by both back ends.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

// (x - mean) * scale in single precision, subtraction first.
inline QDEV_HD float cnn_sub_mean_value(float x, float mean, float scale) {
  const float d = x - mean;
  return d * scale;
}

inline QDEV_HD uint8_t cnn_clamp_u8(int32_t v) {
  return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// YUV to blue, green, red with 14 fractional bits; the shifts round towards
// minus infinity.
inline QDEV_HD void cnn_yuv_to_bgr(int32_t y, int32_t u, int32_t v, uint8_t* b, uint8_t* g,
                                   uint8_t* r) {
  const int32_t du = u - 128, dv = v - 128;
  *b = cnn_clamp_u8(y + ((29049 * du + 8192) >> 14));
  *g = cnn_clamp_u8(y + ((-5636 * du - 11698 * dv + 8192) >> 14));
  *r = cnn_clamp_u8(y + ((22987 * dv + 8192) >> 14));
}
