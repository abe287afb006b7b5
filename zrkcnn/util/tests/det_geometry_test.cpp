// Detection geometry against OpenCV: hulls against cv::convexHull, rectangles
// against cv::minAreaRect, polygon overlaps against cv::intersectConvexConvex,
// contours against cv::findContours and the greedy suppression against
// cv::dnn::NMSBoxes; plus the rules OpenCV has no twin for (reference-point
// start vertex, soft and cross-class suppression, stable order, capacities).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "support/geometry/zrk_geometry.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

using zrk_test::GuardBuffer;

// Same value as the term the box overlap adds to its denominator, so the expected ratios can be
// written with it. For an area of 6 it rounds away in float and identical boxes give exactly 1; it
// counts only for small areas.
constexpr float kEps = 1.1920929e-7f;

// Shoelace sum with the last vertex wrapping to the first. The sign gives the direction: (0,4),
// (4,4), (4,0), (0,0) sums to -16 - 16 + 0 + 0 = -32, the negative sense the hull tests expect. An
// empty vector gives 0, which clip_area relies on for boxes that do not meet.
template <typename P>
double signed_sum(const std::vector<P>& v) {  // twice the signed area
  double s = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const P& a = v[i];
    const P& b = v[(i + 1) % v.size()];
    s += (double)a.x * b.y - (double)b.x * a.y;
  }
  return s;
}

// Sorted copy for comparisons that ignore start vertex and direction. Duplicates stay in, so a
// hull that emits one vertex twice still differs from the reference.
template <typename P>
std::vector<std::pair<double, double>> as_set(const std::vector<P>& v) {
  std::vector<std::pair<double, double>> s;
  for (const P& p : v) s.emplace_back(p.x, p.y);
  std::sort(s.begin(), s.end());
  return s;
}

// ---- convex hull ------------------------------------------------------------

std::vector<ZRK_POINT> hull_i32(const std::vector<ZRK_POINT>& pts) {
  uint64_t bytes = 0;
  zrkcnn_convex_hull_mem_size_i32((int32_t)pts.size(), &bytes);
  // The scratch block has just the size the library reports, so a size function that asks for too
  // little shows up as an overrun; the maximum with 1 avoids a zero-sized buffer.
  GuardBuffer scratch(std::max<uint64_t>(bytes, 1), 128);
  GuardBuffer out(std::max<size_t>(pts.size(), 1) * sizeof(ZRK_POINT), 4);
  // A negative start value exposes a call that leaves the count unwritten: the check below fails,
  // and the clamp in the return keeps the iterator range valid even then.
  int32_t n = -7;
  zrkcnn_convex_hull_i32(pts.data(), (int32_t)pts.size(), out.as<ZRK_POINT>(), &n, scratch.data());
  EXPECT_GE(n, 0);
  return std::vector<ZRK_POINT>(out.as<ZRK_POINT>(), out.as<ZRK_POINT>() + std::max(n, 0));
}

// Float twin of hull_i32. The output has room for as many points as went in, although non-finite
// points are dropped and the hull may be much smaller.
std::vector<ZRK_POINT_F> hull_f32(const std::vector<ZRK_POINT_F>& pts) {
  uint64_t bytes = 0;
  zrkcnn_convex_hull_mem_size_f32((int32_t)pts.size(), &bytes);
  GuardBuffer scratch(std::max<uint64_t>(bytes, 1), 128);
  GuardBuffer out(std::max<size_t>(pts.size(), 1) * sizeof(ZRK_POINT_F), 4);
  int32_t n = -7;
  zrkcnn_convex_hull_f32(pts.data(), (int32_t)pts.size(), out.as<ZRK_POINT_F>(), &n,
                         scratch.data());
  EXPECT_GE(n, 0);
  return std::vector<ZRK_POINT_F>(out.as<ZRK_POINT_F>(), out.as<ZRK_POINT_F>() + std::max(n, 0));
}

TEST(ConvexHull, DocumentedCases) {
  // The sequences are compared element by element, so these cases fix the direction and the start
  // vertex as well as the vertex set. Sets without area, whether collinear or repeated points,
  // reduce to one point: the one with the smallest y, then the smallest x.
  struct Case {
    const char* name;
    std::vector<ZRK_POINT> in;
    std::vector<ZRK_POINT> out;  // exact sequence
  };
  const Case cases[] = {
      {"square and centre", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}}, {{0, 4}, {4, 4}, {4, 0}, {0, 0}}},
      {"point on the bottom side", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 0}}, {{0, 4}, {4, 4}, {4, 0}, {0, 0}}},
      {"three collinear", {{0, 0}, {1, 1}, {2, 2}}, {{0, 0}}},
      {"duplicates", {{1, 1}, {1, 1}, {5, 1}, {1, 1}, {1, 5}}, {{1, 5}, {5, 1}, {1, 1}}},
      // Points on the first ray from the pivot (the left side) once made the
      // pivot-sorted scan depend on the sort's tie order.
      {"point on the left side", {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}}, {{0, 4}, {4, 4}, {4, 0}, {0, 0}}},
      {"all duplicates", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}, {{3, 3}}},
      {"two distinct", {{3, 3}, {9, 3}, {3, 3}}, {{3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ZRK_POINT> h = hull_i32(c.in);
    // This has to be a fatal check, because the loop indexes c.out by the positions of h.
    ASSERT_EQ(h.size(), c.out.size());
    for (size_t i = 0; i < h.size(); ++i) {
      EXPECT_EQ(h[i].x, c.out[i].x) << i;
      EXPECT_EQ(h[i].y, c.out[i].y) << i;
    }
  }
}

TEST(ConvexHull, TwoPointsOrFewerLeaveTheOutputAlone) {
  const ZRK_POINT in[2] = {{1, 2}, {3, 4}};
  for (int32_t count : {-3, 0, 1, 2}) {
    ZRK_POINT out[2] = {{-9, -9}, {-9, -9}};
    int32_t n = -7;
    uint64_t scratch[8];
    zrkcnn_convex_hull_i32(in, count, out, &n, scratch);
    // The number returned is the input count clamped at 0, though nothing is written: count 2
    // reports 2 while out still holds -9. A caller therefore cannot take a positive number as
    // proof that the output was filled.
    EXPECT_EQ(n, std::max(count, 0));
    EXPECT_EQ(out[0].x, -9);
    EXPECT_EQ(out[1].y, -9);
  }
}

// The first vertex: walking on from the lowest point, the first vertex off the
// line through it and R = (sum of the other distinct points) / (their number + 1).
void expect_start_rule(const std::vector<ZRK_POINT>& in, const std::vector<ZRK_POINT>& h) {
  // Pairs are stored as (y, x), so the set's own ordering puts the smallest y, then the smallest
  // x, first; that element is the pivot. The set also removes repeated points, which must not
  // weigh on the mean.
  std::set<std::pair<int, int>> distinct;
  for (const ZRK_POINT& p : in) distinct.insert({p.y, p.x});
  const std::pair<int, int> low = *distinct.begin();
  const ZRK_POINT p{low.second, low.first};
  int64_t sx = 0, sy = 0;
  for (const auto& q : distinct) sx += q.second, sy += q.first;
  sx -= p.x, sy -= p.y;
  // The set size still counts the pivot, which makes the divisor the number of other points plus
  // one. The division truncates: a sum of 8 over 5 gives 1.
  const int64_t n = (int64_t)distinct.size(), rx = sx / n, ry = sy / n;
  size_t at = h.size();
  for (size_t i = 0; i < h.size(); ++i)
    if (h[i].x == p.x && h[i].y == p.y) at = i;
  ASSERT_LT(at, h.size());
  size_t first = at;
  // Walks the hull from the vertex after the pivot. For the square with its centre point, p =
  // (0,0) and R = (10/5, 10/5) = (2,2); the next vertex (0,4) gives (0-2)(0-2) - (4-2)(0-2) = 8,
  // not 0, so it is the start. A vertex on the line would give 0 and be passed over.
  for (size_t s = 1; s < h.size(); ++s) {
    const ZRK_POINT v = h[(at + s) % h.size()];
    if ((v.x - rx) * (p.y - ry) - (v.y - ry) * (p.x - rx) != 0) {
      first = (at + s) % h.size();
      break;
    }
  }
  // The rule holds when the vertex found is the one the hull begins with. If the pivot is the only
  // candidate left, first still equals at.
  EXPECT_EQ(first, 0u);
}

TEST(ConvexHull, IntegerSetsMatchOpenCv) {
  std::mt19937 rng(7);
  for (int iter = 0; iter < 3000; ++iter) {
    // Small grids give many collinear and repeated points; a few sets lie on a line.
    const int range = iter % 3 == 0 ? 4 : iter % 3 == 1 ? 12 : 1000;
    const int n = 3 + (int)(rng() % 60);
    std::vector<ZRK_POINT> in;
    std::vector<cv::Point> cv_in;
    const bool on_line = iter % 17 == 0;
    for (int i = 0; i < n; ++i) {
      int x = (int)(rng() % (range + 1)), y = (int)(rng() % (range + 1));
      if (on_line) y = 2 * x + 1;
      in.push_back({x, y});
      cv_in.emplace_back(x, y);
    }
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    const std::vector<ZRK_POINT> h = hull_i32(in);
    std::vector<cv::Point> ref;
    cv::convexHull(cv_in, ref);
    // OpenCV reduces a line or a repeated point to fewer than three vertices, or to a polygon
    // without area; both count as degenerate here, where this library answers with a single point.
    if (ref.size() < 3 || std::fabs(signed_sum(ref)) == 0) {
      EXPECT_EQ(h.size(), 1u);  // degenerate: the lowest point alone
      continue;
    }
    // Vertex set, direction and start are checked one by one, since OpenCV's output order does not
    // follow this library's rule. The set check is fatal because the start rule is meaningless on
    // a wrong hull.
    ASSERT_EQ(as_set(h), as_set(ref));
    EXPECT_LT(signed_sum(h), 0);
    expect_start_rule(in, h);
  }
}

TEST(ConvexHull, ExtremeIntegerCoordinates) {
  // Coordinate differences reach 2^32 - 1 here, beyond int32, and a product of two of them exceeds
  // int64, so the orientation test needs wider arithmetic. (0, lo) and (hi, 5) lie on sides and
  // (0, 0) inside; none of them may appear in the hull.
  const int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  const std::vector<ZRK_POINT> in = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}, {0, 0}, {0, lo}, {hi, 5}};
  const std::vector<ZRK_POINT> h = hull_i32(in);
  const std::vector<ZRK_POINT> corners = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
  EXPECT_EQ(as_set(h), as_set(corners));
  EXPECT_LT(signed_sum(h), 0);
}

