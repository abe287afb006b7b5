// FrcnOutput inside a net: every roi is read with its own image, in any
// order of the roi list, and a box that a NaN delta made gives no row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using det_ref::Row;

struct Roi {
  float image, score;
  float box[4];
  float delta;  // all four deltas of class 1
};

// Zero deltas decode (x1, y1, x2, y2) to (x1, y1, x2 + 1, y2 + 1); rows of
// class 1 image by image, best first.
std::vector<Row> reference(const std::vector<Roi>& rois) {
  std::vector<Row> out;
  for (int b = 0; b < 4; ++b) {
    std::vector<Row> mine;
    for (const Roi& r : rois)
      if (r.image == (float)b && std::isfinite(r.delta))
        mine.push_back({1, r.score, r.box[0], r.box[1], r.box[2] + 1, r.box[3] + 1, (float)b});
    std::stable_sort(mine.begin(), mine.end(), [](const Row& p, const Row& q) { return p[1] > q[1]; });
    out.insert(out.end(), mine.begin(), mine.end());
  }
  return out;
}

Roi at(float image, float score, float x, float delta = 0.0f) {
  return {image, score, {x, 10, x + 20, 40}, delta};
}

TEST(FrcnOutputNet, RoisOfAnyImageOrderKeepTheirRows) {
  const float nan = std::nanf("");
  struct Case {
    const char* name;
    std::vector<Roi> rois;
  } cases[] = {
      {"grouped by image", {at(0, 0.8f, 0), at(0, 0.7f, 50), at(1, 0.8f, 0), at(1, 0.9f, 100)}},
      {"image 1 before image 0",
       {at(1, 0.8f, 0), at(1, 0.8f, 50), at(1, 0.8f, 100), at(1, 0.8f, 150), at(0, 0.8f, 0),
        at(0, 0.8f, 50)}},
      {"images interleaved", {at(0, 0.8f, 0), at(2, 0.7f, 0), at(0, 0.6f, 50), at(2, 0.9f, 50),
                              at(1, 0.85f, 0)}},
      {"a negative image takes no row", {at(-1, 0.9f, 0), at(0, 0.8f, 0)}},
      {"a NaN delta suppresses nothing", {at(0, 0.9f, 0, nan), at(0, 0.8f, 2), at(0, 0.7f, 100)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int R = (int)c.rois.size();
    std::vector<float> rois, scores, deltas;
    for (const Roi& r : c.rois) {
      rois.insert(rois.end(), {r.image, r.box[0], r.box[1], r.box[2], r.box[3]});
      scores.insert(scores.end(), {1.0f - r.score, r.score});
      deltas.insert(deltas.end(), {0, 0, 0, 0, r.delta, r.delta, r.delta, r.delta});
    }
    const auto m = det_ref::one_layer({"rois", "scores", "deltas", "im_info"},
                                      {{R, 5, 1, 1}, {R, 2, 1, 1}, {R, 8, 1, 1}, {1, 3, 1, 1}},
                                      "FrcnOutput", "nms_thresh:0.5,conf_thresh:0.5");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({rois, scores, deltas, {400, 400, 1}}), 1);
    det_ref::expect_rows(det_ref::rows_of(net.outputs[0].values), reference(c.rois), 1e-4f);
  }
}

}  // namespace
