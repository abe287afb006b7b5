#pragma once
// Shared helpers of the ROI mask rasterisers (not part of the leaf interface).
#include <stdint.h>

#include "imaging/leaf/zrkprepro_leaf_mask.h"

namespace zrkprepro_leaf {

enum class Flavour { Polygon, Sector };

// Chain capacity N of a flavour for a w x h mask (sides up to 32767).
int32_t chain_capacity(Flavour f, ZRK_SIZE size);

void fill_contour(Flavour f, uint8_t* mask, int32_t pitch, ZRK_SIZE size, ZRK_POINT_S16 start,
                  void* scratch);
void fill_border_contour(Flavour f, uint8_t* mask, int32_t pitch, ZRK_SIZE size,
                         ZRK_POINT_S16 start, uint8_t* left, uint8_t* right, uint8_t* top,
                         uint8_t* bottom, int32_t pass, void* trace);
void fill_from_borders(Flavour f, uint8_t* mask, int32_t pitch, ZRK_SIZE size, uint32_t clip,
                       void* scratch);

// Truncation toward zero, saturated to the i32 range; NaN gives 0.
inline int32_t trunc_sat(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return (int32_t)v;
}

// Sign of (b - a) x (p - a), exact for every i32 input.
inline int side_of(ZRK_POINT a, ZRK_POINT b, ZRK_POINT p) {
  const __int128 ux = (int64_t)b.x - a.x, uy = (int64_t)b.y - a.y;
  const __int128 vx = (int64_t)p.x - a.x, vy = (int64_t)p.y - a.y;
  const __int128 z = ux * vy - uy * vx;
  return z > 0 ? 1 : z < 0 ? -1 : 0;
}

}  // namespace zrkprepro_leaf
