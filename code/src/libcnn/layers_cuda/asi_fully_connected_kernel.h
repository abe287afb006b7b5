// Per-thread rule of the window rearrangement of the sliding-window fully
// connected layer: one row of C * kh * kw values per window. Included by the
// .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

struct cnn_rearrange_kernel {
  const float* in;
  float* out;
  int64_t count;
  int32_t images, C, H, W, kh, kw, S, Ho, Wo;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += step) {
      int64_t r = i;
      const int32_t kx = (int32_t)(r % kw);
      r /= kw;
      const int32_t ky = (int32_t)(r % kh);
      r /= kh;
      const int32_t ch = (int32_t)(r % C);
      r /= C;
      const int32_t ox = (int32_t)(r % Wo);
      r /= Wo;
      const int32_t oy = (int32_t)(r % Ho);
      r /= Ho;
      const int64_t e = r % images;
      out[i] = in[((e * C + ch) * H + (int64_t)oy * S + ky) * W + (int64_t)ox * S + kx];
    }
  }
};
