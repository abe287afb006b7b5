// SegLink text output: segment and link tensors built by inverting the
// decoding around planted segments give back the planted text lines; the
// linking rules within a map and to the finer map, grouping, the 100-row
// bound, hyper-parameter and shape checks, guarded random runs, and the
// character-detection thresholds through the entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "zrkcnn/layers/tests/det_output_test_util.h"

namespace {

using det_test::Rig;
using det_test::Shape;
using det_test::Tensor;

constexpr float kPi = 3.1415927f;

// The pyramid (finest map first), the input size and the four bottoms.
struct Pyramid {
  std::vector<int> sides;
  int images = 1, W0 = 64, H0 = 64;
  float gamma = 1.5f, conf = 0.5f, link = 0.5f;
  Tensor input{Shape{1, 3, 1, 1}}, scores{Shape{1, 1, 1, 1}}, links{Shape{1, 1, 1, 1}},
      geometry{Shape{1, 1, 1, 1}};

  Pyramid(std::vector<int> s, int n = 1) : sides(std::move(s)), images(n) {
    input = Tensor(Shape{n, 3, H0, W0});
    scores = Tensor(Shape{n, 2 * segments(), 1, 1}, 0.0f);
    links = Tensor(Shape{n, 2 * link_count(), 1, 1}, 0.0f);
    geometry = Tensor(Shape{n, 6 * segments(), 1, 1}, 0.0f);
  }
  int segments() const {
    int s = 0;
    for (int g : sides) s += g * g;
    return s;
  }
  int base(int map) const {
    int s = 0;
    for (int m = 0; m < map; ++m) s += sides[m] * sides[m];
    return s;
  }
  int link_base(int map) const {
    int s = 0;
    for (int m = 0; m < map; ++m) s += (m == 0 ? 8 : 12) * sides[m] * sides[m];
    return s;
  }
  int link_count() const { return link_base((int)sides.size()); }
  std::string text() const {
    std::string t = "conf_thresh: " + std::to_string(conf) +
                    " link_thresh: " + std::to_string(link) +
                    " scale_gamma: " + std::to_string(gamma) +
                    " layers_num: " + std::to_string(sides.size()) + " layers_size:";
    for (int g : sides) t += " " + std::to_string(g);
    return t;
  }

  // A segment of the given box (input pixels) and orientation at a cell.
  void segment(int image, int map, int r, int c, float score, float x, float y, float w, float h,
               float theta) {
    const int g = sides[map], gi = base(map) + r * g + c;
    scores.at(image, segments() + gi, 0, 0) = score;
    const float a = (float)W0 * gamma / (float)g;
    const float geo[6] = {(x - ((float)c + 0.5f) * ((float)W0 / (float)g)) / a,
                          (y - ((float)r + 0.5f) * ((float)H0 / (float)g)) / a,
                          std::log((w + 1e-6f) / a),
                          std::log((h + 1e-6f) / a),
                          std::cos(theta),
                          std::sin(theta)};
    for (int k = 0; k < 6; ++k) geometry.at(image, 6 * gi + k, 0, 0) = geo[k] / 0.1f;
  }
  // Link score k of the segment at (map, r, c): 0..7 the neighbours row by
  // row, 8..11 the finer cells.
  void link_score(int image, int map, int r, int c, int k, float score) {
    const int g = sides[map];
    const int at = link_base(map) + (map == 0 ? 8 : 12) * (r * g + c) + k;
    links.at(image, link_count() + at, 0, 0) = score;
  }
  // Neighbour index of (dr, dc) in the link order.
  static int neighbour(int dr, int dc) {
    int n = 0;
    for (int r = -1; r <= 1; ++r)
      for (int c = -1; c <= 1; ++c) {
        if (r == 0 && c == 0) continue;
        if (r == dr && c == dc) return n;
        ++n;
      }
    return -1;
  }
};

struct Line {
  int32_t id;
  float score, cx, cy, long_side, short_side, angle;
};

struct Result {
  std::unique_ptr<Rig> rig;
  int32_t status = -1;
  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& row : rig->rows()) {
      Line l;
      std::memcpy(&l.id, &row[0], 4);
      l.score = row[1];
      l.cx = row[2];
      l.cy = row[3];
      l.long_side = row[4];
      l.short_side = row[5];
      l.angle = row[6];
      out.push_back(l);
    }
    return out;
  }
};

