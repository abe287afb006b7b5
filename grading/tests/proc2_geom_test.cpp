// Geometric helpers of procedure 2: dot bridging, up-scaling, square
// erosion, cross sampling and grid mapping, on padded planes.
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "grading/analysis/symverify_minmax.h"
#include "grading/proc2/symverify_geom.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;
using Pixel = std::pair<int, int>;  // (x, y)

// ---- dot bridging ------------------------------------------------------------

struct BridgeRig {
  // The run search reads walk and the fill goes to target, so the drawn dots never show up in what
  // filled() returns.
  PlaneU8 walk, target;  // same width and padding, so one pitch serves both
  // Both planes start at 0, so each 255 later found in target was written by the bridge. The fills
  // must leave the bytes after each row alone, because padding_intact() looks for 0xA5 there.
  explicit BridgeRig(int w = 40, int h = 30) : walk(w, h), target(w, h) {
    walk.fill(0);
    target.fill(0);
  }
  // Both corners are inclusive: 8, 8, 12, 12 paints five columns by five rows centred on (10, 10).
  void dot(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) walk.at(x, y) = 255;
  }
  // Only the centroids are set; every other blob field stays zero. The centroids need not match
  // the dots in walk, which lets a test put one on a hole or off the plane.
  int32_t bridge(float ax, float ay, float bx, float by, ZRK_POINT_F d, int32_t gap) {
    ZRKSYMBOLVERIFY_BLOB a{}, b{};
    a.centroid_x = ax;
    a.centroid_y = ay;
    b.centroid_x = bx;
    b.centroid_y = by;
    return symverify_bridge_runs(&a, &b, d, walk.data(), target.data(), walk.pitch(),
                                 walk.size(), gap);
  }
  std::set<Pixel> filled() const {
    std::set<Pixel> s;
    for (int y = 0; y < target.height(); ++y)
      for (int x = 0; x < target.width(); ++x)
        if (target.at(x, y) == 255) s.insert({x, y});
    return s;
  }
  // The padding after each row keeps its fill byte.
  bool padding_intact() const {
    // The last row is left out, so only padding that lies between two rows is read.
    for (int y = 0; y + 1 < target.height(); ++y)
      for (int x = target.width(); x < target.pitch(); ++x)
        if (target.row(y)[x] != 0xA5) return false;
    return true;
  }
};

// Inclusive like dot(), in the same ordered set type as filled(), so a fill compares equal
// whatever order its pixels were written in.
std::set<Pixel> rect(int x0, int y0, int x1, int y1) {
  std::set<Pixel> s;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) s.insert({x, y});
  return s;
}

