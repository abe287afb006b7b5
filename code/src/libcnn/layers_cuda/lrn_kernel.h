// Per-thread rule of the cross-channel response normalisation: a thread per
// spatial position walks the images and slides a running sum of squares
// over the channels.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

struct lrn_cross_channel_kernel {
  const float* in;
  float* out;
  int32_t n, c;
  int64_t hw;         // input plane (channel stride)
  int64_t positions;  // output h * w
  int32_t half;
  float a, beta;  // a = alpha / local size
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t p = cnn_thread_x(t);
    if (p >= positions) return;
    for (int64_t i = 0; i < n; ++i) {
      const float* x = in + i * c * hw + p;
      float* y = out + i * c * hw + p;
      float s = 0.0f;
      const int32_t first = half < c ? half : c;
      for (int32_t k = 0; k < first; ++k) s += x[k * hw] * x[k * hw];
      for (int32_t ch = 0; ch < c; ++ch) {
        if (ch + half < c) s += x[(ch + half) * hw] * x[(ch + half) * hw];
        if (ch - half - 1 >= 0) s -= x[(ch - half - 1) * hw] * x[(ch - half - 1) * hw];
        y[ch * hw] = x[ch * hw] * powf(1.0f + a * s, -beta);
      }
    }
  }
};
