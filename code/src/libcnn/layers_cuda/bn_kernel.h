// Per-thread rules of the batch-norm launchers: the fp32 per-channel
// multiply-add and the int8 form in the vec4 and vec32 layouts. Included by
// the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#if !ZRK_WITH_CUDA
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_launch.h"
#endif

// x over positions, y over channels; each thread walks the images.
// relu: then the rectifier that keeps NaN, times 1 (the activation's alpha),
// as an in-place ReLU layer after it would give.
struct CNN_BN_nchw_kernel {
  const float* in;
  float* out;
  const float* scale;
  const float* shift;
  int64_t n, c, hw, stride;
  int32_t relu;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = cnn_thread_x(t);
    const int64_t ch = t.blockIdx.y;
    if (x >= hw || ch >= c) return;
    const float s = scale[ch], b = shift[ch];
    for (int64_t i = 0; i < n; ++i) {
      const int64_t at = ch * stride + x + i * c * hw;
      const float v = fmaf(in[at], s, b);
      out[at] = relu ? 1.0f * (v > 0.0f || v != v ? v : 0.0f) : v;
    }
  }
#if !ZRK_WITH_CUDA
  // The host runs the positions of a range of blocks channel row by channel
  // row, image by image, as fused multiply-adds over vectors.
  void host_blocks(const qdev::dim3& grid, const qdev::dim3& block, uint64_t first,
                   uint64_t count) const {
    if (block.y != 1 || block.z != 1 || grid.z != 1) {
      qdev::detail::host_grid<CNN_BN_nchw_kernel>::threads(*this, grid, block, first, count);
      return;
    }
    const uint64_t gx = grid.x, bd = block.x, end = first + count;
    const int64_t values = (int64_t)(count * bd) * n;
    const qdev::host_fma_map_fn fn =
        relu ? qdev::host_fma_relu_map_road(values) : qdev::host_fma_map_road(values);
    for (uint64_t b = first; b < end;) {
      const uint64_t ch = b / gx, row_end = (ch + 1) * gx < end ? (ch + 1) * gx : end;
      const int64_t x0 = (int64_t)((b - ch * gx) * bd);
      int64_t x1 = (int64_t)((row_end - ch * gx) * bd);
      if (x1 > hw) x1 = hw;
      if ((int64_t)ch < c && x0 < x1)
        for (int64_t i = 0; i < n; ++i) {
          const int64_t at = (int64_t)ch * stride + x0 + i * c * hw;
          fn(in + at, out + at, x1 - x0, scale[ch], shift[ch]);
        }
      b = row_end;
    }
  }
#endif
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