TEST(SymverifyProc2Geom, BridgeFillsBetweenOverlappingRuns) {
  const ZRK_POINT_F down{0.0f, 1.0f};
  struct Case {
    const char* name;
    int a[4], b[4];  // dots x0, y0, x1, y1
    float ac[2], bc[2];
    std::set<Pixel> expect;  // the quadrilateral's first row is never filled
  };
  // The fill spans the columns from centroid to centroid and the rows both runs share, less the
  // first. With equal runs, rows 8 to 12 are shared, so 9 to 12 are filled between columns 10 and
  // 16. For "B lower" the runs 8 to 12 and 10 to 14 share 10 to 12, which leaves 11 and 12. The
  // last case has its centroids 8 apart for a gap argument of 6, the widest distance here that is
  // still filled.
  const Case cases[] = {
      {"equal runs", {8, 8, 12, 12}, {14, 8, 18, 12}, {10, 10}, {16, 10}, rect(10, 9, 16, 12)},
      {"A longer", {8, 6, 12, 14}, {14, 8, 18, 12}, {10, 10}, {16, 10}, rect(10, 9, 16, 12)},
      {"B longer", {8, 8, 12, 12}, {14, 6, 18, 14}, {10, 10}, {16, 10}, rect(10, 9, 16, 12)},
      {"B lower", {8, 8, 12, 12}, {14, 10, 18, 14}, {10, 10}, {16, 12}, rect(10, 11, 16, 12)},
      {"gap G + 2", {8, 8, 12, 12}, {16, 8, 20, 12}, {10, 10}, {18, 10}, rect(10, 9, 18, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeRig r;
    r.dot(c.a[0], c.a[1], c.a[2], c.a[3]);
    r.dot(c.b[0], c.b[1], c.b[2], c.b[3]);
    // A return of 0 does not prove that anything was drawn, as the touching and far cases of the
    // next test show, so the pixels are compared as well.
    EXPECT_EQ(0, r.bridge(c.ac[0], c.ac[1], c.bc[0], c.bc[1], down, 6));
    EXPECT_EQ(c.expect, r.filled());
  }
  {
    // A's centroid on a hole: its run is the centroid -+ d, and B's run
    // bounds the fill.
    BridgeRig r;
    r.dot(8, 8, 12, 12);
    r.dot(14, 8, 18, 12);
    r.walk.at(10, 10) = 0;
    EXPECT_EQ(0, r.bridge(10, 10, 16, 10, down, 6));
    EXPECT_EQ(rect(10, 9, 16, 12), r.filled());
  }
}

TEST(SymverifyProc2Geom, BridgeDrawsNothingWithoutOverlapOrWithBadGap) {
  const ZRK_POINT_F down{0.0f, 1.0f};
  BridgeRig r;
  r.dot(8, 8, 12, 12);
  // Rows 20 to 24 share nothing with A's rows 8 to 12. This counts as a failure, -1, unlike the
  // two cases after it, which return 0 with an empty target.
  r.dot(14, 20, 18, 24);
  EXPECT_EQ(-1, r.bridge(10, 10, 16, 22, down, 6));  // one run wholly below the other
  EXPECT_TRUE(r.filled().empty());

  BridgeRig touching;
  touching.dot(8, 8, 12, 12);
  // The centroids are sqrt(0.09 + 0.04), about 0.36 pixels, apart.
  EXPECT_EQ(0, touching.bridge(10, 10, 10.3f, 10.2f, down, 6));  // gap rounds to 0
  EXPECT_TRUE(touching.filled().empty());

  BridgeRig far;
  far.dot(8, 8, 12, 12);
  far.dot(17, 8, 21, 12);
  EXPECT_EQ(0, far.bridge(10, 10, 19, 10, down, 6));  // gap 9 = G + 3
  EXPECT_TRUE(far.filled().empty());

  BridgeRig bad;
  bad.dot(8, 8, 12, 12);
  EXPECT_EQ(-1, bad.bridge(NAN, 10, 16, 10, down, 6));
  EXPECT_EQ(-1, bad.bridge(10, 10, 16, 10, ZRK_POINT_F{INFINITY, 0.0f}, 6));
  // A zero direction ends its walks at the step cap.
  bad.bridge(10, 10, 16, 10, ZRK_POINT_F{0.0f, 0.0f}, 6);
  // The result of the zero-direction call is not checked; what matters is that it returns and
  // leaves the row padding unchanged.
  EXPECT_TRUE(bad.padding_intact());
}

TEST(SymverifyProc2Geom, BridgeStaysInsideThePlane) {
  {
    // Runs that reach the last row stop there (the row below it is the
    // guard page).
    BridgeRig r;
    // The plane is 30 rows high, so row 29 is the last one. The shared rows 20 to 29 lose their
    // first and give 21 to 29.
    r.dot(8, 20, 12, 29);
    r.dot(14, 20, 18, 29);
    EXPECT_EQ(0, r.bridge(10, 25, 16, 25, ZRK_POINT_F{0.0f, 1.0f}, 6));
    EXPECT_EQ(rect(10, 21, 16, 29), r.filled());
  }
  {
    // Horizontal runs that reach the last column.
    BridgeRig r;
    // With d horizontal the runs are columns 30 to 39 and the gap lies between rows 6 and 12. The
    // row left out is again the topmost of the quadrilateral, here A's centroid row 6, so the fill
    // starts at row 7.
    r.dot(30, 4, 39, 8);
    r.dot(30, 10, 39, 14);
    EXPECT_EQ(0, r.bridge(35, 6, 35, 12, ZRK_POINT_F{1.0f, 0.0f}, 6));
    EXPECT_EQ(rect(30, 7, 39, 12), r.filled());
    EXPECT_TRUE(r.padding_intact());
  }
  {
    // B's centroid lies beyond the right edge: the fill is clipped.
    BridgeRig r;
    // Column 42 is off the 40-pixel plane, so B has no dot to walk. The expected rows fit a run of
    // its centroid -+ d, rows 9 to 11 without the first, and the columns end at 39.
    r.dot(34, 8, 38, 12);
    EXPECT_EQ(0, r.bridge(36, 10, 42, 10, ZRK_POINT_F{0.0f, 1.0f}, 6));
    EXPECT_EQ(rect(36, 10, 39, 11), r.filled());
    EXPECT_TRUE(r.padding_intact());
  }
}

TEST(SymverifyProc2Geom, BridgeAlongASlantedDirection) {
  // Two discs joined along e = (0.8, -0.6), bridged along d = (0.6, 0.8).
  BridgeRig r;
  // e and d are perpendicular and the centres lie 6 apart, which equals the gap argument. B's
  // centre comes to (19.8, 8.4).
  const float ax = 15, ay = 12, bx = ax + 6 * 0.8f, by = ay - 6 * 0.6f;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      if (hypot(x - ax, y - ay) <= 3.2 || hypot(x - bx, y - by) <= 3.2) r.walk.at(x, y) = 255;
  EXPECT_EQ(0, r.bridge(ax, ay, bx, by, ZRK_POINT_F{0.6f, 0.8f}, 6));
  const std::set<Pixel> f = r.filled();
  EXPECT_GT(f.size(), 15u);
  // The midpoint (17.4, 10.2) truncates to pixel (17, 10), which has to be filled for the discs to
  // be joined.
  EXPECT_TRUE(f.count({(int)((ax + bx) / 2), (int)((ay + by) / 2)}));
  for (const Pixel& p : f) {
    // u runs along e from A's centre at 0 to B's at 6, and v along d. The limits allow 1.5 pixels
    // beyond either centre and 1.3 beyond the disc radius of 3.2, so the fill must follow the
    // slant and not an upright box.
    const double u = (p.first - ax) * 0.8 - (p.second - ay) * 0.6;
    const double v = (p.first - ax) * 0.6 + (p.second - ay) * 0.8;
    EXPECT_TRUE(u > -1.5 && u < 7.5 && v > -4.5 && v < 4.5) << p.first << "," << p.second;
  }
}

// ---- up-scaling ----------------------------------------------------------------

TEST(SymverifyProc2Geom, UpscaleByTwoOfTheSmallExample) {
  PlaneU8 src(2, 2);
  src.at(0, 0) = 10;
  src.at(1, 0) = 20;
  src.at(0, 1) = 30;
  src.at(1, 1) = 40;
  PlaneU8 dst(4, 4);
  symverify_upscale_region(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), 2);
  // The top-left source pixel has slopes (20 - 10) / 2 = 5 across and (30 - 10) / 2 = 10 down. Its
  // block averages the two ramps and truncates: (15 + 10) / 2 = 12.5 gives 12, (10 + 20) / 2 gives
  // 15, and (15 + 20) / 2 = 17.5 gives 17. The other three pixels lie in the last row or column
  // and are repeated flat.
  const uint8_t expect[4][4] = {{10, 12, 20, 20}, {15, 17, 20, 20}, {30, 30, 40, 40},
                                {30, 30, 40, 40}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(expect[y][x], dst.at(x, y)) << x << "," << y;
}

TEST(SymverifyProc2Geom, UpscaleMatchesReference) {
  const int w = 13, h = 9;
  PlaneU8 src(w, h);
  src.randomize(8, 0, 255);
  for (int k : {1, 2, 3, 5}) {
    SCOPED_TRACE(testing::Message() << "k " << k);
    PlaneU8 dst(w * k, h * k);
    symverify_upscale_region(src.data(), src.pitch(), src.size(), dst.data(), dst.pitch(), k);
    // In single precision 2 + 1.1920929e-07 rounds back to 2, but in double it does not. The 15 of
    // the small example therefore comes out here as 14.9999997 and truncates to 14, one of the
    // differences the tolerance of one level has to absorb.
    const double den = k + 1.1920929e-07;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double p = src.at(x, y);
        // Being last in either direction drops both slopes, so a pixel in the bottom row does not
        // ramp towards its right neighbour although it has one. No division result is involved
        // there, which is why those blocks are compared exactly.
        const bool edge = x == w - 1 || y == h - 1;
        const double dx = edge ? 0 : (src.at(x + 1, y) - p) / den;
        const double dy = edge ? 0 : (src.at(x, y + 1) - p) / den;
        for (int i = 0; i < k; ++i)
          for (int j = 0; j < k; ++j) {
            const int got = dst.at(x * k + j, y * k + i);
            if (edge) {
              ASSERT_EQ((int)p, got);
              continue;
            }
            // Single precision may land one level off where the exact value is whole.
            const double v = ((j * dx + p) + (i * dy + p)) * 0.5;
            ASSERT_NEAR(std::min(255.0, std::max(0.0, std::trunc(v))), got, 1.0) << x << "," << y;
          }
      }
  }
  // A factor of 0 must write nothing; the 9 put in beforehand shows that.
  PlaneU8 untouched(4, 4);
  untouched.fill(9);
  symverify_upscale_region(src.data(), src.pitch(), ZRK_SIZE{2, 2}, untouched.data(),
                           untouched.pitch(), 0);
  EXPECT_EQ(9, untouched.at(0, 0));
}

// ---- erosion --------------------------------------------------------------------

TEST(SymverifyProc2Geom, SquareErosionIsTheWindowMinimum) {
  PlaneU8 src(37, 26);
  src.randomize(12, 0, 255);
  // The even sizes pin down the anchor: a width of 4 has anchor 1 and covers offsets -1 to +2, and
  // a height of 2 has anchor 0 and covers 0 to +1. A window centred the other way would fail only
  // on these.
  for (const ZRK_SIZE win : {ZRK_SIZE{3, 3}, ZRK_SIZE{5, 2}, ZRK_SIZE{1, 7}, ZRK_SIZE{4, 4}}) {
    SCOPED_TRACE(testing::Message() << win.width << " x " << win.height);
    uint64_t bytes = 0;
    // The need depends on the window, so it is asked for again each time. The scratch buffer gets
    // exactly that many bytes, and an erosion that used more would run past its end.
    symverify_minmax_buf_size(src.size(), win, &bytes);
    GuardBuffer scratch(bytes, 16);
    PlaneU8 dst(37, 26, 0, 3);
    symverify_erode_square(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), win,
                           scratch.data());
    // Anchor (k - 1) / 2, positions off the plane neutral.
    cv::Mat ref;
    cv::erode(src.mat(), ref,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(win.width, win.height)),
              cv::Point((win.width - 1) / 2, (win.height - 1) / 2), 1, cv::BORDER_CONSTANT,
              cv::Scalar(255));
    EXPECT_TRUE(zrk_test::planes_equal(ref, dst.mat()));
  }
}

