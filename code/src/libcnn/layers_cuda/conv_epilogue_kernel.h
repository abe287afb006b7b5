// Per-thread rules of the convolution epilogues: per-channel bias, ReLU and
// leaky ReLU over plain NCHW floats, the int32 accumulator conversion of the
// int8 convolution, and the int8 tensor-core filter and bias reorders.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcuda/qdev_int8_layout.h"
#if !ZRK_WITH_CUDA
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_launch.h"
#endif

// Channel of element e of an N x C x HW tensor.
inline QDEV_HD int64_t conv_channel(int64_t e, int64_t HW, int64_t C) { return (e / HW) % C; }

// Modes of the pair rule: bias only, bias and ReLU, bias and leaky ReLU,
// ReLU, leaky ReLU.
enum conv_pair_mode : int32_t {
  CONV_PAIR_BIAS = 0,
  CONV_PAIR_BIAS_RELU,
  CONV_PAIR_BIAS_LEAKY,
  CONV_PAIR_RELU,
  CONV_PAIR_LEAKY,
};

// One thread per element pair 2i, 2i + 1 (the last element alone when the
// count is odd); each element takes its own channel's bias.
struct conv_pair_kernel {
  const float* in;
  float* out;
  const float* bias;
  int64_t total, HW, C;
  int32_t mode;
  float slope;
  QDEV_HD float apply(int64_t e) const {
    float v = in[e];
    if (mode <= CONV_PAIR_BIAS_LEAKY) v += bias[conv_channel(e, HW, C)];
    if (mode == CONV_PAIR_BIAS_RELU || mode == CONV_PAIR_RELU) return v > 0.0f ? v : 0.0f;
    if (mode == CONV_PAIR_BIAS_LEAKY || mode == CONV_PAIR_LEAKY) return v > 0.0f ? v : v * slope;
    return v;
  }
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t e = 2 * i;
    if (e >= total) return;
    out[e] = apply(e);
    if (e + 1 < total) out[e + 1] = apply(e + 1);
  }
#if !ZRK_WITH_CUDA
  // The host runs the elements of a range of blocks plane by plane over
  // vectors, with the rule of apply.
  void host_blocks(const qdev::dim3& grid, const qdev::dim3& block, uint64_t first,
                   uint64_t count) const {
    if (block.y != 1 || block.z != 1 || grid.y != 1 || grid.z != 1 || HW <= 0) {
      qdev::detail::host_grid<conv_pair_kernel>::threads(*this, grid, block, first, count);
      return;
    }
    const int64_t per = 2 * (int64_t)block.x;
    int64_t e = (int64_t)first * per, e1 = (int64_t)(first + count) * per;
    if (e1 > total) e1 = total;
    if (e >= e1) return;
    const qdev::host_bias_act_map_fn fn = qdev::host_bias_act_map_road(e1 - e);
    const bool add = mode <= CONV_PAIR_BIAS_LEAKY;
    const int32_t act = mode == CONV_PAIR_BIAS_RELU || mode == CONV_PAIR_RELU    ? 1
                        : mode == CONV_PAIR_BIAS_LEAKY || mode == CONV_PAIR_LEAKY ? 2
                                                                                  : 0;
    while (e < e1) {
      const int64_t plane_end = (e / HW + 1) * HW, stop = plane_end < e1 ? plane_end : e1;
      fn(in + e, out + e, stop - e, add ? bias[conv_channel(e, HW, C)] : 0.0f, add, act, slope);
      e = stop;
    }
  }
#endif
};

// data[n, c, p] += bias[c], then max(., 0) with relu (a not-a-number sum
// becomes 0); x over positions, y over channels, looping over the images.
struct conv_addbias_kernel {
  float* data;
  const float* bias;
  int64_t HW, C, N;
  bool relu;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t p = cnn_thread_x(t);
    const int64_t c = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    if (p >= HW || c >= C) return;
    for (int64_t n = 0; n < N; ++n) {
      float& v = data[(n * C + c) * HW + p];
      const float s = v + bias[c];
      v = relu ? (s > 0.0f ? s : 0.0f) : s;
    }
  }
};

// out[n, c, p] = acc[n, c, p] * m + b from the accumulators whose channel
// count is rounded up to 4.
struct conv_int8_acc_kernel {
  float* out;
  const int32_t* acc;
  const float* bias;   // null: no bias
  const float* alpha;  // null: the common scale
  float scale;
  int64_t HW, C, C4, total;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    const int64_t p = i % HW, c = (i / HW) % C, n = i / (HW * C);
    const float m = alpha != nullptr ? alpha[c] : scale;
    const float b = bias != nullptr ? bias[c] : 0.0f;
    out[i] = fmaf((float)acc[(n * C4 + c) * HW + p], m, b);
  }
};

// Filter reorder: thread t (x) of chunk y gathers one 32-byte entry from
// four source rows; rows at or beyond K32 read as zero.
struct conv_reorder_filter_kernel {
  const int8_t* src;
  int8_t* dst;
  int64_t rows, chunks;  // K32; C32 * R * S
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t k = cnn_thread_x(t);
    const int64_t y = t.blockIdx.y;
    if (k >= rows || y >= chunks) return;
    int8_t* o = dst + (y * rows + k) * 32;
    for (int q = 0; q < 32; ++q) {
      int j = 0;
      const int b = qdev::imma_filter_source_byte(k, q, &j);
      const int64_t r = qdev::imma_filter_source_row(k, j);
      o[q] = r < rows ? src[(r * chunks + y) * 32 + b] : (int8_t)0;
    }
  }
};

struct conv_reorder_bias_kernel {
  const float* src;
  float* dst;
  int64_t src_count, dst_count;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= dst_count) return;
    const int64_t s = qdev::imma_bias_source(i);
    dst[i] = s < src_count ? src[s] : 0.0f;
  }
};

// Output channel k's slot within its group of 32 in the one-pass
// tensor-core filter: the bit pairs (k / 2) % 4 and (k / 8) % 4 trade places.
inline QDEV_HD int64_t conv_c32rsk32_slot(int64_t k) {
  return (k / 32) * 32 + k % 2 + 8 * ((k / 2) % 4) + 2 * ((k / 8) % 4);
}

// One-pass filter conversion: block x and thread x give the input channel,
// y the tap, z the output channel; channels beyond C and K are zero.
struct conv_c32rsk32_kernel {
  const int8_t* src;  // K x C x R x S
  int8_t* dst;
  int64_t Kp, taps, K, C;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t c = cnn_thread_x(t);
    const int64_t tap = t.blockIdx.y, k = t.blockIdx.z;
    const int64_t o = ((c / 32 * taps + tap) * Kp + conv_c32rsk32_slot(k)) * 32 + c % 32;
    dst[o] = k < K && c < C ? src[(k * C + c) * taps + tap] : (int8_t)0;
  }
};
