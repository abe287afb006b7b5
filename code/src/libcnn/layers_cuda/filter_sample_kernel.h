// Per-thread rule of the channel gather / scatter, one template over the
// element type and the channel packing: L = 1 is plain NCHW, L = 4 or 32 the
// int8 vector layouts, where channel ch at pixel p of image b lies at
// ((b * C_L + L * (ch / L)) * P + p * L + ch % L).
// Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

inline QDEV_HD int64_t cnn_channel_at(int64_t b, int64_t ch, int64_t p, int64_t CL, int64_t P,
                                      int64_t L) {
  return (b * CL + L * (ch / L)) * P + p * L + ch % L;
}

// One thread per element of the iterated side (m channels, padded to mL);
// p fastest, then the channel, then the image.
template <typename T, int L>
struct filter_sample_kernel {
  const T* src;
  T* dst;
  const int32_t* table;
  int64_t count;  // batch * mL * P
  int32_t P, in_cl, out_cl, m, mL, mode;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    const int64_t lane = i % L, q = i / L;
    const int64_t p = q % P;
    const int64_t g = (q / P) % (mL / L), b = q / P / (mL / L);
    const int64_t k = g * L + lane;
    if (k >= m) {
      // A padding lane of the output in gather mode.
      if (mode == 0) dst[cnn_channel_at(b, k, p, out_cl, P, L)] = T(0);
      return;
    }
    const int64_t e = table[k];
    const int64_t from = mode == 1 ? k : e, to = mode == 0 ? k : e;
    dst[cnn_channel_at(b, to, p, out_cl, P, L)] = src[cnn_channel_at(b, from, p, in_cl, P, L)];
  }
};

// The fp32 form is the L = 1 case of the same rule.
typedef filter_sample_kernel<float, 1> filter_sampel_kernel_fp32;
typedef filter_sample_kernel<int8_t, 4> filter_sampel_kernel_int8;
typedef filter_sample_kernel<int8_t, 32> filter_sampel_kernel_int8_tensorcore;
