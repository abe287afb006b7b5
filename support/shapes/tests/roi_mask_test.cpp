// ROI masks and the outline-based fillers against brute-force membership.
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "shape_test_util.h"
#include "support/draw/zrk_draw.h"
#include "support/geometry/zrk_geometry.h"
#include "support/shapes/zrk_shapes.h"
#include "support/zrk_status.h"

namespace {

using shape_test::count_value;
using shape_test::describe;
using shape_test::matches;
using shape_test::padding_intact;
using shape_test::random_polygon;
using shape_test::SectorRef;
using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// Draws ROI masks and compares them with references computed here: plain integer predicates for
// rectangles and circles, SectorRef for sectors, and exact 128-bit edge tests for polygons and
// rotated rectangles. draw_mask is the usual path; it spoils the plane, sizes a new work block,
// draws and checks the padding. For polygons, polygon_reference builds the expected image and
// compare_near sorts the differing pixels by their distance from the outline, which separates
// rasterising differences at an edge from real errors. Other tests call the outline, line-filling
// and polygon functions directly, or pin work sizes and status codes.
constexpr float kPi = 3.14159265f;

// A work block of exactly the size the library asks for, its last byte before
// a guard page.
GuardBuffer roi_work(ZRK_SIZE size) {
  // EXPECT is used because a failing ASSERT returns without a value, which a function with a
  // return type cannot do.
  uint64_t bytes = 0;
  EXPECT_EQ(zrkutil_roi_work_size(size, &bytes), ZRK_OK);
  return GuardBuffer((size_t)bytes, 128);
}

// The mask of one shape on a padded guard plane whose pixels start as junk.
int32_t draw_mask(const ZRK_ROI_SHAPE& shape, PlaneU8& mask) {
  // 0x5A is neither 0 nor 255, so a background pixel that the drawing fails to write shows up in
  // the comparisons and counts.
  mask.fill(0x5A);
  GuardBuffer work = roi_work(mask.size());
  const int32_t st = zrkutil_draw_roi_mask(&shape, mask.data(), mask.pitch(), mask.size(),
                                           work.data());
  EXPECT_TRUE(padding_intact(mask));
  // The status is handed back rather than checked here, so each caller can assert it with its own
  // message.
  return st;
}

ZRK_ROI_SHAPE rect_shape(ZRK_RECT r) {
  ZRK_ROI_SHAPE s{};
  s.type = ZRK_ROI_RECT;
  s.param.rect = r;
  return s;
}
ZRK_ROI_SHAPE rotated_shape(float cx, float cy, float w, float h, float a) {
  ZRK_ROI_SHAPE s{};
  s.type = ZRK_ROI_ROTATED_RECT;
  s.param.rotated_rect = ZRK_ROTATED_RECT{cx, cy, w, h, a};
  return s;
}
ZRK_ROI_SHAPE circle_shape(float cx, float cy, float r) {
  ZRK_ROI_SHAPE s{};
  s.type = ZRK_ROI_CIRCLE;
  s.param.circle = ZRK_ROI_CIRCLE_PARAM{cx, cy, r};
  return s;
}
ZRK_ROI_SHAPE sector_shape(ZRK_RING_SECTOR sec) {
  ZRK_ROI_SHAPE s{};
  s.type = ZRK_ROI_RING_SECTOR;
  s.param.sector = sec;
  return s;
}
// The shape keeps a pointer into pts, so the vector must outlive it and must not be resized
// meanwhile. The non-const reference also stops a temporary from being passed.
ZRK_ROI_SHAPE polygon_shape(std::vector<ZRK_POINT>& pts) {
  ZRK_ROI_SHAPE s{};
  s.type = ZRK_ROI_POLYGON;
  s.param.polygon = ZRK_ROI_POLYGON_PARAM{(int32_t)pts.size(), pts.data()};
  return s;
}

// ---- exact integer geometry of the references --------------------------------

using i128 = __int128;

// Twice the signed area of the triangle o, a, p: zero when p is on the line through o and a,
// otherwise its sign tells the side. For o = (0,0), a = (10,0), p = (3,2) it is 10 * 2 - 0 * 3 =
// 20. Differences of int32 coordinates can approach 2^32, so their products need more than 64
// bits.
i128 cross(ZRK_POINT o, ZRK_POINT a, int64_t px, int64_t py) {
  return (i128)((int64_t)a.x - o.x) * (py - o.y) - (i128)((int64_t)a.y - o.y) * (px - o.x);
}

// A point on the infinite line must also fall within the box of the two ends. If a equals b the
// cross product is 0 everywhere, and the box alone narrows the answer to that one point.
bool on_segment(ZRK_POINT a, ZRK_POINT b, int x, int y) {
  if (cross(a, b, x, y) != 0) return false;
  return x >= std::min(a.x, b.x) && x <= std::max(a.x, b.x) && y >= std::min(a.y, b.y) &&
         y <= std::max(a.y, b.y);
}

// Pixel centre inside by the even-odd rule, or on an edge.
bool in_polygon(const std::vector<ZRK_POINT>& p, int x, int y) {
  bool in = false;
  const size_t n = p.size();
  // j trails i by one, so the first edge is the closing one from the last vertex to the first.
  // With no vertices n - 1 wraps, but the body never runs.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    if (on_segment(p[j], p[i], x, y)) return true;
    const ZRK_POINT a = p[j], b = p[i];
    // The strict comparison treats an end on row y as not beyond it. A boundary passing through
    // (0,0), (0,4) and (0,8) is therefore counted once at row 4, not twice. Horizontal edges never
    // pass this test, so den below cannot be 0.
    if ((a.y > y) != (b.y > y)) {
      // x of the edge at row y compared with the pixel, exactly.
      const i128 num = (i128)((int64_t)y - a.y) * ((int64_t)b.x - a.x);
      const i128 den = (int64_t)b.y - a.y;
      const i128 lhs = (i128)((int64_t)x - a.x) * den;  // x < x_cross <=> lhs < num (den > 0)
      // Multiplying by den avoids a division and its rounding, but a negative den reverses the
      // comparison. For the edge (0,0) to (10,4) and the pixel (3,2), num is 20, den 4 and lhs 12;
      // 12 < 20 means the edge crosses to the right, so the state toggles.
      if (den > 0 ? lhs < num : lhs > num) in = !in;
    }
  }
  return in;
}

