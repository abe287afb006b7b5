// Per-thread rules of the sliding-window pooling launchers. Thread (x, y, z)
// of a 32 x 4 block grid handles output column x, row y and channel z of
// every output image. Included by the .cu files only.
#pragma once

#include <cfloat>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

struct asi_pool_geometry {
  int32_t num, c, h_in, w_in, h_out, w_out, kh, kw, sh, sw, ph, pw;
};

// Output image k pools phase k mod (sh * sw) of input image k / (sh * sw):
// the grid moved down by row[p] and right by col[p]. An empty window is 0.
struct cnn_max_pooling_forward_kernel_asi {
  const float* in;
  float* out;
  const int32_t* col;
  const int32_t* row;
  asi_pool_geometry g;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t z = (int32_t)t.blockIdx.z;
    if (x >= g.w_out || y >= g.h_out || z >= g.c) return;
    const int32_t phases = g.sh * g.sw;
    const int64_t in_plane = (int64_t)g.h_in * g.w_in;
    for (int32_t k = 0; k < g.num; ++k) {
      const int32_t b = k / phases, p = k % phases;
      int32_t hs = row[p] + y * g.sh - g.ph, ws = col[p] + x * g.sw - g.pw;
      const int32_t he = hs + g.kh < g.h_in ? hs + g.kh : g.h_in;
      const int32_t we = ws + g.kw < g.w_in ? ws + g.kw : g.w_in;
      hs = hs > 0 ? hs : 0;
      ws = ws > 0 ? ws : 0;
      const float* src = in + ((int64_t)b * g.c + z) * in_plane;
      float best = -FLT_MAX;
      for (int32_t r = hs; r < he; ++r)
        for (int32_t s = ws; s < we; ++s) {
          const float v = src[(int64_t)r * g.w_in + s];
          if (v > best) best = v;
        }
      if (best == -FLT_MAX) best = 0.0f;
      out[(((int64_t)k * g.c + z) * g.h_out + y) * g.w_out + x] = best;
    }
  }
};

// Mean of each window (step sh, sw, no padding, clipped to the input),
// written channel-last: one c x 1 x 1 image per window.
struct cnn_gav_pooling_forward_kernel_asi {
  const float* in;
  float* out;
  asi_pool_geometry g;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t z = (int32_t)t.blockIdx.z;
    if (x >= g.w_out || y >= g.h_out || z >= g.c) return;
    const int32_t hs = y * g.sh, ws = x * g.sw;
    const int32_t he = hs + g.kh < g.h_in ? hs + g.kh : g.h_in;
    const int32_t we = ws + g.kw < g.w_in ? ws + g.kw : g.w_in;
    const int64_t in_plane = (int64_t)g.h_in * g.w_in;
    const int32_t area = (he - hs) * (we - ws);
    for (int32_t b = 0; b < g.num; ++b) {
      const float* src = in + ((int64_t)b * g.c + z) * in_plane;
      float sum = 0.0f;
      for (int32_t r = hs; r < he; ++r)
        for (int32_t s = ws; s < we; ++s) sum += src[(int64_t)r * g.w_in + s];
      out[(((int64_t)b * g.h_out + y) * g.w_out + x) * g.c + z] = area > 0 ? sum / area : 0.0f;
    }
  }
};

// Output image j = ((q * s + a) * sw + d) * s + e copies input image
// ((a * s + e) * sh + q) * sw + d: phase rows outermost, then tile rows,
// phase columns and tile columns. Thread x walks one image of P values.
struct cnn_pooling_shape_data_kernel_asi {
  const float* in;
  float* out;
  int32_t s, sh, sw;
  int64_t P;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= P) return;
    const int64_t j = t.blockIdx.y;
    const int64_t e = j % s, d = (j / s) % sw, a = (j / ((int64_t)s * sw)) % s;
    const int64_t q = j / ((int64_t)s * sw * s);
    const int64_t src = ((a * s + e) * sh + q) * sw + d;
    out[j * P + i] = in[src * P + i];
  }
};
