// Blobs, layers and head-building helpers shared by the detection-output
// launcher tests (host back end: device memory is host memory).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "libcnn/net/cnn_types.h"
#include "testkit/guard_buffer.h"

namespace yolo_rig {

inline cnn_blob blob4(int32_t n, int32_t c, int32_t h, int32_t w, int32_t type, void* gpu,
                      void* host = nullptr) {
  cnn_blob b;
  std::memset(&b, 0, sizeof(b));
  b.ndims = 4;
  b.shape[0] = n;
  b.shape[1] = c;
  b.shape[2] = h;
  b.shape[3] = w;
  b.type = type;
  b.gpu_data = gpu;
  b.host_data = host;
  b.fl_num = 1;
  return b;
}

// A layer over the given input blobs with one output blob.
struct Layer {
  cnn_layer layer;
  std::vector<cnn_blob> in;
  explicit Layer(std::vector<cnn_blob> inputs) : in(std::move(inputs)) {
    std::memset(&layer, 0, sizeof(layer));
    layer.input_blobs_num = (int32_t)in.size();
    for (size_t i = 0; i < in.size(); ++i) layer.input_blobs[i] = &in[i];
    layer.output_blobs_num = 1;
    layer.output_blobs[0].ndims = 4;
  }
  cnn_blob& out() { return layer.output_blobs[0]; }
};

// Floats that end exactly at a guard page.
struct Guarded {
  zrk_test::GuardBuffer buf;
  size_t n;
  explicit Guarded(size_t count, float fill = 0.0f)
      : buf(count * sizeof(float) == 0 ? sizeof(float) : count * sizeof(float), sizeof(float)),
        n(count) {
    for (size_t i = 0; i < n; ++i) data()[i] = fill;
  }
  float* data() { return buf.as<float>(); }
};

inline float logit(double p) { return (float)std::log(p / (1.0 - p)); }

// An int8 code q standing for q * 2^-fl, in cells of vec channels: plain
// NCHW floats into the vector layout.
inline std::vector<int8_t> to_vec(const std::vector<float>& v, int32_t N, int32_t C, int32_t HW,
                                  int32_t vec, int32_t fl) {
  const int32_t groups = (C + vec - 1) / vec;
  std::vector<int8_t> out((size_t)N * groups * HW * vec, 0);
  for (int32_t n = 0; n < N; ++n)
    for (int32_t c = 0; c < C; ++c)
      for (int32_t s = 0; s < HW; ++s) {
        long q = std::lround(v[((size_t)n * C + c) * HW + s] * std::ldexp(1.0, fl));
        q = q > 127 ? 127 : (q < -127 ? -127 : q);
        out[(((size_t)n * groups + c / vec) * HW + s) * vec + c % vec] = (int8_t)q;
      }
  return out;
}

}  // namespace yolo_rig
