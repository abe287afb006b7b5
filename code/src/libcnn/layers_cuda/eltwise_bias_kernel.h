// Per-thread rules of the two-input combinations with per-channel weights
// and a per-channel bias (EltwiseWithBias, IntEltBN): fp32, int8 codes in
// the vec4 / vec32 layouts into int8, and plain int8 into 32-bit integers.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

// Channel of element i in a layout of L lanes per cell (1: plain NCHW) with
// CL cells per position: ((i / (L * HW)) mod CL) * L + i mod L.
inline QDEV_HD int64_t cnn_lane_channel(int64_t i, int64_t L, int64_t CL, int64_t HW) {
  return ((i / (L * HW)) % CL) * L + i % L;
}

// out = w0[ch] * x0 + w1[ch] * x1 + bias[ch], one element per thread.
struct ewb_fp32_kernel {
  const float* x0;
  const float* x1;
  const float* w0;
  const float* w1;
  const float* bias;
  float* out;
  int64_t total, C, HW;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    const int64_t ch = (i / HW) % C;
    out[i] = fmaf(w0[ch], x0[i], fmaf(w1[ch], x1[i], bias[ch]));
  }
};

// int8 codes of one packed layout (L lanes per cell) into int8:
// trim(((w0[ch] * s0) * x0 + (w1[ch] * s1) * x1 + bias[ch] * sb) * so, ext).
// Width bytes per thread. Padding lanes (ch >= C) are written 0 and read no
// parameters: the weight arrays hold the real channels only.
template <int L, int Width>
struct channel_affine_int8_kernel {
  const int8_t* x0;
  const int8_t* x1;
  const float* w0;
  const float* w1;
  const float* bias;
  int8_t* out;
  float s0, s1, sb, so;
  int64_t cells;  // threads with work: bytes / Width
  int64_t C, CL, HW;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t g = cnn_thread_x(t);
    if (g >= cells) return;
    for (int k = 0; k < Width; ++k) {
      const int64_t i = g * Width + k;
      const int64_t ch = cnn_lane_channel(i, L, CL, HW);
      if (ch >= C) {
        out[i] = 0;
        continue;
      }
      const float v =
          fmaf(w0[ch] * s0, (float)x0[i], fmaf(w1[ch] * s1, (float)x1[i], bias[ch] * sb));
      out[i] = cnn_trim_code(v * so, ext);
    }
  }
};

// Exact integer combination of signed bytes: x0 * w0[ch] + x1 * w1[ch] + bias[ch].
inline QDEV_HD int32_t ewb_int8_value(int8_t x0, int8_t x1, int8_t w0, int8_t w1, int8_t bias) {
  return (int32_t)x0 * w0 + (int32_t)x1 * w1 + bias;
}

// Plain int8 NCHW into 32-bit integers, one element per thread.
struct ewb_int8_plain_kernel {
  const int8_t* x0;
  const int8_t* x1;
  const int8_t* w0;
  const int8_t* w1;
  const int8_t* bias;
  int32_t* out;
  int64_t total, C, HW;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    const int64_t ch = (i / HW) % C;
    out[i] = ewb_int8_value(x0[i], x1[i], w0[ch], w1[ch], bias[ch]);
  }
};

// The kernels under the names their launchers use.
using EltwiseWithBiasLayerForward_sum_kernel = ewb_fp32_kernel;
using EltwiseWithBiasLayerForward_NC4HW4_int8_sum_kernel = channel_affine_int8_kernel<4, 1>;
using EltwiseWithBiasLayerForward_NC32HW32_int8_sum_kernel = channel_affine_int8_kernel<32, 1>;
using EltwiseWithBiasLayerForward_int8_sum_kernel = ewb_int8_plain_kernel;
