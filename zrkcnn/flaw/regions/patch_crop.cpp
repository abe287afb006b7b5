// Rotated nearest-neighbour crops in 12-bit fixed point and the window clamp
// shared by the patch planning.
#include <cmath>

#include "zrkcnn/flaw/regions/flaw_regions.h"

// Maps each output pixel back into the source plane with an integer sine and cosine and writes 0
// where it lands outside. The clamp pushes a window back inside its limits and moves the caller's
// centre along with it.
extern "C" int32_t ZRKCNN_FLAW_CropRotated(const uint8_t* src, int32_t pitch, ZRK_SIZE plane,
                                           const ZRKCNN_FLAW_CROP* crop, uint8_t* dst,
                                           ZRK_SIZE half, ZRK_SIZE size) {
  if (src == nullptr || crop == nullptr || dst == nullptr) return 0;
  const float theta = float(crop->angle * M_PI / 180.0);
  const float ct = std::cos(theta), st = std::sin(theta);
  const int32_t c = int32_t(4096.0f * ct), s = int32_t(4096.0f * st);
  const float hw = float(half.width), hh = float(half.height);
  // Offset of output pixel (0, 0) from the crop centre: the corner (-hw, -hh) after rotation,
  // times 4096. At angle 0 with halves 10 and 5 it is (-40960, -20480).
  const int32_t gx = int32_t(4096.0f * (hh * st - hw * ct));
  const int32_t gy = int32_t(4096.0f * (-hw * st - hh * ct));
  for (int32_t i = 0; i < size.height; ++i) {
    uint8_t* d = dst + int64_t(i) * size.width;
    for (int32_t j = 0; j < size.width; ++j) {
      const int64_t x = crop->cx + ((int64_t(gx) + int64_t(j) * c - int64_t(i) * s) >> 12);
      const int64_t y = crop->cy + ((int64_t(gy) + int64_t(j) * s + int64_t(i) * c) >> 12);
      d[j] = (x < 0 || y < 0 || x >= plane.width || y >= plane.height) ? 0 : src[y * pitch + x];
    }
  }
  return 0;
}

extern "C" void ZRKCNN_FLAW_ClampWindow(int32_t* top, int32_t* left, ZRK_POINT* centre,
                                        int32_t* width, int32_t* height, int32_t factor,
                                        int32_t limit_w, int32_t limit_h) {
  if (*top < 0) {
    centre->y -= factor * *top;
    *top = 0;
  }
  if (*top + *height > limit_h) {
    // Cutting the far side moves the middle by half the excess. With top 5, height 10, limit 12
    // and factor 4, height becomes 7 and the centre drops by 4.
    centre->y -= factor * ((*top + *height - limit_h) >> 1);
    *height = limit_h - *top;
  }
  if (*left < 0) {
    centre->x -= factor * *left;
    *left = 0;
  }
  if (*left + *width > limit_w) {
    centre->x -= factor * ((*left + *width - limit_w) >> 1);
    *width = limit_w - *left;
  }
}
