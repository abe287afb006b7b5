// Two-level module samples at the grid points, polarity applied, and the
// inner cells as the module matrix the reader decodes.
#include "grading/qr/symverify_qr_sample.h"

#include <string.h>

extern "C" void symverify_qr_sample_modules(const uint8_t* binary, int32_t pitch, ZRK_SIZE size,
                                            int32_t polarity, int32_t* modules, uint8_t* samples,
                                            const ZRK_POINT_F* grid, uint8_t* valid, int32_t n) {
  if (!binary || !modules || !samples || !grid || !valid || n < 1) return;
  const int32_t side = n + 8;
  const size_t cells = (size_t)side * side;
  memset(modules, 0, sizeof(int32_t) * (size_t)n * n);
  memset(samples, 0, cells);
  const int32_t w = size.width, h = size.height;
  for (size_t i = 0; i < cells; ++i) {
    const float x = grid[i].x, y = grid[i].y;
    // (0, 0) is how the grid marks a point outside the image. The float tests
    // also keep NaN and negative positions from being truncated.
    const bool inside = x >= 0.0f && y >= 0.0f && x < (float)(w - 1) && y < (float)(h - 1) &&
                        !(x == 0.0f && y == 0.0f);
    if (!inside) {
      valid[i] = 0;
      continue;
    }
    const int32_t x0 = (int32_t)x, y0 = (int32_t)y;
    const uint8_t* p = binary + (ptrdiff_t)y0 * pitch + x0;
    const float fx = x - (float)x0, fy = y - (float)y0;
    const float v = (1.0f - fx) * (1.0f - fy) * p[0] + fx * (1.0f - fy) * p[1] +
                    (1.0f - fx) * fy * p[pitch] + fx * fy * p[pitch + 1];
    const uint8_t light = (int32_t)v > 125 ? 255 : 0;
    samples[i] = polarity != 0 ? light : (uint8_t)(255 - light);
    valid[i] = 1;
  }
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      modules[(size_t)r * n + c] = samples[(size_t)(r + 4) * side + (c + 4)];
}