// ---- cross sampling ---------------------------------------------------------------

TEST(SymverifyProc2Geom, CrossSamplingMatchesReference) {
  const int w = 30, h = 20;
  PlaneU8 grey(w, h), binary(w, h);
  grey.randomize(31, 0, 255);
  std::mt19937 rng(32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) binary.at(x, y) = rng() % 2 ? 255 : 0;
  for (int kind : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    // With side 3 the grid is 5 x 5 points for kind 1 and 11 x 11 for kind 2.
    const int side = 3, n = kind == 1 ? side + 2 : side + 8;
    std::vector<ZRK_POINT_F> pts(n * n);
    std::vector<uint8_t> valid(n * n);
    std::uniform_real_distribution<float> ux(0.0f, (float)w), uy(0.0f, (float)h);
    for (int i = 0; i < n * n; ++i) {
      pts[i] = ZRK_POINT_F{ux(rng), uy(rng)};
      valid[i] = rng() % 5 != 0;
    }
    // These replace the first seven random points and are marked valid, so position alone decides.
    // For w = 30 and h = 20, x = 28 is still taken, 28.5 rounds to 29 and is not, and y = 18.5
    // rounds to 19 and is not.
    const ZRK_POINT_F edges[] = {{1.0f, 10.0f},  {10.0f, 1.0f},     {1.5f, 1.5f},
                                 {w - 2.0f, 10}, {w - 1.5f, 10.0f}, {10.0f, h - 1.5f},
                                 {NAN, 5.0f}};
    for (int i = 0; i < 7; ++i) {
      pts[i] = edges[i];
      valid[i] = 1;
    }
    GuardBuffer grey_out(sizeof(float) * n * n, sizeof(float)), bin_out((size_t)n * n);
    for (int i = 0; i < n * n; ++i) {
      // Neither marker can be a real result: a mean of grey values is never negative, and the
      // binary output is 0 or 255. A slot that still holds its marker was skipped.
      grey_out.as<float>()[i] = -1.0f;
      bin_out.data()[i] = 7;
    }
    symverify_sample_cross(pts.data(), valid.data(), grey.data(), binary.data(), grey.pitch(),
                           grey.size(), side, kind, grey_out.as<float>(), bin_out.data());
    int sampled = 0;
    for (int i = 0; i < n * n; ++i) {
      // Rounding NaN to an integer has no defined value, so such a coordinate becomes -1, which
      // the range test below rejects.
      const long x = std::isfinite(pts[i].x) ? std::lround(pts[i].x) : -1;
      const long y = std::isfinite(pts[i].y) ? std::lround(pts[i].y) : -1;
      const bool take = valid[i] && x >= 2 && x <= w - 2 && y >= 2 && y <= h - 2;
      if (!take) {
        EXPECT_EQ(-1.0f, grey_out.as<float>()[i]) << i;
        EXPECT_EQ(7, bin_out.data()[i]) << i;
        continue;
      }
      ++sampled;
      double gs = 0;
      int ones = 0;
      for (const auto& o : {Pixel{0, 0}, Pixel{1, 0}, Pixel{-1, 0}, Pixel{0, 1}, Pixel{0, -1}}) {
        gs += grey.at(x + o.first, y + o.second);
        ones += binary.at(x + o.first, y + o.second) == 255;
      }
      EXPECT_NEAR(gs / 5.0, grey_out.as<float>()[i], 1e-3) << i;
      EXPECT_EQ(ones >= 3 ? 255 : 0, bin_out.data()[i]) << i;  // majority of five
    }
    // Guards against a run in which nearly every point is rejected and the comparisons above prove
    // little.
    EXPECT_GT(sampled, n * n / 3);
    EXPECT_EQ(-1.0f, grey_out.as<float>()[0]);  // x = 1
    EXPECT_EQ(-1.0f, grey_out.as<float>()[1]);  // y = 1
    EXPECT_NE(-1.0f, grey_out.as<float>()[2]);  // 1.5 rounds to 2
    EXPECT_NE(-1.0f, grey_out.as<float>()[3]);  // x = w - 2
  }
}

