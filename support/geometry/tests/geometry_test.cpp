#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "support/geometry/zrk_geometry.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"

namespace {

constexpr float kPi = 3.14159265358979f;

ZRK_POLYGON_F poly(std::vector<ZRK_POINT_F>& v) { return {(int32_t)v.size(), v.data()}; }

std::vector<cv::Point2f> to_cv(const ZRK_POINT_F* p, int n) {
  std::vector<cv::Point2f> out;
  for (int i = 0; i < n; ++i) out.push_back({p[i].x, p[i].y});
  return out;
}

// Distance from p to segment ab.
double seg_dist(cv::Point2f p, cv::Point2f a, cv::Point2f b) {
  const cv::Point2d ab = b - a, ap = p - a;
  const double len2 = ab.dot(ab);
  double t = len2 > 0 ? ap.dot(ab) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const cv::Point2d q = cv::Point2d(a) + t * ab;
  return cv::norm(cv::Point2d(p) - q);
}

// Smallest distance from a vertex of one quadrilateral to an edge of the other.
double touch_distance(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
  double best = 1e30;
  for (int pass = 0; pass < 2; ++pass) {
    const auto& p = pass ? b : a;
    const auto& q = pass ? a : b;
    for (const auto& v : p)
      for (size_t i = 0; i < q.size(); ++i)
        best = std::min(best, seg_dist(v, q[i], q[(i + 1) % q.size()]));
  }
  return best;
}

}  // namespace

TEST(Geometry, RotatedRectCornersAndNullStatus) {
  ZRK_POINT_F c[4];
  zrkutil_rotated_rect_corners({10, 20, 4, 2, 0}, c);
  const float want[4][2] = {{8, 19}, {12, 19}, {12, 21}, {8, 21}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(c[i].x, want[i][0]) << i;
    EXPECT_FLOAT_EQ(c[i].y, want[i][1]) << i;
  }
  // Width runs along (cos a, sin a): at a = pi/2 the 4-wide side is vertical.
  zrkutil_rotated_rect_corners({0, 0, 4, 2, kPi / 2}, c);
  EXPECT_NEAR(c[0].x, 1, 1e-5);
  EXPECT_NEAR(c[0].y, -2, 1e-5);
  EXPECT_NEAR(c[2].x, -1, 1e-5);
  EXPECT_NEAR(c[2].y, 2, 1e-5);

  const ZRK_ROTATED_RECT r = {10, 20, 4, 2, 0};
  EXPECT_EQ(ZRKUTIL_GetRectCorners(nullptr, c), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKUTIL_GetRectCorners(&r, nullptr), ZRK_ERR_NULL);
  ASSERT_EQ(ZRKUTIL_GetRectCorners(&r, c), 0);
  EXPECT_FLOAT_EQ(c[3].x, 8);
  EXPECT_FLOAT_EQ(c[3].y, 21);
}

TEST(Geometry, PointTestsOnEdgesAndCorners) {
  const ZRK_POINT_F sq[4] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  struct {
    ZRK_POINT_F p;
    int32_t in_square;
  } square_cases[] = {
      {{2, 2}, 1}, {{4, 2}, 1}, {{2, 0}, 1}, {{2, 4}, 1}, {{0, 2}, 1},
      {{5, 2}, 0}, {{-1, 2}, 0}, {{2, -0.5f}, 0}, {{2, 4.5f}, 0},
  };
  for (const auto& c : square_cases)
    EXPECT_EQ(zrkutil_point_in_polygon(c.p, sq, 4), c.in_square) << c.p.x << "," << c.p.y;
  EXPECT_EQ(zrkutil_point_in_polygon({2, 2}, sq, 0), 0);
  EXPECT_EQ(zrkutil_point_in_polygon({2, 2}, nullptr, 4), 0);

  struct {
    ZRK_POINT_F p;
    int32_t pos;
  } rect_cases[] = {
      {{0, 0}, -1}, {{2, 0}, 0}, {{2, 1}, 0}, {{-2, -1}, 0}, {{0, 1}, 0},
      {{3, 0}, 1},  {{0, 1.5f}, 1}, {{2.5f, 1.5f}, 1}, {{1.9f, 0.9f}, -1},
  };
  for (const auto& c : rect_cases) {
    int32_t pos = 99;
    zrkutil_point_in_rotated_rect({0, 0, 4, 2, 0}, c.p, &pos);
    EXPECT_EQ(pos, c.pos) << c.p.x << "," << c.p.y;
  }
  int32_t pos = 99;
  zrkutil_point_in_rotated_rect({0, 0, 4, 2, 0}, {NAN, 0}, &pos);
  EXPECT_EQ(pos, 1);

  int32_t sign = 99;
  zrkutil_turn_sign({0, 0}, {1, 1}, {2, 2}, &sign);
  EXPECT_EQ(sign, 0);
  zrkutil_turn_sign({1, 0}, {0, 0}, {0, 1}, &sign);  // (1,0) x (0,1) = 1 > 0
  EXPECT_EQ(sign, -1);
  zrkutil_turn_sign({0, 1}, {0, 0}, {1, 0}, &sign);
  EXPECT_EQ(sign, 1);
}

