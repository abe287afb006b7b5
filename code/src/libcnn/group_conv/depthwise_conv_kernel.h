// Per-thread rules of the depthwise convolution: one output value from its
// taps, the tiled kernels (one item per 4-row tile of a column), the default
// kernel (one item per output) and the channel-looping 3x3 kernels (one item
// per position or per pair of positions, looping over the channels). Float
// NCHW; every kernel loops with a stride of the whole grid, so each output
// is written by exactly one thread.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// The geometry every depthwise kernel receives by value.
struct _DEPTH_WISE_CONV_INFO_ {
  int32_t batch;
  int32_t in_h;
  int32_t in_w;
  int32_t channels;
  int32_t kernel_h;
  int32_t kernel_w;
  int32_t stride;
  int32_t pad_h;
  int32_t pad_w;
  int32_t out_h;
  int32_t out_w;
  int32_t out_count;
  int32_t tile_rows;
  int32_t tile_cols;
  int32_t thread_count;
  int32_t out_channels;
  int32_t dilation_w;
  int32_t dilation_h;
};
typedef _DEPTH_WISE_CONV_INFO_ dw_info;

// Whether the paired 3x3 channel-looping kernels serve a layer: stride 1
// on an even input width or stride 2 on a width that is a multiple of 4,
// dilation 1. An odd output width (stride 2 without padding) leaves the
// last pair of a row with one output, which the kernel checks.
inline QDEV_HD bool dw_pairs_fit(const dw_info& d) {
  if (d.dilation_h != 1 || d.dilation_w != 1) return false;
  return (d.stride == 1 && d.in_w % 2 == 0) || (d.stride == 2 && d.in_w % 4 == 0);
}

// Work-item layouts of the three kernel families: (n, c, 4-row tile,
// column); (n, row, column); (n, row, pair of columns).
inline void dw_tile_rows4(dw_info& d) {
  d.tile_rows = (d.out_h + 3) / 4;
  d.tile_cols = d.out_w;
  d.thread_count = d.batch * d.out_channels * d.tile_rows * d.tile_cols;
}
inline void dw_tile_positions(dw_info& d) {
  d.tile_rows = d.out_h;
  d.tile_cols = d.out_w;
  d.thread_count = d.batch * d.out_h * d.out_w;
}
inline void dw_tile_pairs(dw_info& d) {
  d.tile_rows = d.out_h;
  d.tile_cols = (d.out_w + 1) / 2;
  d.thread_count = d.batch * d.out_h * d.tile_cols;
}

inline QDEV_HD float dw_finish(float v, const float* bias, int64_t c, bool has_bias, bool relu) {
  if (has_bias) v += bias[c];
  if (relu) v = v > 0.0f ? v : 0.0f;
  return v;
}

// Sum over the taps of output (n, c, oh, ow) with a k x k filter plane f;
// taps outside the input add nothing.
inline QDEV_HD float dw_taps(const dw_info& d, const float* in, const float* f, int64_t n,
                             int64_t c, int64_t oh, int64_t ow, int32_t k, int32_t dil_h,
                             int32_t dil_w) {
  const float* plane = in + (n * d.channels + c) * d.in_h * d.in_w;
  const int64_t ih0 = oh * d.stride - d.pad_h, iw0 = ow * d.stride - d.pad_w;
  float s = 0.0f;
  if (ih0 >= 0 && iw0 >= 0 && ih0 + (int64_t)(k - 1) * dil_h < d.in_h &&
      iw0 + (int64_t)(k - 1) * dil_w < d.in_w) {
    // Inside the plane: no tap to skip. Same order of sums as below.
    const float* p = plane + ih0 * d.in_w + iw0;
    for (int32_t kh = 0; kh < k; ++kh, p += (int64_t)dil_h * d.in_w)
      for (int32_t kw = 0; kw < k; ++kw) s += p[(int64_t)kw * dil_w] * f[kh * k + kw];
    return s;
  }
  for (int32_t kh = 0; kh < k; ++kh) {
    const int64_t ih = ih0 + (int64_t)kh * dil_h;
    if (ih < 0 || ih >= d.in_h) continue;
    for (int32_t kw = 0; kw < k; ++kw) {
      const int64_t iw = iw0 + (int64_t)kw * dil_w;
      if (iw < 0 || iw >= d.in_w) continue;
      s += plane[ih * d.in_w + iw] * f[kh * k + kw];
    }
  }
  return s;
}

inline QDEV_HD int64_t dw_grid_stride(const qdev::thread_idx& t) {
  return (int64_t)t.gridDim.x * t.blockDim.x;
}

