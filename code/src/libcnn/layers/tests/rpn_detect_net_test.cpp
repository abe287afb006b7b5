// RpnDetect inside a net, single-level mode: an anchor whose score or delta
// is not finite gives no roi and suppresses nothing; the planted boxes
// beside it come back best first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/rpn_test_heads.h"

namespace {

using rpn_test::Planted;

TEST(RpnDetectNet, NonFiniteAnchorsGiveNoRoi) {
  anchor_table t{};
  const float r[] = {1.0f}, s[] = {1.0f, 2.0f};
  generate_anchors(16, 16, 16, r, 1, s, 2, &t);
  const std::vector<Planted> planted = {
      {0, 0, 1, 1, {17, 18, 29, 27}, 0.95f},
      {0, 1, 2, 3, {40, 30, 70, 60}, 0.90f},
      {0, 0, 0, 0, {2, 3, 10, 12}, 0.85f},
  };
  // Over the first planted box (overlap 0.83), scored above it.
  const Planted over{0, 1, 1, 1, {18, 19, 29, 27}, 0.97f};
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    int channel;  // -1: none; 0..3 a delta of `over`, 4 its score
    float value;
    bool over_kept;
  } cases[] = {
      {"finite: the better box suppresses its twin", -1, 0.0f, true},
      {"a NaN delta", 2, nan, false},
      {"a NaN score", 4, nan, false},
      {"an infinite score", 4, INFINITY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Planted> all = planted;
    all.push_back(over);
    rpn_test::Heads h = rpn_test::plant(1, 2, 4, 5, t.boxes, 16, 16, all, 0.2f);
    const size_t HW = 20, p = 1 * 5 + 1;
    if (c.channel >= 0 && c.channel < 4) h.deltas[(4 * over.anchor + c.channel) * HW + p] = c.value;
    if (c.channel == 4) h.scores[(2 + over.anchor) * HW + p] = c.value;
    // The reference: best first, the twin suppressed by whichever of the two is kept.
    std::vector<float> want;
    if (c.over_kept) want.insert(want.end(), {0, over.box[0], over.box[1], over.box[2], over.box[3]});
    for (size_t k = c.over_kept ? 1 : 0; k < planted.size(); ++k) {
      const Planted& b = planted[k];
      want.insert(want.end(), {0, b.box[0], b.box[1], b.box[2], b.box[3]});
    }
    const auto m = det_ref::one_layer(
        {"scores", "deltas", "im_info"}, {{1, 4, 4, 5}, {1, 8, 4, 5}, {1, 3, 1, 1}}, "RpnDetect",
        "pre_nms_top_n:40,post_nms_top_n:3,nms_thresh:0.7,stride:16,min_size:4,"
        "num_anchor_ratios:1,anchor_ratios:1,num_anchor_scales:2,anchor_scales:1,2");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({h.scores, h.deltas, {64, 80, 1}}), 1);
    const auto& got = net.outputs[0].values;
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) continue;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-3) << i;
  }
}

}  // namespace
