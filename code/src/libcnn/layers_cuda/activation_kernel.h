// Per-thread rules of the smooth activations (TanH, Sigmoid, Power): an
// element rule maps a float (fp32 kernels) or an int8 code already scaled
// by the input factor (int8 kernels, which end with the standard trim).
// The int8 kernels transform every byte, padding lanes included.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

struct tanh_rule {
  QDEV_HD float operator()(float v) const { return tanhf(v); }
};

struct sigmoid_rule {
  QDEV_HD float operator()(float v) const { return 1.0f / (1.0f + expf(-v)); }
};

// b = v * scale + shift; with Raise, b^power through the base-2 logarithm
// of |b|.
template <bool Raise>
struct power_rule {
  int32_t power;
  float scale, shift;
  QDEV_HD float operator()(float v) const {
    const float b = fmaf(v, scale, shift);
    if (!Raise) return b;
    // The exponent is an integer: b^0 is 1 for every base, the magnitude is
    // 2^(p log2 |b|), and an odd exponent keeps the sign of the base.
    if (power == 0) return 1.0f;
    const float m = exp2f((float)power * log2f(fabsf(b)));
    return (power & 1) != 0 ? copysignf(m, b) : m;
  }
};

// One float per thread over count elements. in may equal out.
template <class Rule>
struct float_map_kernel {
  const float* in;
  float* out;
  int64_t count;
  Rule rule;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < count) out[i] = rule(in[i]);
  }
};

// The int8 form of an element rule: q -> trim(rule(q * in_factor) * out_factor).
template <class Rule>
struct int8_code_map {
  Rule rule;
  float in_factor, out_factor;
  int32_t ext;
  QDEV_HD int8_t operator()(int8_t q) const {
    return cnn_trim_code(rule((float)q * in_factor) * out_factor, ext);
  }
};

// One unit of BYTES consecutive codes per thread over a flat buffer.
template <class Map, int BYTES>
struct int8_map_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t units;
  Map map;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t u = cnn_thread_x(t);
    if (u >= units) return;
    for (int64_t b = u * BYTES; b < (u + 1) * BYTES; ++b) out[b] = map(in[b]);
  }
};

// A thread per (w, h, channel unit) walking the n images; a unit is BYTES
// codes (4 for vec4 groups, 1 for vec32 bytes).
template <class Map, int BYTES>
struct int8_plane_map_kernel {
  const int8_t* in;
  int8_t* out;
  int32_t n, units, h, w;
  Map map;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t x = (int64_t)t.blockIdx.x * t.blockDim.x + t.threadIdx.x;
    const int64_t y = (int64_t)t.blockIdx.y * t.blockDim.y + t.threadIdx.y;
    const int64_t u = t.blockIdx.z;
    if (x >= w || y >= h || u >= units) return;
    const int64_t hw = (int64_t)h * w;
    const int64_t image = (int64_t)units * hw * BYTES;
    int64_t base;
    if (BYTES == 1) {
      // vec32: 32 channels interleaved per position.
      base = ((u / 32) * hw + y * w + x) * 32 + u % 32;
    } else {
      base = (u * hw + y * w + x) * BYTES;
    }
    for (int64_t i = 0; i < n; ++i)
      for (int64_t b = 0; b < BYTES; ++b) out[i * image + base + b] = map(in[i * image + base + b]);
  }
};

// The kernels under the names their launchers use.
using CNN_TANH_Kernel_vec = int8_plane_map_kernel<int8_code_map<tanh_rule>, 4>;
using CNN_TANH_Kernel_vec_tensor_core = int8_plane_map_kernel<int8_code_map<tanh_rule>, 1>;
using cnn_sigmoid_forward_kernel_fp32 = float_map_kernel<sigmoid_rule>;
using cnn_sigmoid_forward_int8_kernel = int8_map_kernel<int8_code_map<sigmoid_rule>, 4>;
using cnn_sigmoid_forward_int8_kernel_tensor_core = int8_map_kernel<int8_code_map<sigmoid_rule>, 1>;
using cnn_power_forward_kernel_fp32_no_power = float_map_kernel<power_rule<false>>;
using cnn_power_forward_kernel_fp32_with_power = float_map_kernel<power_rule<true>>;
using cnn_power_forward_no_power_int8_kernel = int8_map_kernel<int8_code_map<power_rule<false>>, 4>;
using cnn_power_forward_with_power_int8_kernel =
    int8_map_kernel<int8_code_map<power_rule<true>>, 4>;
