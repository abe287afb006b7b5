// Per-thread rule of the instance-mask resize: one output byte of the box
// (cut to the raster) from the bilinear value of the low-resolution mask.
#pragma once

#include <cstdint>

#include "libcuda/qdev_defs.h"

namespace cnn_cseg {

// The sampling scale comes from the whole box; (ox, oy) is where the cut
// starts inside it. Rows y0 + 1 and columns x0 + 1 are clamped to the plane.
struct mask_resize {
  const float* mask;
  uint8_t* out;
  float scale_y, scale_x;
  int32_t mh, mw, ox, oy, cw, ch;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    if (x >= cw || y >= ch) return;
    const float fy = ((float)(y + oy) + 0.5f) * scale_y - 0.5f;
    const float fx = ((float)(x + ox) + 0.5f) * scale_x - 0.5f;
    int32_t y0 = (int32_t)fy, x0 = (int32_t)fx;
    y0 = y0 < 0 ? 0 : (y0 > mh - 1 ? mh - 1 : y0);
    x0 = x0 < 0 ? 0 : (x0 > mw - 1 ? mw - 1 : x0);
    const int32_t y1 = y0 + 1 < mh ? y0 + 1 : mh - 1, x1 = x0 + 1 < mw ? x0 + 1 : mw - 1;
    const float ly = fy - (float)y0, lx = fx - (float)x0;
    const float v = (1.0f - ly) * (1.0f - lx) * mask[(int64_t)y0 * mw + x0] +
                    (1.0f - ly) * lx * mask[(int64_t)y0 * mw + x1] +
                    ly * (1.0f - lx) * mask[(int64_t)y1 * mw + x0] +
                    ly * lx * mask[(int64_t)y1 * mw + x1];
    out[(int64_t)y * cw + x] = v > 0.5f ? 1 : 0;
  }
};

}  // namespace cnn_cseg