Result run(const Pyramid& p) {
  Result r;
  r.rig = std::make_unique<Rig>(DET_SLOTS(seglink_output), 4);
  r.rig->set_bottom(0, p.input);
  r.rig->set_bottom(1, p.scores);
  r.rig->set_bottom(2, p.links);
  r.rig->set_bottom(3, p.geometry);
  r.status = r.rig->build(p.text().c_str());
  if (r.status == 0) r.status = r.rig->run();
  return r;
}

// The long side's direction in [-pi/2, pi/2).
float long_direction(float w, float h, float theta) {
  float a = w >= h ? theta : theta + kPi / 2;
  while (a >= kPi / 2) a -= kPi;
  while (a < -kPi / 2) a += kPi;
  return a;
}

TEST(SeglinkOutput, IsolatedSegmentsComeBackAsLines) {
  struct Case {
    float x, y, w, h, theta;
  };
  for (const Case& c : {Case{20, 22, 14, 5, 0.3f}, Case{20, 22, 5, 14, 0.3f},
                        Case{41, 37, 12, 4, -0.6f}, Case{41, 37, 4, 12, -0.6f}}) {
    SCOPED_TRACE(c.theta);
    Pyramid p({4, 2});
    p.segment(0, 0, 1, 1, 0.9f, c.x, c.y, c.w, c.h, c.theta);
    const Result r = run(p);
    ASSERT_EQ(r.status, 0);
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].id, 0);
    EXPECT_NEAR(lines[0].score, 0.9f, 1e-6f);
    EXPECT_NEAR(lines[0].cx, c.x, 1e-3f);
    EXPECT_NEAR(lines[0].cy, c.y, 1e-3f);
    EXPECT_NEAR(lines[0].long_side, std::max(c.w, c.h), 1e-3f);
    EXPECT_NEAR(lines[0].short_side, std::min(c.w, c.h), 1e-3f);
    EXPECT_NEAR(lines[0].angle, long_direction(c.w, c.h, c.theta), 1e-4f);
  }
  Pyramid none({4, 2});
  const Result r = run(none);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.rig->layer.tops[0].h, 0);
}

TEST(SeglinkOutput, LinkedSegmentsFormOneLine) {
  // Four segments along row 1 of the 4 x 4 map, each 16 x 6 and level: linked
  // they are one 64 x 6 line; a missing link splits it.
  for (int cut : {-1, 0, 2}) {
    SCOPED_TRACE(cut);
    Pyramid p({4, 2});
    for (int c = 0; c < 4; ++c)
      p.segment(0, 0, 1, c, 0.6f + 0.1f * (float)c, 8.0f + 16.0f * c, 24.0f, 16.0f, 6.0f, 0.0f);
    // Each link given by one side only: the left one's score to its right.
    for (int c = 0; c < 3; ++c) {
      if (c != cut) p.link_score(0, 0, 1, c, Pyramid::neighbour(0, 1), 0.8f);
    }
    const Result r = run(p);
    ASSERT_EQ(r.status, 0);
    const auto lines = r.lines();
    if (cut < 0) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NEAR(lines[0].cx, 32.0f, 1e-3f);
      EXPECT_NEAR(lines[0].cy, 24.0f, 1e-3f);
      EXPECT_NEAR(lines[0].long_side, 64.0f, 1e-3f);
      EXPECT_NEAR(lines[0].short_side, 6.0f, 1e-3f);
      EXPECT_NEAR(lines[0].angle, 0.0f, 1e-5f);
      EXPECT_NEAR(lines[0].score, 0.9f, 1e-6f);  // the best member
    } else {
      ASSERT_EQ(lines.size(), 2u);
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].id, (int32_t)i);
      EXPECT_NEAR(lines[0].long_side, 16.0f * (float)(cut + 1), 1e-3f);
      EXPECT_NEAR(lines[1].long_side, 16.0f * (float)(3 - cut), 1e-3f);
    }
  }
  // A link score at the threshold does not link.
  Pyramid p({4, 2});
  p.segment(0, 0, 0, 0, 0.9f, 8, 8, 10, 4, 0.0f);
  p.segment(0, 0, 0, 1, 0.9f, 24, 8, 10, 4, 0.0f);
  p.link_score(0, 0, 0, 0, Pyramid::neighbour(0, 1), 0.5f);
  const Result r = run(p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines().size(), 2u);
}