TEST(ConvexHull, FloatSetsMatchOpenCvAndIgnoreNonFinitePoints) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-50.f, 50.f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int iter = 0; iter < 2000; ++iter) {
    const int n = 3 + (int)(rng() % 50);
    std::vector<ZRK_POINT_F> in;
    std::vector<cv::Point2f> cv_in;
    for (int i = 0; i < n; ++i) {
      ZRK_POINT_F p;
      if (iter % 2) {  // integer-valued: exact collinear and repeated points
        p = {(float)(rng() % 7), (float)(rng() % 7)};
      } else {
        p = {u(rng), u(rng)};
      }
      in.push_back(p);
      cv_in.emplace_back(p.x, p.y);
      // The non-finite points go only into the library's input, not into OpenCV's, so equality of
      // the hulls shows that they were ignored. Sets of up to four points get none, as the first
      // insertion happens at i = 4.
      if (i % 9 == 4) in.push_back(ZRK_POINT_F{nan, 1.f});
      if (i % 11 == 5) in.push_back(ZRK_POINT_F{2.f, std::numeric_limits<float>::infinity()});
    }
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    const std::vector<ZRK_POINT_F> h = hull_f32(in);
    std::vector<cv::Point2f> ref;
    cv::convexHull(cv_in, ref);
    if (ref.size() < 3 || std::fabs(signed_sum(ref)) < 1e-6) {
      EXPECT_EQ(h.size(), 1u);
      continue;
    }
    ASSERT_EQ(as_set(h), as_set(ref));
    EXPECT_LT(signed_sum(h), 0);
  }
  // Three points pass the two-or-fewer shortcut, which would report the input count. Here
  // filtering leaves nothing, and the hull is reported with 0 points.
  const std::vector<ZRK_POINT_F> only_nan = {{nan, 0}, {0, nan}, {nan, nan}};
  EXPECT_TRUE(hull_f32(only_nan).empty());
}

// ---- minimum-area rectangle of a point set ------------------------------------

struct Fit {
  int32_t status;
  // 1 when a rectangle was found and 0 for a set without area. The latter is no error: status
  // stays 0, so callers have to look at both.
  int32_t result;
  ZRKCNN_MIN_AREA_RECT rect;
};

// Runs the fit with the reported scratch size. The image size is the same for each set although
// clouds of range 1000, centred on (1000, 1000), reach past it; the expected rectangles are those
// of the unclipped points.
Fit fit(const std::vector<ZRK_POINT>& pts) {
  uint64_t bytes = 0;
  EXPECT_EQ(zrkcnn_min_area_rect_mem_size((int32_t)pts.size(), &bytes), 0);
  GuardBuffer scratch(std::max<uint64_t>(bytes, 8), 128);
  Fit f{};
  f.status = zrkcnn_min_area_rect(pts.data(), ZRK_SIZE{1000, 1000}, (int32_t)pts.size(), &f.result,
                                  &f.rect, scratch.data(), bytes);
  return f;
}

// This rectangle carries its angle in degrees while the corner helper takes radians, hence the
// factor pi/180: 90 becomes 1.5707963. The ZRKCNN_RBOX angles further down go to the same helper
// unconverted.
std::vector<ZRK_POINT_F> corners_of(const ZRKCNN_MIN_AREA_RECT& r) {
  ZRK_POINT_F c[4];
  zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{r.cx, r.cy, r.w, r.h, r.angle * 0.017453292f}, c);
  return std::vector<ZRK_POINT_F>(c, c + 4);
}

// Compares corners regardless of start and direction, because one rectangle has several
// descriptions: 3 by 1 at 0 degrees is also 1 by 3 at 90. Each corner of a takes the nearest
// corner of b not yet taken, so two corners cannot share one partner.
template <typename A, typename B>
void expect_same_corners(const std::vector<A>& a, const std::vector<B>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  // Marks the corners of b already matched. If a coordinate is NaN, no distance compares below bd,
  // which stays infinite and fails the tolerance check.
  std::vector<bool> used(b.size(), false);
  for (const A& p : a) {
    size_t best = 0;
    double bd = INFINITY;
    for (size_t j = 0; j < b.size(); ++j) {
      const double d = std::hypot((double)p.x - b[j].x, (double)p.y - b[j].y);
      if (!used[j] && d < bd) bd = d, best = j;
    }
    EXPECT_LT(bd, tol) << "corner (" << p.x << ", " << p.y << ")";
    used[best] = true;
  }
}

// Hull edges whose flush rectangle has the least area, compared exactly:
// area_i = extent along e_i · extent across e_i / |e_i|².
int flush_minima(const std::vector<cv::Point>& pts) {
  std::vector<cv::Point> h;
  cv::convexHull(pts, h);
  const size_t k = h.size();
  // The fractions stay unreduced to avoid rounding. Both extents are scaled by the edge length, so
  // their product is scaled by its square: for a 4 by 2 rectangle and e = (4,0) the extents are 16
  // and 8, and 128 / 16 = 8 is the area.
  std::vector<std::pair<int64_t, int64_t>> q;  // numerator, denominator
  for (size_t i = 0; i < k; ++i) {
    const cv::Point a = h[i], e = h[(i + 1) % k] - a;
    int64_t d0 = INT64_MAX, d1 = INT64_MIN, c0 = INT64_MAX, c1 = INT64_MIN;
    for (const cv::Point& p : h) {
      const int64_t d = (int64_t)(p.x - a.x) * e.x + (int64_t)(p.y - a.y) * e.y;
      const int64_t c = (int64_t)(p.x - a.x) * e.y - (int64_t)(p.y - a.y) * e.x;
      d0 = std::min(d0, d), d1 = std::max(d1, d), c0 = std::min(c0, c), c1 = std::max(c1, c);
    }
    q.emplace_back((d1 - d0) * (c1 - c0), (int64_t)e.x * e.x + (int64_t)e.y * e.y);
  }
  size_t best = 0;
  // Two fractions with positive denominators are compared by cross-multiplying; the products are
  // taken in 128 bits because each numerator is already a product of two 64-bit extents.
  for (size_t i = 1; i < k; ++i)
    if ((__int128)q[i].first * q[best].second < (__int128)q[best].first * q[i].second) best = i;
  // Counts edges, not distinct rectangles, and includes the best edge itself, so the result is at
  // least 1. A hull that is itself a rectangle returns 4, although its four edges describe the
  // same rectangle.
  int ties = 0;
  for (size_t i = 0; i < k; ++i)
    ties += (__int128)q[i].first * q[best].second == (__int128)q[best].first * q[i].second;
  return ties;
}

TEST(MinAreaRect, RandomSetsMatchOpenCv) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 1500; ++iter) {
    const int n = 3 + (int)(rng() % 80);
    const int range = iter % 4 == 0 ? 50 : 1000;
    std::vector<ZRK_POINT> pts;
    std::vector<cv::Point> cv_pts;
    // A rotated elongated cloud as well as a square one.
    const double a = (rng() % 360) * M_PI / 180, stretch = iter % 2 ? 0.2 : 1.0;
    // The offsets are centred before the rotation: at range 1000, s runs from -500 to 500, and
    // with stretch 0.2 t runs from -100 to 100. Rounding to integers afterwards makes some sets
    // degenerate or tied, which the branches below handle.
    for (int i = 0; i < n; ++i) {
      const double s = (double)(rng() % (range + 1)) - range / 2;
      const double t = ((double)(rng() % (range + 1)) - range / 2) * stretch;
      const int x = (int)std::lround(range + s * cos(a) - t * sin(a));
      const int y = (int)std::lround(range + s * sin(a) + t * cos(a));
      pts.push_back({x, y});
      cv_pts.emplace_back(x, y);
    }
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    const Fit f = fit(pts);
    ASSERT_EQ(f.status, 0);
    const cv::RotatedRect ref = cv::minAreaRect(cv_pts);
    const double ref_area = (double)ref.size.width * ref.size.height;
    // A reference without area must come back as "no rectangle" with a successful status, so there
    // are no corners to compare.
    if (ref_area == 0) {
      EXPECT_EQ(f.result, 0);
      continue;
    }
    ASSERT_EQ(f.result, 1);
    const double area = (double)f.rect.w * f.rect.h;
    EXPECT_NEAR(area, ref_area, 1e-4 * ref_area);
    // Every point inside (with this area, the rectangle is a least one).
    const double ang = f.rect.angle * M_PI / 180, ux = cos(ang), uy = sin(ang);
    // Projects the offset from the centre onto the rectangle's two unit axes and compares with
    // half the sides. Area alone would accept a rectangle of the right size in the wrong place;
    // the slack grows with the coordinate range.
    for (const ZRK_POINT& p : pts) {
      const double dx = p.x - f.rect.cx, dy = p.y - f.rect.cy;
      EXPECT_LE(std::fabs(dx * ux + dy * uy), f.rect.w / 2 + 1e-3 * range);
      EXPECT_LE(std::fabs(-dx * uy + dy * ux), f.rect.h / 2 + 1e-3 * range);
    }
    if (flush_minima(cv_pts) > 1) continue;  // several least rectangles: any is right
    cv::Point2f rc[4];
    ref.points(rc);
    // The tolerance follows the range: 0.201 at range 1000 and 0.011 at range 50. Corners are more
    // sensitive to the angle than the area is, which is why ties had to be left out first.
    expect_same_corners(corners_of(f.rect), std::vector<cv::Point2f>(rc, rc + 4), 2e-4 * range + 1e-3);
  }
}

