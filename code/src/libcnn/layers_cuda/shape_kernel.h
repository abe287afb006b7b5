// Per-thread rules of the axis-reordering launchers: the general permutation
// of four axes (fp32 elements, or int8 bytes in the vec4 / vec32 layouts) and
// the move of a sequence tensor's last axis to the front. Included by the .cu
// files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Output axis k takes input axis order[k]; strides in elements (fp32) or
// bytes (int8, where axis 3's stride is the lane count and axis 1's the
// stride of one channel group).
struct permute_state {
  int32_t order[4];
  int32_t in_stride[4];
  int32_t out_stride[4];
};

struct compute_permute_data {
  const float* in;
  float* out;
  int64_t count;
  permute_state s;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    int64_t d[4];
    int64_t r = i;
    for (int k = 0; k < 4; ++k) {
      d[k] = r / s.out_stride[k];
      r %= s.out_stride[k];
    }
    int64_t src = 0;
    for (int k = 0; k < 4; ++k) src += d[k] * s.in_stride[s.order[k]];
    out[i] = in[src];
  }
};

// One output byte per thread, L lanes per channel group. A byte whose source
// coordinate lies past its input axis (the padding lanes of a channel axis
// taken from another axis) is 0; the input's own padding lanes are copied.
template <int L>
struct permute_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t out_bytes, in_bytes;
  permute_state s;
  int32_t in_extent[4];  // n, c rounded up to L, h, w
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= out_bytes) return;
    int64_t d[4];
    d[0] = i / s.out_stride[0];
    const int64_t r = i % s.out_stride[0];
    d[1] = (r / s.out_stride[1]) * L + (r % L);
    const int64_t r2 = r % s.out_stride[1];
    d[2] = r2 / s.out_stride[2];
    d[3] = (r2 % s.out_stride[2]) / s.out_stride[3];
    int64_t src = 0;
    for (int k = 0; k < 4; ++k) {
      const int a = s.order[k];
      if (d[k] >= in_extent[a]) {
        out[i] = 0;
        return;
      }
      src += a == 1 ? (d[k] / L) * s.in_stride[1] + d[k] % L : d[k] * s.in_stride[a];
    }
    out[i] = src < in_bytes ? in[src] : (int8_t)0;
  }
};
using compute_permute_data_vec4_kernel = permute_int8_kernel<4>;
using compute_permute_data_vec32_kernel = permute_int8_kernel<32>;

// An (n, c, w) tensor becomes (w, n, c).
struct cnn_axis_swap_kernel {
  const float* in;
  float* out;
  int64_t N, C, W;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= N * C * W) return;
    const int64_t b = i / (C * W), ch = (i % (C * W)) / W, x = i % W;
    out[(x * N + b) * C + ch] = in[i];
  }
};
