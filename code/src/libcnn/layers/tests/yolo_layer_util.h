// YOLO-family layer tests: heads built by inverting a decode around planted
// objects, blobs over the test's own storage (device data is host memory on
// this back end), and one layer called through its registry entry.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_test_blob.h"
#include "testkit/cnn_layer_direct_rig.h"
#include "libcnn/layers_cuda/half_kernel.h"

namespace yolo_test {

inline float logit(double p) { return (float)std::log(p / (1.0 - p)); }
inline float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

using det_test::half_exact;
using det_test::TBlob;

// An N x C x H x W head, filled with one value.
struct Head {
  int N, C, H, W;
  std::vector<float> v;
  Head(int n, int c, int h, int w, float fill = 0.0f)
      : N(n), C(c), H(h), W(w), v((size_t)n * c * h * w, fill) {}
  float& at(int n, int c, int y, int x) { return v[(((size_t)n * C + c) * H + y) * W + x]; }
  std::vector<int32_t> shape() const { return {N, C, H, W}; }
};

// One layer: model from the text, instance for the inputs, then run.
struct LayerRun {
  direct_rig::Layer l;
  int32_t model_status = 0, create_status = 0;
  LayerRun(const std::string& type, const std::string& text, const std::vector<cnn_blob*>& in,
           int outputs = 1, int32_t hw_type = 0) {
    model_status = l.model(type, text, (int32_t)in.size(), outputs, hw_type);
    if (model_status == 1) create_status = l.create(in, outputs);
  }
  // A second instance of other's model.
  LayerRun(LayerRun& other, const std::vector<cnn_blob*>& in, int outputs = 1) {
    l.desc = other.l.desc;
    l.reg = other.l.reg;
    model_status = 1;
    create_status = l.create(in, outputs);
  }
  bool ok() const { return model_status == 1 && create_status == 1; }
  int32_t run() { return l.run(); }
  cnn_blob& out(int j = 0) { return l.out(j); }
};

// Rows of a top written on the host: shape[0] rows of `width` floats.
inline std::vector<std::vector<float>> rows_of(const cnn_blob& b, int width, bool device = false) {
  std::vector<std::vector<float>> r;
  const float* d = static_cast<const float*>(device ? b.gpu_data : b.host_data);
  for (int i = 0; i < b.shape[0]; ++i)
    r.emplace_back(d + (size_t)i * width, d + (size_t)(i + 1) * width);
  return r;
}

inline void expect_rows(const std::vector<std::vector<float>>& got,
                        const std::vector<std::vector<float>>& want, float tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size());
    for (size_t j = 0; j < got[i].size(); ++j)
      EXPECT_NEAR(got[i][j], want[i][j], tol * std::max(1.0f, std::fabs(want[i][j])))
          << "row " << i << " col " << j;
  }
}

}  // namespace yolo_test