TEST(Geometry, SegmentIntersection) {
  ZRK_POINT_F x = {-7, -7};
  ASSERT_EQ(zrkutil_segment_intersect({0, 0}, {2, 2}, {0, 2}, {2, 0}, &x), 1);
  EXPECT_FLOAT_EQ(x.x, 1);
  EXPECT_FLOAT_EQ(x.y, 1);
  // Crossing away from the midpoints, both orientations.
  ASSERT_EQ(zrkutil_segment_intersect({0, 0}, {4, 0}, {1, -1}, {1, 3}, &x), 1);
  EXPECT_FLOAT_EQ(x.x, 1);
  EXPECT_FLOAT_EQ(x.y, 0);
  ASSERT_EQ(zrkutil_segment_intersect({1, -1}, {1, 3}, {0, 0}, {4, 0}, &x), 1);
  EXPECT_FLOAT_EQ(x.x, 1);
  EXPECT_FLOAT_EQ(x.y, 0);

  x = {-7, -7};
  EXPECT_EQ(zrkutil_segment_intersect({0, 0}, {2, 2}, {0, 1}, {2, 3}, &x), 0);  // parallel
  EXPECT_EQ(zrkutil_segment_intersect({0, 0}, {2, 2}, {1, 1}, {3, 3}, &x), 0);  // collinear
  EXPECT_EQ(zrkutil_segment_intersect({0, 0}, {1, 0}, {2, -1}, {2, 1}, &x), 0); // would cross beyond B
  EXPECT_EQ(zrkutil_segment_intersect({0, 0}, {NAN, 0}, {2, -1}, {2, 1}, &x), 0);
  EXPECT_FLOAT_EQ(x.x, -7);  // untouched when nothing crosses
}

TEST(Geometry, AreaAndOverlapCases) {
  std::vector<ZRK_POINT_F> sq = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  std::vector<ZRK_POINT_F> sq_rev(sq.rbegin(), sq.rend());
  ZRK_POLYGON_F p = poly(sq), q = poly(sq_rev);
  EXPECT_FLOAT_EQ(zrkutil_polygon_area(&p), 16);
  EXPECT_FLOAT_EQ(zrkutil_polygon_area(&q), 16);
  EXPECT_FLOAT_EQ(zrkutil_polygon_area(nullptr), 0);

  struct {
    const char* name;
    ZRK_ROTATED_RECT a, b;
    float ratio;
  } cases[] = {
      {"equal", {0, 0, 2, 2, 0}, {0, 0, 2, 2, 0}, 1.0f},
      {"equal rotated", {5, 5, 3, 7, 0.4f}, {5, 5, 3, 7, 0.4f}, 1.0f},
      {"half shifted", {0, 0, 2, 2, 0}, {1, 0, 2, 2, 0}, 0.5f},
      // Intersection over the smaller area: a square inside a larger one is 1, not 1/4.
      {"nested", {0, 0, 2, 2, 0}, {0, 0, 4, 4, 0}, 1.0f},
      {"nested reversed", {0, 0, 4, 4, 0}, {0, 0, 2, 2, 0}, 1.0f},
      {"nested rotated", {0, 0, 1, 1, 0.7f}, {0, 0, 4, 4, 0}, 1.0f},
      {"disjoint", {0, 0, 2, 2, 0}, {10, 0, 2, 2, 0}, 0.0f},
      {"quarter", {0, 0, 2, 2, 0}, {1, 1, 2, 2, 0}, 0.25f},
      {"zero area", {0, 0, 0, 2, 0}, {0, 0, 2, 2, 0}, 0.0f},
      {"cross", {0, 0, 10, 2, 0}, {0, 0, 2, 10, 0}, 0.2f},
  };
  for (const auto& c : cases) {
    float r = -1;
    zrkutil_rotated_rect_overlap(c.a, c.b, &r);
    EXPECT_NEAR(r, c.ratio, 1e-5) << c.name;
  }

  float area = -1;
  std::vector<ZRK_POINT_F> shifted = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  ZRK_POLYGON_F s = poly(shifted);
  zrkutil_polygon_intersection_area(&p, &s, &area);
  EXPECT_FLOAT_EQ(area, 4);
  float ratio = -1;
  zrkutil_polygon_overlap(&p, &s, &ratio);
  EXPECT_FLOAT_EQ(ratio, 0.25f);
  std::vector<ZRK_POINT_F> bad = {{NAN, 0}, {4, 0}, {4, 4}, {0, 4}};
  ZRK_POLYGON_F b = poly(bad);
  zrkutil_polygon_overlap(&b, &p, &ratio);
  EXPECT_TRUE(ratio >= 0.0f && ratio <= 1.0f) << ratio;
}