double dist_to_segment(ZRK_POINT a, ZRK_POINT b, double x, double y) {
  const double dx = (double)b.x - a.x, dy = (double)b.y - a.y, l2 = dx * dx + dy * dy;
  // t is the position of the nearest point along the segment, 0 at a and 1 at b; a segment of
  // length 0 uses a itself.
  double t = l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0;
  // Clamping makes points beyond an end measure to that end. For (0,0) to (10,0) and the point
  // (13,4), t = 1.3 becomes 1 and the distance is 5.
  t = std::max(0.0, std::min(1.0, t));
  return hypot(x - (a.x + t * dx), y - (a.y + t * dy));
}

double dist_to_outline(const std::vector<ZRK_POINT>& p, int x, int y) {
  // An empty outline returns this large start value, so every pixel would then count as far away.
  double d = 1e30;
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    d = std::min(d, dist_to_segment(p[j], p[i], x, y));
  return d;
}

// Reference pixel set of a polygon: centres inside or on it, plus the pixels
// of its edges as the line drawing sets them.
cv::Mat polygon_reference(const std::vector<ZRK_POINT>& p, ZRK_SIZE size) {
  cv::Mat ref(size.height, size.width, CV_8UC1, cv::Scalar(0));
  // The edges come from the library's own line drawing, so this reference tests which pixels the
  // polygon fill adds to them, not the line rasteriser itself.
  for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    zrkutil_draw_line_checked(ref.data, (int32_t)ref.step, size, p[j], p[i], 255);
  // Both passes only ever set 255, so pixels found by the two of them do no harm and the order of
  // the passes does not matter.
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      if (in_polygon(p, x, y)) ref.at<uint8_t>(y, x) = 255;
  return ref;
}

struct Diff {
  int count = 0;         // pixels that differ
  int off_boundary = 0;  // of them, farther than one pixel from the outline
};

Diff compare_near(const PlaneU8& got, const cv::Mat& ref, const std::vector<ZRK_POINT>& outline) {
  Diff d;
  for (int y = 0; y < got.height(); ++y)
    for (int x = 0; x < got.width(); ++x)
      if (got.at(x, y) != ref.at<uint8_t>(y, x)) {
        // ref must have the size of got, since it is indexed over got's width and height.
        ++d.count;
        // A pixel exactly one unit from the outline still counts as near it.
        if (dist_to_outline(outline, x, y) > 1.0) ++d.off_boundary;
      }
  return d;
}

// ---- documented cases ------------------------------------------------------------

