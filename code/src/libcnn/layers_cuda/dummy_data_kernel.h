// Per-thread rule of the DummyData fill: one element (one byte of a packed
// int8 cell) per thread. Included by the .cu files only.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcnn/layers_cuda/half_kernel.h"

struct dummy_data_fill_kernel {
  void* data;
  int64_t count;
  int32_t type;
  int32_t lanes;  // int8: bytes per cell
  float value;
  int8_t code;  // int8: the value's code
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t i = cnn_thread_x(t);
    if (i >= count) return;
    if (type == CNN_DT_FLT32) static_cast<float*>(data)[i] = value;
    if (type == CNN_DT_FLT16) static_cast<uint16_t*>(data)[i] = cnn_float_to_half(value);
    if (type == CNN_DT_INT8) static_cast<int8_t*>(data)[i] = i % lanes == 0 ? code : (int8_t)0;
  }
};
