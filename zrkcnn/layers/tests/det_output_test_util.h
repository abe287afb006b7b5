#pragma once
// Helpers of the detection-output layer tests: the layer rig with guarded
// tops, and nets of an Input and one detection layer run through the entry
// points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testkit/layer_rig.h"
#include "testkit/zrkcnn_model_writer.h"
#include "testkit/zrkcnn_test_util.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace det_test {

using Shape = zrk_test::LayerShape;
using Slots = zrk_test::LayerSlots;
using Pools = zrk_test::LayerPools;

#define DET_SLOTS(prefix) ZRK_LAYER_SLOTS(prefix)

// Host tensor of a bottom, NCHW.
struct Tensor {
  Shape s;
  std::vector<float> v;
  explicit Tensor(Shape shape, float fill = 0.0f) : s(shape), v((size_t)shape.count(), fill) {}
  float& at(int32_t n, int32_t c, int32_t y, int32_t x) {
    return v[(size_t)((((int64_t)n * s.c + c) * s.h + y) * s.w + x)];
  }
};

using zrk_test::noise;

inline float logit(float p) { return std::log(p / (1.0f - p)); }

// The detection outputs keep their tops' storage, so each top is guarded.
struct Rig : zrk_test::LayerRig {
  Rig(Slots s, int32_t bottom_count) : LayerRig(s, bottom_count, 1, det_options()) {}
  static zrk_test::LayerRigOptions det_options() {
    zrk_test::LayerRigOptions o;
    o.detect_cpu = false;
    o.guard_top = true;
    return o;
  }
};

inline ::testing::AssertionResult near_row(const std::vector<float>& got,
                                           const std::vector<float>& want, float tol) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure()
           << "row of " << got.size() << " floats, want " << want.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    if (!(std::fabs(got[i] - want[i]) <= tol)) {
      return ::testing::AssertionFailure()
             << "field " << i << ": " << got[i] << " want " << want[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- nets through the entry points ----------------------------------------------

using core_test::make_model;
using core_test::make_net;
using core_test::Model;
using core_test::Net;

// An Input with the given tops (shapes) and one detection layer on them.
inline zrk_test::Bytes det_model(char version_digit, int32_t subtype,
                                 const std::vector<zrk_test::Shape4>& inputs,
                                 const std::string& type, const std::string& hyper) {
  zrk_test::ModelWriter w;
  w.version_digit(version_digit);
  if (subtype) w.subtype(subtype);
  w.input_width(inputs[0].w).input_height(inputs[0].h);
  w.blob_num((int32_t)inputs.size()).blob_shape(inputs);
  std::vector<std::string> tops;
  for (size_t i = 0; i < inputs.size(); ++i) tops.push_back("in" + std::to_string(i));
  w.layer(core_test::layer("input", "Input", {}, tops));
  w.layer(core_test::layer("det", type, tops, {"det"}, hyper.c_str()));
  return w.build();
}

// A built net of such a model, and one process call over host inputs.
struct DetNet {
  std::unique_ptr<Model> model;
  std::unique_ptr<Net> net;
  int32_t build(const zrk_test::Bytes& file) {
    int32_t s = make_model(file, &model);
    if (s != 0) return s;
    return make_net(core_test::create_param(model->model), &net);
  }
  int32_t build_on(const std::unique_ptr<Model>& shared) {
    return make_net(core_test::create_param(shared->model), &net);
  }
  // Copies of the inputs go in (the process normalises its inputs in place).
  int32_t run(const std::vector<Tensor>& inputs, std::vector<std::vector<float>>* rows) {
    core_test::Inputs io;
    for (const Tensor& t : inputs) io.add(t.s.n, t.s.c, t.s.h, t.s.w, t.v);
    const int32_t s = io.run(net->net);
    if (s != 0) return s;
    const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
    rows->clear();
    for (int32_t r = 0; r < o.h; ++r)
      rows->emplace_back(o.data + (int64_t)r * o.w, o.data + (int64_t)(r + 1) * o.w);
    return 0;
  }
};

// Two nets of one model on two threads, one fed `a` and the other `b`
// (inputs of other sizes), give what each gives alone: nothing that follows
// the input size is shared through the model.
inline void expect_concurrent_nets_agree(const zrk_test::Bytes& file, const std::vector<Tensor>& a,
                                         const std::vector<Tensor>& b) {
  DetNet one, two;
  ASSERT_EQ(one.build(file), 0);
  ASSERT_EQ(two.build_on(one.model), 0);
  std::vector<std::vector<float>> alone[2];
  ASSERT_EQ(one.run(a, &alone[0]), 0);
  ASSERT_EQ(two.run(b, &alone[1]), 0);
  ASSERT_NE(alone[0], alone[1]) << "the two inputs should give different rows";
  int32_t status[2] = {0, 0};
  bool same[2] = {true, true};
  auto loop = [&](int t) {
    DetNet& n = t == 0 ? one : two;
    for (int round = 0; round < 40 && status[t] == 0 && same[t]; ++round) {
      std::vector<std::vector<float>> rows;
      status[t] = n.run(t == 0 ? a : b, &rows);
      same[t] = rows == alone[t];
    }
  };
  std::thread t0(loop, 0), t1(loop, 1);
  t0.join();
  t1.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(status[t], 0) << t;
    EXPECT_TRUE(same[t]) << t;
  }
}

}  // namespace det_test
