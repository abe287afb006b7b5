// DB text output: probability maps holding planted blobs give back those
// blobs as rows (centre, unclipped size, angle); the drop rules, the
// orientation correction, hyper-parameter and shape checks, long contours and
// random maps inside guarded blocks, and the text thresholds set through the
// entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zrkcnn/layers/tests/det_output_test_util.h"

namespace {

using det_test::near_row;
using det_test::Rig;
using det_test::Shape;
using det_test::Tensor;

constexpr float kPi = 3.1415927f;

std::string text(float conf = 0.5f, float box = 0.6f, int ds = 4, float shrink = 1.5f,
                 int direction = 0) {
  return "num_class: 1 confidence_threshold: " + std::to_string(conf) +
         " box_confidence_threshold: " + std::to_string(box) +
         " down_sampling: " + std::to_string(ds) + " shrink_back: " + std::to_string(shrink) +
         " direction_angle: " + std::to_string(direction);
}

// An axis-aligned blob of pixels [x0, x0 + len) x [y0, y0 + thick) of the
// given probability in image `image` of a map.
struct Blob {
  int image, x0, y0, len, thick;
  float prob;
  float direction = 0.0f;  // channel 0 inside the blob (channel 3 > channel 4)
};

Tensor map_with(const Shape& s, const std::vector<Blob>& blobs, float background = 0.1f) {
  Tensor t(s, 0.0f);
  for (int n = 0; n < s.n; ++n)
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x) {
        t.at(n, 2, y, x) = background;
        t.at(n, 3, y, x) = 1.0f;
      }
  for (const Blob& b : blobs) {
    for (int y = b.y0; y < b.y0 + b.thick; ++y)
      for (int x = b.x0; x < b.x0 + b.len; ++x) {
        t.at(b.image, 2, y, x) = b.prob;
        t.at(b.image, 0, y, x) = b.direction;
        t.at(b.image, 1, y, x) = 100.0f;  // never chosen: channel 4 stays below channel 3
      }
  }
  return t;
}

// The row of an axis-aligned blob on a square map of side `side`, bottom 0
// of side `side0`: the boundary pixels span len - 1 by thick - 1.
std::vector<float> row_of(const Blob& b, int side, int side0, int ds, float shrink) {
  const float fs = (float)side, s0 = (float)side0 * (float)ds;
  const float v = (float)(b.len - 1) / fs, u = (float)(b.thick - 1) / fs;
  const float grow = u * v * shrink / ((u + v) * 2.0f) * 2.0f;
  float w = v + grow, h = u + grow;
  if (h > w) std::swap(w, h);
  const float cx = ((float)b.x0 + (float)(b.len - 1) / 2.0f + 0.5f) / fs;
  const float cy = ((float)b.y0 + (float)(b.thick - 1) / 2.0f + 0.5f) / fs;
  // A blob taller than wide is a box at a quarter turn.
  const float angle = b.thick > b.len ? kPi / 2 : 0.0f;
  return {(float)b.image, b.prob, cx * s0, cy * s0, w * s0, h * s0, angle, 0, 0, 0};
}

struct Result {
  std::unique_ptr<Rig> rig;
  int32_t status = -1;
};

Result run(const std::string& hyper, const std::vector<Tensor>& maps) {
  Result r;
  r.rig = std::make_unique<Rig>(DET_SLOTS(db_output), (int32_t)maps.size());
  for (size_t i = 0; i < maps.size(); ++i) r.rig->set_bottom((int)i, maps[i]);
  r.status = r.rig->build(hyper.c_str());
  if (r.status == 0) r.status = r.rig->run();
  return r;
}

// An axis-aligned fit may come out turned by pi: the same box.
void expect_rows(const std::vector<std::vector<float>>& rows,
                 const std::vector<std::vector<float>>& want, float tol) {
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<float> got = rows[i];
    EXPECT_NEAR(std::sin(got[6] - want[i][6]), 0.0f, 1e-5f) << i;
    got[6] = want[i][6];
    EXPECT_TRUE(near_row(got, want[i], tol)) << i;
  }
}

