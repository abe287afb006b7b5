// Per-thread rules of the convolutional LSTM launchers.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/lstm_cell_kernel.h"

struct conv_att_vector_add {
  int64_t n;
  const float* a;
  const float* b;
  float* out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) out[i] = a[i] + b[i];
  }
};

struct conv_att_vector_add2 {
  int64_t n;
  const float* a;
  const float* b;
  const float* c;
  float* out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) out[i] = a[i] + b[i] + c[i];
  }
};

struct conv_lstm_unit {
  int64_t n;
  const float* c;
  const float* gates;
  float forget;
  float* c_out;
  float* h_out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t q = cnn_thread_x(t);
    if (q >= n) return;
    lstm_cell(gates[q], gates[n + q], gates[2 * n + q], gates[3 * n + q], c[q], forget, &c_out[q],
              &h_out[q]);
  }
};

// The convolutional attention decoder's sums: the same rules under its names.
using vector_add = conv_att_vector_add;
using vector_add2 = conv_att_vector_add2;

// The convolutional attention decoder's cell, in single precision: row b
// (grid y) takes its gates at 4n * b and its states at n * b.
struct conv_att_unit_kernel {
  int64_t n;
  const float* c;
  const float* gates;
  float forget;
  float* c_out;
  float* h_out;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t q = cnn_thread_x(t);
    if (q >= n) return;
    const int64_t s = t.blockIdx.y * n;
    const float* g = gates + 4 * s;
    lstm_cell_in<float>(g[q], g[n + q], g[2 * n + q], g[3 * n + q], c[s + q], forget,
                        &c_out[s + q], &h_out[s + q]);
  }
};

// dst = alpha * src.
struct alpha_mul {
  int64_t n;
  float alpha;
  const float* src;
  float* dst;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < n) dst[i] = alpha * src[i];
  }
};
using alpha_mul_cuda = alpha_mul;
