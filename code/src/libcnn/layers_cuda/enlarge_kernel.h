// Per-thread rule of Enlarge: one input row cut into K windows of h values,
// k * stride apart, laid side by side. The windows are read straight from
// the input row, so any row length works. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Thread (channel, row, image); the launcher ensures (K - 1) * stride + h <= w.
struct compute_enlarge_data {
  const float* in;
  float* out;
  int32_t n, c, h, w, K, stride;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t ch = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t b = (int32_t)(t.blockIdx.z * t.blockDim.z + t.threadIdx.z);
    if (ch >= c || y >= h || b >= n) return;
    const int64_t r = ((int64_t)b * c + ch) * h + y;
    const float* src = in + r * w;
    float* dst = out + r * ((int64_t)K * h);
    for (int32_t k = 0; k < K; ++k)
      for (int32_t j = 0; j < h; ++j) dst[(int64_t)k * h + j] = src[(int64_t)k * stride + j];
  }
};