TEST(RoiMask, DocumentedShapes) {
  // The polygon shapes in the table point into these two vectors, so they are declared first and
  // stay unchanged until the last draw.
  std::vector<ZRK_POINT> bowtie{{10, 10}, {40, 40}, {40, 10}, {10, 40}};
  std::vector<ZRK_POINT> triangle{{20, 10}, {70, 30}, {35, 80}};
  struct Case {
    const char* name;
    ZRK_ROI_SHAPE shape;
    std::function<bool(int, int)> inside;
    int pixels;  // -1: not pinned
  };
  // Where a count is given it is the visible part. The rectangle at -5 of size 10 keeps rows and
  // columns 0 to 4, 25 pixels. The circle's centre rounds to (10,11) and its radius 3.9 drops to
  // 3, which covers 29. A rotated rectangle 20 wide about 50 spans columns 40 to 59, one fewer on
  // the right than on the left. An unknown type selects the whole plane.
  const std::vector<Case> cases = {
      {"type 7", [] { ZRK_ROI_SHAPE s{}; s.type = 7; return s; }(),
       [](int, int) { return true; }, 100 * 100},
      {"type -1", [] { ZRK_ROI_SHAPE s{}; s.type = -1; return s; }(),
       [](int, int) { return true; }, 100 * 100},
      {"rect partly above-left", rect_shape({-5, -5, 10, 10}),
       [](int x, int y) { return x <= 4 && y <= 4; }, 25},
      {"rect empty", rect_shape({10, 10, 0, 10}), [](int, int) { return false; }, 0},
      {"circle rounded", circle_shape(10.4f, 10.6f, 3.9f),
       [](int x, int y) { return (x - 10) * (x - 10) + (y - 11) * (y - 11) <= 9; }, 29},
      {"circle radius 0", circle_shape(50, 50, 0.7f),
       [](int x, int y) { return x == 50 && y == 50; }, 1},
      {"sector quadrant", sector_shape({50, 50, 5, 20, 0, kPi / 2}),
       SectorRef{{50, 50, 5, 20, 0, kPi / 2}}, -1},
      {"sector about +x", sector_shape({50, 50, 5, 20, -0.5f, 1.0f}),
       SectorRef{{50, 50, 5, 20, -0.5f, 1.0f}}, -1},
      {"sector full", sector_shape({50, 50, 5, 20, 0, 6.2831855f}),
       [](int x, int y) {
         const int d = (x - 50) * (x - 50) + (y - 50) * (y - 50);
         return d >= 25 && d <= 400;
       },
       -1},
      {"rotated rect inside", rotated_shape(50, 50, 20, 10, 0),
       [](int x, int y) { return x >= 40 && x <= 59 && y >= 45 && y <= 54; }, 200},
      {"rotated rect left half out", rotated_shape(0, 50, 40, 20, 0),
       [](int x, int y) { return x <= 19 && y >= 40 && y <= 59; }, 400},
      {"rotated rect quarter turn", rotated_shape(50, 50, 20, 10, kPi / 2),
       [](int x, int y) { return x >= 45 && x <= 54 && y >= 40 && y <= 59; }, 200},
      {"rotated rect covering the plane", rotated_shape(50, 50, 300, 300, 0.3f),
       [](int, int) { return true; }, 100 * 100},
      {"rotated rect of width 0", rotated_shape(50, 50, 0.4f, 10, 0),
       [](int, int) { return false; }, 0},
      {"bow-tie", polygon_shape(bowtie), [](int, int) { return false; }, 0},
  };
  for (const Case& c : cases) {
    PlaneU8 mask(100, 100, 0, 13);
    ASSERT_EQ(draw_mask(c.shape, mask), ZRK_OK) << c.name;
    EXPECT_TRUE(matches(mask, c.inside)) << c.name;
    if (c.pixels >= 0) {
      EXPECT_EQ(count_value(mask, 255), c.pixels) << c.name;
    }
  }

  // The quadrant lies below and right of the centre on the screen only.
  PlaneU8 mask(100, 100, 0, 13);
  ASSERT_EQ(draw_mask(sector_shape({50, 50, 5, 20, 0, kPi / 2}), mask), ZRK_OK);
  int wrong_side = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) wrong_side += mask.at(x, y) == 255 && (x < 50 || y < 50);
  EXPECT_EQ(wrong_side, 0);
  // The exact quarter ring has an area of about 295. This loose floor keeps an empty mask from
  // passing the check on the wrong side.
  EXPECT_GT(count_value(mask, 255), 200);

  // A triangle wholly inside is filled together with its edges.
  ASSERT_EQ(draw_mask(polygon_shape(triangle), mask), ZRK_OK);
  const cv::Mat ref = polygon_reference(triangle, mask.size());
  const Diff d = compare_near(mask, ref, triangle);
  EXPECT_EQ(d.off_boundary, 0);
  // Up to three boundary pixels may be drawn differently from the reference, but the line above
  // allows none farther than one pixel from the outline.
  EXPECT_LE(d.count, 3);
  for (const ZRK_POINT& v : triangle) EXPECT_EQ(mask.at(v.x, v.y), 255);
}

// The left half of the rectangle is outside: the outline runs along column 0
// between the two clipped edges and nowhere else on that column.
TEST(RotatedRectOutline, ClosedAlongTheBorder) {
  PlaneU8 p(100, 100, 0, 3);
  p.fill(0);
  zrkutil_draw_rotated_rect_outline(p.data(), p.pitch(), p.size(), ZRK_POINT{0, 50},
                                    ZRK_SIZE{40, 20}, 0, 255);
  for (int y = 0; y < 100; ++y) EXPECT_EQ(p.at(0, y) == 255, y >= 40 && y <= 59) << y;
  // The visible part is 20 by 20: rows 40 and 59 give 20 pixels each, and columns 0 and 19 add 18
  // each because their corner pixels are already counted.
  EXPECT_EQ(count_value(p, 255), 20 + 20 + 18 + 18);
  EXPECT_TRUE(padding_intact(p));

  // A rectangle around a plane corner: the corner pixel itself is set.
  p.fill(0);
  zrkutil_draw_rotated_rect_outline(p.data(), p.pitch(), p.size(), ZRK_POINT{99, 99},
                                    ZRK_SIZE{30, 30}, 0.5f, 255);
  EXPECT_EQ(p.at(99, 99), 255);
}

