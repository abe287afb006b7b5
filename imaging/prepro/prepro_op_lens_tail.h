#pragma once
// One lens pixel as the vector rows' tails compute it: 4-bit weights, no
// source gives 0, the last row or column takes its own pixel.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

namespace zrkprepro {

template <typename T>
inline uint8_t lens_tail_pixel(const uint8_t* src, int32_t sp, ZRK_SIZE size, T X, T Y, T none) {
  if (X == none || Y == none) return 0;
  const int32_t xi = (int32_t)X, yi = (int32_t)Y;
  const int32_t cx = xi >> 4, fx = xi & 15, cy = yi >> 4, fy = yi & 15;
  const uint8_t* a = src + (ptrdiff_t)cy * sp + cx;
  if (cy >= size.height - 1 || cx >= size.width - 1) return a[0];
  const int32_t gx = 16 - fx, gy = 16 - fy;
  return (uint8_t)((a[0] * gx * gy + a[1] * fx * gy + a[sp] * gx * fy + a[sp + 1] * fx * fy) >> 8);
}

}  // namespace zrkprepro
