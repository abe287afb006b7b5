// Region hull against cv::convexHull over the region's pixels, and the
// minimum-area rectangle against cv::minAreaRect (whose sides span pixel
// positions, so ours are one larger). Work blocks are exactly the queried
// size before a guard page.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_hull.h"
#include "grading/analysis/symverify_label.h"
#include "grading/tests/region_rig.h"
#include "support/zrk_status.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;
using region_rig::Labelling;

// Expands a region back into single pixels. The difference between the entry's run pointer and the
// run array is the index of the first run; from there each run names its successor by index and a
// negative index ends the chain. Both ends of a run belong to it, so first 3 and last 5 give three
// pixels.
std::vector<cv::Point> pixels_of(const Labelling& l, int i) {
  std::vector<cv::Point> v;
  for (int32_t k = (int32_t)(*l.entry(i) - l.h->runs); k >= 0; k = l.h->runs[k].next)
    for (int x = l.h->runs[k].first; x <= l.h->runs[k].last; ++x) v.push_back({x, l.h->runs[k].row});
  return v;
}

// The work size depends on the region's bounding box, so the box is fetched first. The block lives
// only for this call; the rectangle is returned by value.
ZRKSYMBOLVERIFY_MIN_RECT rect_of(const Labelling& l, int i) {
  ZRK_RECT b;
  symverify_region_bbox(l.entry(i), &b);
  uint64_t bytes = 0;
  symverify_hull_work_size(ZRK_SIZE{b.width, b.height}, &bytes);
  GuardBuffer work(bytes, 128);
  ZRKSYMBOLVERIFY_MIN_RECT r{};
  symverify_region_min_rect(l.entry(i), &r, work.data());
  return r;
}

// The matrix is a view of the plane's own pixels, so drawing into it fills the plane that is
// returned. The polygon must be convex.
PlaneU8 draw(int w, int h, const std::vector<cv::Point>& poly) {
  PlaneU8 p(w, h);
  p.fill(0);
  cv::Mat m = p.mat();
  cv::fillConvexPoly(m, poly, cv::Scalar(1));
  return p;
}

TEST(SymverifyHull, MatchesOpenCvOnRandomRegions) {
  std::mt19937 rng(21);
  int checked = 0;
  for (int iter = 0; iter < 60; ++iter) {
    const int w = 8 + (int)(rng() % 90), h = 8 + (int)(rng() % 70);
    PlaneU8 p(w, h);
    p.fill(0);
    cv::Mat m = p.mat();
    // Random noise (ragged regions with holes), or a few filled shapes: rotated
    // rectangles and random polygons.
    if (iter % 3 == 0)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.at(x, y) = rng() % 100 < 55;
    // Shapes are drawn into the same plane and may overlap or be clipped at its border, so one
    // region can be the union of several.
    for (int s = 0; s < 4 && iter % 3 != 0; ++s) {
      const cv::RotatedRect rr(cv::Point2f((float)(rng() % w), (float)(rng() % h)),
                               cv::Size2f(2.0f + (float)(rng() % 30), 1.0f + (float)(rng() % 20)),
                               (float)(rng() % 180));
      cv::Point2f c[4];
      rr.points(c);
      std::vector<cv::Point> poly;
      for (auto& q : c) poly.push_back(cv::Point(cvRound(q.x), cvRound(q.y)));
      // The extra vertex lies between the last corner and the first and can make the outline
      // concave or self-crossing, which is why fillPoly is used here and not fillConvexPoly.
      if (s == 3) poly.push_back(cv::Point((int)(rng() % w), (int)(rng() % h)));
      cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(1));
    }
    Labelling l(p, 8);
    for (int i = 0; i < l.h->region_count; ++i) {
      const std::vector<cv::Point> px = pixels_of(l, i);
      ZRK_RECT b;
      symverify_region_bbox(l.entry(i), &b);
      // The hull points and the scratch get separate blocks, each of its own queried size, so an
      // overrun of either one meets its own guard.
      uint64_t sb = 0;
      symverify_hull_scratch_bytes(ZRK_SIZE{b.width, b.height}, &sb);
      uint64_t hb = 0;
      symverify_hull_points_bytes(ZRK_SIZE{b.width, b.height}, &hb);
      GuardBuffer scratch(sb, 128), hull_buf(hb, 128);
      uint32_t n = 0;
      symverify_region_hull(l.entry(i), hull_buf.as<ZRK_POINT>(), &n, scratch.data());
      std::vector<cv::Point> ours;
      for (uint32_t k = 0; k < n; ++k) ours.push_back({hull_buf.as<ZRK_POINT>()[k].x, hull_buf.as<ZRK_POINT>()[k].y});
      std::vector<cv::Point> ref;
      cv::convexHull(px, ref);
      if (px.size() == 1) ref = px;
      // Vertices in either turning direction; compare as sets.
      auto less = [](const cv::Point& a, const cv::Point& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; };
      std::vector<cv::Point> a = ours, r = ref;
      std::sort(a.begin(), a.end(), less);
      std::sort(r.begin(), r.end(), less);
      // The exact comparison is left out only where OpenCV reports fewer than three vertices and
      // ours has three or more. The rectangle checks below still run for such a region.
      if (r.size() >= 3 || a.size() < 3) {
        EXPECT_EQ(a, r) << "region " << i << " of " << iter;
      }
      const ZRKSYMBOLVERIFY_MIN_RECT mr = rect_of(l, i);
      const cv::RotatedRect cvr = cv::minAreaRect(px);
      // OpenCV's width may be the shorter side, depending on its angle, so the sides are ordered
      // before use.
      const float cw = std::max(cvr.size.width, cvr.size.height), ch = std::min(cvr.size.width, cvr.size.height);
      // Taking one off each side turns pixel counts into spans between pixel centres. A single row
      // of 6 gives 5 * 0 = 0, as OpenCV does; the constant part of the tolerance covers such zero
      // areas.
      EXPECT_NEAR((mr.long_side - 1) * (mr.short_side - 1), cw * ch, 1e-3 * (1 + cw * ch)) << iter << "/" << i;
      EXPECT_GE(mr.long_side, mr.short_side);
      // Minimal areas may tie between rectangles of different sides, so the
      // rectangle is checked to hold every pixel instead of against OpenCV's.
      const float ux = cosf(mr.angle), uy = sinf(mr.angle);
      // Each offset from the centre is projected on the long direction and on its perpendicular,
      // and may reach half the span. For a row from x = 2 to 7 the centre is 4.5, and the end
      // pixel lies 2.5 = (6 - 1) / 2 away.
      for (const cv::Point& q : px) {
        const float dx = (float)q.x - mr.center_x, dy = (float)q.y - mr.center_y;
        ASSERT_LE(fabsf(dx * ux + dy * uy), (mr.long_side - 1) / 2 + 1e-3f) << iter << "/" << i;
        ASSERT_LE(fabsf(-dx * uy + dy * ux), (mr.short_side - 1) / 2 + 1e-3f) << iter << "/" << i;
      }
      EXPECT_GT(mr.angle, -1.5707964f - 1e-6f);
      EXPECT_LE(mr.angle, 1.5707964f + 1e-6f);
      ++checked;
    }
  }
  // Keeps the test from passing on planes that produced hardly any regions.
  EXPECT_GT(checked, 100);
}