TEST(MinAreaRect, DegenerateAndBlockCases) {
  // The rectangle is checked for zeros too, so a degenerate result has defined contents. fit
  // starts from a zeroed struct, though, so this shows only that no other values were written.
  Fit f = fit({{0, 0}, {1, 1}, {2, 2}});
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.result, 0);
  EXPECT_EQ(f.rect.cx, 0.f);
  EXPECT_EQ(f.rect.w, 0.f);
  EXPECT_EQ(f.rect.angle, 0.f);

  std::vector<ZRK_POINT> block;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) block.push_back({10 + x, 20 + y});
  f = fit(block);
  ASSERT_EQ(f.result, 1);
  // Sides are distances between the points, not pixel counts: four columns from 10 to 13 give 3
  // and two rows give 1, with the centre at (11.5, 20.5). Which side is called w is left open,
  // hence the maximum and minimum.
  EXPECT_FLOAT_EQ(std::max(f.rect.w, f.rect.h), 3.f);
  EXPECT_FLOAT_EQ(std::min(f.rect.w, f.rect.h), 1.f);
  EXPECT_FLOAT_EQ(f.rect.cx, 11.5f);
  EXPECT_FLOAT_EQ(f.rect.cy, 20.5f);
  // The remainder folds 0, 90 and -90 degrees to about 0, as each of them describes this
  // axis-aligned block.
  EXPECT_NEAR(std::remainder(f.rect.angle, 90.0), 0.0, 1e-4);
  expect_same_corners(corners_of(f.rect),
                      std::vector<ZRK_POINT_F>{{10, 20}, {13, 20}, {13, 21}, {10, 21}}, 1e-4);

  f = fit({{5, 5}, {9, 9}});  // no hull is built
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.result, 0);
}