TEST(DbOutput, PlantedBlobsComeBackAsRows) {
  // Two images of a 32 x 32 map and a second, larger 40 x 40 map: rows per
  // image, bottoms in order, blobs in the raster order of their first pixel.
  const std::vector<Blob> first = {{0, 3, 2, 20, 4, 0.9f},
                                   {0, 25, 5, 4, 12, 0.8f},
                                   {0, 2, 20, 9, 8, 0.95f},
                                   {1, 10, 10, 6, 3, 0.7f}};
  const std::vector<Blob> second = {{0, 30, 1, 3, 30, 0.85f}, {1, 1, 35, 35, 4, 0.9f}};
  const std::vector<Tensor> maps = {map_with({2, 5, 32, 32}, first),
                                    map_with({2, 5, 40, 40}, second)};
  for (float shrink : {1.5f, 0.0f, 5.0f}) {
    SCOPED_TRACE(shrink);
    const Result r = run(text(0.5f, 0.6f, 4, shrink), maps);
    ASSERT_EQ(r.status, 0);
    std::vector<std::vector<float>> want;
    for (int image = 0; image < 2; ++image) {
      for (const Blob& b : first)
        if (b.image == image) want.push_back(row_of(b, 32, 32, 4, shrink));
      for (const Blob& b : second)
        if (b.image == image) want.push_back(row_of(b, 40, 32, 4, shrink));
    }
    expect_rows(r.rig->rows(), want, 2e-3f);
    EXPECT_EQ(r.rig->layer.tops[0].w, 10);
  }
}

TEST(DbOutput, TheEdgeCaseBlob) {
  // 20 x 4 of 0.9 on a 24 x 24 map: w = v + X, h = u + X with
  // X = u·v·1.5 / (u + v), w the longer side; down_sampling 2.
  const Blob b{0, 2, 6, 20, 4, 0.9f};
  const Result r = run(text(0.5f, 0.6f, 2), {map_with({1, 5, 24, 24}, {b})});
  ASSERT_EQ(r.status, 0);
  const float v = 19.0f / 24, u = 3.0f / 24, x = u * v * 1.5f / (u + v);
  expect_rows(r.rig->rows(),
              {{0, 0.9f, 12.0f / 24 * 48, 8.0f / 24 * 48, (v + x) * 48, (u + x) * 48, 0, 0, 0, 0}},
              2e-3f);
}

TEST(DbOutput, DroppedRegions) {
  struct Case {
    const char* what;
    std::vector<Blob> blobs;
    float box;
  };
  const Case cases[] = {
      {"nothing above the threshold", {{0, 3, 3, 6, 6, 0.5f}}, 0.6f},
      {"a single pixel", {{0, 3, 3, 1, 1, 0.9f}}, 0.6f},
      {"a one-pixel line", {{0, 3, 3, 12, 1, 0.9f}}, 0.6f},
      {"mean probability below the box threshold", {{0, 3, 3, 6, 5, 0.55f}}, 0.6f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run(text(0.5f, c.box), {map_with({1, 5, 16, 16}, c.blobs)});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.rig->layer.tops[0].h, 0);
  }
  // Two pixels thick: the rectangle's short side is 1 and passes.
  const Result r = run(text(), {map_with({1, 5, 16, 16}, {{0, 3, 3, 8, 2, 0.9f}})});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.rig->layer.tops[0].h, 1);
}

TEST(DbOutput, OrientationFromTheDirectionChannels) {
  // A box at angle 0 (or pi) turns by the mean direction times -10 degrees.
  struct Case {
    float direction;
    float angle;
  };
  for (const Case& c : {Case{-18.0f, kPi}, Case{-9.0f, kPi / 2}, Case{-2.0f, 0.0f}}) {
    SCOPED_TRACE(c.direction);
    Blob b{0, 3, 4, 12, 4, 0.9f, c.direction};
    const Result r = run(text(0.5f, 0.6f, 4, 1.5f, 1), {map_with({1, 5, 20, 20}, {b})});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.rig->rows().size(), 1u);
    EXPECT_NEAR(r.rig->rows()[0][6], c.angle, 1e-5f);
  }
  // Channel 1 counts where channel 4 exceeds channel 3.
  Tensor t = map_with({1, 5, 20, 20}, {{0, 3, 4, 12, 4, 0.9f, 0.0f}});
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      t.at(0, 1, y, x) = -18.0f;
      t.at(0, 4, y, x) = 2.0f;
    }
  const Result r = run(text(0.5f, 0.6f, 4, 1.5f, 1), {t});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.rig->rows().size(), 1u);
  EXPECT_NEAR(r.rig->rows()[0][6], kPi, 1e-5f);
}

