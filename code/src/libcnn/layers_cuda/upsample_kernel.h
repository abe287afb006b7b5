// Per-thread rules of the up-sampling launchers: integer nearest repetition
// (fp32 and packed int8) and the half-pixel bilinear / nearest resampling of
// fp32 planes. Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// fp32: grid-stride over the output elements.
struct nearest_neighbor_forward_kernel {
  const float* in;
  float* out;
  int64_t count;
  int32_t s, oh, ow;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t ih = oh / s, iw = ow / s;
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      const int64_t x = i % ow, y = (i / ow) % oh, p = i / ((int64_t)ow * oh);
      out[i] = in[(p * ih + y / s) * iw + x / s];
    }
  }
};

// int8 packed L channels per group: one output byte per thread.
template <int L>
struct nearest_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t count;
  int32_t s, oh, ow;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    const int64_t ih = oh / s, iw = ow / s, hw = (int64_t)oh * ow;
    const int64_t lane = i % L, q = (i / L) % hw, g = i / (hw * L);
    const int64_t y = q / ow, x = q % ow;
    out[i] = in[((g * ih + y / s) * iw + x / s) * L + lane];
  }
};
using nearest_neighbor_forward_kernel_int8 = nearest_int8_kernel<4>;
using nearest_neighbor_forward_kernel_int8_tensorcore = nearest_int8_kernel<32>;

// Sizes of one bilinear up-sampling; rh = ih / oh and rw = iw / ow in single
// precision.
struct upsample_geometry {
  int32_t planes, ih, iw, oh, ow;
  float rh, rw;
};

// One thread per output pixel, looping over the planes. Half-pixel centres,
// clamped at the top and left; the far neighbour falls back to the edge.
struct bilinear_interpolation {
  const float* in;
  float* out;
  upsample_geometry g;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t hw = (int64_t)g.oh * g.ow;
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    const int64_t ihw = (int64_t)g.ih * g.iw;
    for (int64_t i = cnn_thread_x(t); i < hw; i += stride) {
      const int32_t y = (int32_t)(i / g.ow), x = (int32_t)(i % g.ow);
      if (g.ih == g.oh && g.iw == g.ow) {
        for (int32_t p = 0; p < g.planes; ++p) out[p * hw + i] = in[p * ihw + i];
        continue;
      }
      float fy = (float)((double)g.rh * (y + 0.5) - 0.5);
      if (fy < 0) fy = 0;
      const int32_t y0 = (int32_t)fy;
      const float ly = fy - (float)y0, hy = 1.0f - ly;
      const int32_t dy = y0 < g.ih - 1 ? 1 : 0;
      float fx = (float)((double)g.rw * (x + 0.5) - 0.5);
      if (fx < 0) fx = 0;
      const int32_t x0 = (int32_t)fx;
      const float lx = fx - (float)x0, hx = 1.0f - lx;
      const int32_t dx = x0 < g.iw - 1 ? 1 : 0;
      const int64_t a = (int64_t)y0 * g.iw + x0;
      const int64_t down = (int64_t)dy * g.iw;
      for (int32_t p = 0; p < g.planes; ++p) {
        const float* s = in + p * ihw + a;
        out[p * hw + i] = hy * (hx * s[0] + lx * s[dx]) + ly * (hx * s[down] + lx * s[down + dx]);
      }
    }
  }
};

struct nearest_interpolation {
  const float* in;
  float* out;
  upsample_geometry g;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t hw = (int64_t)g.oh * g.ow;
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    const int64_t ihw = (int64_t)g.ih * g.iw;
    for (int64_t i = cnn_thread_x(t); i < hw; i += stride) {
      const int32_t y = (int32_t)(i / g.ow), x = (int32_t)(i % g.ow);
      int32_t sy = (int32_t)floorf((float)y * g.rh), sx = (int32_t)floorf((float)x * g.rw);
      if (sy > g.ih - 1) sy = g.ih - 1;
      if (sx > g.iw - 1) sx = g.iw - 1;
      for (int32_t p = 0; p < g.planes; ++p)
        out[p * hw + i] = in[p * ihw + (int64_t)sy * g.iw + sx];
    }
  }
};