TEST(MinAreaRect, RefusesShortScratchAndBadArguments) {
  const std::vector<ZRK_POINT> pts = {{0, 0}, {5, 0}, {0, 5}, {5, 5}};
  uint64_t bytes = 0;
  ASSERT_EQ(zrkcnn_min_area_rect_mem_size(4, &bytes), 0);
  EXPECT_EQ(bytes, 256u + 128u);
  std::vector<uint64_t> scratch(bytes / 8);
  // The outputs start with nonzero values so that the checks after the short-scratch refusal can
  // tell cleared results from untouched ones. This function zeroes them on that error, whereas the
  // edge-direction fit leaves its outputs alone.
  int32_t result = 7;
  ZRKCNN_MIN_AREA_RECT r{1, 1, 1, 1, 1};
  // One byte less than the reported 384 must be refused, which makes the reported size the exact
  // minimum for four points.
  EXPECT_EQ(zrkcnn_min_area_rect(pts.data(), ZRK_SIZE{8, 8}, 4, &result, &r, scratch.data(), bytes - 1),
            ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(r.w, 0.f);
  EXPECT_EQ(zrkcnn_min_area_rect(nullptr, ZRK_SIZE{8, 8}, 4, &result, &r, scratch.data(), bytes),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkcnn_min_area_rect(pts.data(), ZRK_SIZE{8, 8}, -1, &result, &r, scratch.data(), bytes),
            ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_min_area_rect_mem_size(-1, &bytes), ZRK_ERR_PARAM);
}

// ---- minimum-area rectangle by edge directions ----------------------------------

struct EdgeFit {
  int32_t status;
  ZRK_POINT_F c[4];
  float angle;
};

// Calls the edge-direction variant with capacity equal to count. This function takes no scratch
// length, so the buffer of exactly the reported size is what would reveal an overrun.
EdgeFit edge_fit(std::vector<ZRK_POINT_F> pts) {
  uint64_t bytes = 0;
  EXPECT_EQ(zrkcnn_min_rect_work_size((int32_t)pts.size(), &bytes), 0);
  GuardBuffer scratch(bytes, 128);
  ZRKCNN_POINT_LIST_F list{(int32_t)pts.size(), (int32_t)pts.size(), pts.data()};
  EdgeFit f{};
  f.status = zrkcnn_min_rect_by_edges_angle(&list, &f.c[0], &f.c[1], &f.c[2], &f.c[3], &f.angle,
                                            scratch.data());
  return f;
}

TEST(MinRectByEdges, DocumentedCases) {
  EdgeFit f = edge_fit({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(f.angle, 0.f);
  // Corner order is part of the contract for the axis-aligned case: it starts at (0, 2) and goes
  // round, so neighbouring outputs are neighbouring corners. The size test below depends on that
  // when it measures sides.
  const ZRK_POINT_F want[4] = {{0, 2}, {4, 2}, {4, 0}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(f.c[i].x, want[i].x) << i;
    EXPECT_FLOAT_EQ(f.c[i].y, want[i].y) << i;
  }

  // The same 4 by 2 rectangle turned by 30 degrees and moved by (10, 5). The angle comes back in
  // radians, 30 · pi / 180 = 0.5235988, and the corners are compared without regard to order.
  const float a = 30 * (float)M_PI / 180, ca = cosf(a), sa = sinf(a);
  std::vector<ZRK_POINT_F> rot;
  for (const ZRK_POINT_F& p : std::vector<ZRK_POINT_F>{{0, 0}, {4, 0}, {4, 2}, {0, 2}})
    rot.push_back({10 + ca * p.x - sa * p.y, 5 + sa * p.x + ca * p.y});
  f = edge_fit(rot);
  ASSERT_EQ(f.status, 0);
  EXPECT_NEAR(f.angle, 0.5235988f, 1e-5);
  expect_same_corners(std::vector<ZRK_POINT_F>(f.c, f.c + 4), rot, 1e-4);

  // A single point succeeds, with the four corners on that point and angle 0. The hull-based fit
  // reports result 0 for its degenerate sets instead.
  f = edge_fit({{3.5f, -2.f}});
  ASSERT_EQ(f.status, 0);
  EXPECT_EQ(f.angle, 0.f);
  for (const ZRK_POINT_F& c : f.c) {
    EXPECT_FLOAT_EQ(c.x, 3.5f);
    EXPECT_FLOAT_EQ(c.y, -2.f);
  }
}

TEST(MinRectByEdges, ConvexPolygonsGiveTheLeastEnclosingRectangle) {
  // For a convex polygon the least-area rectangle is flush with an edge.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.f, 200.f);
  for (int iter = 0; iter < 300; ++iter) {
    std::vector<cv::Point2f> cloud, poly;
    for (int i = 0; i < 40; ++i) cloud.emplace_back(u(rng), u(rng) * 0.3f);
    // The function gets the hull's vertices in order, so consecutive points are polygon edges,
    // while the reference is computed from the full cloud; both have the same least rectangle.
    cv::convexHull(cloud, poly);
    std::vector<ZRK_POINT_F> pts;
    for (const cv::Point2f& p : poly) pts.push_back({p.x, p.y});
    const EdgeFit f = edge_fit(pts);
    ASSERT_EQ(f.status, 0);
    EXPECT_GE(f.angle, 0.f);
    // The angle lies in the half-open range from 0 to a quarter turn, since turning a rectangle by
    // 90 degrees only swaps its sides. The literal is pi/2 in float.
    EXPECT_LT(f.angle, 1.5707964f);
    // Corners 1 and 3 are the two neighbours of corner 0, so these distances are the adjacent
    // sides and their product is the area.
    const double w = std::hypot(f.c[0].x - f.c[1].x, f.c[0].y - f.c[1].y);
    const double h = std::hypot(f.c[0].x - f.c[3].x, f.c[0].y - f.c[3].y);
    const cv::RotatedRect ref = cv::minAreaRect(cloud);
    EXPECT_NEAR(w * h, (double)ref.size.width * ref.size.height, 1e-3 * w * h) << iter;
  }
}

TEST(MinRectByEdges, RefusesWithoutWriting) {
  std::vector<ZRK_POINT_F> pts = {{0, 0}, {1, 0}, {1, 1}};
  std::vector<uint64_t> scratch(128);
  ZRK_POINT_F c[4] = {{9, 9}, {9, 9}, {9, 9}, {9, 9}};
  float angle = 9;
  struct Case {
    int32_t capacity, count;
    ZRK_POINT_F* points;
    void* scratch;
    int32_t status;
  };
  // In order: an empty list, a count above the capacity, a missing point array and missing
  // scratch. The first two are parameter errors, the last two null errors.
  const Case cases[] = {
      {3, 0, pts.data(), scratch.data(), ZRK_ERR_PARAM},
      {2, 3, pts.data(), scratch.data(), ZRK_ERR_PARAM},
      {3, 3, nullptr, scratch.data(), ZRK_ERR_NULL},
      {3, 3, pts.data(), nullptr, ZRK_ERR_NULL},
  };
  for (const Case& k : cases) {
    ZRKCNN_POINT_LIST_F list{k.capacity, k.count, k.points};
    EXPECT_EQ(zrkcnn_min_rect_by_edges_angle(&list, &c[0], &c[1], &c[2], &c[3], &angle, k.scratch),
              k.status);
  }
  ZRKCNN_POINT_LIST_F list{3, 3, pts.data()};
  EXPECT_EQ(zrkcnn_min_rect_by_edges(&list, &c[0], nullptr, &c[2], &c[3], scratch.data()), ZRK_ERR_NULL);
  EXPECT_EQ(zrkcnn_min_rect_by_edges_angle(nullptr, &c[0], &c[1], &c[2], &c[3], &angle, scratch.data()),
            ZRK_ERR_NULL);
  // The outputs were preset to 9 and must still hold it after the refusals above, so a caller's
  // earlier result survives a failed call.
  EXPECT_EQ(c[0].x, 9.f);
  EXPECT_EQ(angle, 9.f);
  uint64_t bytes = 0;
  EXPECT_EQ(zrkcnn_min_rect_work_size(10, &bytes), 0);
  EXPECT_EQ(bytes, 128u + 2 * 128u);
  EXPECT_EQ(zrkcnn_min_rect_work_size(-1, &bytes), ZRK_ERR_PARAM);
}

// ---- overlaps -------------------------------------------------------------------

TEST(BoxIou, DocumentedCases) {
  struct Case {
    ZRKCNN_BOX a, b;
    float want;
  };
  const float area = 6.f;
  // Boxes are given by centre and size: {0,0,2,2} spans -1 to 1 and {2,0,2,2} spans 1 to 3, so
  // they share a side and no area. In the last case the spans overlap by 1 over a height of 2,
  // giving 2 / (4 + 4 - 2) = 1/3.
  const Case cases[] = {
      {{5, 5, 2, 3}, {5, 5, 2, 3}, area / (area + kEps)},         // identical
      {{0, 0, 2, 2}, {2, 0, 2, 2}, 0.f},                          // touching sides
      {{0, 0, 2, 2}, {0, 2, 2, 2}, 0.f},                          // touching top/bottom
      {{0, 0, 2, 2}, {5, 5, 2, 2}, 0.f},                          // apart
      {{0, 0, 2, 2}, {1, 0, 2, 2}, 2.f / (4.f + 4.f - 2.f + kEps)},  // half a box
  };
  for (const Case& c : cases) {
    float r = -1;
    ASSERT_EQ(zrkcnn_box_iou(&c.a, &c.b, &r), 0);
    EXPECT_FLOAT_EQ(r, c.want);
  }
  // A null argument returns an error and leaves the ratio as it was. A NaN coordinate is no error:
  // the call succeeds and writes 0, which replaces the 0.25.
  float r = 0.25f;
  const ZRKCNN_BOX a{0, 0, 1, 1};
  EXPECT_EQ(zrkcnn_box_iou(&a, nullptr, &r), ZRK_ERR_NULL);
  EXPECT_EQ(zrkcnn_box_iou(nullptr, &a, &r), ZRK_ERR_NULL);
  EXPECT_EQ(r, 0.25f);
  const ZRKCNN_BOX bad{std::numeric_limits<float>::quiet_NaN(), 0, 1, 1};
  ASSERT_EQ(zrkcnn_box_iou(&a, &bad, &r), 0);
  EXPECT_EQ(r, 0.f);
}

// Reference ratio in double from OpenCV's intersection area. It leaves out any epsilon in the
// denominator, which the callers' tolerance has to absorb; inter_out also hands back the area for
// checks that need it on its own.
double cv_overlap(const ZRKCNN_RBOX& a, const ZRKCNN_RBOX& b, double* inter_out = nullptr) {
  auto poly = [](const ZRKCNN_RBOX& r) {
    ZRK_POINT_F c[4];
    zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{r.cx, r.cy, r.w, r.h, r.angle}, c);
    std::vector<cv::Point2f> v;
    for (const ZRK_POINT_F& p : c) v.emplace_back(p.x, p.y);
    return v;
  };
  std::vector<cv::Point2f> inter;
  const double i = std::max(0.0, (double)cv::intersectConvexConvex(poly(a), poly(b), inter));
  if (inter_out) *inter_out = i;
  return i / ((double)a.w * a.h + (double)b.w * b.h - i);
}

TEST(RotatedIou, RandomBoxesMatchOpenCv) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> pos(0.f, 10.f), side(0.5f, 6.f), ang(-3.2f, 3.2f);
  for (int iter = 0; iter < 3000; ++iter) {
    const ZRKCNN_RBOX a{pos(rng), pos(rng), side(rng), side(rng), ang(rng)};
    ZRKCNN_RBOX b{pos(rng), pos(rng), side(rng), side(rng), ang(rng)};
    // Random pairs often overlap little or not at all, so every fifth pair is a slightly moved,
    // resized and turned copy with a large overlap.
    if (iter % 5 == 0) b = ZRKCNN_RBOX{a.cx + 0.3f, a.cy - 0.2f, a.w * 0.8f, a.h * 1.1f, a.angle + 0.1f};
    // Moved sideways: corners of the two boxes share rows exactly.
    if (iter % 5 == 1) b = ZRKCNN_RBOX{a.cx + side(rng) * 0.5f, a.cy, a.w, a.h, a.angle};
    double inter = 0;
    const double want = cv_overlap(a, b, &inter);
    float r = -1;
    ASSERT_EQ(zrkcnn_rotated_iou_b(&a, &b, &r), 0);
    EXPECT_NEAR(r, want, 2e-5) << iter;

    // The quadrilateral form with both areas gives the same ratio; with area 0
    // for a it divides by the part of b outside a.
    ZRK_POINT_F ca[4], cb[4];
    zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{a.cx, a.cy, a.w, a.h, a.angle}, ca);
    zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{b.cx, b.cy, b.w, b.h, b.angle}, cb);
    const ZRK_POLYGON_F pa{4, ca}, pb{4, cb};
    float q = -1;
    zrkcnn_rotated_iou(&pa, &pb, a.w * a.h, b.w * b.h, &q);
    EXPECT_NEAR(q, want, 2e-5) << iter;
    // With area 0 for a, the denominator area_a + area_b - inter becomes area_b - inter. An
    // intersection of 2 and a b of area 6 would give 2 / 4 = 0.5.
    const double outside = (double)b.w * b.h - inter;
    // Small denominators magnify the float error of the intersection, so those pairs are left out
    // and the tolerance grows with the ratio.
    if (outside > 0.1) {
      zrkcnn_rotated_iou(&pa, &pb, 0.f, b.w * b.h, &q);
      EXPECT_NEAR(q, inter / outside, 1e-3 * (1 + inter / outside)) << iter;
    }

    // The intersection polygon itself: angular order and OpenCV's area.
    ZRK_POINT_F buf[ZRKCNN_INTERSECTION_MAX];
    ZRK_POLYGON_F out{0, buf};
    const int32_t has = zrkcnn_convex_intersection(&pa, &pb, &out);
    ASSERT_LE(out.count, ZRKCNN_INTERSECTION_MAX);
    // For slivers below this area, float and double may disagree on whether there is a polygon, so
    // presence and area are required only above it. The bound on the number of points was checked
    // for the other pairs too.
    if (inter > 1e-4) {
      ASSERT_EQ(has, 1) << iter;
      EXPECT_NEAR(zrkutil_polygon_area(&out), inter, 1e-4 * (1 + inter)) << iter;
    }
  }
}

TEST(RotatedIou, DocumentedCases) {
  const ZRKCNN_RBOX a{0.3f, 0.4f, 0.2f, 0.1f, 0.7f};
  float r = 0;
  ASSERT_EQ(zrkcnn_rotated_iou_b(&a, &a, &r), 0);  // duplicate points, same ratio
  // The box area is only 0.02, where a term the size of kEps in the denominator is visible: 0.02 /
  // (0.02 + 1.19e-7) is about 0.999994, which lies between these two bounds.
  EXPECT_LT(r, 1.f);
  EXPECT_GT(r, 0.99999f);

  // The inner box lies wholly inside the outer one, so the intersection is its area 2 and the
  // union is 48 + 2 - 2 = 48.
  const ZRKCNN_RBOX outer{0, 0, 8, 6, 0.3f}, inner{0.5f, 0.2f, 2, 1, 0.3f};
  ASSERT_EQ(zrkcnn_rotated_iou_b(&outer, &inner, &r), 0);
  EXPECT_NEAR(r, 2.f / 48.f, 1e-6);

  const ZRKCNN_RBOX far{100, 100, 1, 1, 0};
  ASSERT_EQ(zrkcnn_rotated_iou_b(&outer, &far, &r), 0);
  EXPECT_EQ(r, 0.f);
  r = 0.5f;
  EXPECT_EQ(zrkcnn_rotated_iou_b(&outer, nullptr, &r), ZRK_ERR_NULL);
  EXPECT_EQ(r, 0.5f);

  // A follower inside the kept box with area 0 for the kept box: the part of
  // the follower outside is (almost) nothing, so the ratio is huge or FLT_MAX.
  ZRK_POINT_F co[4], ci[4];
  zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{0, 0, 8, 6, 0.3f}, co);
  zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{0.5f, 0.2f, 2, 1, 0.3f}, ci);
  const ZRK_POLYGON_F po{4, co}, pi{4, ci};
  // The stated follower areas equal the true intersection of 2 or fall below it, so the plain
  // denominator is 0 or negative, as in 1.5 - 2 = -0.5. The ratio must still come out above 1, or
  // the suppression pass would keep a fully covered follower.
  for (float area_j : {2.f, 1.9999f, 1.5f}) {
    zrkcnn_rotated_iou(&po, &pi, 0.f, area_j, &r);
    EXPECT_GT(r, 1.f) << area_j;
  }
  // A null polygon yields ratio 0, replacing the large value left by the loop; the box form above
  // leaves its output untouched on null.
  zrkcnn_rotated_iou(&po, nullptr, 1, 1, &r);
  EXPECT_EQ(r, 0.f);
}

