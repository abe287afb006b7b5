// KpnProposal inside a net: the roi rows of its host forward reach the
// output, and the class filter runs before the 200-row cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using det_ref::Row;

// Rows of class 1 at the given positions of `count` rows, class 5 elsewhere.
std::vector<Row> detections(int count, const std::vector<int>& of_class_1) {
  std::vector<Row> d;
  for (int i = 0; i < count; ++i) {
    const bool mine = std::find(of_class_1.begin(), of_class_1.end(), i) != of_class_1.end();
    const float x = (float)(i % 50);
    d.push_back({mine ? 1.0f : 5.0f, 0.01f + 0.003f * (float)(i % 300), x, x + 1, x + 10, x + 12,
                 (float)(i % 2)});
  }
  return d;
}

// The listed mode: every row of the configured class in input order, at
// most 200; the fallback row when there is none.
std::vector<float> listed(const std::vector<Row>& d) {
  std::vector<float> v;
  for (const Row& r : d)
    if (r[0] == 1.0f && v.size() < 200 * 5) v.insert(v.end(), {r[6], r[2], r[3], r[4], r[5]});
  if (v.empty()) v = {0, 0, 1, 0, 1};
  return v;
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(KpnProposalNet, RowsReachTheOutputFilteredBeforeTheCut) {
  struct Case {
    const char* name;
    int forward_roi_num;
    std::vector<Row> in;
    std::vector<float> want;
  } cases[] = {
      {"none asked: the fallback row", 0, detections(4, {0, 2}), {0, 0, 1, 0, 1}},
      {"a short list in input order", -1, detections(6, {1, 2, 5}), {}},
      {"250 rows, the configured ones past 200", -1, detections(250, range(220, 250)), {}},
      {"250 rows, configured ones on both sides of 200", -1,
       detections(250, {3, 150, 199, 200, 201, 249}), {}},
      {"300 rows of the class: 200 kept", -1, detections(300, range(0, 300)), {}},
      {"no row of the class: the fallback row", -1, detections(250, {}), {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want.empty()) c.want = listed(c.in);
    const int D = (int)c.in.size();
    const auto m = det_ref::one_layer(
        {"dets", "feat"}, {{D, 7, 1, 1}, {1, 1, 1, 1}}, "KpnProposal",
        "yolo_type:2,num_clses:1,clses:1,forward_roi_num:" + std::to_string(c.forward_roi_num) +
            ",forward_roi_num_per_cls:-1");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({det_ref::flat(c.in), {0.0f}}), 1);
    ASSERT_EQ(net.outputs.size(), 1u);
    EXPECT_EQ(net.outputs[0].shape[0] * 5, (int32_t)c.want.size());
    EXPECT_EQ(net.outputs[0].values, c.want);
  }
}

}  // namespace