TEST(Geometry, IntegerCorners) {
  struct {
    const char* name;
    float angle;
    int32_t want[8];
  } cases[] = {
      {"0", 0.0f, {8, 9, 11, 9, 11, 10, 8, 10}},
      {"pi", 3.1415927f, {8, 9, 11, 9, 11, 10, 8, 10}},
      {"-pi", -3.1415927f, {8, 9, 11, 9, 11, 10, 8, 10}},
      {"pi/2", 1.5707964f, {9, 8, 10, 8, 10, 11, 9, 11}},
      {"-pi/2", -1.5707964f, {9, 8, 10, 8, 10, 11, 9, 11}},
  };
  for (const auto& c : cases) {
    ZRK_POINT p[4];
    zrkutil_rect_corners_int({10, 10}, {4, 2}, c.angle, p);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p[i].x, c.want[2 * i]) << c.name << " corner " << i;
      EXPECT_EQ(p[i].y, c.want[2 * i + 1]) << c.name << " corner " << i;
    }
  }
  // General angle: the float formula truncated, the last two reflected through the centre.
  ZRK_POINT p[4];
  ZRK_POINT_F f[4];
  zrkutil_rect_corners_int({50, 40}, {20, 10}, 0.3f, p);
  zrkutil_rect_corners_f32({50, 40}, {20, 10}, 0.3f, f);
  EXPECT_EQ(p[0].x, (int)f[0].x);
  EXPECT_EQ(p[0].y, (int)f[0].y);
  EXPECT_EQ(p[1].x, (int)f[1].x);
  EXPECT_EQ(p[1].y, (int)f[1].y);
  EXPECT_EQ(p[2].x, 100 - p[0].x);
  EXPECT_EQ(p[2].y, 80 - p[0].y);
  EXPECT_EQ(p[3].x, 100 - p[1].x);
  EXPECT_EQ(p[3].y, 80 - p[1].y);
  // f32 corners: bottom-left, top-left, top-right, bottom-right for a small angle;
  // same turning sense as zrkutil_rotated_rect_corners.
  EXPECT_LT(f[1].y, f[0].y);
  EXPECT_GT(f[2].x, f[1].x);
  auto signed_area = [](const ZRK_POINT_F* q) {
    float s = 0;
    for (int i = 0; i < 4; ++i) s += q[i].x * q[(i + 1) % 4].y - q[i].y * q[(i + 1) % 4].x;
    return s;
  };
  ZRK_POINT_F g[4];
  zrkutil_rotated_rect_corners({50, 40, 20, 10, 0.3f}, g);
  EXPECT_GT(signed_area(f) * signed_area(g), 0);
  EXPECT_NEAR(std::fabs(signed_area(f)) / 2, 200, 1e-2);

  // Extreme inputs saturate instead of overflowing (the sanitizer build checks for UB).
  zrkutil_rect_corners_int({INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, 0.0f, p);
  EXPECT_EQ(p[2].x, INT32_MAX);
  zrkutil_rect_corners_int({INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MAX}, 0.5f, p);
  zrkutil_rect_corners_int({0, 0}, {10, 10}, NAN, p);
  EXPECT_EQ(p[0].x, 0);
}

