// RpnDetect inside a net, single-level mode: an anchor whose score or delta
// is not finite gives no roi and suppresses nothing; the planted boxes
// beside it come back best first. Both modes against a reference decode and
// suppression: ties, identical boxes, boxes past the image, more candidates
// than the output holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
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

// One ratio, scales 1 and 2, base 16, stride 16: anchors [0, 0, 15, 15]
// and [-8, -8, 23, 23] about each cell; 4 x 5 cells, an 80 x 64 image.
constexpr int kA = 2, kH = 4, kW = 5, kHW = kH * kW;
constexpr double kImgW = 80, kImgH = 64;
const double kAnchor[kA][4] = {{0, 0, 15, 15}, {-8, -8, 23, 23}};

struct Settings {
  int pre, post, min_size, fpn;
  double thresh, conf;
};

// The layer's rows from the Part's decode (both corners clipped into the
// image), a stable sort by score, the greedy suppression of the best pre
// with +1 areas, at most post kept, then conf in single-level mode.
std::vector<float> rpn_reference(const rpn_test::Heads& h, const Settings& s) {
  std::vector<float> out;
  const int images = s.fpn ? h.N : 1;
  for (int n = 0; n < images; ++n) {
    struct Box {
      double x1, y1, x2, y2, score;
    };
    std::vector<Box> boxes;
    for (int a = 0; a < kA; ++a)
      for (int p = 0; p < kHW; ++p) {
        const double sx = p % kW * 16.0, sy = p / kW * 16.0;
        const double ax1 = kAnchor[a][0] + sx, ay1 = kAnchor[a][1] + sy;
        const double aw = kAnchor[a][2] - kAnchor[a][0] + 1, ah = kAnchor[a][3] - kAnchor[a][1] + 1;
        const float* d = &h.deltas[((size_t)n * 4 * kA + 4 * a) * kHW + p];
        const double cx = aw * d[0] + ax1 + 0.5 * aw, cy = ah * d[kHW] + ay1 + 0.5 * ah;
        const double pw = aw * std::exp((double)d[2 * kHW]), ph = ah * std::exp((double)d[3 * kHW]);
        auto clip = [](double v, double hi) { return std::min(std::max(v, 0.0), hi); };
        Box b{clip(cx - 0.5 * pw, kImgW - 1), clip(cy - 0.5 * ph, kImgH - 1),
              clip(cx + 0.5 * pw, kImgW - 1), clip(cy + 0.5 * ph, kImgH - 1),
              h.scores[((size_t)n * 2 * kA + kA + a) * kHW + p]};
        if (b.x2 - b.x1 + 1 < s.min_size || b.y2 - b.y1 + 1 < s.min_size) b.score = 0;
        boxes.push_back(b);
      }
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const Box& p, const Box& q) { return p.score > q.score; });
    boxes.resize(std::min((size_t)s.pre, boxes.size()));
    std::vector<Box> kept;
    for (const Box& b : boxes) {
      if ((int)kept.size() >= s.post) break;
      bool removed = false;
      for (const Box& k : kept) {
        const double iw = std::max(0.0, std::min(k.x2, b.x2) - std::max(k.x1, b.x1) + 1);
        const double ih = std::max(0.0, std::min(k.y2, b.y2) - std::max(k.y1, b.y1) + 1);
        const double ak = (k.x2 - k.x1 + 1) * (k.y2 - k.y1 + 1), ab = (b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1);
        removed = removed || iw * ih > (ak + ab - iw * ih) * s.thresh;
      }
      if (!removed) kept.push_back(b);
    }
    for (const Box& b : kept) {
      if (s.fpn)
        out.insert(out.end(), {1, (float)b.score, (float)b.x1, (float)b.y1, (float)b.x2,
                               (float)b.y2, (float)n});
      else if (b.score >= s.conf)
        out.insert(out.end(), {0, (float)b.x1, (float)b.y1, (float)b.x2, (float)b.y2});
    }
  }
  if (s.fpn && out.empty()) out = {-1, 0, 0, 0, 0, 0, 0};
  return out;
}

// Random small deltas and scores of four levels (many ties); `edit` then
// plants the case's boxes.
rpn_test::Heads rpn_heads(int N, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.3f, 0.3f);
  std::uniform_int_distribution<int> level(1, 4);
  rpn_test::Heads h{N, kA, kH, kW, std::vector<float>((size_t)N * 2 * kA * kHW, 0.0f),
                    std::vector<float>((size_t)N * 4 * kA * kHW, 0.0f)};
  for (float& d : h.deltas) d = u(rng);
  for (int n = 0; n < N; ++n)
    for (int k = 0; k < kA * kHW; ++k) h.scores[((size_t)n * 2 * kA + kA) * kHW + k] = 0.2f * level(rng);
  return h;
}

