// Per-thread rules of the batch-norm launchers: the fp32 per-channel
// multiply-add and the int8 form in the vec4 and vec32 layouts. Included by
// the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

// x over positions, y over channels; each thread walks the images.
struct CNN_BN_nchw_kernel {
  const float* in;
  float* out;
  const float* scale;
  const float* shift;
  int64_t n, c, hw, stride;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = cnn_thread_x(t);
    const int64_t ch = t.blockIdx.y;
    if (x >= hw || ch >= c) return;
    const float s = scale[ch], b = shift[ch];
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = ch * stride + x + i * c * hw;
      out[at] = fmaf(in[at], s, b);
    }
  }
};

// The int8 value of one lane: (scale * q) * x + shift, trimmed.
inline QDEV_HD int8_t cnn_bn_int8_code(int8_t q, float scale, float shift, float x, int32_t ext) {
  return cnn_trim_code((scale * (float)q) * x + shift, ext);
}

// Width lanes (4 or 32) of one channel group at one position, for every
// image. Padding channels (at or above c) are written 0 without reading the
// parameters there.
template <int Width>
struct CNN_BN_nchw_int8_vec_kernel_t {
  const int8_t* in;
  int8_t* out;
  const float* scale;
  const float* shift;
  int64_t n, c, groups, hw;
  float x;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t p = cnn_thread_x(t);
    const int64_t g = t.blockIdx.y;
    if (p >= hw || g >= groups) return;
    for (int64_t b = 0; b < n; ++b) {
      const int64_t at = ((b * groups + g) * hw + p) * Width;
      for (int lane = 0; lane < Width; ++lane) {
        const int64_t ch = g * Width + lane;
        out[at + lane] =
            ch < c ? cnn_bn_int8_code(in[at + lane], scale[ch], shift[ch], x, ext) : (int8_t)0;
      }
    }
  }
};
using CNN_BN_nchw_int8_vec_kernel = CNN_BN_nchw_int8_vec_kernel_t<4>;
using CNN_BN_nchw_int8_vec_kernel_tensor_core = CNN_BN_nchw_int8_vec_kernel_t<32>;