// Overlap of random rotated rectangles against two OpenCV computations of the
// intersection area. Rectangles that nearly touch (a vertex within 1e-3 of the
// other's edge) are skipped on purpose: there each side decides "inside",
// "on the edge" or "crossing" with its own tolerances, so a sliver or a
// duplicated vertex may appear on one side only. Those cases are covered by
// the exact table above.
TEST(Geometry, OverlapMatchesOpenCv) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> pos(0, 60), len(0.5f, 40), ang(-kPi, kPi);
  int compared = 0, skipped = 0, intersecting = 0;
  for (int it = 0; it < 4000; ++it) {
    const ZRK_ROTATED_RECT a = {pos(rng), pos(rng), len(rng), len(rng), ang(rng)};
    const ZRK_ROTATED_RECT b = {pos(rng), pos(rng), len(rng), len(rng), ang(rng)};
    ZRK_POINT_F ca[4], cb[4];
    zrkutil_rotated_rect_corners(a, ca);
    zrkutil_rotated_rect_corners(b, cb);
    const auto va = to_cv(ca, 4), vb = to_cv(cb, 4);
    if (touch_distance(va, vb) < 1e-3) {
      ++skipped;
      continue;
    }
    ++compared;
    const ZRK_POLYGON_F pa = {4, ca}, pb = {4, cb};
    float ours = -1, ratio = -1;
    zrkutil_polygon_intersection_area(&pa, &pb, &ours);
    zrkutil_rotated_rect_overlap(a, b, &ratio);

    const cv::RotatedRect ra({a.center_x, a.center_y}, {a.width, a.height}, a.angle * 180 / kPi);
    const cv::RotatedRect rb({b.center_x, b.center_y}, {b.width, b.height}, b.angle * 180 / kPi);
    std::vector<cv::Point2f> region;
    const int kind = cv::rotatedRectangleIntersection(ra, rb, region);
    const double ref1 = kind == cv::INTERSECT_NONE || region.size() < 3 ? 0 : cv::contourArea(region);
    std::vector<cv::Point2f> hull;
    const double ref2 = cv::intersectConvexConvex(va, vb, hull, true);

    const double smaller = std::min(a.width * a.height, b.width * b.height);
    const double tol = 1e-3 * smaller;
    EXPECT_NEAR(ours, ref1, tol) << "case " << it;
    EXPECT_NEAR(ours, ref2, tol) << "case " << it;
    EXPECT_NEAR(ratio, std::min(1.0, ref2 / smaller), 1e-3) << "case " << it;
    if (ref2 > 0) ++intersecting;
  }
  EXPECT_LT(skipped, compared / 50);
  EXPECT_GT(intersecting, 800);  // enough of the pairs actually overlap
}

TEST(Geometry, PointInPolygonMatchesOpenCv) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> unit(0, 1);
  int checked = 0;
  for (int shape = 0; shape < 60; ++shape) {
    // Star-shaped polygons (convex and not) of 3 to 12 vertices.
    const int n = 3 + shape % 10;
    std::vector<ZRK_POINT_F> v;
    for (int i = 0; i < n; ++i) {
      const float t = (i + 0.8f * unit(rng)) * 2 * kPi / n;
      const float r = 5 + 20 * unit(rng);
      v.push_back({30 + r * std::cos(t), 30 + r * std::sin(t)});
    }
    const auto cvv = to_cv(v.data(), n);
    for (int k = 0; k < 300; ++k) {
      const cv::Point2f p(60 * unit(rng), 60 * unit(rng));
      const double dist = cv::pointPolygonTest(cvv, p, true);
      if (std::fabs(dist) < 1e-3) continue;  // too close to an edge to call
      ++checked;
      EXPECT_EQ(zrkutil_point_in_polygon({p.x, p.y}, v.data(), n), dist > 0 ? 1 : 0)
          << "shape " << shape << " point " << p;
    }
  }
  EXPECT_GT(checked, 15000);

  // Rotated rectangles: inside / outside against the corner quadrilateral.
  std::uniform_real_distribution<float> ang(-kPi, kPi);
  for (int it = 0; it < 3000; ++it) {
    const ZRK_ROTATED_RECT r = {30, 30, 1 + 30 * unit(rng), 1 + 30 * unit(rng), ang(rng)};
    ZRK_POINT_F c[4];
    zrkutil_rotated_rect_corners(r, c);
    const cv::Point2f p(60 * unit(rng), 60 * unit(rng));
    const double dist = cv::pointPolygonTest(to_cv(c, 4), p, true);
    if (std::fabs(dist) < 1e-3) continue;
    int32_t pos = 99;
    zrkutil_point_in_rotated_rect(r, {p.x, p.y}, &pos);
    EXPECT_EQ(pos, dist > 0 ? -1 : 1) << it;
  }
}