// Area of the intersection by clipping a against each side of b, in double.
double clip_area(const ZRK_POINT_F* a, const ZRK_POINT_F* b) {
  std::vector<std::pair<double, double>> poly;
  for (int i = 0; i < 4; ++i) poly.emplace_back(a[i].x, a[i].y);
  // The sign of this sum tells which way b winds, and side() multiplies by it so that "inside" is
  // nonnegative for either direction.
  double orient = 0;
  for (int i = 0; i < 4; ++i) orient += (double)b[i].x * b[(i + 1) % 4].y - (double)b[(i + 1) % 4].x * b[i].y;
  for (int i = 0; i < 4 && !poly.empty(); ++i) {
    const double ax = b[i].x, ay = b[i].y, bx = b[(i + 1) % 4].x, by = b[(i + 1) % 4].y;
    auto side = [&](std::pair<double, double> p) {
      return (orient > 0 ? 1 : -1) * ((bx - ax) * (p.second - ay) - (by - ay) * (p.first - ax));
    };
    std::vector<std::pair<double, double>> next;
    for (size_t j = 0; j < poly.size(); ++j) {
      const auto p = poly[j], q = poly[(j + 1) % poly.size()];
      const double sp = side(p), sq = side(q);
      if (sp >= 0) next.push_back(p);
      // The edge from p to q crosses the clipping line when exactly one end is inside, so sp - sq
      // cannot be 0. With sp = 3 and sq = -1, t = 0.75 puts the new vertex three quarters of the
      // way to q.
      if ((sp >= 0) != (sq >= 0)) {
        const double t = sp / (sp - sq);
        next.emplace_back(p.first + t * (q.first - p.first), p.second + t * (q.second - p.second));
      }
    }
    // The clipped polygon becomes the input for the next side of b. If nothing is left, the loop
    // ends early and the area below is 0.
    poly = next;
  }
  std::vector<cv::Point2d> v;
  for (const auto& p : poly) v.emplace_back(p.first, p.second);
  return std::fabs(signed_sum(v)) / 2;
}

TEST(ConvexIntersection, CoincidentBoxesFitTheTenPointPolygon) {
  // Identical and nearly identical boxes find every corner several times.
  for (float tilt : {0.f, 1e-7f, 3e-6f, 0.25f}) {
    ZRK_POINT_F ca[4], cb[4];
    zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{2, 3, 4, 2, 0.4f}, ca);
    zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{2, 3, 4, 2, 0.4f + tilt}, cb);
    const ZRK_POLYGON_F pa{4, ca}, pb{4, cb};
    // One slot more than the maximum holds a marker, so a polygon written past the limit is caught
    // by value, and the count is checked separately.
    ZRK_POINT_F buf[ZRKCNN_INTERSECTION_MAX + 1];
    buf[ZRKCNN_INTERSECTION_MAX] = ZRK_POINT_F{-42, -42};
    ZRK_POLYGON_F out{0, buf};
    ASSERT_EQ(zrkcnn_convex_intersection(&pa, &pb, &out), 1) << tilt;
    EXPECT_LE(out.count, ZRKCNN_INTERSECTION_MAX);
    EXPECT_EQ(buf[ZRKCNN_INTERSECTION_MAX].x, -42.f);
    EXPECT_NEAR(zrkutil_polygon_area(&out), clip_area(ca, cb), 1e-4) << tilt;
    // Ascending angle about the centroid.
    double cx = 0, cy = 0;
    for (int i = 0; i < out.count; ++i) cx += buf[i].x, cy += buf[i].y;
    cx /= out.count, cy /= out.count;
    // atan2 runs from -pi to pi, so the polygon must begin at its smallest angle and not merely go
    // round in one direction. The small slack covers the centroid here being computed in double,
    // and nearly coincident points.
    for (int i = 1; i < out.count; ++i)
      EXPECT_LE(atan2f(buf[i - 1].y - (float)cy, buf[i - 1].x - (float)cx),
                atan2f(buf[i].y - (float)cy, buf[i].x - (float)cx) + 1e-5f);
  }
  ZRK_POINT_F far_corners[4] = {{50, 50}, {51, 50}, {51, 51}, {50, 51}}, sq[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const ZRK_POLYGON_F pf{4, far_corners}, ps{4, sq};
  ZRK_POINT_F buf[ZRKCNN_INTERSECTION_MAX];
  // The count starts at 7 so that the final check proves it is reset to 0 when the polygons do not
  // meet.
  ZRK_POLYGON_F out{7, buf};
  EXPECT_EQ(zrkcnn_convex_intersection(&pf, &ps, &out), 0);
  EXPECT_EQ(out.count, 0);
}

// ---- contours -------------------------------------------------------------------

struct Contours {
  int32_t status;
  std::vector<std::vector<ZRK_POINT_S16>> list;
};

// Runs the contour search with both blocks at their reported sizes and passes the matrix's own
// step as the stride, so masks cut from wider buffers work. The points are copied out while the
// local blocks are still alive, as both are released on return.
Contours contours(const cv::Mat& mask) {
  const ZRK_SIZE size{mask.cols, mask.rows};
  uint64_t block_bytes = 0, scratch_bytes = 0;
  EXPECT_EQ(zrkcnn_contour_block_mem_size(size, &block_bytes), 0);
  EXPECT_EQ(zrkcnn_plane_set_mem_size(size, &scratch_bytes), 0);
  GuardBuffer block(block_bytes, 128), scratch(scratch_bytes, 128);
  ZRKCNN_CONTOUR_LIST* list = nullptr;
  Contours c;
  c.status = zrkcnn_contour_list(mask.data, (int32_t)mask.step, size, block.data(), scratch.data(),
                                 &list);
  EXPECT_NE(list, nullptr);
  if (!list) return c;
  EXPECT_EQ(list->width, mask.cols);
  EXPECT_EQ(list->height, mask.rows);
  for (int32_t k = 0; k < list->count; ++k)
    c.list.emplace_back(list->contours[k].points, list->contours[k].points + list->contours[k].count);
  return c;
}

