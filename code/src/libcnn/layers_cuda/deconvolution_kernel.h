// Per-thread rules of the deconvolution launchers: the column-to-image fold
// written as a gather (one thread per image element, so nothing is added
// twice or raced), and the per-channel bias. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

struct col2im_geometry {
  int32_t C, H, W, kh, kw, ph, pw, sh, sw, dh, dw, hc, wc;  // hc, wc: column rows and columns
};

// Grid-stride over the C * H * W image elements; overwrites the image.
struct col2im_kernel {
  const float* col;
  float* img;
  col2im_geometry g;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t n = (int64_t)g.C * g.H * g.W;
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < n; i += step) {
      const int32_t w = (int32_t)(i % g.W);
      const int32_t h = (int32_t)((i / g.W) % g.H);
      const int64_t c = i / ((int64_t)g.W * g.H);
      const int32_t hp = h + g.ph, wp = w + g.pw;
      // Tap (ky, kx) of column cell (y, x) lands on y * sh + ky * dh.
      float v = 0.0f;
      for (int32_t ky = 0; ky < g.kh; ++ky) {
        const int64_t ty = (int64_t)hp - (int64_t)ky * g.dh;
        if (ty < 0) break;
        if (ty % g.sh != 0 || ty / g.sh >= g.hc) continue;
        const int64_t y = ty / g.sh;
        for (int32_t kx = 0; kx < g.kw; ++kx) {
          const int64_t tx = (int64_t)wp - (int64_t)kx * g.dw;
          if (tx < 0) break;
          if (tx % g.sw != 0 || tx / g.sw >= g.wc) continue;
          const int64_t row = (c * g.kh + ky) * g.kw + kx;
          v += col[(row * g.hc + y) * g.wc + tx / g.sw];
        }
      }
      img[i] = v;
    }
  }
};

// Thread (channel, row, column) of 16 x 4 x 4 blocks.
struct calc_bias_kernel {
  const float* bias;
  float* img;
  int32_t C, H, W;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const uint32_t c = t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
    const uint32_t h = t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    const uint32_t w = t.blockIdx.z * t.blockDim.z + t.threadIdx.z;
    if (c >= (uint32_t)C || h >= (uint32_t)H || w >= (uint32_t)W) return;
    img[((int64_t)c * H + h) * W + w] += bias[c];
  }
};
