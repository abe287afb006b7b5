// Single-layer nets on denormal-heavy inputs through ZRKCNN_Create and
// ZRKCNN_Process at 1, 2, 3, 8 and 15 threads, with the floating-point modes
// a caller may leave on its thread before Create and before Process: every
// thread count gives the bits of one thread, no output is denormal (Process
// flushes denormals and reads them as zero), the modes at Create and the
// caller's flushing change nothing, and the per-element layers give their
// formula computed here in the call's rounding with flushing.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testkit/float_mode_rows.h"
#include "testkit/pool.h"
#include "testkit/zrkcnn_test_util.h"

namespace {

using core_test::layer;
using zrk_test::FloatMode;
using zrk_test::LayerSpec;

constexpr int32_t kC = zrk_test::kModeC, kH = zrk_test::kModeH, kW = zrk_test::kModeW;

struct LayerRow {
  const char* name;
  LayerSpec spec;
  // The formula of an element-wise layer in a mode; none for the others.
  std::vector<float> (*formula)(const std::vector<float>& x, const FloatMode& m);
};

std::vector<LayerRow> layer_rows() {
  std::vector<LayerRow> rows;
  rows.push_back({"Sigmoid", layer("y", "Sigmoid", {"data"}, {"y"}, ""), nullptr});
  rows.push_back({"ReLU", layer("y", "ReLU", {"data"}, {"y"}), zrk_test::relu_formula});
  rows.push_back({"sloped ReLU", layer("y", "ReLU", {"data"}, {"y"}, "negative_slope:0.1"),
                  zrk_test::sloped_relu_formula});
  LayerSpec scale = layer("y", "Scale", {"data"}, {"y"}, "axis:1 num_axes:1 bias_term:0");
  scale.blobs = {{1, kC, 1, 1, zrk_test::mode_factors()}};
  rows.push_back({"Scale", scale, zrk_test::scale_formula});
  LayerSpec conv = layer("y", "Convolution", {"data"}, {"y"}, "num_output:4 kernel_size:3 pad:1");
  conv.blobs = {{4, kC, 3, 3, zrk_test::tiny_weights(4 * kC * 9, 3)},
                {1, 4, 1, 1, std::vector<float>(4, 0.0f)}};
  rows.push_back({"Convolution", conv, nullptr});
  LayerSpec ip = layer("y", "InnerProduct", {"data"}, {"y"}, "num_output:8");
  ip.blobs = {{8, kC * kH * kW, 1, 1, zrk_test::tiny_weights((size_t)8 * kC * kH * kW, 5)},
              {1, 8, 1, 1, std::vector<float>(8, 0.0f)}};
  rows.push_back({"InnerProduct", ip, nullptr});
  return rows;
}

// The net's output for `input` at `threads` threads, the net made in mode
// `create` and run in mode `process`; empty when a call failed.
std::vector<float> run(ZRKCNN_MODEL* model, int32_t threads, const std::vector<float>& input,
                       const FloatMode& create, const FloatMode& process) {
  const zrk_test::FloatModeScope keep;
  zrk_test::set_float_mode(create);
  std::unique_ptr<core_test::Net> net;
  if (core_test::make_net(core_test::create_param(model, {{-1, 0}}, threads), &net) != 0) return {};
  zrk_test::set_float_mode(process);
  core_test::Inputs io;
  io.add(1, kC, kH, kW, input);
  if (io.run(net->net) != 0 || io.out.count != 1) return {};
  const ZRKCNN_IO_BLOB& o = io.out.outputs[0];
  return std::vector<float>(o.data, o.data + (size_t)o.n * o.c * o.h * o.w);
}

TEST(CoreThreadBits, EveryThreadCountGivesTheBitsOfOneInTheCallsMode) {
  // Every thread of a pool takes part, whatever else the machine runs.
  const zrk_test::IdleMachine idle;
  const std::vector<float> input = zrk_test::denormal_heavy(kC, kH, kW, 11);
  for (const LayerRow& l : layer_rows()) {
    std::unique_ptr<core_test::Model> model;
    ASSERT_EQ(core_test::make_model(core_test::writer(kH, kW)
                                        .layer(layer("in", "Input", {}, {"data"}))
                                        .layer(l.spec)
                                        .build(),
                                    &model),
              0)
        << l.name;
    // The bits of each rounding at Process, whatever the modes at Create and
    // whether the caller flushes.
    std::map<int, std::vector<float>> by_rounding;
    for (const zrk_test::FloatModeRow& m : zrk_test::float_mode_rows()) {
      SCOPED_TRACE(std::string(l.name) + ", " + m.name);
      std::vector<float> one;
      for (int32_t threads : {1, 2, 3, 8, 15}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        const std::vector<float> got = run(model->model, threads, input, m.create, m.process);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(zrk_test::denormal_count(got), 0u);
        if (threads == 1) {
          one = got;
          if (l.formula) {
            const std::vector<float> want = l.formula(input, {m.process.round, true});
            ASSERT_EQ(got.size(), want.size());
            size_t off = 0;
            for (size_t i = 0; i < got.size(); ++i) off += !(got[i] == want[i]);
            EXPECT_EQ(off, 0u) << "outputs off the formula";
          }
        } else {
          EXPECT_TRUE(zrk_test::same_bits(got, one));
        }
      }
      if (by_rounding.count(m.process.round)) {
        EXPECT_TRUE(zrk_test::same_bits(one, by_rounding[m.process.round])) << "another mode";
      } else {
        by_rounding[m.process.round] = one;
      }
    }
  }
}

}  // namespace
