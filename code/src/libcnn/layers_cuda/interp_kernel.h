// Corner-aligned bilinear resize: output (y, x) samples the window at
// (y * rh, x * rw); the window starts at row and column off of each plane.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Each thread computes one output position of one channel for all images. blockIdx.z is the
// channel and is not bounds-checked, so the grid must be no deeper than channels.
struct cnn_interp_forward_kernel {
  const float* in;
  float* out;
  int32_t images, channels, in_h, in_w, win_h, win_w, out_h, out_w, off;
  float rh, rw;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int64_t c = t.blockIdx.z;
    if (x >= out_w || y >= out_h) return;
    const int64_t ip = (int64_t)in_h * in_w, op = (int64_t)out_h * out_w;
    // Equal sizes need no blending: values are copied shifted by off, and rh and rw are not read.
    if (win_h == out_h && win_w == out_w) {
      for (int32_t b = 0; b < images; ++b) {
        const float* s = in + ((int64_t)b * channels + c) * ip;
        out[((int64_t)b * channels + c) * op + (int64_t)y * out_w + x] =
            s[(int64_t)(y + off) * in_w + x + off];
      }
      return;
    }
    const float sy = rh * (float)y, sx = rw * (float)x;
    const int32_t y0 = (int32_t)sy, x0 = (int32_t)sx;
    const float ly = sy - (float)y0, lx = sx - (float)x0;
    // The step is 0 on the window's last row or column, so nothing past it is read. With win_h = 3
    // and rh = 0.5, y = 3 blends rows 1 and 2 equally, y = 4 takes row 2 alone.
    const int32_t dy = y0 < win_h - 1 ? 1 : 0, dx = x0 < win_w - 1 ? 1 : 0;
    // Rows stride by in_w, not win_w, because the window is a crop of the full plane.
    const int64_t r0 = (int64_t)(y0 + off) * in_w, r1 = r0 + (int64_t)dy * in_w;
    const int64_t c0 = x0 + off, c1 = c0 + dx;
    for (int32_t b = 0; b < images; ++b) {
      const float* s = in + ((int64_t)b * channels + c) * ip;
      out[((int64_t)b * channels + c) * op + (int64_t)y * out_w + x] =
          (1.0f - ly) * ((1.0f - lx) * s[r0 + c0] + lx * s[r0 + c1]) +
          ly * ((1.0f - lx) * s[r1 + c0] + lx * s[r1 + c1]);
    }
  }
};
