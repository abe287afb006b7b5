// Far-edge measurement: the choice between the measured border and the
// driver's side, band widening, the inward shifts (corner, span and
// module-size run estimates), the robust fit and the corner line, on
// synthetic turned planes; the whole chain after the timing-border
// estimation on rendered symbols; hostile input in exact-size blocks.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "grading/datamatrix/symverify_far_edge.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/datamatrix/symverify_timing_border.h"
#include "grading/tests/measure_rig.h"
#include "testkit/guard_buffer.h"

using zrk_test::GuardBuffer;

namespace {

using measure_rig::Hostile;
using measure_rig::kSymbolCases;
using measure_rig::MakeLayout;
using measure_rig::SymbolCase;

float XAt(const float l[3], float y) { return -(l[1] * y + l[2]) / l[0]; }
float YAt(const float l[3], float x) { return -(l[0] * x + l[2]) / l[1]; }

struct Result {
  float far1[3], far2[3], m21[4], m12[4];
  int32_t success = -1, s1 = -99, s2 = -99;
  ZRK_POINT_F corners[4];
};

// Both frames upright (identity matrices) with the finder corner at (M, M):
// a dark square of S x S pixels right of x = M and above y = M, light
// elsewhere; its far borders lie at x = M + S and y = M - S (the first light
// pixels). Timing rows place the collapse 2 pixels inside and 1 outside.
struct Scene {
  int32_t m = 160, s = 100, n = 10, mode = 0, valid = 1;
  ZRK_POINT c = {30, 140};  // the finder corner in the region
  GuardBuffer plane_1, plane_2;
  ZRK_POINT corners[4];
  float line_1[3], line_2[3];
  ZRKSYMBOLVERIFY_TIMING_ROW row_1, row_2;

  Scene() : plane_1(4 * 160 * 160), plane_2(4 * 160 * 160) {
    paint(0, 0);
    set_corners(0, 0);
    line_1[0] = 1;
    line_1[1] = 0;
    line_1[2] = -(float)m;
    line_2[0] = 0;
    line_2[1] = 1;
    line_2[2] = -(float)m;
    row_1 = row_2 = ZRKSYMBOLVERIFY_TIMING_ROW{20, 0, (float)s - 2, 0, 0, (float)s + 1};
  }
  int32_t side() const { return 2 * m; }
  uint8_t& at(GuardBuffer& p, int32_t x, int32_t y) { return p.data()[y * side() + x]; }
  // The square, its right border moved out by `right` pixels.
  void paint(int32_t right, int32_t) {
    for (GuardBuffer* p : {&plane_1, &plane_2})
      for (int32_t y = 0; y < side(); ++y)
        for (int32_t x = 0; x < side(); ++x)
          at(*p, x, y) = (x >= m && x < m + s + right && y > m - s && y <= m) ? 0 : 255;
  }
  // Driver corners: corner 1 (end of the bottom edge) and 2 moved right by dx,
  // corners 3 (end of the left edge) and 2 moved up by dy.
  void set_corners(int32_t dx, int32_t dy) {
    corners[0] = c;
    corners[1] = ZRK_POINT{c.x + s + dx, c.y};
    corners[2] = ZRK_POINT{c.x + s + dx, c.y - s - dy};
    corners[3] = ZRK_POINT{c.x, c.y - s - dy};
  }
  Result run() {
    Result r;
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
    auto hold = MakeLayout(ZRK_SIZE{m, m}, &layout);
    const float id[4] = {1, 0, 0, 1};
    const ZRK_POINT_F cf = {(float)c.x, (float)c.y};
    r.corners[0] = cf;
    const float l12 = hypotf((float)(corners[2].x - corners[1].x),
                             (float)(corners[2].y - corners[1].y));
    const float l23 = hypotf((float)(corners[2].x - corners[3].x),
                             (float)(corners[2].y - corners[3].y));
    symverify_measure_far_edges(plane_1.data(), plane_2.data(), side(), ZRK_SIZE{side(), side()},
                                ZRK_POINT{m, m}, cf, n, l12, l23, corners, id, id, line_1, line_2,
                                mode, &row_1, &row_2, valid, r.far1, r.far2, r.m21, r.m12,
                                &r.success, r.corners, &layout, nullptr, &r.s2, &r.s1);
    return r;
  }
};

TEST(SymverifyMeasureFarEdge, MeasuresBothBordersOfASquare) {
  Scene sc;
  const Result r = sc.run();
  ASSERT_EQ(r.success, 1);
  const float m = 160, s = 100;
  // The border lies half a pixel inside the first outer pixel; the far lines
  // run half a module of the measured span (S + 1) / N further in, through
  // the middle of the timing modules.
  const float half = (s + 1) / 20;
  EXPECT_EQ(r.s2, 5);
  EXPECT_EQ(r.s1, 5);
  EXPECT_NEAR(XAt(r.far2, m), m + s - 0.5f - half, 1e-3f);
  EXPECT_NEAR(YAt(r.far1, m), m - s + 0.5f + half, 1e-3f);
  // Corner 3 lies on the vertical border, corner 1 on the horizontal one.
  EXPECT_NEAR(r.corners[3].x, 30 + s - 0.5f, 1e-3f);
  EXPECT_NEAR(r.corners[3].y, 140, 1e-3f);
  EXPECT_NEAR(r.corners[1].x, 30, 1e-3f);
  EXPECT_NEAR(r.corners[1].y, 140 - s + 0.5f, 1e-3f);
  EXPECT_NEAR(r.corners[2].x, 30 + s - 0.5f, 1e-2f);
  EXPECT_NEAR(r.corners[2].y, 140 - s + 0.5f, 1e-2f);
  EXPECT_EQ(r.corners[0].x, 30);
  const float id[4] = {1, 0, 0, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r.m21[i], id[i], 1e-6f);
    EXPECT_NEAR(r.m12[i], id[i], 1e-6f);
  }
}

