// Per-thread rules of the spatial transformer: a normalised coordinate v in
// [-1, 1) maps to (v + 1) / 2 * size, and each of the four integer points
// around it that lies inside the input adds its bilinear weight (zero
// border). Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

struct init_ori_grid_kernel_fp32 {
  float* grid;
  int32_t H, W;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= (int64_t)H * W) return;
    grid[3 * i] = (float)(i / W) / (float)H * 2.0f - 1.0f;
    grid[3 * i + 1] = (float)(i % W) / (float)W * 2.0f - 1.0f;
    grid[3 * i + 2] = 1.0f;
  }
};

// One thread per output element (b, c, s, t), t fastest.
struct stn_map_grid_kernel_fp32 {
  const float* coords;
  const float* src;
  float* dst;
  int64_t count;
  int32_t C, ih, iw, oh, ow;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    const int64_t pos = i % ((int64_t)oh * ow);
    const int64_t plane = i / ((int64_t)oh * ow);  // b * C + c
    const int64_t b = plane / C;
    const float* pair = coords + b * 3 * (int64_t)oh * ow + 2 * pos;
    const float r = (pair[0] + 1.0f) * 0.5f * (float)ih;
    const float q = (pair[1] + 1.0f) * 0.5f * (float)iw;
    float v = 0.0f;
    // Far outside (or NaN): no neighbour inside, and no float-to-int overflow.
    if (r > -1.0f && r < (float)ih && q > -1.0f && q < (float)iw) {
      const int32_t m0 = (int32_t)floorf(r), k0 = (int32_t)floorf(q);
      const float* u = src + plane * (int64_t)ih * iw;
      const int32_t ms[4] = {m0, m0 + 1, m0, m0 + 1};
      const int32_t ks[4] = {k0, k0, k0 + 1, k0 + 1};
      for (int j = 0; j < 4; ++j) {
        const int32_t m = ms[j], k = ks[j];
        if (m < 0 || m >= ih || k < 0 || k >= iw) continue;
        const float wr = fmaxf(0.0f, 1.0f - fabsf(r - (float)m));
        const float wc = fmaxf(0.0f, 1.0f - fabsf(q - (float)k));
        v += wr * wc * u[(int64_t)m * iw + k];
      }
    }
    dst[i] = v;
  }
};
