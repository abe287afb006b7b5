// Per-thread rules of the Scale launchers: fp32 products with factors
// broadcast over the trailing axes (with an optional bias), and the int8
// product of packed codes with one factor code per image and channel.
// Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"
#if !ZRK_WITH_CUDA
#include "libcuda/qdev_host.h"
#include "libcuda/qdev_launch.h"
#endif

// Grid-stride over count elements; k = (i / inner) mod S.
template <bool Bias>
struct scale_fp32_kernel {
  const float* in;
  const float* s;
  const float* bias;
  float* out;
  int64_t count, S, inner;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      const int64_t k = (i / inner) % S;
      out[i] = Bias ? fmaf(in[i], s[k], bias[k]) : in[i] * s[k];
    }
  }
#if !ZRK_WITH_CUDA
  // The host runs the elements of a range of blocks, sweep by sweep of the
  // grid, in runs of one factor as fused multiply-adds over vectors; the
  // product alone adds -0, which leaves every product as it is.
  void host_blocks(const qdev::dim3& grid, const qdev::dim3& block, uint64_t first,
                   uint64_t blocks) const {
    if (block.y != 1 || block.z != 1 || grid.y != 1 || grid.z != 1) {
      qdev::detail::host_grid<scale_fp32_kernel>::threads(*this, grid, block, first, blocks);
      return;
    }
    const int64_t bd = block.x, sweep = (int64_t)grid.x * bd;
    const int64_t t0 = (int64_t)first * bd, t1 = (int64_t)(first + blocks) * bd;
    const qdev::host_fma_map_fn fn = qdev::host_fma_map_road(count);
    for (int64_t base = 0; base + t0 < count; base += sweep) {
      int64_t e = base + t0, e1 = base + t1 < count ? base + t1 : count;
      while (e < e1) {
        const int64_t k = (e / inner) % S, run_end = (e / inner + 1) * inner;
        const int64_t stop = run_end < e1 ? run_end : e1;
        fn(in + e, out + e, stop - e, s[k], Bias ? bias[k] : -0.0f);
        e = stop;
      }
    }
  }
#endif
};
using ScaleForward = scale_fp32_kernel<false>;
using ScaleBiasForward = scale_fp32_kernel<true>;

// One output byte per thread; L = 4 or 32 lanes per group. The product of the
// two codes and its scaling by a power of two are exact in single precision.
template <int L>
struct scale_int8_kernel {
  const int8_t* a;
  const int8_t* s;
  int8_t* out;
  int64_t total, Cp, hw;
  float x;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= total) return;
    const int64_t b = i / (Cp * hw), r = i % (Cp * hw);
    const int64_t lane = r % L, g = r / (hw * L);
    const int32_t prod = (int32_t)a[i] * (int32_t)s[b * Cp + g * L + lane];
    out[i] = cnn_trim_scaled((float)prod, x, ext);
  }
};
using ScaleForward_int8 = scale_int8_kernel<4>;
using ScaleForward_int8_tensor_core = scale_int8_kernel<32>;
