// Per-thread rule of the window rearrangement of the sliding-window fully
// connected layer: one row of C * kh * kw values per window. Included by the
// .cu files (and the host's launch tests).
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#if !ZRK_WITH_CUDA
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_launch.h"
#endif

struct cnn_rearrange_kernel {
  const float* in;
  float* out;
  int64_t count;
  int32_t images, C, H, W, kh, kw, S, Ho, Wo;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t step = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += step) {
      int64_t r = i;
      const int32_t kx = (int32_t)(r % kw);
      r /= kw;
      const int32_t ky = (int32_t)(r % kh);
      r /= kh;
      const int32_t ch = (int32_t)(r % C);
      r /= C;
      const int32_t ox = (int32_t)(r % Wo);
      r /= Wo;
      const int32_t oy = (int32_t)(r % Ho);
      r /= Ho;
      const int64_t e = r % images;
      out[i] = in[((e * C + ch) * H + (int64_t)oy * S + ky) * W + (int64_t)ox * S + kx];
    }
  }
#if !ZRK_WITH_CUDA
  // The host copies what the threads of blocks [first, first + count) copy:
  // in each sweep of the grid, the outputs from first * block.x on, as one
  // run whose source indices advance in step instead of being divided out
  // for every value.
  void host_blocks(const qdev::dim3& grid, const qdev::dim3& block, uint64_t first,
                   uint64_t blocks) const {
    if (block.y != 1 || block.z != 1 || grid.y != 1 || grid.z != 1) {
      qdev::detail::host_grid<cnn_rearrange_kernel>::threads(*this, grid, block, first, blocks);
      return;
    }
    const int64_t step = (int64_t)grid.x * block.x;
    const int64_t lo = (int64_t)first * block.x, hi = (int64_t)(first + blocks) * block.x;
    for (int64_t sweep = 0; sweep + lo < count; sweep += step)
      copy_run(sweep + lo, sweep + hi < count ? sweep + hi : count);
  }
  void copy_run(int64_t i, int64_t end) const {
    int64_t r = i;
    int32_t kx = (int32_t)(r % kw);
    r /= kw;
    int32_t ky = (int32_t)(r % kh);
    r /= kh;
    int32_t ch = (int32_t)(r % C);
    r /= C;
    int32_t ox = (int32_t)(r % Wo);
    r /= Wo;
    int32_t oy = (int32_t)(r % Ho);
    r /= Ho;
    int64_t e = r % images;
    while (i < end) {
      // One window row: kw - kx neighbours in the source.
      const float* src = in + ((e * C + ch) * H + (int64_t)oy * S + ky) * W + (int64_t)ox * S;
      const int32_t stop = end - i < kw - kx ? kx + (int32_t)(end - i) : kw;
      for (int32_t x = kx; x < stop; ++x) out[i++] = src[x];
      kx = 0;
      if (++ky < kh) continue;
      ky = 0;
      if (++ch < C) continue;
      ch = 0;
      if (++ox < Wo) continue;
      ox = 0;
      if (++oy < Ho) continue;
      oy = 0;
      if (++e == images) e = 0;
    }
  }
#endif
};