TEST(FillBetweenExtremes, Lines) {
  // Everything from the first to the last non-zero element takes the new value, both ends
  // included. A lone non-zero element keeps its old value, as the 3 in the second case shows.
  struct Case {
    std::vector<uint8_t> in, out;
  } const cases[] = {
      {{0, 5, 0, 0, 7, 0}, {0, 9, 9, 9, 9, 0}},
      {{0, 0, 3, 0}, {0, 0, 3, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{1, 0, 1}, {9, 9, 9}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = c.in;
    // The arguments are start, step, count and value. For the empty case data() may be null, so a
    // count of 0 has to be accepted with it.
    zrkutil_fill_between_extremes(v.data(), 1, (int32_t)v.size(), 9);
    EXPECT_EQ(v, c.out);
  }
  // A column: step = pitch, other columns untouched.
  PlaneU8 p(3, 6, 0, 2);
  p.fill(0);
  p.at(1, 1) = 4;
  p.at(1, 4) = 4;
  // Starting one byte in and stepping by the pitch walks down column 1; the six elements are its
  // rows.
  zrkutil_fill_between_extremes(p.data() + 1, p.pitch(), 6, 255);
  EXPECT_TRUE(matches(p, [](int x, int y) { return x == 1 && y >= 1 && y <= 4; }));
}

// ---- random shapes against brute force --------------------------------------------

TEST(RoiMask, RectAndCircleMatchBruteForce) {
  std::mt19937 rng(21);
  // Lengths can be negative, so some rectangles are empty and some circles have no pixels.
  std::uniform_real_distribution<float> pos(-30, 110), len(-5, 90);
  PlaneU8 mask(83, 67, 0, 5);
  for (int i = 0; i < 200; ++i) {
    const ZRK_RECT r{(int)pos(rng), (int)pos(rng), (int)len(rng), (int)len(rng)};
    ASSERT_EQ(draw_mask(rect_shape(r), mask), ZRK_OK);
    ASSERT_TRUE(matches(mask, [&](int x, int y) {
      return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    }));
    const float cx = pos(rng), cy = pos(rng), rad = len(rng) / 2;
    ASSERT_EQ(draw_mask(circle_shape(cx, cy, rad), mask), ZRK_OK);
    // These casts repeat the rounding expected of the mask. They truncate towards zero, so a
    // radius of -0.7 becomes 0 and still marks the centre pixel, while -1.5 becomes -1 and draws
    // nothing.
    const int icx = (int)(cx + 0.5f), icy = (int)(cy + 0.5f), ir = (int)rad;
    ASSERT_TRUE(matches(mask, [&](int x, int y) {
      return ir >= 0 && (x - icx) * (x - icx) + (y - icy) * (y - icy) <= ir * ir;
    })) << cx << "," << cy << " r " << rad;
  }
}

TEST(RoiMask, SectorMatchesTheAngleRule) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> pos(-20, 100), rad(0, 50), ang(-7, 7), range(0, 6.3f);
  PlaneU8 mask(77, 71, 0, 3);
  for (int i = 0; i < 150; ++i) {
    // The radii are drawn ahead of the sector so that they can be stored in ascending order. Every
    // seventh sector is a full turn, where no angle may be left out.
    const float a = rad(rng), b = rad(rng);
    const ZRK_RING_SECTOR s{pos(rng), pos(rng), std::min(a, b), std::max(a, b), ang(rng),
                            i % 7 == 0 ? 6.2831855f : range(rng)};
    ASSERT_EQ(draw_mask(sector_shape(s), mask), ZRK_OK);
    ASSERT_TRUE(matches(mask, SectorRef{s}));
  }
}

// Rotated rectangles: the pixels of outline plus fill against "inside or on the
// quadrilateral of the integer corners". Only pixels near the quadrilateral's
// edges may differ: the drawn edges stray up to half a pixel outside, and a
// plane corner covered by the float rectangle (whose corners lie up to sqrt 2
// from the truncated ones) closes the outline through that corner. How many
// differ is recorded.
TEST(RoiMask, RotatedRectAgainstIntegerCornerQuadrilateral) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pos(-25, 125), len(1, 90);
  std::uniform_real_distribution<float> ang(-kPi, kPi);
  const float fixed_angles[] = {0, kPi / 2, -kPi / 2, 3.1415927f, 1e-8f};
  PlaneU8 mask(101, 89, 0, 9);
  int diffs = 0, boundary_pixels = 0, cases = 0;
  for (int i = 0; i < 300; ++i) {
    ZRK_POINT c{pos(rng), pos(rng)};
    ZRK_SIZE s{len(rng), len(rng)};
    // The first 25 rounds go through the five fixed angles five times each. These are axis-aligned
    // or nearly so, where a sine or cosine is zero or tiny.
    const float a = i < 25 ? fixed_angles[i % 5] : ang(rng);
    // Long bands across the plane and rectangles far larger than it, up to the limit.
    if (i >= 25 && i < 45) s.width = ZRK_SHAPE_ROTATED_LIMIT - (i % 3) * 1000;
    if (i >= 45 && i < 50) s = ZRK_SIZE{ZRK_SHAPE_ROTATED_LIMIT, ZRK_SHAPE_ROTATED_LIMIT};
    if (i >= 50 && i < 55) c = ZRK_POINT{-ZRK_SHAPE_ROTATED_LIMIT / 2, 40};
    ASSERT_EQ(draw_mask(rotated_shape((float)c.x, (float)c.y, (float)s.width, (float)s.height, a),
                        mask),
              ZRK_OK);
    // The mask rounds the centre as int(v + 0.5), towards zero: -18 becomes -17.
    const ZRK_POINT rc{(int)((float)c.x + 0.5f), (int)((float)c.y + 0.5f)};
    ZRK_POINT k[4];
    // The corners come from the library's own helper, so this test judges the filling between the
    // corners and not their position.
    zrkutil_rect_corners_int(rc, s, a, k);
    const std::vector<ZRK_POINT> quad(k, k + 4);
    // The first non-zero turn decides. It stays 0 when all corners are on one line, as can happen
    // once a thin rectangle has integer corners.
    int sign = 0;  // turning sense of the corner order
    for (int e = 0; e < 4 && sign == 0; ++e) {
      const i128 v = cross(k[e], k[(e + 1) % 4], k[(e + 2) % 4].x, k[(e + 2) % 4].y);
      sign = v > 0 ? 1 : v < 0 ? -1 : 0;
    }
    for (int y = 0; y < mask.height(); ++y)
      for (int x = 0; x < mask.width(); ++x) {
        bool in = true;
        // Multiplying by the turning sense makes "inside" non-negative for either corner order,
        // and 0 keeps pixels on an edge. All four edges must agree, which is enough for a convex
        // shape.
        for (int e = 0; e < 4; ++e) in = in && cross(k[e], k[(e + 1) % 4], x, y) * sign >= 0;
        // With sign 0 every product is 0 and would pass the test above, so a collapsed
        // quadrilateral would seem to cover the whole plane.
        if (sign == 0) {
          in = false;
        }
        if ((mask.at(x, y) == 255) != in) {
          ++diffs;
          // The limit of 1.5 covers the corner offset of sqrt 2, about 1.414, described above the
          // test.
          ASSERT_LE(dist_to_outline(quad, x, y), 1.5)
              << "pixel " << x << "," << y << " rect " << c.x << "," << c.y << " " << s.width
              << "x" << s.height << " angle " << a << " mask " << (int)mask.at(x, y);
        }
        // Counts the pixels that were allowed to differ, to give the number of differences a scale
        // in the printed line.
        boundary_pixels += dist_to_outline(quad, x, y) <= 1.5;
      }
    ++cases;
  }
  // The number is only reported. The test fails on a difference too far from the edge, not on how
  // many there are.
  RecordProperty("differing_boundary_pixels", diffs);
  printf("[ rotated ] %d rectangles: %d of %d near-boundary pixels differ from the quadrilateral\n",
         cases, diffs, boundary_pixels);
}