TEST(SeglinkOutput, NeighboursOutsideTheMapAreNeverLinked) {
  // Every segment of the 4 x 4 map kept, only (1, 0) with high link scores:
  // it joins its five neighbours inside the map (not the end of row 0 or of
  // row 2, which a wrapped index would reach): 6 + 10 single lines.
  Pyramid p({4, 2});
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      p.segment(0, 0, r, c, 0.6f, 8.0f + 16.0f * c, 8.0f + 16.0f * r, 6, 6, 0.0f);
  for (int k = 0; k < 8; ++k) p.link_score(0, 0, 1, 0, k, 0.9f);
  const Result r = run(p);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines().size(), 11u);
}

TEST(SeglinkOutput, LinksToTheFinerMap) {
  // The map-1 segment at (0, 0) reaches cells (0,0) (0,1) (1,0) (1,1) of map 0
  // through its link scores 8 to 11.
  const int cells[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
  for (int m = 0; m < 4; ++m) {
    SCOPED_TRACE(m);
    Pyramid p({4, 2});
    for (int k = 0; k < 4; ++k) {
      const int r = cells[k][0], c = cells[k][1];
      p.segment(0, 0, r, c, 0.6f + 0.05f * (float)k, 8.0f + 16.0f * c, 8.0f + 16.0f * r, 6, 6,
                0.0f);
    }
    p.segment(0, 1, 0, 0, 0.55f, 16, 16, 20, 20, 0.0f);
    p.link_score(0, 1, 0, 0, 8 + m, 0.9f);
    const Result r = run(p);
    ASSERT_EQ(r.status, 0);
    const auto lines = r.lines();
    ASSERT_EQ(lines.size(), 4u);
    // The map-1 segment joined cell m: that group is the one with the 20 x 20 box.
    int joined = -1;
    for (const Line& l : lines) {
      if (l.long_side > 19.0f) joined = (int)std::lround((l.score - 0.6f) / 0.05f);
    }
    EXPECT_EQ(joined, m);
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].id, (int32_t)i);
  }
  // A finer map of side 1 puts the window partly outside it: never read there.
  Pyramid q({1, 1});
  q.segment(0, 0, 0, 0, 0.9f, 32, 32, 20, 10, 0.0f);
  q.segment(0, 1, 0, 0, 0.9f, 30, 30, 20, 10, 0.0f);
  for (int k = 0; k < 12; ++k) q.link_score(0, 1, 0, 0, k, 0.9f);
  const Result r = run(q);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.lines().size(), 1u);
}

TEST(SeglinkOutput, AtMostOneHundredLinesTheBestOnes) {
  // 144 isolated segments with distinct scores: the 100 best, in group order.
  Pyramid p({12, 6});
  std::vector<float> scores;
  for (int r = 0; r < 12; ++r)
    for (int c = 0; c < 12; ++c) {
      const float s = 0.51f + 0.003f * (float)((r * 12 + c) * 37 % 144);
      scores.push_back(s);
      p.segment(0, 0, r, c, s, 2.7f + 5.33f * c, 2.7f + 5.33f * r, 2, 2, 0.0f);
    }
  const Result r = run(p);
  ASSERT_EQ(r.status, 0);
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 100u);
  std::vector<float> sorted = scores;
  std::sort(sorted.begin(), sorted.end(), std::greater<float>());
  const float cut = sorted[99];
  int32_t last = -1;
  for (const Line& l : lines) {
    EXPECT_GE(l.score, cut);
    EXPECT_GT(l.id, last);
    last = l.id;
    EXPECT_FLOAT_EQ(l.score, scores[l.id]);
  }
}

TEST(SeglinkOutput, BatchRowsFollowEachOther) {
  Pyramid p({4, 2}, 2);
  p.segment(0, 0, 1, 1, 0.9f, 20, 20, 10, 4, 0.0f);
  p.segment(1, 0, 2, 2, 0.8f, 40, 40, 10, 4, 0.0f);
  p.segment(1, 1, 1, 1, 0.7f, 48, 16, 20, 8, 0.0f);
  const Result r = run(p);
  ASSERT_EQ(r.status, 0);
  const auto lines = r.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].id, 0);
  EXPECT_NEAR(lines[0].cx, 20.0f, 1e-3f);
  EXPECT_EQ(lines[1].id, 0);  // first line of the second image
  EXPECT_NEAR(lines[1].cx, 40.0f, 1e-3f);
  EXPECT_EQ(lines[2].id, 1);
  EXPECT_NEAR(lines[2].cx, 48.0f, 1e-3f);
}

