// Element access of a set tensor descriptor for the host references of the
// cuDNN operations: scalar layouts through their strides, the vectorised
// int8 layouts through their strides counted in vectors.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/half_kernel.h"
#include "libcuda/host/host_dnn_desc.h"

namespace qdev {
namespace host_dnn {

inline int vec_width(cudnnDataType_t t) {
  if (t == CUDNN_DATA_INT8x4) return 4;
  if (t == CUDNN_DATA_INT8x32) return 32;
  return 1;
}

// Position of element (n, c, spatial...) in elements of the data type.
inline int64_t elem_offset(const cudnnTensorStruct& d, int64_t n, int64_t c, const int* sp) {
  const int v = vec_width(d.dataType);
  int64_t o = n * d.strides[0] + (c / v) * d.strides[1];
  for (int i = 2; i < d.nbDims; ++i) o += (int64_t)sp[i - 2] * d.strides[i];
  return o * v + c % v;
}

inline float load(const cudnnTensorStruct& d, const void* p, int64_t o) {
  switch (d.dataType) {
    case CUDNN_DATA_FLOAT:
      return static_cast<const float*>(p)[o];
    case CUDNN_DATA_HALF:
      return cnn_half_to_float(static_cast<const uint16_t*>(p)[o]);
    default:
      return (float)static_cast<const int8_t*>(p)[o];
  }
}

// int8 results round to nearest (ties to even) and saturate; NaN gives 0.
inline void store(const cudnnTensorStruct& d, void* p, int64_t o, float v) {
  switch (d.dataType) {
    case CUDNN_DATA_FLOAT:
      static_cast<float*>(p)[o] = v;
      return;
    case CUDNN_DATA_HALF:
      static_cast<uint16_t*>(p)[o] = cnn_float_to_half(v);
      return;
    default: {
      float r = v != v ? 0.0f : std::nearbyint(v);
      r = r < -128.0f ? -128.0f : (r > 127.0f ? 127.0f : r);
      static_cast<int8_t*>(p)[o] = (int8_t)r;
      return;
    }
  }
}

// alpha * r + beta * y; y is not read when beta is 0.
inline void blend(const cudnnTensorStruct& d, void* y, int64_t o, float r, float alpha,
                  float beta) {
  const float v = beta == 0.0f ? alpha * r : alpha * r + beta * load(d, y, o);
  store(d, y, o, v);
}

// Advances a spatial position in row-major order; false after the last.
inline bool next_position(int* pos, const int* ext, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (++pos[i] < ext[i]) return true;
    pos[i] = 0;
  }
  return false;
}

inline int64_t spatial_count(const cudnnTensorStruct& d) {
  int64_t s = 1;
  for (int i = 2; i < d.nbDims; ++i) s *= d.dims[i];
  return s;
}

}  // namespace host_dnn
}  // namespace qdev