// The answer comes from the library, so tests using it check that the fillers refuse the same
// polygons this function flags. Its status is not looked at, and f stays 0 if nothing is written.
bool self_crossing(const std::vector<ZRK_POINT>& p) {
  int32_t f = 0;
  zrkutil_polygon_self_intersects(p.data(), (int32_t)p.size(), &f);
  return f != 0;
}

TEST(RoiMask, PolygonsInsideAgainstBruteForceAndOpenCv) {
  std::mt19937 rng(17);
  PlaneU8 mask(96, 80, 0, 11);
  int tested = 0, refused = 0, diffs = 0, cv_diffs = 0, pixels = 0;
  for (int i = 0; i < 400; ++i) {
    const bool convex = i % 2 == 0;
    std::vector<ZRK_POINT> poly = random_polygon(rng, convex, 48, 40, 38);
    ASSERT_EQ(draw_mask(polygon_shape(poly), mask), ZRK_OK);
    // A refused polygon still returns ZRK_OK, with a mask that is all 0. It has to leave the loop
    // here because the even-odd reference would contain pixels.
    if (self_crossing(poly)) {
      ++refused;
      ASSERT_EQ(count_value(mask, 0), 96 * 80);
      continue;
    }
    const cv::Mat ref = polygon_reference(poly, mask.size());
    const Diff d = compare_near(mask, ref, poly);
    ASSERT_EQ(d.off_boundary, 0) << (convex ? "convex " : "concave ") << describe(poly);
    diffs += d.count;

    // The OpenCV image is a second opinion for the report only: differences from it are summed and
    // printed, and no expectation depends on them.
    cv::Mat ocv(mask.height(), mask.width(), CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point> cp;
    for (const ZRK_POINT& v : poly) cp.emplace_back(v.x, v.y);
    cv::fillPoly(ocv, std::vector<std::vector<cv::Point>>{cp}, cv::Scalar(255), cv::LINE_8);
    cv::Mat ne;
    cv::compare(mask.mat(), ocv, ne, cv::CMP_NE);
    cv_diffs += cv::countNonZero(ne);
    pixels += count_value(mask, 255);
    ++tested;
  }
  // Guards against a test hollowed out by refusals: at most 99 of the 400 polygons may be skipped.
  EXPECT_GT(tested, 300);
  // Allows about one pixel in a thousand over all polygons together: with 500000 filled pixels, up
  // to 500 may differ.
  EXPECT_LT(diffs, pixels / 1000 + 1);  // near-exact agreement with the brute force
  RecordProperty("brute_force_diffs", diffs);
  RecordProperty("opencv_diffs", cv_diffs);
  printf("[ polygon ] %d polygons (%d refused as self-touching), %d filled pixels: %d differ "
         "from the brute force, %d from cv::fillPoly\n",
         tested, refused, pixels, diffs, cv_diffs);
}

// A polygon partly outside the plane, small enough to fit when moved: its
// visible part equals the crop of the same polygon drawn inside a larger plane.
TEST(RoiMask, PolygonPartlyOutsideFillsItsVisiblePart) {
  std::mt19937 rng(29);
  std::uniform_int_distribution<int> centre(-15, 75);
  const ZRK_SIZE size{64, 56};
  // Has to exceed how far a polygon can stick out. Centres go down to -15 and the size argument up
  // to 20, so the lowest coordinate becomes -15 - 20 + 40 = 5, still inside the larger plane.
  const int margin = 40;
  for (int i = 0; i < 300; ++i) {
    std::vector<ZRK_POINT> poly =
        random_polygon(rng, i % 2 == 0, centre(rng), centre(rng) * 56 / 64, 1 + i % 20);
    // The vertices are passed by a non-const pointer. The copy shows whether the call gives them
    // back unchanged, including after a refusal.
    const std::vector<ZRK_POINT> original = poly;
    PlaneU8 mask(size.width, size.height, 0, 7);
    ASSERT_EQ(draw_mask(polygon_shape(poly), mask), ZRK_OK);
    ASSERT_EQ(0, memcmp(poly.data(), original.data(), poly.size() * sizeof(ZRK_POINT)));

    // The same polygon, every vertex inside a plane with a margin.
    PlaneU8 big(size.width + 2 * margin, size.height + 2 * margin, 0, 1);
    std::vector<ZRK_POINT> moved = poly;
    for (ZRK_POINT& v : moved) v = ZRK_POINT{v.x + margin, v.y + margin};
    // Moving a polygon does not change whether it crosses itself, so a refused one gives two blank
    // masks and still compares equal.
    ASSERT_EQ(draw_mask(polygon_shape(moved), big), ZRK_OK);
    const cv::Mat crop = big.mat()(cv::Rect(margin, margin, size.width, size.height));
    ASSERT_TRUE(zrk_test::planes_equal(mask.mat(), crop)) << describe(poly);
  }
}

// Polygons larger than the plane, or lopsided about their vertex mean: the
// clipped fill gives exactly the centres inside plus the edge pixels.
TEST(RoiMask, PolygonLargerThanThePlane) {
  std::mt19937 rng(41);
  const ZRK_SIZE size{50, 40};
  std::vector<std::vector<ZRK_POINT>> polys = {
      {{-100, -100}, {200, -90}, {150, 180}, {-60, 140}},              // covers the plane
      {{-500, 20}, {30, 5}, {30, 35}},                                  // lopsided spike
      {{-30, -30}, {80, -30}, {80, 70}, {60, 70}, {25, 10}, {-30, 70}},  // notch from below
      {{-10, 10}, {60, 10}, {60, 11}, {-10, 11}},                       // thin band across
      {{100, 100}, {400, 100}, {400, 300}},                             // wholly outside
      {{-1000000, -1000000}, {1000000, -1000000}, {0, 1000000}},        // huge
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN}, {0, INT32_MAX}},   // extreme
      {{INT32_MIN, 20}, {INT32_MAX, 10}, {INT32_MAX, 30}},               // extreme band
      {{INT32_MAX - 5, 0}, {INT32_MAX, 0}, {INT32_MAX, 5}},               // far right
  };
  for (int i = 0; i < 200; ++i) {
    // Centres lie within the plane and sizes run from 40 to 119, so most of these polygons reach
    // past one or more borders.
    std::vector<ZRK_POINT> p = random_polygon(rng, i % 2 == 0, (int)(rng() % 50), (int)(rng() % 40),
                                              40 + (int)(rng() % 80));
    polys.push_back(p);
  }
  int fitted = 0;
  for (size_t i = 0; i < polys.size(); ++i) {
    std::vector<ZRK_POINT>& poly = polys[i];
    PlaneU8 mask(size.width, size.height, 0, 5);
    // zrkutil_draw_roi_mask has to replace the background itself, but this function adds pixels to
    // what is there, so the plane must start at 0.
    mask.fill(0);
    uint64_t bytes = 0;
    ASSERT_EQ(zrkutil_polygon_fill_work_size(size, &bytes), ZRK_OK);
    GuardBuffer work((size_t)bytes, 128);
    // -1 is neither answer, so a call that forgets to write the flag fails both checks below.
    int32_t refused = -1;
    ASSERT_EQ(zrkutil_fill_polygon_u8(mask.data(), mask.pitch(), size, poly.data(),
                                      (int32_t)poly.size(), work.data(), &refused),
              ZRK_OK);
    ASSERT_TRUE(padding_intact(mask));
    if (self_crossing(poly)) {
      EXPECT_EQ(refused, 1);
      EXPECT_EQ(count_value(mask, 0), size.width * size.height);
      continue;
    }
    EXPECT_EQ(refused, 0);
    const cv::Mat ref = polygon_reference(poly, size);
    const Diff d = compare_near(mask, ref, poly);
    int32_t x0, x1, y0, y1;
    ZRK_SIZE span;
    zrkutil_polygon_bounds(poly.data(), (int32_t)poly.size(), &x0, &x1, &y0, &y1, &span);
    // Fitting is judged by extent and not by position, so the small triangle near INT32_MAX counts
    // as fitting although none of it is visible. The capped span matters as well: the extreme
    // polygon is 2^32 wide, which would read as 0 in 32 bits and seem to fit.
    if (span.width <= size.width && span.height <= size.height) {
      ++fitted;  // may take the moved outline fill: near-exact
      EXPECT_EQ(d.off_boundary, 0) << describe(poly);
    } else {
      // Larger polygons get no tolerance: even a pixel on the boundary has to agree with the
      // reference.
      EXPECT_EQ(d.count, 0) << describe(poly);
    }
  }
  EXPECT_LT(fitted, (int)polys.size());
}