// Points on an edge of a rectangle (to float rounding) are on its border at
// every angle and size, and points a hundredth of a pixel off it are inside
// or outside.
TEST(Geometry, RotatedRectBorderIsTheSameAtEveryAngle) {
  struct Case {
    float cx, cy, w, h;
  } cases[] = {{8.5f, 6.5f, 4, 2}, {40.25f, 30.5f, 37, 9}, {200.5f, 150.5f, 120, 14}};
  for (const Case& c : cases) {
    for (int step = 0; step < 64; ++step) {
      const float angle = -kPi / 2 + (float)step * kPi / 64;
      const ZRK_ROTATED_RECT r = {c.cx, c.cy, c.w, c.h, angle};
      ZRK_POINT_F q[4];
      zrkutil_rotated_rect_corners(r, q);
      for (int k = 0; k < 4; ++k) {
        const ZRK_POINT_F a = q[k], b = q[(k + 1) & 3];
        const double ex = (double)b.x - a.x, ey = (double)b.y - a.y, len = std::hypot(ex, ey);
        // Outward normal: away from the centre.
        double nx = ey / len, ny = -ex / len;
        if (nx * ((a.x + b.x) / 2.0 - c.cx) + ny * ((a.y + b.y) / 2.0 - c.cy) < 0) nx = -nx, ny = -ny;
        for (int t = 1; t < 8; ++t) {
          const double x = a.x + ex * t / 8, y = a.y + ey * t / 8;
          const struct {
            double off;
            int32_t want;
          } at[] = {{0.0, 0}, {0.01, 1}, {-0.01, -1}};
          for (const auto& o : at) {
            int32_t pos = 99;
            zrkutil_point_in_rotated_rect(r, {(float)(x + o.off * nx), (float)(y + o.off * ny)}, &pos);
            EXPECT_EQ(pos, o.want) << c.w << "x" << c.h << " angle " << angle << " edge " << k
                                   << " t " << t << " off " << o.off;
          }
        }
      }
    }
  }
}

TEST(Geometry, IntersectionNeverWritesPastItsBuffer) {
  zrk_test::GuardBuffer buf(ZRKUTIL_POLY_CAPACITY * sizeof(ZRK_POINT_F), alignof(ZRK_POINT_F));
  ZRK_POLYGON_F out = {0, buf.as<ZRK_POINT_F>()};
  auto regular = [](int n, float radius, float phase) {
    std::vector<ZRK_POINT_F> v;
    for (int i = 0; i < n; ++i) {
      const float t = phase + i * 2 * kPi / n;
      v.push_back({radius * std::cos(t), radius * std::sin(t)});
    }
    return v;
  };
  // Two 40-gons of one radius, turned half a step: the intersection has 80
  // vertices, more than the buffer holds, and the call says so.
  auto a = regular(40, 10, 0), b = regular(40, 10, kPi / 40);
  ZRK_POLYGON_F pa = poly(a), pb = poly(b);
  EXPECT_EQ(zrkutil_polygon_intersection(&pa, &pb, &out), 0);
  EXPECT_EQ(out.count, 0);
  float area = -1;
  zrkutil_polygon_intersection_area(&pa, &pb, &area);
  EXPECT_EQ(area, 0);

  // 40-gons beyond n + m + n*m <= 64 still work when the result fits: a
  // smaller one inside a larger one.
  auto c = regular(40, 5, 0.1f);
  ZRK_POLYGON_F pc = poly(c);
  ASSERT_EQ(zrkutil_polygon_intersection(&pa, &pc, &out), 1);
  EXPECT_EQ(out.count, 40);
  EXPECT_NEAR(zrkutil_polygon_area(&out), zrkutil_polygon_area(&pc), 1e-3);
  float ratio = -1;
  zrkutil_polygon_overlap(&pa, &pc, &ratio);
  EXPECT_NEAR(ratio, 1.0f, 1e-5);

  // Bad arguments.
  EXPECT_EQ(zrkutil_polygon_intersection(nullptr, &pc, &out), 0);
  ZRK_POLYGON_F empty = {0, c.data()};
  EXPECT_EQ(zrkutil_polygon_intersection(&empty, &pc, &out), 0);
  EXPECT_EQ(zrkutil_polygon_intersection(&pa, &pc, nullptr), 0);
}