TEST(ContourList, RandomMasksMatchOpenCvOuterContours) {
  std::mt19937 rng(13);
  for (int iter = 0; iter < 60; ++iter) {
    const int w = 5 + (int)(rng() % 60), h = 5 + (int)(rng() % 40);
    // A wider buffer: the stride exceeds the width; values other than 255.
    cv::Mat buf(h, w + 7, CV_8U, cv::Scalar(0)), noise(h, w, CV_32F);
    cv::Mat mask = buf(cv::Rect(0, 0, w, h));
    cv::randu(noise, 0, 1);
    // Blurring on odd iterations joins the noise into larger regions with long boundaries; the raw
    // noise of the even ones gives many tiny regions and thin links.
    if (iter % 2) cv::blur(noise, noise, cv::Size(3, 3));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        mask.at<uint8_t>(y, x) = noise.at<float>(y, x) > 0.55f ? (uint8_t)(1 + (x * 7 + y) % 250) : 0;
    buf.col(w + 3).setTo(255);  // outside the mask: never read
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    const Contours got = contours(mask);
    ASSERT_EQ(got.status, 0);
    // The mask holds foreground values from 1 to 250; only the reference gets a normalised copy,
    // so the library itself must treat any nonzero value as foreground.
    cv::Mat bin = mask != 0;
    std::vector<std::vector<cv::Point>> ref;
    cv::findContours(bin, ref, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(got.list.size(), ref.size());
    std::vector<std::vector<std::pair<double, double>>> a, b;
    int prev_first = -1;
    for (const auto& c : got.list) {
      std::set<std::pair<int, int>> distinct;
      for (const ZRK_POINT_S16& p : c) distinct.insert({p.x, p.y});
      EXPECT_EQ(distinct.size(), c.size());  // each boundary pixel once
      // First pixels are numbered row by row; at width 10, (3, 2) is 23. Requiring strictly rising
      // numbers fixes the order of the list and excludes two contours with the same first pixel.
      const int first = c[0].y * w + c[0].x;  // raster order of the first pixels
      EXPECT_GT(first, prev_first);
      prev_first = first;
      a.push_back(as_set(c));
    }
    for (const auto& c : ref) {
      // OpenCV's border walk passes one-pixel-wide parts twice and lists those pixels again,
      // whereas this library lists each once. Sorting brings repeats together, which std::unique
      // needs to remove them.
      std::vector<cv::Point> u = c;
      std::sort(u.begin(), u.end(), [](cv::Point p, cv::Point q) { return std::make_pair(p.x, p.y) < std::make_pair(q.x, q.y); });
      u.erase(std::unique(u.begin(), u.end()), u.end());
      b.push_back(as_set(u));
    }
    // The two libraries may list the regions in different orders, so the lists of point sets are
    // sorted before they are compared.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
  }
}

TEST(ContourList, SmallCasesAndRefusals) {
  cv::Mat two(6, 12, CV_8U, cv::Scalar(0));
  two(cv::Rect(7, 1, 3, 2)).setTo(255);  // first in raster order
  two(cv::Rect(1, 3, 2, 2)).setTo(255);
  two.at<uint8_t>(5, 11) = 255;  // a single pixel
  Contours c = contours(two);
  ASSERT_EQ(c.status, 0);
  ASSERT_EQ(c.list.size(), 3u);
  EXPECT_EQ(c.list[0][0].x, 7);
  EXPECT_EQ(c.list[0][0].y, 1);
  // In a 3 by 2 block each pixel touches the outside, so the contour has all 6; likewise the 2 by
  // 2 block has 4. The three regions begin in rows 1, 3 and 5, which gives their order in the
  // list.
  EXPECT_EQ(c.list[0].size(), 6u);
  EXPECT_EQ(c.list[1][0].x, 1);
  EXPECT_EQ(c.list[1].size(), 4u);
  ASSERT_EQ(c.list[2].size(), 1u);
  EXPECT_EQ(c.list[2][0].x, 11);

  cv::Mat empty(4, 4, CV_8U, cv::Scalar(0));
  c = contours(empty);
  EXPECT_EQ(c.status, 0);
  EXPECT_TRUE(c.list.empty());

  uint64_t bytes = 0;
  EXPECT_EQ(zrkcnn_contour_block_mem_size(ZRK_SIZE{0, 5}, &bytes), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_plane_set_mem_size(ZRK_SIZE{5, -1}, &bytes), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_plane_set_mem_size(ZRK_SIZE{5, 5}, nullptr), ZRK_ERR_NULL);
  ASSERT_EQ(zrkcnn_contour_block_mem_size(ZRK_SIZE{100, 50}, &bytes), 0);
  // The terms add up to 102656 bytes, each a multiple of 128.
  EXPECT_EQ(bytes, 128u + 82432u + 20096u);  // 2575 contours
  ASSERT_EQ(zrkcnn_contour_block_mem_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, &bytes),
            ZRKCNN_GEOM_ERR_OVERFLOW);

  // The mask here is a single byte, so the 40000-wide request must be refused before pixels are
  // read. That width exceeds 32767, the largest 16-bit signed coordinate. The list pointer is
  // still set, to a list with count 0.
  std::vector<uint64_t> block(64), scratch(64);
  uint8_t px = 1;
  ZRKCNN_CONTOUR_LIST* list = nullptr;
  EXPECT_EQ(zrkcnn_contour_list(&px, 40000, ZRK_SIZE{40000, 1}, block.data(), scratch.data(), &list),
            ZRK_ERR_PARAM);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(zrkcnn_contour_list(&px, 0, ZRK_SIZE{1, 1}, block.data(), scratch.data(), &list),
            ZRK_ERR_PARAM);  // stride below the width
  // Without a block the list pointer is set to null, replacing the non-null one left by the calls
  // before.
  EXPECT_EQ(zrkcnn_contour_list(&px, 1, ZRK_SIZE{1, 1}, nullptr, scratch.data(), &list), ZRK_ERR_NULL);
  EXPECT_EQ(list, nullptr);
}