TEST(FillPolygon, RefusedAndDegenerate) {
  const ZRK_SIZE size{30, 30};
  uint64_t bytes = 0;
  ASSERT_EQ(zrkutil_polygon_fill_work_size(size, &bytes), ZRK_OK);
  GuardBuffer work((size_t)bytes, 128);
  PlaneU8 p(30, 30, 0, 3);
  // A single vertex is drawn as one pixel, and the segment from column 3 to 9 as 9 - 3 + 1 = 7. An
  // empty list is accepted and draws nothing.
  struct Case {
    std::vector<ZRK_POINT> pts;
    int refused, pixels;
  } cases[] = {
      {{{0, 0}, {4, 4}, {4, 0}, {0, 4}}, 1, 0},          // bow-tie inside
      {{{-5, -5}, {40, 40}, {40, -5}, {-5, 40}}, 1, 0},  // bow-tie sticking out
      {{{3, 4}}, 0, 1},                                  // one vertex
      {{{3, 4}, {9, 4}}, 0, 7},                          // a segment
      {{}, 0, 0},
  };
  for (Case& c : cases) {
    p.fill(0);
    int32_t refused = -1;
    ASSERT_EQ(zrkutil_fill_polygon_u8(p.data(), p.pitch(), size, c.pts.data(),
                                      (int32_t)c.pts.size(), work.data(), &refused),
              ZRK_OK);
    EXPECT_EQ(refused, c.refused);
    EXPECT_EQ(count_value(p, 255), c.pixels);
    // Together with the count above this accounts for all 900 pixels, so no third value can have
    // been written.
    EXPECT_EQ(count_value(p, 0), 900 - c.pixels);
  }
}