// ---- grid mapping ---------------------------------------------------------------

struct MapOut {
  std::vector<ZRK_POINT_F> out;
  std::vector<uint8_t> valid;
};

// m is passed straight through and comes back holding its inverse, so a caller that needs the
// original matrix must keep its own copy.
MapOut map_points(const std::vector<ZRK_POINT_F>& in, int n, ZRK_POINT o, ZRK_POINT_F t,
                  ZRK_SIZE bounds, float m[4]) {
  // The -9 and 9 fillers are results the mapping should never give, so a slot it failed to write
  // shows up in the checks.
  MapOut r{std::vector<ZRK_POINT_F>(n * n, ZRK_POINT_F{-9.0f, -9.0f}),
           std::vector<uint8_t>(n * n, 9)};
  ZRKSYMBOLVERIFY_PIVOT pivots[2];
  symverify_map_grid_points(n, o, t, bounds, m, in.data(), r.out.data(), r.valid.data(), pivots);
  return r;
}

TEST(SymverifyProc2Geom, GridMappingMatchesReference) {
  const int n = 7;
  const ZRK_POINT o{7, -3};
  const ZRK_POINT_F t{2.5f, 4.0f};
  const ZRK_SIZE bounds{40, 30};
  // Kept in double for the reference, since the float copy in m is overwritten by the call. The
  // determinant is 1.17 + 0.1 = 1.27, well away from singular.
  const double a = 1.3, b = -0.4, c = 0.25, d = 0.9;
  float m[4] = {(float)a, (float)b, (float)c, (float)d};
  std::vector<ZRK_POINT_F> in(n * n);
  std::mt19937 rng(50);
  // The range is wider than the 40 x 30 bounds on both sides, so points land inside and outside;
  // the counts at the end of the test confirm that both happen.
  std::uniform_real_distribution<float> u(-20.0f, 60.0f);
  for (ZRK_POINT_F& p : in) p = ZRK_POINT_F{u(rng), u(rng)};
  const MapOut r = map_points(in, n, o, t, bounds, m);
  const double det = a * d - b * c;
  const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
  EXPECT_NEAR(ia, m[0], 1e-6);  // inverted in place
  EXPECT_NEAR(ib, m[1], 1e-6);
  EXPECT_NEAR(ic, m[2], 1e-6);
  EXPECT_NEAR(id, m[3], 1e-6);
  int inside = 0;
  for (int i = 0; i < n * n; ++i) {
    const double ux = in[i].x - o.x, uy = in[i].y - o.y;
    // The origin is taken off before the inverse is applied and t is added after it. An input
    // equal to o, (7, -3), would map to t itself, (2.5, 4).
    const double qx = ia * ux + ib * uy + t.x, qy = ic * ux + id * uy + t.y;
    const bool ok = qx > 0 && qx < bounds.width && qy > 0 && qy < bounds.height;
    ASSERT_EQ(ok ? 1 : 0, r.valid[i]) << i;
    inside += ok;
    EXPECT_NEAR(ok ? qx : 0.0, r.out[i].x, 1e-4) << i;
    EXPECT_NEAR(ok ? qy : 0.0, r.out[i].y, 1e-4) << i;
  }
  EXPECT_GT(inside, 5);
  EXPECT_LT(inside, n * n);
}

