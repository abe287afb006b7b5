// Per-thread rules of the resize launchers. Bilinear resize: half-pixel
// centres, and at every edge the coordinate is clamped to the plane, so a
// border output takes the border pixel with weight 1 (a 1-pixel axis reads
// its one pixel). Nearest resample: the source pixel nearest to the output
// pixel's centre. Included by the .cu files only.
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

// Source index along one axis of the nearest resample: the centre of output
// d scaled by the axis's own factor, rounded half away from zero and kept
// inside the input (unequal factors may otherwise round past the edge).
inline QDEV_HD int32_t cnn_resample_index(int32_t d, float f, int32_t size) {
  const int32_t i = (int32_t)roundf((float)d * f + f * 0.5f - 0.5f);
  return i < 0 ? 0 : (i >= size ? size - 1 : i);
}

// Grid-stride loop over the output's n * c * oh * ow elements.
struct ResampleForward {
  const float* in;
  float* out;
  int64_t count;
  int32_t ih, iw, oh, ow;
  float fy, fx;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      const int32_t x = (int32_t)(i % ow);
      const int32_t y = (int32_t)((i / ow) % oh);
      const int64_t plane = i / ((int64_t)ow * oh);
      const int32_t xs = cnn_resample_index(x, fx, iw), ys = cnn_resample_index(y, fy, ih);
      out[i] = in[(plane * ih + ys) * iw + xs];
    }
  }
};