// One-pixel planes and single rows and columns, every shape type.
TEST(RoiMask, TinyPlanes) {
  std::vector<ZRK_POINT> cover{{-50, -50}, {60, -50}, {60, 60}, {-50, 60}};
  std::vector<ZRK_POINT> tri{{0, 0}, {6, 0}, {0, 6}};
  const ZRK_ROI_SHAPE shapes[] = {
      rect_shape({0, 0, 3, 3}),          rotated_shape(0, 0, 9, 9, 0.4f),
      rotated_shape(3, 3, 4, 4, 0),      circle_shape(0, 0, 2),
      sector_shape({0, 0, 0, 5, 0, 6.2831855f}), polygon_shape(cover),
      polygon_shape(tri),
  };
  const ZRK_SIZE sizes[] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}};
  for (const ZRK_SIZE& sz : sizes)
    for (const ZRK_ROI_SHAPE& sh : shapes) {
      PlaneU8 mask(sz.width, sz.height, 0, 3);
      ASSERT_EQ(draw_mask(sh, mask), ZRK_OK) << sz.width << "x" << sz.height << " type " << sh.type;
      // Every pixel must be 0 or 255, which shows that none of the junk written by draw_mask is
      // left.
      EXPECT_EQ(count_value(mask, 0) + count_value(mask, 255), sz.width * sz.height);
      // Four vertices single out the covering square, since the other polygon has three. It
      // reaches past all these planes, so every pixel must be set, even where there is no room for
      // an outline with an interior.
      if (sh.type == ZRK_ROI_POLYGON && sh.param.polygon.count == 4) {
        EXPECT_EQ(count_value(mask, 255), sz.width * sz.height);
      }
    }
}

// ---- sizes and errors -------------------------------------------------------------

TEST(RoiMask, WorkSizes) {
  uint64_t b = 0;
  ASSERT_EQ(zrkutil_roi_work_size(ZRK_SIZE{100, 50}, &b), ZRK_OK);
  // For 100 by 50, 4wh = 20000 rounds up to 157 * 128 = 20096 and wh = 5000 to 40 * 128 = 5120.
  // The total is 30592, the size the polygon fill asks for below.
  EXPECT_EQ(b, 20096u + 2 * 5120u + 256u);  // round128(4wh) + 2 round128(wh) + 256
  ASSERT_EQ(zrkutil_polygon_fill_work_size(ZRK_SIZE{100, 50}, &b), ZRK_OK);
  EXPECT_EQ(b, 30592u);
  ASSERT_EQ(zrkutil_roi_work_size(ZRK_SIZE{0, 0}, &b), ZRK_OK);
  // The fixed 256 bytes remain even when the plane has no pixels.
  EXPECT_EQ(b, 256u);
  EXPECT_EQ(zrkutil_roi_work_size(ZRK_SIZE{-1, 5}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_roi_work_size(ZRK_SIZE{5, 5}, nullptr), ZRK_ERR_NULL);
  // 4 * w * h overflows 64 bits.
  EXPECT_EQ(zrkutil_roi_work_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, &b), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkutil_polygon_fill_work_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, &b), ZRK_ERR_PARAM);
  // Large but representable: computed in 64 bits.
  ASSERT_EQ(zrkutil_roi_work_size(ZRK_SIZE{100000, 100000}, &b), ZRK_OK);
  // Both products are already multiples of 128, so rounding adds nothing here.
  EXPECT_EQ(b, 40000000000ull + 2 * 10000000000ull + 256u);

}

