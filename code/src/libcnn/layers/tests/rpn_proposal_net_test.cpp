// RpnProposal inside a net: the candidates that go on to suppression are
// the pre_nms_top_n best anchors, all of them when the map has no more, and
// ties at the cut are kept in anchor order up to the count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libcnn/layers/proposal_base_layer.h"
#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/rpn_test_heads.h"

namespace {

// Four anchors of one cell, planted on disjoint boxes of a 100 x 100 image.
const float kBoxes[4][4] = {{0, 0, 9, 9}, {20, 0, 29, 9}, {40, 0, 49, 9}, {60, 0, 69, 9}};

TEST(RpnProposalNet, EveryAnchorUpToTheCountGoesOnToSuppression) {
  struct Case {
    const char* name;
    std::vector<float> scores;  // per anchor
    int pre;
  } cases[] = {
      {"more anchors than the count", {0.3f, 0.9f, 0.6f, 0.1f}, 2},
      {"fewer anchors than the count", {0.3f, 0.9f, 0.6f, 0.1f}, 100},
      {"as many anchors as the count", {0.3f, 0.9f, 0.6f, 0.1f}, 4},
      {"all scores equal", {0.5f, 0.5f, 0.5f, 0.5f}, 100},
      {"ties at the cut", {0.5f, 0.9f, 0.5f, 0.5f}, 3},
      {"ties below the cut", {0.5f, 0.9f, 0.7f, 0.5f}, 2},
  };
  anchor_table t{};
  const float ratios[] = {1.0f}, scales[] = {1.0f, 2.0f, 4.0f, 8.0f};
  generate_anchors(16, 16, 16, ratios, 1, scales, 4, &t);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<rpn_test::Planted> planted;
    for (int a = 0; a < 4; ++a)
      planted.push_back({0, a, 0, 0, {kBoxes[a][0], kBoxes[a][1], kBoxes[a][2], kBoxes[a][3]},
                         c.scores[(size_t)a]});
    const rpn_test::Heads h = rpn_test::plant(1, 4, 1, 1, t.boxes, 16, 16, planted, 0.0f);
    // The reference: best first, anchor order on ties, the first pre of them.
    std::vector<int> order = {0, 1, 2, 3};
    std::stable_sort(order.begin(), order.end(),
                     [&](int p, int q) { return c.scores[(size_t)p] > c.scores[(size_t)q]; });
    order.resize(std::min<size_t>(order.size(), (size_t)c.pre));
    std::vector<float> want;
    for (int a : order)
      want.insert(want.end(), {-1, -1, kBoxes[a][0], kBoxes[a][1], kBoxes[a][2], kBoxes[a][3], 0});

    const int post = std::min(c.pre, 4);
    const auto m = det_ref::one_layer(
        {"scores", "deltas", "im_info"}, {{1, 8, 1, 1}, {1, 16, 1, 1}, {1, 3, 1, 1}}, "RpnProposal",
        "stride:16,base_size:16,anchor_scales:1,2,4,8,anchor_ratios:1,min_size:4,pre_nms_top_n:" +
            std::to_string(c.pre) + ",post_nms_top_n:" + std::to_string(post) + ",nms_thresh:0.7");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({h.scores, h.deltas, {100, 100, 1}}), 1);
    const auto& got = net.outputs[0];
    ASSERT_EQ(got.values.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got.values[i], want[i], 2e-3) << i;
  }
}

}  // namespace
