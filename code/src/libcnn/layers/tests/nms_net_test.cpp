// Nms, NmsAttribute and NMSOutput inside nets: a row with a non-finite score
// or corner neither stays nor suppresses, and NMSOutput on a dense map holds
// every survivor of its cells.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"

namespace {

using det_ref::Row;

const float kNan = std::nanf("");
const float kInf = std::numeric_limits<float>::infinity();

struct Case {
  const char* name;
  std::vector<Row> in;  // [class, score, x1, y1, x2, y2, image]
};

// Around one box: the first row overlaps the second and fourth, not the third.
const Case kCases[] = {
    {"finite scores as before",
     {{0, 0.9f, 0, 0, 20, 20, 0}, {0, 0.8f, 2, 0, 22, 20, 0}, {0, 0.6f, 100, 0, 120, 20, 0},
      {0, 0.7f, 0, 2, 20, 22, 0}}},
    {"a NaN score",
     {{0, kNan, 0, 0, 20, 20, 0}, {0, 0.8f, 2, 0, 22, 20, 0}, {0, 0.6f, 100, 0, 120, 20, 0},
      {0, 0.7f, 0, 2, 20, 22, 0}}},
    {"an infinite score",
     {{0, kInf, 0, 0, 20, 20, 0}, {0, 0.8f, 2, 0, 22, 20, 0}, {0, 0.6f, 100, 0, 120, 20, 0}}},
    {"a NaN corner", {{0, 0.9f, 0, 0, kNan, 20, 0}, {0, 0.8f, 2, 0, 22, 20, 0}}},
    {"an infinite corner", {{0, 0.9f, -kInf, 0, 20, 20, 1}, {0, 0.8f, 2, 0, 22, 20, 1}}},
};

// Image by image, inclusive corners.
std::vector<Row> reference(const std::vector<Row>& in, float thresh, bool per_class) {
  std::vector<Row> out;
  for (int b = 0; b < 2; ++b) {
    std::vector<Row> mine;
    for (const Row& r : in)
      if (r[6] == (float)b) mine.push_back(r);
    for (const Row& r : det_ref::greedy(mine, thresh, per_class, 1.0f)) out.push_back(r);
  }
  return out;
}

TEST(NmsNet, NonFiniteRowsNeitherStayNorSuppress) {
  for (const char* mode : {"nms_mod:1", "nms_mod:2"}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.name);
      const int n = (int)c.in.size();
      const auto m = det_ref::one_layer({"rows"}, {{n, 7, 1, 1}}, "Nms",
                                        std::string(mode) + ",nms_thresh:0.5");
      layer_rig::NetRun net;
      ASSERT_EQ(net.build(m, m.input_shapes), 1);
      ASSERT_EQ(net.run({det_ref::flat(c.in)}), 1);
      det_ref::expect_rows(det_ref::rows_of(net.outputs[0].values),
                           reference(c.in, 0.5f, mode[8] == '2'), 1e-6f);
    }
  }
}

TEST(NmsNet, AttributeRowsWithNonFiniteValuesNeitherStayNorSuppress) {
  // [image, x1, y1, x2, y2, score, class, attribute]
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int n = (int)c.in.size();
    std::vector<float> in;
    for (const Row& r : c.in) in.insert(in.end(), {r[6], r[2], r[3], r[4], r[5], r[1], r[0], 7.0f});
    const auto m = det_ref::one_layer({"rows"}, {{n, 8, 1, 1}}, "NmsAttribute",
                                      "nms_mod:2,nms_thresh:0.5");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({in}), 1);
    std::vector<float> want;
    for (const Row& r : reference(c.in, 0.5f, true))
      want.insert(want.end(), {r[6], r[2], r[3], r[4], r[5], r[1], r[0], 7.0f});
    EXPECT_EQ(net.outputs[0].values, want);
  }
}

// A 16 x 16 score map of cells 12 pixels wide at a stride of 2 (scale 1);
// the cells over the threshold lie 7 apart, so none suppresses another.
TEST(NmsOutputNet, DenseMapReturnsEverySurvivor) {
  struct MapCase {
    const char* name;
    int step;  // survivors on every step-th row and column
  } cases[] = {{"four survivors", 12}, {"nine survivors", 7}, {"sixteen survivors", 5}};
  const int H = 16, W = 16, R = H * W;
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> scores(2 * R, 0.0f), offsets(4 * R, 0.0f);
    std::vector<Row> want;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const int r = y * W + x;
        const bool on = y % c.step == 0 && x % c.step == 0;
        const float s = on ? 0.6f + 0.001f * (float)r : 0.1f;
        scores[r] = 1.0f - s;
        scores[R + r] = s;
        if (on) want.push_back({1, s, 2.0f * x, 2.0f * y, 2.0f * x + 12, 2.0f * y + 12, 0});
      }
    want = det_ref::greedy(want, 0.5f, false, 1.0f);
    const auto m = det_ref::one_layer({"scores", "offsets", "cand"},
                                      {{1, 2, H, W}, {1, 4, H, W}, {1, 5, 1, 1}}, "NMSOutput",
                                      "nms_thresh:0.5,conf_thresh:0.5");
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({scores, offsets, {0, 0, 0, 0, 1}}), 1);
    std::vector<float> flat;
    for (const Row& r : want) flat.insert(flat.end(), {r[0], r[1], r[2], r[3], r[4], r[5]});
    EXPECT_EQ(net.outputs[0].values, flat);
  }
}

}  // namespace