TEST(SeglinkOutput, HyperParametersAndShapes) {
  struct Case {
    const char* text;
    int32_t status;
  };
  const Case cases[] = {
      {nullptr, 0},
      {"conf_thresh: 0.5", 0},
      {"conf_thresh: 1.5", ZRKCNN_ERR_VALUE},
      {"conf_thresh: x", ZRKCNN_ERR_GRAPH},
      {"link_thresh: -0.1", ZRKCNN_ERR_VALUE},
      {"scale_gamma: -1", ZRKCNN_ERR_VALUE},
      {"layers_num: 0", ZRKCNN_ERR_VALUE},
      {"layers_num: 13", ZRKCNN_ERR_VALUE},
      {"layers_num: 12 layers_size: 1 2 3 4 5 6 7 8 9 10 11 12", 0},
      {"layers_num: 3 layers_size: 4 2", ZRKCNN_ERR_GRAPH},
      {"layers_num: 2 layers_size: 4 0", ZRKCNN_ERR_VALUE},
      {"layers_num: 2 layers_size: a", ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig rig(DET_SLOTS(seglink_output), 4);
    EXPECT_EQ(rig.build_model(c.text), c.status) << (c.text ? c.text : "no text");
  }
  Rig three(DET_SLOTS(seglink_output), 3);
  EXPECT_EQ(three.build_model("conf_thresh: 0.5"), ZRKCNN_ERR_VALUE);

  // Maps that the score and geometry bottoms cannot hold are refused.
  Pyramid p({4, 2});
  for (int which = 1; which <= 3; ++which) {
    SCOPED_TRACE(which);
    Rig rig(DET_SLOTS(seglink_output), 4);
    rig.set_bottom(0, p.input);
    rig.set_bottom(1, which == 1 ? Tensor(Shape{1, 39, 1, 1}) : p.scores);
    rig.set_bottom(2, which == 2 ? Tensor(Shape{1, 2 * 176 - 2, 1, 1}) : p.links);
    rig.set_bottom(3, which == 3 ? Tensor(Shape{1, 119, 1, 1}) : p.geometry);
    EXPECT_EQ(rig.build(p.text().c_str()), ZRKCNN_ERR_VALUE);
  }
  // A net made for more images runs fewer; more are refused.
  Pyramid two({4, 2}, 2);
  Rig rig(DET_SLOTS(seglink_output), 4);
  rig.set_bottom(0, two.input);
  rig.set_bottom(1, two.scores);
  rig.set_bottom(2, two.links);
  rig.set_bottom(3, two.geometry);
  ASSERT_EQ(rig.build(two.text().c_str()), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 100);  // rows per image until a forward writes them
  Pyramid one({4, 2}, 1);
  one.segment(0, 0, 0, 0, 0.9f, 8, 8, 10, 4, 0.0f);
  rig.set_bottom(0, one.input);
  rig.set_bottom(1, one.scores);
  rig.set_bottom(2, one.links);
  rig.set_bottom(3, one.geometry);
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 1);
  Pyramid three_images({4, 2}, 3);
  rig.set_bottom(0, three_images.input);
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);
}

TEST(SeglinkOutput, RandomPyramidsStayInsideTheBlocks) {
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<float> pick = det_test::noise(8, seed, 0.0f, 1.0f);
    std::vector<int> sides;
    const int maps = 1 + (int)(pick[0] * 4);
    for (int m = 0; m < maps; ++m) sides.push_back(1 + (int)(pick[1 + m] * 12) / (m + 1));
    Pyramid p(sides, 1 + (int)(pick[5] * 2));
    p.conf = 0.3f * pick[6];
    p.link = 0.5f * pick[7];
    p.scores.v = det_test::noise(p.scores.s.count(), seed * 3, 0.0f, 1.0f);
    p.links.v = det_test::noise(p.links.s.count(), seed * 5, 0.0f, 1.0f);
    p.geometry.v = det_test::noise(p.geometry.s.count(), seed * 7, -10.0f, 10.0f);
    const Result r = run(p);
    ASSERT_EQ(r.status, 0);
    EXPECT_LE(r.rig->layer.tops[0].h, 100 * p.images);
  }
}