TEST(DbOutput, RotatedBlobIsFoundAtItsAngle) {
  // Pixels whose centres lie in a 30 x 8 rectangle turned by 30 degrees.
  const int side = 48;
  Tensor t = map_with({1, 5, side, side}, {});
  const float cx = 24.0f, cy = 22.0f, a = 30.0f * kPi / 180.0f;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const float dx = (float)x + 0.5f - cx, dy = (float)y + 0.5f - cy;
      const float along = dx * std::cos(a) + dy * std::sin(a);
      const float across = -dx * std::sin(a) + dy * std::cos(a);
      if (std::fabs(along) <= 15.0f && std::fabs(across) <= 4.0f) t.at(0, 2, y, x) = 0.9f;
    }
  const Result r = run(text(0.5f, 0.6f, 1, 0.0f), {t});
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.rig->rows().size(), 1u);
  const std::vector<float> row = r.rig->rows()[0];
  EXPECT_NEAR(row[2], cx, 1.0f);
  EXPECT_NEAR(row[3], cy, 1.0f);
  EXPECT_NEAR(row[4], 29.0f, 2.0f);  // boundary pixel centres: one pixel less
  EXPECT_NEAR(row[5], 7.0f, 2.0f);
  const float turn = std::remainder(row[6] - a, kPi);
  EXPECT_NEAR(turn, 0.0f, 4.0f * kPi / 180.0f);
}

// A rectangle of mask pixels with corners on pixel indices, its long side
// along (p, q) for a steps and its short side along (-q, p) for b steps. With
// p and q odd, pixel centres fall exactly on the tilted edges.
struct Tilted {
  const char* what;
  int p, q, a, b, x0, y0, w, h;
};

// The score the layer should give, in exact integer geometry: the mean over
// the pixels whose centre lies in the closed rectangle. The map holds 0.99
// on the mask, 0.51 on mask pixels whose centre is on the border and 0 off
// the mask, so every border pixel pulls the mean down.
double tilted_map(const Tilted& t, Tensor* m) {
  const int n2 = t.p * t.p + t.q * t.q;
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < t.h; ++y)
    for (int x = 0; x < t.w; ++x) {
      const int ix = x - t.x0, iy = y - t.y0;  // pixel index
      const int iu = ix * t.p + iy * t.q, iv = -ix * t.q + iy * t.p;
      const bool mask = iu >= 0 && iu <= t.a * n2 && iv >= 0 && iv <= t.b * n2;
      const int cx = 2 * ix + 1, cy = 2 * iy + 1;  // centre, doubled
      const int cu = cx * t.p + cy * t.q, cv = -cx * t.q + cy * t.p;
      const bool in = cu >= 0 && cu <= 2 * t.a * n2 && cv >= 0 && cv <= 2 * t.b * n2;
      const bool border = in && (cu == 0 || cu == 2 * t.a * n2 || cv == 0 || cv == 2 * t.b * n2);
      const float v = !mask ? 0.0f : border ? 0.51f : 0.99f;
      m->at(0, 2, y, x) = v;
      if (in) {
        sum += v;
        ++count;
      }
    }
  return sum / count;
}

