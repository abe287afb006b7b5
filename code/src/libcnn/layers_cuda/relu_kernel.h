// Per-thread rules of the clamping activations (ReLU, leaky ReLU, HardTanh):
// float pairs under one element rule, and int8 bytes clamped between two
// codes, padding lanes included, keeping the input's fixed-point length.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// The pair launchers' grid: (2 * count + extra) / 256 blocks of 256 (at
// least one block, so that an empty count launches and writes nothing).
inline uint32_t cnn_pair_blocks(int64_t count, int64_t extra) {
  const int64_t b = (2 * count + extra) / 256;
  return b > INT32_MAX ? 0u : (uint32_t)b;
}

struct relu_rule {
  QDEV_HD float operator()(float x) const { return x > 0.0f ? x : 0.0f; }
};

struct leaky_relu_rule {
  float slope;
  QDEV_HD float operator()(float x) const { return x > 0.0f ? x : x * slope; }
};

struct hardtanh_rule {
  float lo, hi;
  QDEV_HD float operator()(float x) const {
    const float y = x < lo ? lo : x;
    return y > hi ? hi : y;
  }
};

// Thread t < count / 2 writes elements 2t and 2t + 1; for an odd count
// thread count / 2 writes the last one alone. in may equal out.
template <class Rule>
struct float_pair_kernel {
  const float* in;
  float* out;
  int64_t count;
  Rule rule;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t e = 2 * i;
    if (e + 1 < count) {
      out[e] = rule(in[e]);
      out[e + 1] = rule(in[e + 1]);
    } else if (e + 1 == count) {
      out[e] = rule(in[e]);
    }
  }
};

// One unit of BYTES consecutive int8 codes per thread, each clamped to
// min(max(q, lo), hi); both codes lie in [-128, 127]. in may equal out.
template <int BYTES>
struct int8_clamp_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t units;
  int32_t lo, hi;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t u = cnn_thread_x(t);
    if (u >= units) return;
    for (int64_t b = u * BYTES; b < (u + 1) * BYTES; ++b) {
      int32_t v = in[b];
      v = v < lo ? lo : v;
      out[b] = (int8_t)(v > hi ? hi : v);
    }
  }
};

// The kernels under the names their launchers use.
using cnn_relu_forward_kernel_algin2 = float_pair_kernel<relu_rule>;
using cnn_relunone_forward_kernel_algin2 = float_pair_kernel<relu_rule>;
using cnn_relu_forward_kernel_algin2_neg = float_pair_kernel<leaky_relu_rule>;
using cnn_relunone_forward_kernel_algin2_neg = float_pair_kernel<leaky_relu_rule>;
using cnn_hardtanh_forward_kernel_algin2 = float_pair_kernel<hardtanh_rule>;
using cnn_relu_forward_int8_kernel = int8_clamp_kernel<4>;
using cnn_relu_forward_int8_kernel_tensor_core = int8_clamp_kernel<32>;
using cnn_relunone_forward_int8_kernel = int8_clamp_kernel<4>;
using cnn_relunone_forward_int8_kernel_tensor_core = int8_clamp_kernel<1>;
using cnn_hardtanh_forward_int8_kernel = int8_clamp_kernel<4>;
using cnn_hardtanh_forward_int8_kernel_tensor_core = int8_clamp_kernel<32>;