TEST(SymverifyProc2Geom, GridMappingEdgesAndSingularMatrix) {
  // Identity map: a point exactly on x = 0, x = w, y = 0 or y = h is outside.
  const std::vector<ZRK_POINT_F> in = {{0.0f, 5.0f},   {40.0f, 5.0f},   {5.0f, 0.0f},
                                       {5.0f, 30.0f},  {0.001f, 5.0f},  {39.999f, 5.0f},
                                       {5.0f, 29.99f}, {NAN, 5.0f},     {5.0f, 5.0f}};
  // Both bounds are exclusive, so 0 and 40 fail while 0.001 and 39.999 pass. NaN fails because
  // every ordered comparison with it is false.
  const uint8_t expect[9] = {0, 0, 0, 0, 1, 1, 1, 0, 1};
  float id[4] = {1, 0, 0, 1};
  const MapOut r = map_points(in, 3, ZRK_POINT{0, 0}, ZRK_POINT_F{0, 0}, ZRK_SIZE{40, 30}, id);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(expect[i], r.valid[i]) << i;
    if (!expect[i]) {
      EXPECT_EQ(0.0f, r.out[i].x) << i;
      EXPECT_EQ(0.0f, r.out[i].y) << i;
    }
  }
  // A singular matrix marks every point invalid.
  float singular[4] = {1, 2, 2, 4};
  // The determinant is 1 * 4 - 2 * 2 = 0. With t at (1, 1), the zeros expected below also show
  // that the translation is not added to rejected points. The last input, (5, 5), was valid under
  // the identity, so here only the matrix can rule it out.
  const MapOut s = map_points(in, 3, ZRK_POINT{0, 0}, ZRK_POINT_F{1, 1}, ZRK_SIZE{40, 30}, singular);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(0, s.valid[i]) << i;
    EXPECT_EQ(0.0f, s.out[i].x) << i;
    EXPECT_EQ(0.0f, s.out[i].y) << i;
  }
}

}  // namespace
