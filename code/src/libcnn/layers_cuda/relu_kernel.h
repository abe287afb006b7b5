// Per-thread rules of the rectifiers: the leaky form over float pairs and
// max(q, 0) over the signed bytes of an int8 vec buffer, padding lanes
// included.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

// Thread t < count / 2 writes elements 2t and 2t + 1; for an odd count
// thread count / 2 writes the last one alone. in may equal out.
struct relu_leaky_pair_kernel {
  const float* in;
  float* out;
  int64_t count;
  float slope;
  static QDEV_HD float rule(float x, float s) { return x > 0.0f ? x : x * s; }
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    const int64_t e = 2 * i;
    if (e + 1 < count) {
      out[e] = rule(in[e], slope);
      out[e + 1] = rule(in[e + 1], slope);
    } else if (e + 1 == count) {
      out[e] = rule(in[e], slope);
    }
  }
};

// One unit of BYTES consecutive int8 values per thread. in may equal out.
template <int BYTES>
struct relu_int8_kernel {
  const int8_t* in;
  int8_t* out;
  int64_t units;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t u = cnn_thread_x(t);
    if (u >= units) return;
    for (int64_t b = u * BYTES; b < (u + 1) * BYTES; ++b) out[b] = in[b] > 0 ? in[b] : (int8_t)0;
  }
};