TEST(Geometry, SortByAngleAroundCentroid) {
  std::mt19937 rng(5);
  for (int n : {5, 64, 100}) {
    std::vector<ZRK_POINT_F> v;
    for (int i = 0; i < n; ++i) {
      const float t = -kPi + (i + 0.5f) * 2 * kPi / n;
      v.push_back({3 + 2 * std::cos(t), -1 + 2 * std::sin(t)});
    }
    const auto want = v;
    std::shuffle(v.begin(), v.end(), rng);
    ZRK_POLYGON_F p = poly(v);
    zrkutil_sort_polygon(&p);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(v[i].x, want[i].x) << n << " " << i;
      EXPECT_EQ(v[i].y, want[i].y) << n << " " << i;
    }
  }
  // NaN keys: ends, stays in bounds, keeps the points.
  std::vector<ZRK_POINT_F> v = {{1, 0}, {NAN, 1}, {0, 1}, {-1, 0}, {0, -1}};
  ZRK_POLYGON_F p = poly(v);
  zrkutil_sort_polygon(&p);
  EXPECT_EQ(std::count_if(v.begin(), v.end(), [](ZRK_POINT_F q) { return q.x != q.x; }), 1);
}

// Boxes moved sideways or overlapping crosswise share rows of corners with
// each other: a vertex on the test point's row must count once, not twice.
TEST(Geometry, OverlapOfBoxesWithCornersOnSharedRows) {
  struct Case { ZRK_ROTATED_RECT a, b; double area; } cases[] = {
      {{10, 10, 4, 4, 0}, {12, 10, 4, 4, 0}, 8},   // shifted right: corners on rows 8 and 12
      {{10, 10, 4, 4, 0}, {10, 12, 4, 4, 0}, 8},   // shifted down
      {{10, 10, 8, 2, 0}, {10, 10, 2, 8, 0}, 4},   // a cross: every corner row is shared
      {{10, 10, 4, 4, 0}, {13, 10, 4, 4, 0}, 4},
  };
  for (const Case& c : cases) {
    ZRK_POINT_F ca[4], cb[4];
    zrkutil_rotated_rect_corners(c.a, ca);
    zrkutil_rotated_rect_corners(c.b, cb);
    const ZRK_POLYGON_F pa = {4, ca}, pb = {4, cb};
    float ours = -1;
    zrkutil_polygon_intersection_area(&pa, &pb, &ours);
    std::vector<cv::Point2f> hull;
    const double ref = cv::intersectConvexConvex(to_cv(ca, 4), to_cv(cb, 4), hull, true);
    EXPECT_NEAR(ref, c.area, 1e-4);
    EXPECT_NEAR(ours, c.area, 1e-4) << c.a.center_x << "," << c.b.center_x << "," << c.b.center_y;
  }
  // A point level with a vertex of a diamond lies inside only when it is.
  const ZRK_POINT_F diamond[4] = {{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  EXPECT_EQ(zrkutil_point_in_polygon({4, 5}, diamond, 4), 1);
  EXPECT_EQ(zrkutil_point_in_polygon({11, 5}, diamond, 4), 0);
  EXPECT_EQ(zrkutil_point_in_polygon({-1, 5}, diamond, 4), 0);
}