// A measured border within 0.4 module of the driver's side is kept; farther
// away the side takes over, unless the module-size mode trusts the border.
TEST(SymverifyMeasureFarEdge, ChoosesBetweenBorderAndCornerLine) {
  struct Case {
    const char* name;
    int32_t dx, dy, mode;
    bool fit2, fit1;
  } cases[] = {
      {"0.3 module", 3, 3, 0, true, true},
      {"0.5 module", 5, 5, 0, false, false},
      {"0.5 module, module-size mode", 5, 5, 1, true, true},
      {"0.3 right, 0.5 top", 3, 5, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    sc.mode = c.mode;
    sc.set_corners(c.dx, c.dy);
    const Result r = sc.run();
    ASSERT_EQ(r.success, 1);
    EXPECT_NEAR(r.corners[3].x, c.fit2 ? 129.5f : 130.0f + c.dx, 1e-3f);
    EXPECT_NEAR(r.corners[1].y, c.fit1 ? 40.5f : 40.0f - c.dy, 1e-3f);
  }
}

// More than 10 transition points make a fit; 10 are too few.
TEST(SymverifyMeasureFarEdge, TenPointsAreTooFewForAFit) {
  for (int32_t rows : {10, 11}) {
    SCOPED_TRACE(rows);
    Scene sc;
    // Only the lowest `rows` rows reach the border; the others end far left
    // of the band.
    for (int32_t y = sc.m - sc.s + 1; y <= sc.m - rows; ++y)
      for (int32_t x = sc.m + sc.s - 30; x < sc.m + sc.s; ++x) sc.at(sc.plane_2, x, y) = 255;
    sc.set_corners(3, 0);
    const Result r = sc.run();
    ASSERT_EQ(r.success, 1);
    EXPECT_NEAR(r.corners[3].x, rows > 10 ? 129.5f : 133.0f, 1e-3f);
  }
}

// The band spans the two timing distances; narrower than a module it is
// widened by half a module each side.
TEST(SymverifyMeasureFarEdge, NarrowBandsAreWidened) {
  struct Case {
    const char* name;
    float da, db;
    int32_t edge;  // border moved out by this many pixels
    bool found;
  } cases[] = {
      {"narrow, border inside the widening", 98, 101, 4, true},
      {"narrow, border beyond it", 98, 101, 8, false},
      {"wide, border inside", 94, 106, 4, true},
      {"wide, border beyond", 94, 106, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    sc.paint(c.edge, 0);
    sc.row_2.distance_a = c.da;
    sc.row_2.distance_b = c.db;
    sc.set_corners(c.edge + 3, 0);
    const Result r = sc.run();
    ASSERT_EQ(r.success, 1);
    EXPECT_NEAR(r.corners[3].x, 130.0f + c.edge + (c.found ? -0.5f : 3.0f), 1e-3f);
  }
}

// Without a timing estimate both far lines are the driver's sides, moved in
// by half a module, |p2 - p3| / 2N: 5 pixels for N = 20 and 200 pixels.
TEST(SymverifyMeasureFarEdge, NoTimingEstimateUsesTheCorners) {
  Scene sc;
  sc.valid = 0;
  sc.n = 20;
  sc.s = 200;  // corners only: the planes are not read
  sc.set_corners(0, 0);
  sc.row_1 = sc.row_2 = ZRKSYMBOLVERIFY_TIMING_ROW{NAN, 0, NAN, NAN, 0, NAN};
  const Result r = sc.run();
  ASSERT_EQ(r.success, 1);
  EXPECT_EQ(r.s1, 5);
  EXPECT_EQ(r.s2, 5);
  EXPECT_NEAR(XAt(r.far2, 160), 160 + 200 - 5, 1e-3f);
  EXPECT_NEAR(YAt(r.far1, 160), 160 - 200 + 5, 1e-3f);
  EXPECT_NEAR(r.corners[3].x, 230, 1e-3f);
  EXPECT_NEAR(r.corners[1].y, -60, 1e-3f);
  EXPECT_NEAR(r.corners[2].x, 230, 1e-2f);
  EXPECT_NEAR(r.corners[2].y, -60, 1e-2f);
}

// Keystone: the finder edges are not square to each other. Corners 1 and 3
// lie where the far lines meet the other finder edge, not on the
// perpendicular through the L's corner.
TEST(SymverifyMeasureFarEdge, CornersLieOnSlantedFinderEdges) {
  for (const float slant : {0.05f, -0.08f}) {
    SCOPED_TRACE(slant);
    Scene sc;
    sc.valid = 0;
    sc.n = 20;
    sc.s = 200;
    sc.set_corners(0, 0);
    sc.row_1 = sc.row_2 = ZRKSYMBOLVERIFY_TIMING_ROW{NAN, 0, NAN, NAN, 0, NAN};
    // Frame 1's other edge x = M + slant (M - y); frame 2's y = M - slant (x - M).
    sc.line_1[0] = 1;
    sc.line_1[1] = slant;
    sc.line_1[2] = -160 - slant * 160;
    sc.line_2[0] = slant;
    sc.line_2[1] = 1;
    sc.line_2[2] = -160 - slant * 160;
    const Result r = sc.run();
    ASSERT_EQ(r.success, 1);
    // In region coordinates (C = (30, 140)): the far sides are y = -60 and
    // x = 230; corner 1 is on the first, corner 3 on the second, each on its
    // slanted finder edge.
    EXPECT_NEAR(r.corners[1].y, -60, 1e-2f);
    EXPECT_NEAR(r.corners[1].x, 30 + slant * 200, 1e-2f);
    EXPECT_NEAR(r.corners[3].x, 230, 1e-2f);
    EXPECT_NEAR(r.corners[3].y, 140 - slant * 200, 1e-2f);
  }
}

// Module-size mode: the shift comes from the set pixels per transition along
// the column 3 pixels inside the vertical border, capped at 0.375 module,
// minus 2 and at least 3; without a counted transition, the corner shift.
TEST(SymverifyMeasureFarEdge, ModuleSizeShiftFromRuns) {
  struct Case {
    const char* name;
    int32_t n, runs, length;  // runs of 255 in the column, 10 pixels apart
    int32_t shift;
  } cases[] = {
      {"run 4", 4, 3, 5, 3},          // 15 / min(4, 5) = 3.75
      {"run 9", 4, 4, 9, 7},          // 36 / 4
      {"no transition", 4, 0, 0, 13},  // rnd(100 / 8)
      {"capped", 10, 1, 30, 3},       // 30 > 0.375 * 101 / 10: rnd(3.79) = 4
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    sc.mode = 1;
    sc.n = c.n;
    const int32_t x = sc.m + sc.s - 2 - 3;  // rnd(x_a2) - 3
    for (int32_t y = sc.m - sc.s - 1; y <= sc.m + 9; ++y) sc.at(sc.plane_2, x, y) = 0;
    for (int32_t k = 0; k < c.runs; ++k)
      for (int32_t j = 0; j < c.length; ++j)
        sc.at(sc.plane_2, x, sc.m - sc.s + 10 + k * (c.length + 10) + j) = 255;
    const Result r = sc.run();
    ASSERT_EQ(r.success, 1);
    EXPECT_EQ(r.s2, c.shift);
  }
}

TEST(SymverifyMeasureFarEdge, BandOffThePlaneFails) {
  struct Case {
    const char* name;
    float da2, db2, da1, db1;
  } cases[] = {
      {"side 2 right of the plane", 98, 1e6f, 98, 101},
      {"side 2 left of the plane", -1e6f, -1e6f, 98, 101},
      {"side 1 above the plane", 98, 101, 98, 1e6f},
      {"side 1 inverted", 98, 101, 101, 98 - 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene sc;
    sc.row_2.distance_a = c.da2;
    sc.row_2.distance_b = c.db2;
    sc.row_1.distance_a = c.da1;
    sc.row_1.distance_b = c.db1;
    EXPECT_EQ(sc.run().success, 0);
  }
}

// A side-1 band reaching the plane's last row compares pixel pairs only
// while both lie on the plane (the planes are exact-size guard buffers).
TEST(SymverifyMeasureFarEdge, BandOnTheLastRowStaysOnThePlane) {
  Scene sc;
  sc.row_1.distance_a = 1.0f - (float)sc.m;  // y_a1 = 2M - 1
  sc.row_1.distance_b = (float)sc.m - 5.0f;  // y_b1 = 5
  const Result r = sc.run();
  EXPECT_EQ(r.success, 1);
}

// ---- robust fit and corner line --------------------------------------------------

TEST(SymverifyMeasureLineFitRobust, DropsPointsOffTheLine) {
  struct Case {
    const char* name;
    std::vector<ZRK_POINT> inliers, outliers;
    bool outliers_first;
  };
  std::vector<Case> cases(3);
  cases[0] = {"flat, 5 pixels off", {}, {{3, 15}, {9, 15}, {16, 15}}, false};
  for (int32_t x = 0; x < 20; ++x) cases[0].inliers.push_back(ZRK_POINT{x, 10});
  cases[1] = {"sloped", {}, {{4, 10}, {20, 18}, {30, 23}}, false};
  for (int32_t x = 0; x < 40; x += 2) cases[1].inliers.push_back(ZRK_POINT{x, x / 2 + 3});
  cases[2] = {"upright, outliers first", {}, {{45, 2}, {45, 7}, {55, 12}}, true};
  for (int32_t y = 0; y < 20; ++y) cases[2].inliers.push_back(ZRK_POINT{50, y});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZRK_POINT> pts;
    if (c.outliers_first) pts = c.outliers;
    for (size_t i = 0; i < c.inliers.size(); ++i) {
      pts.push_back(c.inliers[i]);
      if (!c.outliers_first && i % 7 == 3) pts.push_back(c.outliers[i / 7]);
    }
    ASSERT_EQ(pts.size(), 23u);
    GuardBuffer points(8 * pts.size(), 8), hist(4 * SYMVERIFY_FIT_BINS, 4);
    GuardBuffer dist(4 * pts.size(), 4);
    memcpy(points.data(), pts.data(), 8 * pts.size());
    float line[3] = {0, 0, 0};
    symverify_line_fit_robust(points.as<ZRK_POINT>(), (int32_t)pts.size(), line,
                              hist.as<uint32_t>(), dist.as<float>());
    EXPECT_NEAR(line[0] * line[0] + line[1] * line[1], 1.0f, 1e-5f);
    for (const ZRK_POINT& p : c.inliers)
      EXPECT_NEAR(line[0] * p.x + line[1] * p.y + line[2], 0.0f, 1e-3f) << p.x << "," << p.y;
  }
}

TEST(SymverifyMeasureLineFitRobust, TooFewPointsWriteNothing) {
  ZRK_POINT p[1] = {{3, 4}};
  uint32_t hist[SYMVERIFY_FIT_BINS];
  float dist[1], line[3] = {7, 7, 7};
  symverify_line_fit_robust(p, 1, line, hist, dist);
  EXPECT_EQ(line[0], 7);
  EXPECT_EQ(line[2], 7);
}

TEST(SymverifyMeasureCornerLine, LineAndOffsetInTheFrame) {
  struct Case {
    const char* name;
    ZRK_POINT p, q;
    float r[4];
    ZRK_POINT_F origin, centre;
    float reference[3];
    int32_t flag;
    float line[3];
    float distance;
  } cases[] = {
      {"no estimate", {5, 0}, {5, 10}, {1, 0, 0, 1}, {0, 0}, {0, 0}, {1, 0, -3}, 0,
       {1, 0, -5}, FLT_MAX},
      {"upright side", {5, 0}, {5, 10}, {1, 0, 0, 1}, {0, 0}, {0, 0}, {1, 0, -3}, 1,
       {1, 0, -5}, 2},
      {"steep side", {7, 0}, {8, 10}, {1, 0, 0, 1}, {0, 0}, {0, 0}, {1, 0, -5}, 1,
       {10, -1, -70}, 3},
      {"flat side", {0, 4}, {10, 5}, {1, 0, 0, 1}, {0, 0}, {0, 0}, {0, 1, -2}, 1,
       {0.1f, -1, 4}, 3},
      // Turned a quarter about (10, 20) and placed at (100, 100): (x, y)
      // lands at (100 - (y - 20), 100 + (x - 10)).
      {"turned", {10, 10}, {10, 30}, {0, -1, 1, 0}, {10, 20}, {100, 100}, {0, 1, -99}, 1,
       {0, -1, 100}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    float line[3], distance = -1;
    symverify_corner_line(c.p, c.q, c.origin, c.centre, c.r, c.reference, c.flag, &distance,
                          line);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(line[i], c.line[i], 1e-4f) << i;
    if (c.distance == FLT_MAX)
      EXPECT_EQ(distance, FLT_MAX);
    else
      EXPECT_NEAR(distance, c.distance, 1e-4f);
  }
}

// ---- the chain on rendered symbols ------------------------------------------------

TEST(SymverifyMeasureFarEdge, MeasuresRenderedSymbols) {
  for (const SymbolCase& c : kSymbolCases) {
    for (int32_t mode : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "N " << c.n << " module " << c.module << " angle "
                                      << c.angle << " mode " << mode);
      std::vector<uint8_t> region;
      ZRK_POINT_F truth[4];
      const ZRK_SIZE size = measure_rig::RenderSymbol(c.n, c.n, c.module, c.module, c.angle,
                                                      4 * c.module, ZRK_SIZE{0, 0},
                                                      ZRK_POINT_F{0, 0}, &region, truth);
      ZRKSYMBOLVERIFY_SEGMENT a, b;
      measure_rig::FinderEdges(truth, &a, &b);
      ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
      auto hold = MakeLayout(size, &layout);
      float m1[4], m2[4], l1[3], l2[3];
      ZRK_POINT_F corner;
      ZRKSYMBOLVERIFY_TIMING_ROW r1{}, r2{};
      int32_t count = 0;
      ZRK_POINT in[4];
      for (int i = 0; i < 4; ++i)
        in[i] = ZRK_POINT{(int32_t)lroundf(truth[i].x), (int32_t)lroundf(truth[i].y)};
      const float l12 = hypotf((float)(in[2].x - in[1].x), (float)(in[2].y - in[1].y));
      const float l23 = hypotf((float)(in[2].x - in[3].x), (float)(in[2].y - in[3].y));
      symverify_find_timing_borders(region.data(), size.width, size, l12, l23, c.n,
                                    roundf(3.75f * c.module), 0, &a, &b, m1, m2, &corner, l1,
                                    l2, &r1, &r2, &count, &layout);
      ASSERT_EQ(count, 1);
      const int32_t m = std::max(size.width, size.height);
      Result r;
      r.corners[0] = corner;
      symverify_measure_far_edges(layout.rotated_1, layout.rotated_2, 2 * m, ZRK_SIZE{2 * m, 2 * m},
                                  ZRK_POINT{m, m}, corner, c.n, l12, l23, in, m1, m2, l1, l2, mode,
                                  &r1, &r2, 1, r.far1, r.far2, r.m21, r.m12, &r.success, r.corners,
                                  &layout, nullptr, &r.s2, &r.s1);
      ASSERT_EQ(r.success, 1);
      // Output corner 3 ends the frame-1 edge (the bottom edge here), corner
      // 1 the frame-2 edge. The borders are taken at their first light pixel,
      // up to a pixel outside the true outline.
      const float tol = 2.0f;
      EXPECT_LT(hypotf(r.corners[3].x - truth[1].x, r.corners[3].y - truth[1].y), tol);
      EXPECT_LT(hypotf(r.corners[1].x - truth[3].x, r.corners[1].y - truth[3].y), tol);
      EXPECT_LT(hypotf(r.corners[2].x - truth[2].x, r.corners[2].y - truth[2].y), tol);
      EXPECT_GE(r.s1, mode == 1 ? 3 : 0);
      EXPECT_LE(r.s1, c.module);
      EXPECT_GE(r.s2, mode == 1 ? 3 : 0);
      EXPECT_LE(r.s2, c.module);
    }
  }
}

// ---- hostile input ---------------------------------------------------------------

TEST(SymverifyMeasureFarEdge, HostileInputStaysInItsBlocks) {
  std::mt19937 rng(77);
  for (int iter = 0; iter < 400; ++iter) {
    const int32_t w = 1 + (int32_t)(rng() % 60), h = 1 + (int32_t)(rng() % 60);
    const int32_t m = std::max(w, h), side = 2 * m;
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
    auto hold = MakeLayout(ZRK_SIZE{w, h}, &layout);
    GuardBuffer p1((size_t)side * side), p2((size_t)side * side);
    for (GuardBuffer* p : {&p1, &p2})
      for (size_t i = 0; i < p->size(); ++i) p->data()[i] = (rng() % 3) ? 255 : 0;
    const float fm = (float)m;
    auto row = [&]() {
      return ZRKSYMBOLVERIFY_TIMING_ROW{Hostile(rng, 0, 30), (int32_t)rng(),
                                        Hostile(rng, -10, fm + 10), Hostile(rng, 0, 30),
                                        (int32_t)rng(), Hostile(rng, -10, fm + 10)};
    };
    const ZRKSYMBOLVERIFY_TIMING_ROW r1 = row(), r2 = row();
    float m1[4], m2[4], l1[3], l2[3];
    const float t = Hostile(rng, -3.2f, 3.2f);
    m1[0] = cosf(t), m1[1] = -sinf(t), m1[2] = sinf(t), m1[3] = cosf(t);
    for (int i = 0; i < 4; ++i) m2[i] = rng() % 2 ? m1[i] : Hostile(rng, -1, 1);
    for (int i = 0; i < 3; ++i) {
      l1[i] = Hostile(rng, -fm, fm);
      l2[i] = Hostile(rng, -fm, fm);
    }
    if (rng() % 2) {
      l1[0] = 1, l1[1] = 0, l1[2] = -fm;
      l2[0] = 0, l2[1] = 1, l2[2] = -fm;
    }
    ZRK_POINT in[4];
    for (ZRK_POINT& p : in)
      p = ZRK_POINT{(int32_t)(rng() % 200) - 50, (int32_t)(rng() % 200) - 50};
    const ZRK_POINT_F c = {Hostile(rng, 0, (float)w), Hostile(rng, 0, (float)h)};
    const int32_t n = (int32_t)(rng() % 30) - 2;
    Result r;
    r.corners[0] = c;
    symverify_measure_far_edges(p1.data(), p2.data(), side, ZRK_SIZE{side, side}, ZRK_POINT{m, m},
                                c, n, Hostile(rng, 0, 100), Hostile(rng, 0, 100), in, m1, m2, l1,
                                l2, (int32_t)(rng() % 3), &r1, &r2, (int32_t)(rng() % 2), r.far1,
                                r.far2, r.m21, r.m12, &r.success, r.corners, &layout, nullptr,
                                &r.s2, &r.s1);
    EXPECT_TRUE(r.success == 0 || r.success == 1);
  }
}

}  // namespace