inline QDEV_HD int64_t dw_out_index(const dw_info& d, int64_t n, int64_t c, int64_t oh,
                                    int64_t ow) {
  return ((n * d.out_channels + c) * d.out_h + oh) * d.out_w + ow;
}

// Tiled: item t is (n, c, tile, column); the item writes the tile's up to 4
// rows, reusing each filter tap held in registers. Dilation 1.
template <int K, bool BIAS, bool RELU>
struct depthwise_conv_fp32_kernel {
  dw_info d;
  const float* in;
  const float* filter;
  const float* bias;
  float* out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    for (int64_t i = cnn_thread_x(t); i < d.thread_count; i += dw_grid_stride(t)) {
      // 32-bit steps: the item count fits the info's int.
      const int32_t j = (int32_t)i, rest = j / d.tile_cols;
      const int32_t col = j - rest * d.tile_cols;
      const int32_t tile = rest % d.tile_rows;
      const int32_t nc = rest / d.tile_rows;
      const int32_t c = nc % d.out_channels, n = nc / d.out_channels;
      float f[K * K];
      for (int j = 0; j < K * K; ++j) f[j] = filter[c * K * K + j];
      for (int64_t oh = 4 * tile; oh < 4 * tile + 4 && oh < d.out_h; ++oh) {
        const float v = dw_taps(d, in, f, n, c, oh, col, K, 1, 1);
        out[dw_out_index(d, n, c, oh, col)] = dw_finish(v, bias, c, BIAS, RELU);
      }
    }
  }
};

// Default: one item per output, any square kernel, the info's dilations.
template <bool BIAS, bool RELU>
struct depthwise_conv_fp32_default_kernel {
  dw_info d;
  const float* in;
  const float* filter;
  const float* bias;
  float* out;
  int32_t k;     // kernel height
  int32_t taps;  // k * k
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    for (int64_t i = cnn_thread_x(t); i < d.out_count; i += dw_grid_stride(t)) {
      const int32_t j = (int32_t)i, rest = j / d.out_w;
      const int32_t ow = j - rest * d.out_w, oh = rest % d.out_h;
      const int32_t nc = rest / d.out_h;
      const int32_t c = nc % d.out_channels, n = nc / d.out_channels;
      const float v = dw_taps(d, in, filter + c * taps, n, c, oh, ow, k, d.dilation_h,
                              d.dilation_w);
      out[i] = dw_finish(v, bias, c, BIAS, RELU);
    }
  }
};

// Channel-looping 3x3 with bias: item t is (n, row, column), all channels.
struct depthwise_conv_bias_const_fp32_kernel {
  dw_info d;
  const float* in;
  const float* filter;
  const float* bias;
  float* out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t items = (int64_t)d.batch * d.out_h * d.out_w;
    for (int64_t i = cnn_thread_x(t); i < items; i += dw_grid_stride(t)) {
      const int32_t j = (int32_t)i, rest = j / d.out_w;
      const int32_t ow = j - rest * d.out_w, oh = rest % d.out_h, n = rest / d.out_h;
      for (int64_t c = 0; c < d.out_channels; ++c) {
        const float v = dw_taps(d, in, filter + c * 9, n, c, oh, ow, 3, d.dilation_h,
                                d.dilation_w);
        out[dw_out_index(d, n, c, oh, ow)] = dw_finish(v, bias, c, true, false);
      }
    }
  }
};

// Channel-looping 3x3 with bias over pairs of columns (item: n, row, pair),
// stride 1 or 2, dilation 1; only where dw_pairs_fit. The second output of
// a pair is written only inside the row.
struct depthwise_conv_bias_const_pair_fp32_kernel {
  dw_info d;
  const float* in;
  const float* filter;
  const float* bias;
  float* out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    for (int64_t i = cnn_thread_x(t); i < d.thread_count; i += dw_grid_stride(t)) {
      const int32_t j = (int32_t)i, rest = j / d.tile_cols;
      const int32_t ow = 2 * (j - rest * d.tile_cols), oh = rest % d.tile_rows,
                    n = rest / d.tile_rows;
      for (int64_t c = 0; c < d.out_channels; ++c) {
        const float* f = filter + c * 9;
        const int64_t o = dw_out_index(d, n, c, oh, ow);
        out[o] = dw_finish(dw_taps(d, in, f, n, c, oh, ow, 3, 1, 1), bias, c, true, false);
        if (ow + 1 < d.out_w)
          out[o + 1] =
              dw_finish(dw_taps(d, in, f, n, c, oh, ow + 1, 3, 1, 1), bias, c, true, false);
      }
    }
  }
};

// The empty kernel that wakes the device before a timing.
struct warm_up_kernel {
  QDEV_HD void operator()(const qdev::thread_idx&) const {}
};
