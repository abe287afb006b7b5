// YoloRboxProposal inside a net against a decode written here: random heads
// of two images, and heads with tied scores, boxes of no area, boxes past
// the image, a NaN objectness or class score, and every combination passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "libcnn/layers/tests/det_net_reference.h"
#include "libcnn/layers/tests/layer_net_rig.h"
#include "libcnn/layers/tests/yolo_layer_util.h"

namespace {

using Rows = std::vector<std::vector<float>>;
using yolo_test::Head;

// Each anchor size and bin owns kP = 9 channels: 0 to 4 hold the box and angle, 5 the objectness,
// 6 to 8 the classes. A head therefore has 2 * 2 * 9 = 36 channels.
constexpr int kA = 2, kO = 2, kK = 3, kP = kK + 6, kH = 3, kW = 4;
const float kSizes[kA][2] = {{1.0f, 2.0f}, {2.5f, 1.0f}};
const float kOries[kO] = {-30.0f, 45.0f};
constexpr float kGap = 75.0f, kDw = 8.0f;

// The sizes, angles, stride, gap and class count repeat the constants above as text, so both must
// change together or the reference decodes another layout than the layer.
std::string text(const char* conf, int mod) {
  return "num_anchors:2,num_ories:2,anchors:1,2,2.5,1,ories:-30,45,dw:8,num_classes:3,"
         "orie_gap:75,num_silent_classes:1,silent_classes:2,conf_thresh:" +
         std::string(conf) + ",output_mod:" + std::to_string(mod);
}

double sig(double v) { return 1.0 / (1.0 + std::exp(-v)); }

// Every (image, anchor size, bin, cell, class) whose gated score passes the
// threshold, the silent class scaled after it; the placeholder row when none.
Rows reference(Head h, float conf, int mod, float scale) {
  // Dividing by the scale takes coordinates out of the resized input: 8 / 0.5 gives 16 per cell, 8
  // / 1.25 gives 6.4.
  const double stride = kDw / scale;
  Rows out;
  for (int n = 0; n < h.N; ++n)
    for (int a = 0; a < kA; ++a)
      for (int o = 0; o < kO; ++o)
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            // Size 1 with bin 0 starts at channel (1 * 2 + 0) * 9 = 18.
            const int base = (a * kO + o) * kP;
            auto ch = [&](int j) { return (double)h.at(n, base + j, y, x); };
            const double obj = sig(ch(5));
            for (int c = 0; c < kK; ++c) {
              const double p = sig(ch(6 + c));
              // The comparisons here and below are negated so that a NaN, for which every
              // comparison is false, ends as score 0 and gives no row.
              double s = !(obj >= 0.5) ? 0.0 : (mod == 1 ? p : obj * p);
              if (!(s >= conf)) s = 0.0;
              // The factor comes after the threshold, so a silent class scored 0.32 passes 0.3 and
              // is reported as 0.256.
              if (c == 2) s *= 0.8;
              if (!(s > 0.0)) continue;
              // Nothing is clipped or dropped for its size: a raw width of -200 becomes 0 in float
              // and the row stays.
              out.push_back({(float)((x + sig(ch(0))) * stride), (float)((y + sig(ch(1))) * stride),
                             (float)(std::exp(ch(2)) * kSizes[a][0] * stride),
                             (float)(std::exp(ch(3)) * kSizes[a][1] * stride),
                             (float)(sig(ch(4)) * kGap + kOries[o]), (float)s, (float)c,
                             (float)n});
            }
          }
  if (out.empty()) out.push_back({-1, 0, 0, 0, 0, 0, 0, 0});
  return out;
}

// The rows come in the order the workers claimed them: compare as sets.
Rows sorted(Rows r) {
  // Rows of one cell, size and bin share their first five columns, so score and then class settle
  // their order.
  std::sort(r.begin(), r.end());
  return r;
}

Rows run(Head h, const char* conf, int mod, float scale) {
  const auto m = det_ref::one_layer({"im_info", "map"}, {{1, 3, 1, 1}, h.shape()},
                                    "YoloRboxProposal", text(conf, mod));
  layer_rig::NetRun net;
  EXPECT_EQ(net.build(m, m.input_shapes), 1);
  // The inputs follow the order of the names given above, and the single im_info row serves both
  // images. A failed run returns no rows, which cannot match a reference that has at least its
  // placeholder.
  if (net.run({{48, 64, scale}, h.v}) != 1) {
    ADD_FAILURE() << "process failed";
    return {};
  }
  return sorted(det_ref::split_rows(net.outputs[0].values, 8));
}

