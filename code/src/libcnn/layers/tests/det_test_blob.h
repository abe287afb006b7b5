// Blobs of the detection-layer tests over the test's own storage: fp32
// (device data, which is host memory on this back end, and host data too
// when asked) or fp16 halves (device half data), with slack past the end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace det_test {

struct TBlob {
  cnn_blob b{};
  std::vector<float> f;
  std::vector<uint16_t> h;
  static std::unique_ptr<TBlob> floats(const std::vector<int32_t>& shape,
                                       const std::vector<float>& v, bool host = false,
                                       bool device = true) {
    auto r = std::make_unique<TBlob>();
    r->b = direct_rig::blob(shape, CNN_DT_FLT32);
    r->f = v;
    r->f.resize(v.size() + 32, 0.0f);
    if (device) r->b.gpu_data = r->f.data();
    if (host) r->b.host_data = r->f.data();
    return r;
  }
  static std::unique_ptr<TBlob> halves(const std::vector<int32_t>& shape,
                                       const std::vector<float>& v) {
    auto r = std::make_unique<TBlob>();
    r->b = direct_rig::blob(shape, CNN_DT_FLT16);
    for (float x : v) r->h.push_back(cnn_float_to_half(x));
    r->h.resize(v.size() + 64, 0);
    r->b.gpu_half_data = r->h.data();
    return r;
  }
  static std::unique_ptr<TBlob> im_info(float h, float w, float s = 1.0f) {
    return floats({1, 3, 1, 1}, {h, w, s}, true);
  }
};

// Every value rounded to the nearest half.
inline std::vector<float> half_exact(const std::vector<float>& v) {
  std::vector<float> r;
  for (float x : v) r.push_back(cnn_half_to_float(cnn_float_to_half(x)));
  return r;
}

}  // namespace det_test
