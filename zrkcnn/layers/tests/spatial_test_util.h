#pragma once
// Helpers of the spatial layer tests (pooling, ROI, interp, crop, reorg,
// pixel shuffle): the layer rig with guarded tops, and the same computation
// in cv::dnn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "testkit/layer_rig.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace spatial_test {

using Shape = zrk_test::LayerShape;
using Slots = zrk_test::LayerSlots;
using Pools = zrk_test::LayerPools;
using zrk_test::noise;

#define SPATIAL_SLOTS(prefix) ZRK_LAYER_SLOTS(prefix)

inline ZRKCNN_BLOB blob4(const Shape& s, void* host) { return zrk_test::LayerRig::blob4(s, host); }

inline std::vector<float> ramp(int64_t n, float start = 0.0f, float step = 1.0f) {
  std::vector<float> v((size_t)n);
  for (int64_t i = 0; i < n; ++i) v[(size_t)i] = start + step * (float)i;
  return v;
}

// The spatial layers keep their tops' storage, so each top is guarded; their
// portable roads run unless a test sets processor levels.
struct Rig : zrk_test::LayerRig {
  Rig(Slots s, int32_t bottom_count, int32_t top_count = 1)
      : LayerRig(s, bottom_count, top_count, spatial_options()) {}
  static zrk_test::LayerRigOptions spatial_options() {
    zrk_test::LayerRigOptions o;
    o.detect_cpu = false;
    o.guard_top = true;
    return o;
  }
};

// ---- cv::dnn -------------------------------------------------------------------

inline cv::Mat to_mat(const Shape& s, const std::vector<float>& v) {
  const int sizes[4] = {s.n, s.c, s.h, s.w};
  cv::Mat m(4, sizes, CV_32F);
  std::memcpy(m.data, v.data(), v.size() * sizeof(float));
  return m;
}

inline cv::Mat to_mat2(int rows, int cols, const std::vector<float>& v) {
  const int sizes[2] = {rows, cols};
  cv::Mat m(2, sizes, CV_32F);
  std::memcpy(m.data, v.data(), v.size() * sizeof(float));
  return m;
}

// One cv::dnn layer of `type` over the given inputs (in order), on the plain
// CPU backend.
inline std::vector<float> run_cv(const std::string& type, cv::dnn::LayerParams params,
                                 const std::vector<cv::Mat>& inputs, Shape* shape = nullptr) {
  cv::dnn::Net net;
  params.name = "l";
  params.type = type;
  const int id = net.addLayer("l", type, params);
  std::vector<cv::String> names;
  for (size_t i = 0; i < inputs.size(); ++i) {
    names.push_back("in" + std::to_string(i));
    net.connect(0, (int)i, id, (int)i);
  }
  net.setInputsNames(names);
  for (size_t i = 0; i < inputs.size(); ++i) net.setInput(inputs[i], names[i]);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::Mat out = net.forward("l");
  if (shape) {
    *shape = Shape{out.dims > 0 ? out.size[0] : 1, out.dims > 1 ? out.size[1] : 1,
                   out.dims > 2 ? out.size[2] : 1, out.dims > 3 ? out.size[3] : 1};
  }
  const float* p = reinterpret_cast<const float*>(out.data);
  return std::vector<float>(p, p + out.total());
}

}  // namespace spatial_test
