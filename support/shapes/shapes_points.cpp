// Vertex-array helpers of the polygon filler.
#include <limits.h>

#include <algorithm>

#include "support/shapes/zrk_shapes.h"

extern "C" {

// Finds the bounding box and vertex mean of an integer point array and shifts such an array in
// place; spans and sums are formed in 64 bits so that extreme coordinates cannot overflow them.
void zrkutil_polygon_bounds(const ZRK_POINT* points, int32_t count, int32_t* min_x,
                            int32_t* max_x, int32_t* min_y, int32_t* max_y, ZRK_SIZE* size) {
  // With no points these extremes are what the four bounds return, beside a size of 0 by 0.
  int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
  for (int32_t i = 0; i < count; ++i) {
    x0 = std::min(x0, points[i].x);
    x1 = std::max(x1, points[i].x);
    y0 = std::min(y0, points[i].y);
    y1 = std::max(y1, points[i].y);
  }
  *min_x = x0;
  *max_x = x1;
  *min_y = y0;
  *max_y = y1;
  if (count <= 0) {
    *size = ZRK_SIZE{0, 0};
    return;
  }
  // Both ends count, so x from -7 to 10 gives 18; a span wider than INT32_MAX is capped.
  const int64_t w = (int64_t)x1 - x0 + 1, h = (int64_t)y1 - y0 + 1;
  *size = ZRK_SIZE{(int32_t)std::min<int64_t>(w, INT32_MAX), (int32_t)std::min<int64_t>(h, INT32_MAX)};
}

void zrkutil_polygon_mean(const ZRK_POINT* points, int32_t count, ZRK_POINT* mean) {
  if (count <= 0) {
    *mean = ZRK_POINT{0, 0};
    return;
  }
  int64_t sx = 0, sy = 0;
  for (int32_t i = 0; i < count; ++i) {
    sx += points[i].x;
    sy += points[i].y;
  }
  // The mean of i32 values is an i32; C++ division truncates towards zero.
  *mean = ZRK_POINT{(int32_t)(sx / count), (int32_t)(sy / count)};
}

void zrkutil_translate_points(ZRK_POINT* points, int32_t count, int32_t dx, int32_t dy) {
  for (int32_t i = 0; i < count; ++i) {
    // Unsigned addition wraps instead of overflowing, so shifting back by the opposite offsets
    // restores the points.
    points[i].x = (int32_t)((uint32_t)points[i].x + (uint32_t)dx);
    points[i].y = (int32_t)((uint32_t)points[i].y + (uint32_t)dy);
  }
}

}  // extern "C"