TEST(RoiMask, BadInputLeavesTheMaskAlone) {
  PlaneU8 mask(40, 30, 0, 3);
  GuardBuffer work = roi_work(mask.size());
  std::vector<ZRK_POINT> tri{{1, 1}, {20, 2}, {5, 25}};
  // Each broken shape is a copy of a valid triangle with one field changed, so the status can only
  // come from that field.
  ZRK_ROI_SHAPE no_points = polygon_shape(tri);
  no_points.param.polygon.points = nullptr;
  ZRK_ROI_SHAPE negative = polygon_shape(tri);
  negative.param.polygon.count = -1;
  // work is part of the case because the need for it depends on the shape. The circle and sector
  // rows pass null and still expect ZRK_ERR_PARAM, so a missing block is not an error for them.
  struct Case {
    const char* name;
    ZRK_ROI_SHAPE shape;
    void* work;
    int32_t status;
  } const cases[] = {
      {"rotated without work", rotated_shape(10, 10, 5, 5, 0.2f), nullptr, ZRK_ERR_NULL},
      {"polygon without work", polygon_shape(tri), nullptr, ZRK_ERR_NULL},
      {"misaligned work", polygon_shape(tri), work.data() + 1, ZRK_ERR_MEM_ALIGN},
      {"null vertices", no_points, work.data(), ZRK_ERR_NULL},
      {"negative count", negative, work.data(), ZRK_ERR_PARAM},
      {"rotated NaN", rotated_shape(NAN, 10, 5, 5, 0), work.data(), ZRK_ERR_PARAM},
      {"rotated angle inf", rotated_shape(10, 10, 5, 5, INFINITY), work.data(), ZRK_ERR_PARAM},
      {"rotated too long", rotated_shape(10, 10, ZRK_SHAPE_ROTATED_LIMIT + 1, 5, 0.1f), work.data(),
       ZRK_ERR_PARAM},
      {"rotated too far", rotated_shape(10, -ZRK_SHAPE_ROTATED_LIMIT - 2, 5, 5, 0.1f), work.data(),
       ZRK_ERR_PARAM},
      {"circle NaN", circle_shape(10, 10, NAN), nullptr, ZRK_ERR_PARAM},
      {"sector inf", sector_shape({10, 10, 1, INFINITY, 0, 1}), nullptr, ZRK_ERR_PARAM},
  };
  for (const Case& c : cases) {
    mask.fill(77);
    EXPECT_EQ(zrkutil_draw_roi_mask(&c.shape, mask.data(), mask.pitch(), mask.size(), c.work),
              c.status)
        << c.name;
    // A full count of 77 means the input was refused before the first write, background included.
    EXPECT_EQ(count_value(mask, 77), 40 * 30) << c.name;
  }
  const ZRK_ROI_SHAPE r = rect_shape({1, 1, 3, 3});
  EXPECT_EQ(zrkutil_draw_roi_mask(nullptr, mask.data(), mask.pitch(), mask.size(), nullptr),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkutil_draw_roi_mask(&r, nullptr, 40, mask.size(), nullptr), ZRK_ERR_NULL);
  // The same null plane is accepted once its width is 0, because there is no pixel to write.
  EXPECT_EQ(zrkutil_draw_roi_mask(&r, nullptr, 40, ZRK_SIZE{0, 30}, nullptr), ZRK_OK);

  // Outline shapes on a plane beyond the 16-bit chain coordinates.
  uint8_t byte = 0;
  // Far too small for a plane of 40000 pixels, so the refusal must come before the block is used.
  // Its alignment is correct to keep ZRK_ERR_MEM_ALIGN from being the answer.
  alignas(128) static uint8_t small_work[256];
  ZRK_ROI_SHAPE poly = polygon_shape(tri);
  EXPECT_EQ(zrkutil_draw_roi_mask(&poly, &byte, 1, ZRK_SIZE{40000, 1}, small_work), ZRK_ERR_PARAM);
  EXPECT_EQ(byte, 0);

  // Circles and sectors far outside or huge but finite are fine.
  EXPECT_EQ(zrkutil_draw_roi_mask(&poly, mask.data(), mask.pitch(), mask.size(), work.data()),
            ZRK_OK);
  // The centre is beyond the int32 range, so a plain conversion to int would be undefined. Only
  // the status is checked, not the pixels.
  const ZRK_ROI_SHAPE huge = circle_shape(3e9f, -3e9f, 1e10f);
  EXPECT_EQ(zrkutil_draw_roi_mask(&huge, mask.data(), mask.pitch(), mask.size(), nullptr), ZRK_OK);
}

}  // namespace
