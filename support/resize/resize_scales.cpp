/*
 * Computes the scale factors of an input preparation, rounding letterboxed sides to whole pixels
 * first.
 */
#include "support/resize/resize_scales.h"

#include <algorithm>

int32_t zrkutil_placed_side(float v, int32_t limit) {
  // Written negated so that NaN also returns limit and never reaches the integer conversion.
  if (!(v < (float)limit)) return limit;
  const int32_t r = (int32_t)(v + 0.5f);
  return r > limit ? limit : r < 1 ? 1 : r;
}

// Letterboxing 100 x 33 into 64 x 64 gives fx = 0.64; the height 21.12 is placed as 21, so sy is
// 21 / 33, not 0.64.
void zrkutil_resize_scales(int32_t mode, ZRK_SIZE src, ZRK_SIZE dst, float* sx, float* sy) {
  const float fx = (float)dst.width / (float)src.width, fy = (float)dst.height / (float)src.height;
  if ((src.width == dst.width && src.height == dst.height) || mode == ZRKUTIL_RESIZE_STRETCH) {
    *sx = fx;
    *sy = fy;
  } else if (mode == ZRKUTIL_RESIZE_SQUARE) {
    const float m = (float)std::max(src.width, src.height);
    *sx = (float)dst.width / m;
    *sy = (float)dst.height / m;
  } else if (fy >= fx) {
    *sx = fx;
    *sy = (float)zrkutil_placed_side((float)src.height * fx, dst.height) / (float)src.height;
  } else {
    *sx = (float)zrkutil_placed_side((float)src.width * fy, dst.width) / (float)src.width;
    *sy = fy;
  }
}