TEST(DbOutput, PixelsCentredOnATiltedEdgeCountAtEveryAngle) {
  // Through the entry points: the score matches the reference, so a box
  // threshold just below it keeps the box and one just above drops it.
  const Tilted cases[] = {
      {"axis-aligned, no centre on an edge", 1, 0, 10, 4, 3, 3, 20, 12},
      {"45 degrees", 1, 1, 12, 3, 5, 1, 20, 20},
      {"slope 1/3", 3, 1, 8, 2, 4, 2, 32, 24},
      {"slope -1/3", 3, -1, 8, 2, 2, 12, 32, 24},
      {"slope 3/5", 5, 3, 3, 1, 4, 1, 24, 20},
      {"slope 3", 1, 3, 6, 2, 8, 1, 16, 24},
  };
  for (const Tilted& t : cases) {
    SCOPED_TRACE(t.what);
    Tensor m({1, 5, t.h, t.w}, 0.0f);
    for (int y = 0; y < t.h; ++y)
      for (int x = 0; x < t.w; ++x) m.at(0, 3, y, x) = 1.0f;
    const double want = tilted_map(t, &m);
    for (const double off : {-5e-4, 5e-4}) {
      SCOPED_TRACE(off);
      det_test::DetNet n;
      const std::string hyper = text(0.5f, (float)(want + off), 1, 0.0f);
      ASSERT_EQ(n.build(det_test::det_model('4', 0, {{1, 5, t.h, t.w}}, "DBDetectionOutput", hyper)),
                0);
      std::vector<std::vector<float>> rows;
      ASSERT_EQ(n.run({m}, &rows), 0);
      if (off > 0) {
        EXPECT_EQ(rows.size(), 0u) << rows[0][1] << " want " << want;
      } else {
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0][1], want, 1e-4);
      }
    }
  }
}

TEST(DbOutput, HyperParameters) {
  struct Case {
    std::string text;
    int32_t status;
  };
  const std::string th = " confidence_threshold: 0.3 box_confidence_threshold: 0.6";
  const Case cases[] = {
      {"num_class: 1" + th, 0},
      {"num_class: 2 coords: 2 direction_angle: 1 down_sampling: 32 shrink_back: 5" + th, 0},
      {th, ZRKCNN_ERR_VALUE},
      {"num_class: 0" + th, ZRKCNN_ERR_VALUE},
      {"num_class: one" + th, ZRKCNN_ERR_GRAPH},
      {"num_class: 1 coords: 3" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 1 direction_angle: 2" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 1", ZRKCNN_ERR_VALUE},
      {"num_class: 1 confidence_threshold: 0.3", ZRKCNN_ERR_VALUE},
      {"num_class: 1 confidence_threshold: -0.1 box_confidence_threshold: 0.6", ZRKCNN_ERR_VALUE},
      {"num_class: 1 down_sampling: 0" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 1 down_sampling: 33" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 1 shrink_back: 5.5" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 1 shrink_back: -1" + th, ZRKCNN_ERR_VALUE},
      {"num_class: 1 shrink_back: z" + th, ZRKCNN_ERR_GRAPH},
  };
  for (const Case& c : cases) {
    Rig rig(DET_SLOTS(db_output), 1);
    EXPECT_EQ(rig.build_model(c.text.c_str()), c.status) << c.text;
  }
  Rig none(DET_SLOTS(db_output), 1);
  EXPECT_EQ(none.build_model(nullptr), ZRKCNN_ERR_NULL);
}

TEST(DbOutput, ShapesAndCapacity) {
  {
    Rig rig(DET_SLOTS(db_output), 1);
    rig.set_bottom(0, Tensor({1, 6, 8, 8}));  // one class has five channels
    EXPECT_EQ(rig.build(text().c_str()), ZRKCNN_ERR_VALUE);
  }
  {
    Rig rig(DET_SLOTS(db_output), 1);
    rig.set_bottom(0, Tensor({1, 5, 1, 32768}));  // beyond the contour tracer's reach
    EXPECT_EQ(rig.build(text().c_str()), ZRKCNN_ERR_VALUE);
  }
  Rig rig(DET_SLOTS(db_output), 2);
  rig.set_bottom(0, Tensor({1, 5, 10, 12}));
  rig.set_bottom(1, Tensor({1, 5, 14, 6}));  // taller than bottom 0
  ASSERT_EQ(rig.build(text().c_str()), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 120 + 84);
  // Smaller maps run in the blocks of the larger ones; larger are refused.
  rig.set_bottom(1, map_with({1, 5, 12, 6}, {{0, 1, 1, 4, 10, 0.9f}}));
  ASSERT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.layer.tops[0].h, 1);
  rig.set_bottom(0, Tensor({1, 5, 10, 13}));
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_VALUE);
  rig.set_bottom(0, Tensor({1, 5, 10, 12}));
  rig.bottoms[0].data_type = ZRKCNN_DT_F16;
  EXPECT_EQ(rig.run(), ZRKCNN_ERR_GRAPH);
  EXPECT_EQ(rig.layer.tops[0].h, 0);
}

