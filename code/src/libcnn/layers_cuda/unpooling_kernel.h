// Per-thread rules of the unpooling launchers: every input value goes to the
// output position its index map names inside its own output plane. An index
// outside the plane (or not a number) names nothing and is skipped.
// Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// The position an index-map value names in a plane of hw_out cells, or -1.
inline QDEV_HD int64_t cnn_unpool_target(float v, int64_t hw_out) {
  if (!(v > -1.0f && v < (float)hw_out)) return -1;  // also refuses NaN
  const int64_t i = (int64_t)v;                         // toward zero
  return i < hw_out ? i : -1;
}

// fp32 planes; thread (x, y, channel), looping over the images.
struct UnpoolingForward32 {
  const float* in;
  const float* mask;
  float* out;
  int32_t n, c, h, w;
  int64_t hw_out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int32_t x = (int32_t)(t.blockIdx.x * t.blockDim.x + t.threadIdx.x);
    const int32_t y = (int32_t)(t.blockIdx.y * t.blockDim.y + t.threadIdx.y);
    const int32_t z = (int32_t)t.blockIdx.z;
    if (x >= w || y >= h || z >= c) return;
    for (int32_t b = 0; b < n; ++b) {
      const int64_t plane = (int64_t)b * c + z;
      const int64_t i = (plane * h + y) * w + x;
      const int64_t at = cnn_unpool_target(mask[i], hw_out);
      if (at >= 0) out[plane * hw_out + at] = in[i];
    }
  }
};

// int8 vec32: thread (lane, pixel, image-group plane); padding lanes stay 0.
struct UnpoolingForward_vec32 {
  const int8_t* in;
  const float* mask;
  int8_t* out;
  int32_t groups, c;
  int64_t hw_in, hw_out, planes;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = t.threadIdx.x;
    const int64_t y = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    const int64_t z = t.blockIdx.z;
    if (y >= hw_in || z >= planes || (z % groups) * 32 + x >= c) return;
    const int64_t i = (z * hw_in + y) * 32 + x;
    const int64_t at = cnn_unpool_target(mask[i], hw_out);
    if (at >= 0) out[(z * hw_out + at) * 32 + x] = in[i];
  }
};

// int8 vec4: one thread per pixel of one 4-channel group; the last group of
// an image writes only its 4 - R real lanes.
template <int R>
struct unpooling_vec4_kernel {
  const int8_t* in;
  const float* mask;
  int8_t* out;
  int32_t groups;
  int64_t hw_in, hw_out, planes;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = cnn_thread_x(t);
    const int64_t z = t.blockIdx.z;
    if (x >= hw_in || z >= planes) return;
    const int lanes = (z % groups == groups - 1) ? 4 - R : 4;
    const int64_t e = z * hw_in + x;
    for (int k = 0; k < lanes; ++k) {
      const int64_t at = cnn_unpool_target(mask[e * 4 + k], hw_out);
      if (at >= 0) out[(z * hw_out + at) * 4 + k] = in[e * 4 + k];
    }
  }
};
using UnpoolingForward_vec4 = unpooling_vec4_kernel<0>;
using UnpoolingForward_vec4_pad1 = unpooling_vec4_kernel<1>;
using UnpoolingForward_vec4_pad2 = unpooling_vec4_kernel<2>;
using UnpoolingForward_vec4_pad3 = unpooling_vec4_kernel<3>;
