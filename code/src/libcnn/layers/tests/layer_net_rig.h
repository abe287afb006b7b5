// Test rig of layers inside a net: a testkit model description built into a
// model and one instance, each in guard buffers of exactly the sizes the
// queries report, then process calls on float inputs whose selected outputs
// come back as floats. Building also checks that sizing and creation agree:
// every entry the instance query reports is used to its last 128 bytes (a
// creation in an entry 128 bytes short fails).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "libcnn/net/cnn_net.h"
#include "testkit/cnn_net_test_util.h"
#include "testkit/cnn_model_writer.h"

namespace layer_rig {

struct Output {
  std::vector<int32_t> shape;
  std::vector<float> values;
};

struct NetRun {
  net_test::Model model;
  net_test::Instance inst;
  std::vector<std::vector<int32_t>> shapes;
  std::vector<Output> outputs;
  bool check_tight = true;  // the agreement check of build()

  // Model (plain form, model type 1) and instance for these input shapes and
  // output selectors ({layer, output}; none means the last layer's outputs).
  // The first failing status, or 1. A model or instance query that fails is
  // returned as is; so is a creation in the exact blocks.
  int32_t build(const zrk_test::CnnModel& m, const std::vector<std::vector<int32_t>>& in_shapes,
                const std::vector<std::array<int32_t, 2>>& outs = {}, int32_t model_type = 1) {
    shapes = in_shapes;
    int32_t st = model.build(zrk_test::cnn_plain_model(m), model_type);
    if (st != 1) return st;
    req = net_test::request(model.model, in_shapes, outs);
    if (check_tight) {
      // The query is deterministic, and an entry 128 bytes short cannot hold
      // the instance.
      net_test::Tabs again{};
      st = CNN_NET_get_memsize(&req, again.data());
      if (st != 1) return st;
      for (int e = 0; e < 3; ++e) {
        if (again[e].size < 128) continue;
        std::array<uint64_t, 3> shrink = {0, 0, 0};
        shrink[e] = 128;
        int32_t short_st = inst.build(req, shrink);
        EXPECT_NE(short_st, 1) << "entry " << e << " of " << again[e].size
                               << " bytes is larger than creation needs";
        EXPECT_EQ(inst.need[e].size, again[e].size) << "entry " << e << " differs between queries";
      }
    }
    return inst.build(req);
  }

  // One process call up to last_layer; inputs in the order of the build's
  // shapes (a shape of its own may be smaller). Fills outputs on success.
  int32_t run(const std::vector<std::vector<float>>& inputs, int32_t last_layer = -1,
              const std::vector<std::vector<int32_t>>& run_shapes = {}) {
    outputs.clear();
    const auto& sh = run_shapes.empty() ? shapes : run_shapes;
    if (inputs.size() != sh.size()) {
      ADD_FAILURE() << inputs.size() << " inputs for " << sh.size() << " shapes";
      return 0;
    }
    std::vector<cnn_lib_input_desc> d;
    for (size_t i = 0; i < inputs.size(); ++i) {
      uint64_t count = 1;
      for (int32_t v : sh[i]) count *= (uint64_t)v;
      if (inputs[i].size() != count) {
        ADD_FAILURE() << "input " << i << " holds " << inputs[i].size() << " values, shape needs "
                      << count;
        return 0;
      }
      d.push_back(net_test::host_input(sh[i], CNN_INPUT_FLT32,
                                       const_cast<float*>(inputs[i].data())));
    }
    cnn_net_output out[CNN_NET_MAX_OUTPUTS];
    int32_t got = 0;
    int32_t st = CNN_NET_process(inst.net, d.data(), (int32_t)d.size(), last_layer, out,
                                 CNN_NET_MAX_OUTPUTS, &got);
    if (st != 1) return st;
    for (int32_t i = 0; i < got; ++i) {
      Output o;
      uint64_t count = 1;
      for (int32_t k = 0; k < out[i].ndims; ++k) {
        o.shape.push_back(out[i].shape[k]);
        count *= (uint64_t)out[i].shape[k];
      }
      o.values.assign(out[i].data, out[i].data + count);
      outputs.push_back(std::move(o));
    }
    return 1;
  }

  cnn_layer* layer(int32_t index) { return CNN_NET_layer(inst.net, index); }

  cnn_net_create_req req{};
};

}  // namespace layer_rig
