// Per-thread rules of the L2-normalise launchers on int8 data: codes to
// floats for the reduction, then each code rescaled in place. Included by
// the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/trim_kernel.h"

struct Swap_Data_Func {
  const int8_t* in;
  float* out;
  int64_t count;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < count) out[i] = (float)in[i];
  }
};

// q = trim(v * inv * scale) with the lower bound -127 (a NaN gives 127).
struct NormalizeForward_int8 {
  const int8_t* in;
  float inv;
  int8_t* out;
  float scale;
  int64_t count;
  int32_t ext;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i < count) out[i] = cnn_trim_code((float)in[i] * inv * scale, ext);
  }
};

struct cnn_square_op {
  QDEV_HD float operator()(float v) const { return v * v; }
};
