// Per-thread rules of the element-wise float fills and arithmetic used to
// fold normalisation statistics; every kernel loops at the stride of the
// whole grid. Included by the .cu files only.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"

enum fill_op : int32_t { FILL_SET, FILL_SQRT, FILL_DIV, FILL_MUL, FILL_SUB, FILL_BN };

template <int Op>
struct elementwise_fill_kernel {
  int64_t count;
  float value;  // set: the value; sqrt: eps
  const float* a;
  const float* b;
  float* out;
  int64_t inner;  // bn: values per scale / shift entry
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t stride = (int64_t)t.gridDim.x * t.blockDim.x;
    for (int64_t i = cnn_thread_x(t); i < count; i += stride) {
      if (Op == FILL_SET) out[i] = value;
      if (Op == FILL_SQRT) out[i] = sqrtf(out[i] + value);
      if (Op == FILL_DIV) out[i] = a[i] / b[i];
      if (Op == FILL_MUL) out[i] = a[i] * b[i];
      if (Op == FILL_SUB) out[i] = a[i] - b[i];
      if (Op == FILL_BN) out[i] = fmaf(out[i], a[i / inner], b[i / inner]);
    }
  }
};