TEST(DbOutput, LongContoursAndRandomMapsStayInsideTheBlocks) {
  // A comb: every other column of a 90 x 90 map joined by its first row. Its
  // boundary holds far more points than 4096 or 2·(w + h).
  const int side = 90;
  Tensor comb = map_with({1, 5, side, side}, {});
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      if (y == 0 || x % 2 == 0) comb.at(0, 2, y, x) = 0.9f;
  const Result r = run(text(0.5f, 0.3f), {comb});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.rig->layer.tops[0].h, 1);

  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<float> pick = det_test::noise(8, seed, 0.0f, 1.0f);
    const int bottoms = 1 + (int)(pick[0] * 3);
    std::vector<Tensor> maps;
    for (int b = 0; b < bottoms; ++b) {
      const Shape s{1 + (int)(pick[1] * 2), 5, 1 + (int)(pick[2 + b] * 40),
                    1 + (int)(pick[5] * 30) + 3 * b};
      maps.emplace_back(s);
      maps.back().v = det_test::noise(s.count(), seed * 7 + b, 0.0f, 1.0f);
    }
    const Result q = run(text(0.5f, pick[6] * 0.6f, 4, pick[7] * 5, seed % 2), maps);
    ASSERT_EQ(q.status, 0);
    int64_t cells = 0;
    for (const Tensor& m : maps) cells += m.s.plane();
    EXPECT_LE(q.rig->layer.tops[0].h, maps[0].s.n * cells);
  }
}

TEST(DbOutput, TextThresholdsThroughTheEntryPoints) {
  const Tensor m = map_with({1, 5, 16, 16}, {{0, 2, 2, 10, 4, 0.8f}});
  det_test::DetNet n;
  ASSERT_EQ(n.build(det_test::det_model('4', 0, {{1, 5, 16, 16}}, "DBDetectionOutput", text())), 0);
  std::vector<std::vector<float>> rows;
  ASSERT_EQ(n.run({m}, &rows), 0);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][1], 0.8f, 1e-5f);
  // 4113: first value the mask threshold, third the box threshold.
  float set[3] = {0.5f, 0.0f, 0.85f};
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4113, set, 12), 0);
  ASSERT_EQ(n.run({m}, &rows), 0);
  EXPECT_EQ(rows.size(), 0u);
  float mask[3] = {0.85f, 0.0f, 0.1f};
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4113, mask, 12), 0);
  ASSERT_EQ(n.run({m}, &rows), 0);
  EXPECT_EQ(rows.size(), 0u);
  float back[3] = {0.5f, 123.0f, 0.6f};  // the second value is not used here
  ASSERT_EQ(ZRKCNN_SetConfig(n.net->net, 4113, back, 12), 0);
  ASSERT_EQ(n.run({m}, &rows), 0);
  EXPECT_EQ(rows.size(), 1u);
  float bad[3] = {0.5f, 0.0f, INFINITY};
  EXPECT_EQ(ZRKCNN_SetConfig(n.net->net, 4113, bad, 12), ZRKCNN_ERR_VALUE);
  // 4105 is for the detection outputs, not this one.
  float det[4] = {0.1f, 0.1f, 0, 0};
  EXPECT_NE(ZRKCNN_SetConfig(n.net->net, 4105, det, 16), 0);
}

}  // namespace

namespace {

TEST(DbOutput, TwoNetsOfOneModelOnTwoThreads) {
  const std::vector<Tensor> a = {
      map_with({1, 5, 32, 32}, {{0, 3, 2, 20, 4, 0.9f}, {0, 25, 5, 4, 12, 0.8f}})};
  const std::vector<Tensor> b = {map_with({1, 5, 16, 20}, {{0, 2, 3, 9, 5, 0.7f}})};
  det_test::expect_concurrent_nets_agree(
      det_test::det_model('4', 0, {{1, 5, 32, 32}}, "DBDetectionOutput", text()), a, b);
}

}  // namespace
