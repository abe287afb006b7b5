#pragma once
// Helpers of the element-wise, normalisation, shape and channel-scaling
// layer tests: the layer rig with model pools filled exactly, parameter
// blobs, and one-layer cv::dnn nets over the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "testkit/layer_rig.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace eltnorm_test {

using Slots = zrk_test::LayerSlots;
using Pools = zrk_test::LayerPools;
using zrk_test::blob_values;
using zrk_test::random_values;

#define ELTNORM_SLOTS(prefix) ZRK_LAYER_SLOTS(prefix)

struct Shape {
  int32_t n, c, h, w;
  uint64_t count() const { return (uint64_t)n * c * h * w; }
};

struct Param {
  Shape shape;
  std::vector<float> data;
};

inline std::vector<uint8_t> blob_section(const std::vector<Param>& blobs,
                                         int32_t count_override = -1) {
  return zrk_test::blob_section(blobs, count_override);
}

// One vector of C values as a 1 x C x 1 x 1 blob.
inline Param vec_param(const std::vector<float>& v) {
  return Param{Shape{1, (int32_t)v.size(), 1, 1}, v};
}

inline ZRKCNN_BLOB blob4(Shape s, void* host) { return zrk_test::LayerRig::blob4(s, host); }

// The layers fill their model pools exactly.
struct Rig : zrk_test::LayerRig {
  explicit Rig(Slots s, int32_t bottoms = 1, int32_t tops = 1)
      : LayerRig(s, bottoms, tops, eltnorm_options()) {}
  static zrk_test::LayerRigOptions eltnorm_options() {
    zrk_test::LayerRigOptions o;
    o.model_pools_filled = true;
    return o;
  }
};

// ---- cv::dnn ------------------------------------------------------------------

inline cv::Mat mat4(Shape s, const std::vector<float>& v) {
  const int sizes[4] = {s.n, s.c, s.h, s.w};
  cv::Mat m(4, sizes, CV_32F);
  std::memcpy(m.ptr<float>(), v.data(), v.size() * sizeof(float));
  return m;
}

inline cv::Mat vec_mat(const std::vector<float>& v) {
  cv::Mat m(1, (int)v.size(), CV_32F);
  std::memcpy(m.ptr<float>(), v.data(), v.size() * sizeof(float));
  return m;
}

// One layer (or a chain of layers, each fed by the one before) over one or
// more inputs; the last layer's output, flattened.
struct DnnLayer {
  std::string type;
  cv::dnn::LayerParams params;
};

inline std::vector<float> run_dnn(const std::vector<DnnLayer>& chain,
                                  const std::vector<cv::Mat>& inputs,
                                  std::vector<int>* out_shape = nullptr) {
  cv::dnn::Net net;
  std::vector<cv::String> names;
  for (size_t i = 0; i < inputs.size(); ++i) names.push_back("in" + std::to_string(i));
  net.setInputsNames(names);
  int prev = 0;
  std::string last;
  for (size_t k = 0; k < chain.size(); ++k) {
    cv::dnn::LayerParams lp = chain[k].params;
    last = "l" + std::to_string(k);
    lp.name = last;
    lp.type = chain[k].type;
    const int id = net.addLayer(last, chain[k].type, lp);
    if (k == 0) {
      for (size_t i = 0; i < inputs.size(); ++i) net.connect(0, (int)i, id, (int)i);
    } else {
      net.connect(prev, 0, id, 0);
    }
    prev = id;
  }
  for (size_t i = 0; i < inputs.size(); ++i) net.setInput(inputs[i], names[i]);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  net.enableFusion(false);
  cv::Mat out = net.forward(last);
  if (out_shape) {
    out_shape->clear();
    for (int i = 0; i < out.dims; ++i) out_shape->push_back(out.size[i]);
  }
  const float* p = out.ptr<float>();
  return std::vector<float>(p, p + out.total());
}

// Element-wise closeness: |a - b| <= abs_tol + rel_tol * |b|.
inline ::testing::AssertionResult near_all(const std::vector<float>& got,
                                           const std::vector<float>& want, float rel_tol,
                                           float abs_tol = 0.0f) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const float d = std::fabs(got[i] - want[i]);
    if (!(d <= abs_tol + rel_tol * std::fabs(want[i]))) {
      return ::testing::AssertionFailure()
             << "element " << i << ": " << got[i] << " vs " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace eltnorm_test
