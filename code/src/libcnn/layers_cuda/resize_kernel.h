// Per-thread rule of the bilinear resize: half-pixel centres, and at every
// edge the coordinate is clamped to the plane, so a border output takes the
// border pixel with weight 1 (a 1-pixel axis reads its one pixel).
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Source index pair and weight of the far one along one axis.
struct resize_tap {
  int32_t i0, i1;
  float w1;
};

inline QDEV_HD resize_tap cnn_resize_tap(int32_t d, float ratio, int32_t size) {
  const float f = (float)(((double)d + 0.5) * (double)ratio - 0.5);
  const int32_t i = (int32_t)floorf(f);
  if (i < 0) return resize_tap{0, 0, 0.0f};
  if (i >= size - 1) return resize_tap{size - 1, size - 1, 0.0f};
  return resize_tap{i, i + 1, f - (float)i};
}

// Thread (x, y, channel), looping over the images; planes are padded.
struct RESIZE_BILINEAR_F32_KERNEL {
  const float* src;
  float* dst;
  int32_t iw, ih, ow, oh, c, n;
  int32_t ipad_h, ipad_w, opad_h, opad_w;
  float sx, sy;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t z = (int32_t)t.blockIdx.z;
    if (x >= ow || y >= oh || z >= c) return;
    const resize_tap ry = cnn_resize_tap(y, sy, ih), rx = cnn_resize_tap(x, sx, iw);
    const int64_t istride = iw + 2 * (int64_t)ipad_w, ostride = ow + 2 * (int64_t)opad_w;
    const int64_t iplane = (ih + 2 * (int64_t)ipad_h) * istride;
    const int64_t oplane = (oh + 2 * (int64_t)opad_h) * ostride;
    const float wt = 1.0f - ry.w1, wb = ry.w1, wl = 1.0f - rx.w1, wr = rx.w1;
    for (int32_t b = 0; b < n; ++b) {
      const int64_t p = (int64_t)b * c + z;
      const float* top = src + p * iplane + (ry.i0 + ipad_h) * istride + ipad_w;
      const float* bot = src + p * iplane + (ry.i1 + ipad_h) * istride + ipad_w;
      const float v = wt * (wl * top[rx.i0]) + wb * (wl * bot[rx.i0]) + wt * (wr * top[rx.i1]) +
                      wb * (wr * bot[rx.i1]);
      dst[p * oplane + (y + opad_h) * ostride + x + opad_w] = v;
    }
  }
};
