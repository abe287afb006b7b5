// A two-stage head as one net written with the model writer: RpnProposal
// turns planted anchor heads into a roi list and ROIPooling pools it; the
// pooled features match torchvision's roi_pool over the planted boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libcnn/layers/proposal_base_layer.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/roi_test_util.h"
#include "libcnn/layers/tests/rpn_test_heads.h"

namespace {

using rpn_test::Planted;

// Whole-pixel boxes whose corners times 0.2 never fall on a half.
const std::vector<Planted> kPlanted = {
    {0, 0, 1, 1, {17, 18, 29, 27}, 0.95f}, {0, 1, 2, 3, {40, 30, 70, 60}, 0.90f},
    {0, 0, 0, 0, {2, 3, 10, 12}, 0.85f},
    {1, 1, 3, 4, {50, 40, 79, 63}, 0.97f}, {1, 0, 0, 2, {30, 2, 41, 15}, 0.93f},
    {1, 0, 3, 0, {0, 44, 6, 52}, 0.91f},
};

TEST(RoiProposalNet, PooledPlantedProposals) {
  anchor_table t{};
  const float ratios[] = {1.0f}, scales[] = {1.0f, 2.0f};
  generate_anchors(16, 16, 16, ratios, 1, scales, 2, &t);
  const rpn_test::Heads h = rpn_test::plant(2, 2, 4, 5, t.boxes, 16, 16, kPlanted, 0.2f);
  // At scale 0.2 the farthest corner, 79 and 63, lands on 15.8 and 12.6, which round to column 16
  // and row 13, the last ones of a map 14 high and 17 wide.
  const std::vector<int32_t> data = {2, 3, 14, 17};
  const std::vector<float> x = roi_test::values(2 * 3 * 14 * 17, 31);

  zrk_test::CnnModel m;
  m.input_num = 4;
  m.input_shapes = {{2, 4, 4, 5}, {2, 8, 4, 5}, {1, 3, 1, 1}, data};
  m.layers.push_back(zrk_test::cnn_input_layer({"scores", "deltas", "im_info", "data"}));
  zrk_test::CnnLayer p;
  p.name = "proposal";
  p.type = "RpnProposal";
  // Each image has three planted boxes, so a limit of three per image fills the list with them
  // alone and the six rows can be compared one for one.
  p.hyper =
      "stride:16,base_size:16,anchor_scales:1,2,anchor_ratios:1,min_size:4,"
      "pre_nms_top_n:3,post_nms_top_n:3,nms_thresh:0.7";
  p.bottoms = {"scores", "deltas", "im_info"};
  p.tops = {"rois"};
  m.layers.push_back(p);
  zrk_test::CnnLayer r;
  r.name = "pool";
  r.type = "ROIPooling";
  r.hyper = "pooled_w:3,pooled_h:2,spatial_scale:0.2";
  r.bottoms = {"data", "rois"};
  r.tops = {"pooled"};
  m.layers.push_back(r);

  layer_rig::NetRun net;
  // Layer 1 is the proposal and layer 2 the pooling, so outputs[0] holds the rois and outputs[1]
  // the pooled features.
  ASSERT_EQ(net.build(m, m.input_shapes, {{1, 0}, {2, 0}}), 1);
  ASSERT_EQ(net.run({h.scores, h.deltas, {64, 80, 1}, x}), 1);
  ASSERT_EQ(net.outputs.size(), 2u);

  // Image by image, best first.
  std::vector<Planted> order = kPlanted;
  std::stable_sort(order.begin(), order.end(), [](const Planted& a, const Planted& b) {
    return a.image != b.image ? a.image < b.image : a.score > b.score;
  });
  std::vector<float> rois5;
  for (const Planted& b : order)
    rois5.insert(rois5.end(), {(float)b.image, b.box[0], b.box[1], b.box[2], b.box[3]});
  const auto& got_rois = net.outputs[0];
  // A wrong row count has to stop the test here, because the loop below indexes by the expected
  // count.
  ASSERT_EQ(got_rois.shape[0], (int32_t)order.size());
  for (size_t i = 0; i < order.size(); ++i)
    for (int q = 0; q < 4; ++q)
      EXPECT_NEAR(got_rois.values[i * 7 + 2 + q], rois5[i * 5 + 1 + q], 2e-3) << i;

  const auto want = roi_test::torch_results(
      x, data, rois5, {"torchvision.ops.roi_pool(x, r, output_size=(2, 3), spatial_scale=0.2)"},
      {order.size() * 3 * 2 * 3});
  ASSERT_EQ(want.size(), 1u);
  EXPECT_EQ(net.outputs[1].shape, (std::vector<int32_t>{(int32_t)order.size(), 3, 2, 3}));
  // Exact equality holds although the rois may be off by 2e-3: corners are rounded to cells first,
  // a scaled corner is at least 0.1 away from a half, and the error shrinks to 0.0004. Max pooling
  // then copies input values unchanged.
  EXPECT_EQ(net.outputs[1].values, want[0]);
}

}  // namespace