void set_anchor(rpn_test::Heads& h, int n, int a, int p, float score, std::array<float, 4> d) {
  h.scores[((size_t)n * 2 * kA + kA + a) * kHW + p] = score;
  for (int j = 0; j < 4; ++j) h.deltas[((size_t)n * 4 * kA + 4 * a + j) * kHW + p] = d[j];
}

TEST(RpnDetectNet, BothModesMatchAReferenceOnEdgeInputs) {
  struct Case {
    const char* name;
    Settings s;
    void (*edit)(rpn_test::Heads&);
  } cases[] = {
      {"random, fpn", {40, 50, 4, 1, 0.5, 0}, [](rpn_test::Heads&) {}},
      {"random, single level, conf 0.5", {40, 50, 4, 0, 0.5, 0.5}, [](rpn_test::Heads&) {}},
      {"more candidates than post_nms_top_n", {40, 3, 4, 1, 0.9, 0}, [](rpn_test::Heads&) {}},
      {"pre_nms_top_n below the candidates, ties at the cut", {7, 50, 4, 1, 0.5, 0},
       [](rpn_test::Heads&) {}},
      {"identical tied boxes: the lower anchor index stays", {40, 50, 4, 1, 0.5, 0},
       [](rpn_test::Heads& h) {
         // Both anchors of a cell share its centre; anchor 1 is twice as
         // wide, so half its offsets and its log size less ln 2 give one box.
         const float l2 = (float)std::log(2.0);
         for (int n = 0; n < h.N; ++n) {
           set_anchor(h, n, 0, 6, 0.95f, {0.1f, 0.1f, 0.7f, 0.7f});
           set_anchor(h, n, 1, 6, 0.95f, {0.05f, 0.05f, 0.7f - l2, 0.7f - l2});
         }
       }},
      {"boxes past every edge of the image, fpn keeps them at score 0", {40, 50, 4, 1, 0.5, 0},
       [](rpn_test::Heads& h) {
         set_anchor(h, 0, 0, 4, 0.9f, {8, 0, 0, 0});     // right of the image
         set_anchor(h, 0, 0, 15, 0.9f, {0, 8, 0, 0});    // below it
         set_anchor(h, 0, 1, 0, 0.9f, {-6, -6, 0, 0});   // above and left
         set_anchor(h, 1, 1, 19, 0.9f, {6, 6, 0, 0});    // past the far corner
       }},
      {"boxes past the image, single level with conf 0", {40, 50, 4, 0, 0.5, 0},
       [](rpn_test::Heads& h) {
         set_anchor(h, 0, 0, 4, 0.9f, {8, 0, 0, 0});
         set_anchor(h, 0, 1, 0, 0.9f, {-6, -6, 0, 0});
       }},
      {"a box wider than the image is clipped to it", {40, 50, 4, 1, 0.5, 0},
       [](rpn_test::Heads& h) { set_anchor(h, 0, 1, 7, 0.99f, {0, 0, 3, 3}); }},
      {"every score below conf: no row", {40, 50, 4, 0, 0.5, 0.99}, [](rpn_test::Heads&) {}},
  };
  uint32_t seed = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int N = c.s.fpn ? 2 : 1;
    rpn_test::Heads h = rpn_heads(N, seed++);
    c.edit(h);
    const std::string text =
        "pre_nms_top_n:" + std::to_string(c.s.pre) + ",post_nms_top_n:" + std::to_string(c.s.post) +
        ",nms_thresh:" + std::to_string(c.s.thresh) + ",stride:16,min_size:" +
        std::to_string(c.s.min_size) + ",conf_thresh:" + std::to_string(c.s.conf) +
        ",fpn_rpn_on:" + std::to_string(c.s.fpn) +
        ",num_anchor_ratios:1,anchor_ratios:1,num_anchor_scales:2,anchor_scales:1,2";
    const auto m = det_ref::one_layer({"scores", "deltas", "im_info"},
                                      {{N, 4, kH, kW}, {N, 8, kH, kW}, {1, 3, 1, 1}}, "RpnDetect",
                                      text);
    layer_rig::NetRun net;
    ASSERT_EQ(net.build(m, m.input_shapes), 1);
    ASSERT_EQ(net.run({h.scores, h.deltas, {64, 80, 1}}), 1);
    const auto& got = net.outputs[0].values;
    const std::vector<float> want = rpn_reference(h, c.s);
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) continue;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 2e-3) << i;
  }
}

}  // namespace
