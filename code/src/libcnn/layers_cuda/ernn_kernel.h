// ERNN cell step: one thread per cell e = b * H + k of the N x H states.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/lstm_cell_kernel.h"

// G_x, G_h: one row of 4H pre-activations per sequence. Every sequence takes
// the biases that are present.
template <bool kBiasX, bool kBiasH>
struct ErnnStep {
  const float* gx;
  const float* gh;
  const float* bx;
  const float* bh;
  const float* c_prev;
  float* c_out;
  float* h_out;
  int64_t N, H;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t e = cnn_thread_x(t);
    if (e >= N * H) return;
    const int64_t b = e / H, k = e % H;
    float z[4];
    for (int64_t j = 0; j < 4; ++j) {
      const int64_t r = b * 4 * H + j * H + k;
      z[j] = gx[r] + gh[r];
      if (kBiasX) z[j] += bx[j * H + k];
      if (kBiasH) z[j] += bh[j * H + k];
    }
    lstm_cell(z[0], z[1], z[2], z[3], c_prev[e], 1.0f, &c_out[e], &h_out[e]);
  }
};

// The four bias forms, named apart from the decoders' cell kernel.
namespace ernn {
using lstm_unit_x_h_bias_kernel = ErnnStep<true, true>;
using lstm_unit_x_bias_kernel = ErnnStep<true, false>;
using lstm_unit_h_bias_kernel = ErnnStep<false, true>;
using lstm_unit_kernel = ErnnStep<false, false>;
}  // namespace ernn
