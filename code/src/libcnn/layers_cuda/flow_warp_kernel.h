// Per-thread rule of the flow warp: pixel (x, y) of image b sampled at
// (x + u, y + v); the far neighbours are clamped to the last column and row,
// and a point outside [0, w) x [0, h) gives 0 in every channel.
// Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Thread (x, y, image).
struct FlowWarpForward32 {
  const float* image;
  float* out;
  const float* flow;
  int32_t c, h, w;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int64_t b = t.blockIdx.z;
    if (x >= w || y >= h) return;
    const int64_t plane = (int64_t)h * w, at = (int64_t)y * w + x;
    const float xs = (float)x + flow[(b * 2) * plane + at];
    const float ys = (float)y + flow[(b * 2 + 1) * plane + at];
    float* o = out + b * c * plane + at;
    // Written so that NaN falls outside too.
    if (!(xs >= 0.0f && xs < (float)w && ys >= 0.0f && ys < (float)h)) {
      for (int32_t ch = 0; ch < c; ++ch) o[ch * plane] = 0.0f;
      return;
    }
    const int32_t x0 = (int32_t)xs, y0 = (int32_t)ys;
    const int32_t x1 = x0 + 1 < w ? x0 + 1 : w - 1, y1 = y0 + 1 < h ? y0 + 1 : h - 1;
    const float a = xs - (float)x0, e = ys - (float)y0;
    const float w00 = (1.0f - a) * (1.0f - e), w01 = a * (1.0f - e);
    const float w10 = (1.0f - a) * e, w11 = a * e;
    const float* img = image + b * c * plane;
    for (int32_t ch = 0; ch < c; ++ch) {
      const float* p = img + ch * plane;
      o[ch * plane] = w00 * p[(int64_t)y0 * w + x0] + w01 * p[(int64_t)y0 * w + x1] +
                      w10 * p[(int64_t)y1 * w + x0] + w11 * p[(int64_t)y1 * w + x1];
    }
  }
};
