// A bare blob header for the first engine's tests: `dims`, `type` and device
// data `gpu`, every other field zero.
#pragma once

#include <initializer_list>

#include "libcnn/net/cnn_types.h"

namespace zrk_test {

inline cnn_blob cnn_blob_of(std::initializer_list<int> dims, int type, void* gpu) {
  cnn_blob b{};
  b.ndims = (int16_t)dims.size();
  int i = 0;
  for (int d : dims) b.shape[i++] = d;
  b.type = type;
  b.gpu_data = gpu;
  return b;
}

}  // namespace zrk_test
