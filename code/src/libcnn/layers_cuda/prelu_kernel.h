// Per-thread rules of the parametric rectifier: one slope per channel,
// floats in plain NCHW planes and int8 codes in a channel packing.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

// Block row y is the channel; each thread walks the n images at its plane
// position. in may equal out.
struct prelu_nchw_kernel {
  const float* in;
  float* out;
  const float* slope;
  int32_t n, c;
  int64_t hw, channel_stride;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t s = cnn_thread_x(t);
    const int64_t ch = t.blockIdx.y;
    if (s >= hw) return;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t e = i * hw * c + ch * channel_stride + s;
      const float x = in[e];
      out[e] = x > 0.0f ? x : x * slope[ch];
    }
  }
};

// One byte per thread over n * padded channels * hw codes; lanes channels
// are interleaved per position (1: plain planes, 4: vec4, 32: vec32). A
// byte's channel follows the packing; padding lanes (channel >= c) take
// slope 0.
struct prelu_int8_kernel {
  const int8_t* in;
  int8_t* out;
  const float* slope;
  int64_t count, hw;
  int32_t c, padded_c, lanes;
  float pos_factor, neg_factor;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    if (k >= count) return;
    const int32_t q = in[k];
    float v;
    if (q > 0) {
      v = (float)q * pos_factor;
    } else {
      const int64_t ch = (k / ((int64_t)lanes * hw)) % (padded_c / lanes) * lanes + k % lanes;
      const float a = ch < c ? slope[ch] : 0.0f;
      v = ((float)q * a) / neg_factor;
    }
    out[k] = cnn_trim_code(v, ext);
  }
};

// The kernels under the names their launchers use.
using CNN_PRELU_nchw_kernel = prelu_nchw_kernel;
using CNN_PRELU_QUANTI_kernel = prelu_int8_kernel;