TEST(SymverifyHull, RectangleEdgeCases) {
  // Expected centres are in pixel coordinates and sides count pixels: x from 2 to 9 is a side of 8
  // with its centre at 5.5.
  struct Case {
    const char* what;
    int w, h;
    std::vector<cv::Point> poly;
    float cx, cy, long_side, short_side, angle;
  } cases[] = {
      {"one pixel", 9, 9, {{4, 3}}, 4, 3, 1, 1, 0},
      {"row of 6", 12, 5, {{2, 2}, {7, 2}}, 4.5f, 2, 6, 1, 0},
      {"column of 7", 5, 12, {{1, 2}, {1, 8}}, 1, 5, 7, 1, 1.5707964f},
      {"filled 8 x 3", 12, 9, {{2, 4}, {9, 4}, {9, 6}, {2, 6}}, 5.5f, 5, 8, 3, 0},
      {"filled 3 x 8", 9, 12, {{2, 1}, {4, 1}, {4, 8}, {2, 8}}, 3, 4.5f, 8, 3, 1.5707964f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlaneU8 p(c.w, c.h);
    p.fill(0);
    cv::Mat m = p.mat();
    if (c.poly.size() == 1)
      p.at(c.poly[0].x, c.poly[0].y) = 1;
    else
      cv::fillConvexPoly(m, c.poly, cv::Scalar(1));
    Labelling l(p, 8);
    // Only region 0 is measured below, so the drawing must have come out as one connected piece.
    ASSERT_EQ(l.h->region_count, 1);
    const ZRKSYMBOLVERIFY_MIN_RECT r = rect_of(l, 0);
    EXPECT_NEAR(r.center_x, c.cx, 1e-4);
    EXPECT_NEAR(r.center_y, c.cy, 1e-4);
    EXPECT_NEAR(r.long_side, c.long_side, 1e-4);
    EXPECT_NEAR(r.short_side, c.short_side, 1e-4);
    // A direction and its opposite describe the same rectangle, so a vertical one may report
    // either sign of pi/2.
    EXPECT_NEAR(fabsf(r.angle), c.angle, 1e-5);
  }
  // A square turned by 45 degrees: equal sides, angle about +-pi/4.
  PlaneU8 d = draw(31, 31, {{15, 3}, {27, 15}, {15, 27}, {3, 15}});
  Labelling l(d, 8);
  const ZRKSYMBOLVERIFY_MIN_RECT r = rect_of(l, 0);
  EXPECT_NEAR(r.long_side, r.short_side, 1e-3);
  EXPECT_NEAR(fabsf(r.angle), 0.78539819f, 1e-4);
  EXPECT_NEAR(r.center_x, 15, 1e-3);
  EXPECT_NEAR(r.center_y, 15, 1e-3);
}

TEST(SymverifyHull, HullOfPointLists) {
  // The order of the output is part of the expectation, including the start vertex. An empty want
  // list stands for a check of the four corners in whatever order they come.
  struct Case {
    const char* what;
    std::vector<ZRK_POINT> pts;
    std::vector<ZRK_POINT> want;
  } cases[] = {
      {"two", {{0, 0}, {5, 1}}, {{0, 0}, {5, 1}}},
      {"collinear", {{0, 0}, {1, 1}, {2, 2}, {4, 4}}, {{0, 0}, {4, 4}}},
      // A point inside is skipped; a first triangle turning the other way is
      // swapped; collinear points leave the hull.
      {"inner point", {{0, 0}, {4, 0}, {0, 4}, {1, 1}}, {{0, 0}, {4, 0}, {0, 4}}},
      {"swap", {{0, 0}, {0, 4}, {4, 0}, {1, 1}}, {{0, 4}, {0, 0}, {4, 0}}},
      {"square with edge midpoints", {{0, 0}, {2, 0}, {4, 0}, {4, 2}, {4, 4}, {2, 4}, {0, 4}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t n = (uint32_t)c.pts.size();
    // The work queue takes 2n + 1 indices for n points, and the output needs at most n entries
    // before it is cut to the returned count.
    std::vector<int32_t> dq(2 * n + 1, -7);
    std::vector<ZRK_POINT> out(n);
    uint32_t m = 0;
    symverify_convex_hull(c.pts.data(), n, out.data(), &m, dq.data());
    out.resize(m);
    if (c.want.empty()) {
      ASSERT_EQ(m, 4u);
      for (const ZRK_POINT& q : out) EXPECT_TRUE((q.x == 0 || q.x == 4) && (q.y == 0 || q.y == 4));
      continue;
    }
    ASSERT_EQ(m, c.want.size());
    for (uint32_t k = 0; k < m; ++k) {
      EXPECT_EQ(out[k].x, c.want[k].x);
      EXPECT_EQ(out[k].y, c.want[k].y);
    }
  }
}

TEST(SymverifyHull, CalipersFromEveryStartingPoint) {
  // The same hull rotated through its start point, in both turning
  // directions: the first point is in turn the unique rightmost, lowest,
  // leftmost and topmost point.
  const std::vector<ZRK_POINT> base = {{10, 0}, {20, 6}, {14, 17}, {2, 15}, {0, 5}};
  const cv::RotatedRect ref = cv::minAreaRect(std::vector<cv::Point>{{10, 0}, {20, 6}, {14, 17}, {2, 15}, {0, 5}});
  const float area = ref.size.width * ref.size.height;
  for (int dir = 0; dir < 2; ++dir)
    for (size_t s = 0; s < base.size(); ++s) {
      // Adding the size before subtracting keeps the unsigned index from wrapping. With s = 2 and
      // dir = 1 the order is 2, 1, 0, 4, 3.
      std::vector<ZRK_POINT> h;
      for (size_t k = 0; k < base.size(); ++k)
        h.push_back(base[dir ? (s + base.size() - k) % base.size() : (s + k) % base.size()]);
      // Two floats of work space for each hull vertex.
      std::vector<float> edges(2 * h.size());
      ZRKSYMBOLVERIFY_MIN_RECT r{};
      symverify_min_area_rect(h.data(), edges.data(), (uint32_t)h.size(), &r);
      EXPECT_NEAR((r.long_side - 1) * (r.short_side - 1), area, 1e-2 * area) << dir << " " << s;
      EXPECT_NEAR(r.center_x, ref.center.x, 1e-2) << dir << " " << s;
      EXPECT_NEAR(r.center_y, ref.center.y, 1e-2) << dir << " " << s;
    }
}

TEST(SymverifyHull, Sizes) {
  uint64_t s = 0, t = 0;
  // 704 is not a multiple of 128; the next one is 768. The points and the queue take one such
  // block each, the scratch two, and the whole work area three, which is points plus scratch.
  symverify_hull_block_bytes(ZRK_SIZE{2, 40}, &s);
  EXPECT_EQ(s, 768u);  // 16 * 42 + 32 = 704
  symverify_hull_points_bytes(ZRK_SIZE{2, 40}, &t);
  EXPECT_EQ(t, s);
  symverify_hull_deque_bytes(ZRK_SIZE{2, 40}, &t);
  EXPECT_EQ(t, s);
  symverify_hull_scratch_bytes(ZRK_SIZE{2, 40}, &t);
  EXPECT_EQ(t, 2 * s);
  symverify_hull_work_size(ZRK_SIZE{2, 40}, &t);
  EXPECT_EQ(t, 3 * s);
  // A two-pixel-wide box whose every row gives two points: the queue of
  // 2n + 1 indices stays inside its block (the guard page checks it).
  PlaneU8 p(2, 200);
  // 200 rows of two points make 400 points and 801 indices, or 3204 bytes at four bytes each.
  p.fill(1);
  Labelling l(p, 8);
  const ZRKSYMBOLVERIFY_MIN_RECT r = rect_of(l, 0);
  EXPECT_NEAR(r.long_side, 200, 1e-3);
  EXPECT_NEAR(r.short_side, 2, 1e-3);
}

}  // namespace