TEST(ContourList, DenseMasksFitTheBlocks) {
  // A comb (its boundary walks every tooth up and down: about one code per
  // pixel of the map) and a checkerboard (the most separate regions), in
  // blocks of exactly the sizes asked for, guard pages behind them.
  const int w = 64, h = 64;
  cv::Mat comb(h, w, CV_8U, cv::Scalar(0)), board(h, w, CV_8U, cv::Scalar(0));
  // The bottom row joins the 32 teeth in the even columns into one region, so a single contour has
  // to hold the whole boundary.
  comb.row(h - 1).setTo(255);
  for (int x = 0; x < w; x += 2) comb.col(x).setTo(255);
  // Odd rows start at x = 2 and pixels are 4 apart, so neighbouring rows are offset by 2 and no
  // two pixels touch, even diagonally. That makes 16 regions per row and 1024 in total.
  for (int y = 0; y < h; ++y)
    for (int x = (y & 1) * 2; x < w; x += 4) board.at<uint8_t>(y, x) = 255;
  for (const cv::Mat* m : {&comb, &board}) {
    const Contours c = contours(*m);
    ASSERT_EQ(c.status, 0);
    std::vector<std::vector<cv::Point>> ref;
    cv::findContours(*m, ref, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    ASSERT_EQ(c.list.size(), ref.size());
    // Only totals are compared, with OpenCV's repeated pixels removed through the set; the
    // random-mask test compares the points themselves.
    size_t points = 0, ref_points = 0;
    for (const auto& k : c.list) points += k.size();
    for (const auto& k : ref) {
      std::set<std::pair<int, int>> u;
      for (const cv::Point& p : k) u.insert({p.x, p.y});
      ref_points += u.size();
    }
    EXPECT_EQ(points, ref_points);
  }
}

// ---- score sort and suppression -------------------------------------------------

struct Cand {  // the 36-byte candidate record of the anchor-based output
  // The suppression pass reads the box from the start of the record: four floats for the plain
  // overlap and five, with the angle, for the rotated one. These fields must therefore stay first
  // and in this order; score and class are found through offsets.
  float cx, cy, w, h, angle, objectness, class_prob, score;
  int32_t cls;
};
static_assert(sizeof(Cand) == 36, "candidate record");

// Describes Cand to the suppression pass. The corner and area offsets are -1 because the record
// has no such fields, so the descriptor suits the box and rotated overlaps, while a quadrilateral
// overlap is refused as a bad layout.
ZRKCNN_NMS_DESC cand_desc(float nms, float conf, int32_t soft, int32_t overlap = ZRKCNN_NMS_OVERLAP_BOX,
                          int32_t class_rule = ZRKCNN_NMS_CLASS_SAME,
                          int32_t keep = ZRKCNN_NMS_KEEP_POSITIVE) {
  ZRKCNN_NMS_DESC d{};
  d.stride = sizeof(Cand);
  d.score_offset = offsetof(Cand, score);
  d.class_offset = offsetof(Cand, cls);
  d.corners_offset = -1;
  d.area_offset = -1;
  d.overlap = overlap;
  d.class_rule = class_rule;
  d.keep_rule = keep;
  d.nms_threshold = nms;
  d.confidence_threshold = conf;
  d.soft = soft;
  return d;
}

// Runs the pass in place: afterwards the records are in descending score order and suppressed ones
// have score -1. Tests that need to recognise a record must therefore carry its identity in a
// field the pass does not use.
template <typename R>
int32_t run_nms(std::vector<R>& c, const ZRKCNN_NMS_DESC& d) {
  uint64_t bytes = 0;
  EXPECT_EQ(zrkcnn_score_sort_mem_size((int32_t)c.size(), &bytes), 0);
  GuardBuffer scratch(std::max<uint64_t>(bytes, 8), 128);
  return zrkcnn_nms_records(c.data(), (int32_t)c.size(), &d, scratch.data(), bytes);
}

TEST(Suppression, DecisionTable) {
  struct Case {
    float overlap, nms, conf;
    int32_t soft;
    float score, want;
  };
  // The soft rule compares the decayed score with the confidence but never stores it, so a
  // survivor keeps 0.9 and not 0.546. The hard rule compares -1 instead, which is why a confidence
  // of -2 suppresses nothing. A NaN overlap fails the "greater than" test and changes nothing.
  const Case cases[] = {
      {0.5f, 0.4f, 0.5f, 1, 0.9f, 0.9f},   // e^-0.5 · 0.9 = 0.546 stays
      {0.5f, 0.4f, 0.6f, 1, 0.9f, -1.f},   // decayed below the confidence
      {0.5f, 0.4f, 0.5f, 0, 0.9f, -1.f},   // hard
      {0.4f, 0.4f, 0.5f, 0, 0.9f, 0.9f},   // at the threshold: nothing
      {0.3f, 0.4f, 0.5f, 0, 0.9f, 0.9f},   // below
      {0.9f, 0.4f, -2.f, 0, 0.9f, 0.9f},   // a confidence below -1 keeps everything
      {0.5f, 0.4f, 0.5f, 2, 0.9f, -1.f},   // only 1 selects the soft rule
      {std::nanf(""), 0.4f, 0.5f, 0, 0.9f, 0.9f},
  };
  for (const Case& c : cases) {
    float s = c.score;
    const int32_t hit = zrkcnn_suppress_decision(c.overlap, c.nms, c.conf, c.soft, &s);
    EXPECT_EQ(s, c.want) << c.overlap << " " << c.conf << " " << c.soft;
    EXPECT_EQ(hit, c.want == -1.f ? 1 : 0);
  }
  EXPECT_EQ(zrkcnn_suppress_decision(0.9f, 0.1f, 0.5f, 0, nullptr), 0);
}

TEST(Suppression, SortIsStableAndPutsNanLast) {
  std::mt19937 rng(17);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int n : {0, 1, 2, 63, 64, 65, 1000, 5000}) {
    std::vector<Cand> c(n);
    for (int i = 0; i < n; ++i) {
      c[i] = Cand{};
      c[i].cls = i;  // the original position
      const int pick = (int)(rng() % 10);
      // Scores in steps of 1/8 from a range of twenty give many ties. Both zeros are mixed in
      // because -0 and +0 must count as equal: a sort by raw bits would separate them and break
      // the input order.
      c[i].score = pick == 0 ? nan : pick == 1 ? -0.f : pick == 2 ? 0.f : (float)(rng() % 20) / 8;
    }
    std::vector<Cand> want = c;
    // NaN needs explicit handling, since an ordinary comparison with it is false both ways and
    // would not give a valid ordering. Here NaN ranks after any number and equal to other NaNs, so
    // those keep their input order.
    std::stable_sort(want.begin(), want.end(), [](const Cand& a, const Cand& b) {
      if (std::isnan(a.score)) return false;
      if (std::isnan(b.score)) return true;
      return a.score > b.score;
    });
    uint64_t bytes = 0;
    ASSERT_EQ(zrkcnn_score_sort_mem_size(n, &bytes), 0);
    // The size function covers the eight columns of the suppression pass, while sorting alone uses
    // four.
    GuardBuffer scratch(std::max<uint64_t>(bytes / 2, 8), 128);  // the sort needs half
    ASSERT_EQ(zrkcnn_sort_records_by_score(c.data(), n, sizeof(Cand), offsetof(Cand, score),
                                           scratch.data(), bytes / 2),
              0);
    // The original positions are compared instead of the scores, because they show the order among
    // ties and NaN does not equal itself.
    for (int i = 0; i < n; ++i) ASSERT_EQ(c[i].cls, want[i].cls) << n << " " << i;
  }
  std::vector<Cand> c(3);
  uint64_t scratch[64];
  // A score at offset 33 would end at byte 37 of a 36-byte record, and a stride of 2 cannot hold a
  // float. For three records each column takes 128 bytes, so the four need 512 and 511 is one too
  // few.
  EXPECT_EQ(zrkcnn_sort_records_by_score(c.data(), 3, 36, 33, scratch, sizeof scratch), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_sort_records_by_score(c.data(), 3, 2, 0, scratch, sizeof scratch), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_sort_records_by_score(c.data(), -1, 36, 0, scratch, sizeof scratch), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkcnn_sort_records_by_score(c.data(), 3, 36, 0, scratch, 511), ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(zrkcnn_sort_records_by_score(c.data(), 3, 36, 0, nullptr, 0), ZRK_ERR_NULL);
}

TEST(Suppression, SortBeyondTwoMillionRecordsStaysStable) {
  // Past 2^21 records the key and the index no longer share one double.
  struct Rec {
    float score;
    int32_t tag;
  };
  // Five records above the limit of 2097152 is enough to leave the packed-key path and take the
  // separate stable ordering.
  const int32_t n = (1 << 21) + 5;
  std::vector<Rec> c(n);
  std::mt19937 rng(29);
  // Only 50 different scores over two million records put about 42000 in each tie, so an unstable
  // order would show up. The tag is the input position.
  for (int32_t i = 0; i < n; ++i) c[i] = Rec{(float)(rng() % 50) / 7, i};
  uint64_t bytes = 0;
  ASSERT_EQ(zrkcnn_score_sort_mem_size(n, &bytes), 0);
  std::vector<uint64_t> scratch(bytes / 8);
  ASSERT_EQ(zrkcnn_sort_records_by_score(c.data(), n, sizeof(Rec), 0, scratch.data(), bytes), 0);
  for (int32_t i = 1; i < n; ++i) {
    ASSERT_GE(c[i - 1].score, c[i].score) << i;
    // Among equal scores the tags must rise strictly, which also rules out a record appearing
    // twice in a row.
    if (c[i - 1].score == c[i].score) {
      ASSERT_LT(c[i - 1].tag, c[i].tag) << i;
    }
  }
}

TEST(Suppression, HardBoxSuppressionMatchesOpenCv) {
  std::mt19937 rng(19);
  for (int iter = 0; iter < 40; ++iter) {
    const int n = 50 + (int)(rng() % 1500);
    const float thr = iter % 3 == 0 ? 0.3f : iter % 3 == 1 ? 0.5f : 0.7f;
    std::vector<Cand> c(n);
    std::vector<cv::Rect2d> rects(n);
    std::vector<float> scores(n);
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    for (int i = 0; i < n; ++i) {
      // Integer corners and even sizes: centres and bounds are exact in both.
      const int x = (int)(rng() % 400), y = (int)(rng() % 400);
      const int w = 2 * (2 + (int)(rng() % 40)), h = 2 * (2 + (int)(rng() % 40));
      rects[i] = cv::Rect2d(x, y, w, h);
      // Distinct scores, assigned through the shuffled ranks, leave no ties whose order could
      // differ between the two libraries. They lie strictly between 0 and 1, so a score above 0
      // marks a survivor.
      scores[i] = (float)(order[i] + 1) / (float)(n + 1);  // distinct
      c[i] = Cand{(float)(x + w / 2), (float)(y + h / 2), (float)w, (float)h, 0, 1, scores[i],
                  scores[i], i};
    }
    std::vector<int> keep;
    cv::dnn::NMSBoxes(rects, scores, 0.f, thr, keep);
    // The class held the index until now; with the same-class rule no two records would pair, so
    // it is set to one value.
    for (Cand& k : c) k.cls = 0;
    // Carry the original index in the angle field (not read by the box overlap).
    for (int i = 0; i < n; ++i) c[i].angle = (float)i;
    ASSERT_EQ(run_nms(c, cand_desc(thr, 0.f, 0)), 0);
    std::vector<int> got;
    // The records come back in descending score order, the order in which NMSBoxes lists its kept
    // indices, so the vectors can be compared directly.
    for (const Cand& k : c)
      if (k.score > 0) got.push_back((int)k.angle);
    EXPECT_EQ(got, keep) << "iteration " << iter;
  }
}

TEST(Suppression, ClassRulesSoftRuleAndKeepRule) {
  // Three heavily overlapping boxes (ratio 0.6 between neighbours) and a fourth apart.
  auto make = [](std::vector<std::pair<float, int>> score_class) {
    std::vector<Cand> c;
    // Unit boxes: a shift of 0.25 gives 0.75 / 1.25 = 0.6, and the first and third, 0.5 apart,
    // give 0.5 / 1.5 = 0.33. At threshold 0.5 the third can thus be suppressed only by the second,
    // so its fate shows whether the second was kept.
    const float xs[] = {0.f, 0.25f, 0.5f, 20.f};
    for (size_t i = 0; i < score_class.size(); ++i) {
      Cand k{};
      k.cx = xs[i];
      k.cy = 0;
      k.w = 1;
      k.h = 1;
      k.score = score_class[i].first;
      k.cls = score_class[i].second;
      c.push_back(k);
    }
    return c;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<float, int>> in;
    ZRKCNN_NMS_DESC desc;
    std::vector<float> scores;  // after suppression, in score order
  };
  // The class 0 case lowers the threshold to 0.3 so that the first and third boxes, at 0.33, would
  // suppress if their classes were allowed to pair; the third staying at 0.7 therefore tests the
  // class rule and not the distance.
  const Case cases[] = {
      {"same class suppresses", {{0.9f, 1}, {0.8f, 1}, {0.7f, 1}, {0.6f, 1}},
       cand_desc(0.5f, 0.1f, 0), {0.9f, -1, 0.7f, 0.6f}},
      {"other classes stay", {{0.9f, 1}, {0.8f, 2}, {0.7f, 3}, {0.6f, 1}},
       cand_desc(0.5f, 0.1f, 0), {0.9f, 0.8f, 0.7f, 0.6f}},
      {"any class", {{0.9f, 1}, {0.8f, 2}, {0.7f, 3}, {0.6f, 1}},
       cand_desc(0.5f, 0.1f, 0, ZRKCNN_NMS_OVERLAP_BOX, ZRKCNN_NMS_CLASS_ANY), {0.9f, -1, 0.7f, 0.6f}},
      {"foreground classes pair, class 0 does not", {{0.9f, 3}, {0.8f, 5}, {0.7f, 0}, {0.6f, 0}},
       cand_desc(0.3f, 0.1f, 0, ZRKCNN_NMS_OVERLAP_BOX, ZRKCNN_NMS_CLASS_SAME_OR_FG), {0.9f, -1, 0.7f, 0.6f}},
      // Soft: e^(-2·0.6²) = 0.487. At 0.35, 0.8·0.487 = 0.39 stays (and suppresses
      // its neighbour: 0.7·0.487 = 0.34); at 0.40 it goes, so the third stays.
      {"soft keeps the undecayed score", {{0.9f, 1}, {0.8f, 1}, {0.7f, 1}, {0.6f, 1}},
       cand_desc(0.5f, 0.35f, 1), {0.9f, 0.8f, -1, 0.6f}},
      {"soft below the confidence", {{0.9f, 1}, {0.8f, 1}, {0.7f, 1}, {0.6f, 1}},
       cand_desc(0.5f, 0.40f, 1), {0.9f, -1, 0.7f, 0.6f}},
      // A kept box under the confidence threshold suppresses nothing with the
      // confident rule, but does with the positive rule.
      {"keep rule: confident", {{0.9f, 1}, {0.3f, 2}, {0.25f, 2}, {0.2f, 2}},
       cand_desc(0.5f, 0.35f, 0, ZRKCNN_NMS_OVERLAP_BOX, ZRKCNN_NMS_CLASS_SAME, ZRKCNN_NMS_KEEP_CONFIDENT),
       {0.9f, 0.3f, 0.25f, 0.2f}},
      {"keep rule: positive", {{0.9f, 1}, {0.3f, 2}, {0.25f, 2}, {0.2f, 2}},
       cand_desc(0.5f, 0.35f, 0), {0.9f, 0.3f, -1, 0.2f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Cand> c = make(k.in);
    std::reverse(c.begin(), c.end());  // the pass sorts first
    ASSERT_EQ(run_nms(c, k.desc), 0);
    for (size_t i = 0; i < c.size(); ++i) EXPECT_FLOAT_EQ(c[i].score, k.scores[i]) << i;
  }
}

TEST(Suppression, OverlapAtTheThresholdKeepsBoth) {
  const Cand a{0, 0, 1, 1, 0, 1, 0.9f, 0.9f, 0}, b{0.5f, 0, 1, 1, 0, 1, 0.8f, 0.8f, 0};
  float r = 0;
  // Reading the candidate as a box works because its first four floats are centre and size. The
  // ratio is 0.5 / 1.5, about 1/3.
  ASSERT_EQ(zrkcnn_box_iou(reinterpret_cast<const ZRKCNN_BOX*>(&a),
                           reinterpret_cast<const ZRKCNN_BOX*>(&b), &r), 0);
  for (int32_t soft : {0, 1}) {
    std::vector<Cand> c = {a, b};
    // The threshold is the very float the public function returned, so the pass must compute the
    // overlap with the same operations in the same order. A rearranged formula that differs in the
    // last bit could exceed the threshold and suppress b.
    ASSERT_EQ(run_nms(c, cand_desc(r, 0.5f, soft)), 0);
    EXPECT_EQ(c[1].score, 0.8f);
    c = {a, b};
    // One representable step below the ratio turns the strict comparison true, which tests the
    // boundary from the other side.
    ASSERT_EQ(run_nms(c, cand_desc(std::nextafter(r, 0.f), 0.5f, soft)), 0);
    // Just above: hard suppresses; soft keeps it (e^(-2/9)·0.8 = 0.64 >= 0.5).
    EXPECT_EQ(c[1].score, soft ? 0.8f : -1.f);
  }
}

TEST(Suppression, EqualScoresKeepInputOrder) {
  std::vector<Cand> c(3);
  for (int i = 0; i < 3; ++i) c[i] = Cand{5, 5, 4, 4, 0, 1, 0.5f, 0.5f, 0};
  c[0].angle = 10, c[1].angle = 11, c[2].angle = 12;  // tags
  // Three identical boxes with equal scores: the first in the input must be the survivor, which
  // holds only if the sort ahead of the suppression is stable.
  ASSERT_EQ(run_nms(c, cand_desc(0.5f, 0.1f, 0)), 0);
  EXPECT_EQ(c[0].angle, 10.f);
  EXPECT_EQ(c[0].score, 0.5f);
  EXPECT_EQ(c[1].score, -1.f);
  EXPECT_EQ(c[2].score, -1.f);
}

// The 80-byte record of the anchor-free output: corners and area after the box.
struct QuadCand {
  // The five box floats come first, as the rotated overlap reads them from the start of the
  // record. The corners follow at byte 20, the area at 52, the score at 72 and the class at 76.
  float cx, cy, w, h, angle;
  float corners[8];
  float area, r0, r1;
  int32_t col, row;
  float score;
  int32_t cls;
};
static_assert(sizeof(QuadCand) == 80, "anchor-free candidate");

QuadCand quad(float cx, float cy, float w, float h, float angle, float score) {
  QuadCand q{};
  q.cx = cx, q.cy = cy, q.w = w, q.h = h, q.angle = angle, q.score = score;
  // The eight floats are filled as four x, y points, the layout the pass copies out at the corner
  // offset. Box, corners and area describe the same shape, so the overlap kinds can be compared on
  // one record.
  zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT{cx, cy, w, h, angle},
                               reinterpret_cast<ZRK_POINT_F*>(q.corners));
  q.area = w * h;
  return q;
}

// The soft flag stays 0 from the value initialisation, so these tests use the hard rule. With the
// confident keep rule, records scoring below 0.1 do not suppress others.
ZRKCNN_NMS_DESC quad_desc(int32_t overlap, float nms) {
  ZRKCNN_NMS_DESC d{};
  d.stride = sizeof(QuadCand);
  d.score_offset = offsetof(QuadCand, score);
  d.class_offset = offsetof(QuadCand, cls);
  d.corners_offset = offsetof(QuadCand, corners);
  d.area_offset = offsetof(QuadCand, area);
  d.overlap = overlap;
  d.class_rule = ZRKCNN_NMS_CLASS_SAME;
  d.keep_rule = ZRKCNN_NMS_KEEP_CONFIDENT;
  d.nms_threshold = nms;
  d.confidence_threshold = 0.1f;
  return d;
}

TEST(Suppression, QuadrilateralOverlaps) {
  // A small box mostly inside a larger, higher-scored one: symmetric ratio
  // 0.1, but the part of it outside the larger box is small.
  const QuadCand big = quad(0, 0, 6, 4, 0.2f, 0.9f), small = quad(1.8f, 0.2f, 2.5f, 1.0f, 0.2f, 0.8f);
  float sym = 0;
  const ZRKCNN_RBOX rb{big.cx, big.cy, big.w, big.h, big.angle}, rs{small.cx, small.cy, small.w, small.h, small.angle};
  zrkcnn_rotated_iou_b(&rb, &rs, &sym);
  ASSERT_LT(sym, 0.5f);
  // About 0.054 of the small box's 2.5 lies outside the big one. The symmetric ratio is near 2.446
  // / 24.05 = 0.10, below the threshold of 0.5, while the outside form gives roughly 2.446 / 0.054
  // = 45 and suppresses it.
  for (int32_t kind : {ZRKCNN_NMS_OVERLAP_QUAD, ZRKCNN_NMS_OVERLAP_ROTATED, ZRKCNN_NMS_OVERLAP_QUAD_OUTSIDE}) {
    std::vector<QuadCand> c = {small, big};
    ASSERT_EQ(run_nms(c, quad_desc(kind, 0.5f)), 0);
    EXPECT_EQ(c[0].score, 0.9f);
    EXPECT_EQ(c[1].score, kind == ZRKCNN_NMS_OVERLAP_QUAD_OUTSIDE ? -1.f : 0.8f) << kind;
  }
  // The stored-corner form and the box form decide alike on random boxes.
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> pos(0.f, 8.f), side(0.5f, 4.f), ang(-1.5f, 1.5f);
  std::vector<QuadCand> a, b;
  for (int i = 0; i < 300; ++i) {
    a.push_back(quad(pos(rng), pos(rng), side(rng), side(rng), ang(rng), (float)(i + 1) / 301));
  }
  b = a;
  ASSERT_EQ(run_nms(a, quad_desc(ZRKCNN_NMS_OVERLAP_QUAD, 0.3f)), 0);
  ASSERT_EQ(run_nms(b, quad_desc(ZRKCNN_NMS_OVERLAP_ROTATED, 0.3f)), 0);
  int kept = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Scores are distinct, so both runs sort alike and index i means the same record in each. Only
    // the decisions are compared.
    EXPECT_EQ(a[i].score > 0, b[i].score > 0) << i;
    kept += a[i].score > 0;
  }
  // Guards against an empty comparison: if almost everything or almost nothing were suppressed,
  // the two forms would agree without proving much.
  EXPECT_GT(kept, 10);
  EXPECT_LT(kept, 290);
}

TEST(Suppression, RefusesBadLayoutsAndShortScratch) {
  std::vector<Cand> c(4);
  for (int i = 0; i < 4; ++i) c[i] = Cand{0, 0, 1, 1, 0, 1, 0.5f, 0.1f * (float)(i + 1), 0};
  const std::vector<Cand> before = c;
  uint64_t scratch[512];
  const ZRKCNN_NMS_DESC ok = cand_desc(0.5f, 0.1f, 0);
  // Each copy of the valid descriptor gets one defect, so a refusal can be traced to one field. A
  // class at offset 34 would end at byte 38, past the 36-byte record.
  std::vector<ZRKCNN_NMS_DESC> bad(6, ok);
  bad[0].overlap = 4;
  bad[1].class_rule = 3;
  bad[2].keep_rule = -1;
  bad[3].class_offset = 34;
  bad[4].overlap = ZRKCNN_NMS_OVERLAP_QUAD;  // no corner field
  bad[5].score_offset = -4;
  for (const ZRKCNN_NMS_DESC& d : bad)
    EXPECT_EQ(zrkcnn_nms_records(c.data(), 4, &d, scratch, sizeof scratch), ZRK_ERR_PARAM);
  // Four records need 16 bytes per column, rounded up to 128, and the pass uses eight columns;
  // 1023 bytes fall one short, and the last call shows that 1024 suffice.
  EXPECT_EQ(zrkcnn_nms_records(c.data(), 4, &ok, scratch, 8 * 128 - 1), ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(zrkcnn_nms_records(c.data(), 4, nullptr, scratch, sizeof scratch), ZRK_ERR_NULL);
  // Scratch must be 8-byte aligned because the sort stores doubles in it; a pointer 4 bytes off is
  // refused with the same status as a null one, although the size would be enough.
  EXPECT_EQ(zrkcnn_nms_records(c.data(), 4, &ok, reinterpret_cast<uint8_t*>(scratch) + 4, 4000),
            ZRK_ERR_NULL);
  // The refusals come before the sort, so the records must be byte for byte as they were: neither
  // reordered nor rescored.
  EXPECT_EQ(std::memcmp(c.data(), before.data(), sizeof(Cand) * 4), 0);
  EXPECT_EQ(zrkcnn_nms_records(c.data(), 4, &ok, scratch, 8 * 128), 0);
}

}  // namespace