TEST(SeglinkOutput, ThresholdsThroughTheEntryPoints) {
  Pyramid p({4, 2});
  p.segment(0, 0, 0, 0, 0.7f, 8, 8, 10, 4, 0.0f);
  p.segment(0, 0, 0, 1, 0.9f, 24, 8, 10, 4, 0.0f);
  p.link_score(0, 0, 0, 0, Pyramid::neighbour(0, 1), 0.6f);
  det_test::DetNet n;
  ASSERT_EQ(n.build(det_test::det_model(
                '4', 0, {{1, 3, 64, 64}, {1, 40, 1, 1}, {1, 352, 1, 1}, {1, 120, 1, 1}},
                "SeglinkDetectionOutput", p.text())),
            0);
  const std::vector<Tensor> in = {p.input, p.scores, p.links, p.geometry};
  std::vector<std::vector<float>> rows;
  ASSERT_EQ(n.run(in, &rows), 0);
  EXPECT_EQ(rows.size(), 1u);
  float got[2] = {0, 0};
  ASSERT_EQ(ZRKCNN_GetConfig(n.net->net, 4101, got, 8), 0);
  EXPECT_FLOAT_EQ(got[0], 0.5f);
  EXPECT_FLOAT_EQ(got[1], 0.5f);
  // 4113: segment and link thresholds; the link no longer counts.
  float text[3] = {0.5f, 0.65f, 0.0f};
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4113, text, 12), 0);
  ASSERT_EQ(n.run(in, &rows), 0);
  EXPECT_EQ(rows.size(), 2u);
  // 4104: the same two values; the first segment no longer passes.
  float chars[2] = {0.75f, 0.1f};
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4104, chars, 8), 0);
  ASSERT_EQ(n.run(in, &rows), 0);
  EXPECT_EQ(rows.size(), 1u);
  ASSERT_EQ(ZRKCNN_GetConfig(n.net->net, 4101, got, 8), 0);
  EXPECT_FLOAT_EQ(got[0], 0.75f);
  EXPECT_FLOAT_EQ(got[1], 0.1f);
  float bad[2] = {-1.0f, 0.1f};
  EXPECT_EQ(ZRKCNN_SetConfig(n.net->net, 4104, bad, 8), ZRKCNN_ERR_VALUE);
}

// Through the entry points: a segment without direction (both direction
// channels 0, a finite input) is read at angle 0; one with a non-finite
// geometry channel gives no line, and the segment beside it comes back.
TEST(SeglinkOutput, DirectionlessAndNonFiniteSegmentsThroughTheEntryPoints) {
  struct Case {
    const char* name;
    float w, h;
    int channel;  // geometry channel of the segment set to `value`; -1 none
    float value;
    bool line;
  } cases[] = {
    {"a finite segment as before", 14, 5, -1, 0.0f, true},
    {"no direction", 14, 5, 4, 0.0f, true},  // channel 5 is already sin(0) = 0
    {"no direction, a square", 12, 12, 4, 0.0f, true},
    {"a NaN offset", 14, 5, 0, NAN, false},
    {"an infinite direction", 14, 5, 5, INFINITY, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pyramid p({4, 2});
    p.segment(0, 0, 1, 1, 0.9f, 20, 22, c.w, c.h, 0.0f);
    p.segment(0, 0, 3, 3, 0.8f, 52, 54, 10, 4, 0.0f);  // far from the first, unlinked
    if (c.channel >= 0) p.geometry.at(0, 6 * (1 * 4 + 1) + c.channel, 0, 0) = c.value;
    det_test::DetNet n;
    ASSERT_EQ(n.build(det_test::det_model(
                  '4', 0, {{1, 3, 64, 64}, {1, 40, 1, 1}, {1, 352, 1, 1}, {1, 120, 1, 1}},
                  "SeglinkDetectionOutput", p.text())),
              0);
    std::vector<std::vector<float>> rows;
    ASSERT_EQ(n.run({p.input, p.scores, p.links, p.geometry}, &rows), 0);
    // Lines in group order: the first segment's group is 0 when it exists.
    std::vector<std::vector<float>> want;
    if (c.line) want.push_back({0.9f, 20, 22, std::max(c.w, c.h), std::min(c.w, c.h), 0.0f});
    want.push_back({0.8f, 52, 54, 10, 4, 0.0f});
    ASSERT_EQ(rows.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      for (int q = 0; q < 5; ++q) EXPECT_NEAR(rows[k][1 + q], want[k][q], 1e-3f) << k << " " << q;
      if (c.w != c.h) {
        EXPECT_NEAR(rows[k][6], want[k][5], 1e-4f) << k;
      }
      for (float v : rows[k]) EXPECT_TRUE(std::isfinite(v)) << k;
    }
  }
}

}  // namespace