// Relative tolerance on coordinates: the layer decodes in float.
void expect_same(const Rows& got, const Rows& want) {
  // The sizes must agree before the loop indexes both lists by the same i.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 8; ++k)
      EXPECT_NEAR(got[i][k], want[i][k], 1e-4f * std::max(1.0f, std::fabs(want[i][k])))
          << "row " << i << " column " << k;
}

TEST(YoloRboxProposalNet, RandomHeadsMatchTheDecode) {
  // One generator runs through all the trials, so each gets a different head, yet the sequence
  // repeats from run to run.
  std::mt19937 rng(74);
  std::normal_distribution<float> g(0.0f, 2.0f);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    Head h(2, kA * kO * kP, kH, kW);
    for (float& v : h.v) v = g(rng);
    const int mod = trial % 2;
    const float scale = trial < 3 ? 0.5f : 1.25f;
    const char* conf = trial < 2 ? "0.2" : "0.45";
    expect_same(run(h, conf, mod, scale), sorted(reference(h, std::stof(conf), mod, scale)));
  }
}

TEST(YoloRboxProposalNet, EdgeHeads) {
  const float nan = std::nanf("");
  struct Set {
    int a, o, y, x, ch;
    float v;
  };
  // A fill of -4 gives an objectness of about 0.018, below the 0.5 gate, so only cells raised by
  // the settings can pass. A fill of 3 gives about 0.953, and all 2 * 4 * 12 * 3 = 288
  // combinations pass.
  struct Case {
    const char* name;
    float fill;  // every raw value, before the settings
    std::vector<Set> sets;
  } cases[] = {
      {"nothing above the gate: the placeholder", -4.0f, {}},
      {"tied scores over classes, sizes and bins", -4.0f,
       {{0, 0, 1, 1, 5, 2.0f}, {0, 0, 1, 1, 6, 1.0f}, {0, 0, 1, 1, 7, 1.0f},
        {1, 1, 1, 1, 5, 2.0f}, {1, 1, 1, 1, 6, 1.0f}, {1, 1, 1, 1, 7, 1.0f}}},
      {"boxes of no area", -4.0f,
       {{0, 1, 0, 0, 5, 3.0f}, {0, 1, 0, 0, 6, 3.0f}, {0, 1, 0, 0, 2, -200.0f},
        {1, 0, 2, 3, 5, 3.0f}, {1, 0, 2, 3, 6, 3.0f}, {1, 0, 2, 3, 3, -200.0f}}},
      {"boxes past the image", -4.0f,
       {{1, 1, 2, 3, 5, 3.0f}, {1, 1, 2, 3, 6, 3.0f}, {1, 1, 2, 3, 0, 8.0f},
        {1, 1, 2, 3, 2, 4.0f}, {0, 0, 0, 0, 5, 3.0f}, {0, 0, 0, 0, 7, 3.0f},
        {0, 0, 0, 0, 3, 5.0f}}},
      {"a NaN objectness and a NaN class score give no row", -4.0f,
       {{0, 0, 1, 2, 5, nan}, {0, 0, 1, 2, 6, 3.0f}, {1, 0, 1, 2, 5, 3.0f},
        {1, 0, 1, 2, 6, nan}, {1, 0, 1, 2, 7, 3.0f}}},
      {"every combination passes: more rows than cells and anchors", 3.0f, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Head h(2, kA * kO * kP, kH, kW, c.fill);
    // Settings touch only image 1; image 0 keeps the fill, so a wrong image index in a row shows
    // up.
    for (const Set& s : c.sets) h.at(1, (s.a * kO + s.o) * kP + s.ch, s.y, s.x) = s.v;
    for (int mod = 0; mod < 2; ++mod) {
      SCOPED_TRACE(mod);
      expect_same(run(h, "0.3", mod, 0.5f), sorted(reference(h, 0.3f, mod, 0.5f)));
    }
  }
}

}  // namespace
