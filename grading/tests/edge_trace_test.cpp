// Edge-segment tracer on 0/255 regions drawn here: squares, rotated squares
// and an L, both polarities. Traced segments must lie on the drawn edges
// with the bright side where the drawing has it; hostile regions run in
// buffers of exactly the tracer's block sizes, each ending at a guard page.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "grading/datamatrix/symverify_edge_trace.h"
#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/datamatrix/symverify_segment_merge.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

struct Vec {
  double x, y;
};

// A region plane at a given stride in a guard buffer of exactly its bytes.
class Region {
 public:
  Region(int w, int h, int stride = 0)
      : w_(w), h_(h), stride_(stride > 0 ? stride : w),
        buf_((size_t)(h_ - 1) * stride_ + w_) {
    fill(0);
  }
  void fill(uint8_t v) { memset(buf_.data(), v, buf_.size()); }
  uint8_t& at(int x, int y) { return buf_.data()[(size_t)y * stride_ + x]; }
  uint8_t at(int x, int y) const { return buf_.data()[(size_t)y * stride_ + x]; }
  const uint8_t* data() const { return buf_.data(); }
  int w() const { return w_; }
  int h() const { return h_; }
  int stride() const { return stride_; }
  ZRK_SIZE size() const { return ZRK_SIZE{w_, h_}; }

  // Pixels whose centre lies inside the convex polygon (either winding).
  void convex(const std::vector<Vec>& v, uint8_t value) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        int pos = 0, neg = 0;
        for (size_t i = 0; i < v.size(); ++i) {
          const Vec a = v[i], b = v[(i + 1) % v.size()];
          const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
          pos += c >= 0;
          neg += c <= 0;
        }
        if (pos == (int)v.size() || neg == (int)v.size()) at(x, y) = value;
      }
  }
  void rect(int x0, int y0, int x1, int y1, uint8_t value) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) at(x, y) = value;
  }

 private:
  int w_, h_, stride_;
  GuardBuffer buf_;
};

// The tracer's buffers, each exactly as large as the stage hands it out:
// two w x h marker planes and the boundary plane (all at the region's
// stride), 2 (w + h) points, w + h records per list and w + h flags.
struct Work {
  explicit Work(const Region& r)
      : size(r.size()),
        stride(r.stride()),
        plane_bytes((size_t)(r.h() - 1) * r.stride() + r.w()),
        cap(r.w() + r.h()),
        boundary(plane_bytes),
        marker_a(plane_bytes),
        marker_b(plane_bytes),
        point_buf(sizeof(ZRK_POINT) * 2 * cap, 8),
        rows_buf(sizeof(ZRKSYMBOLVERIFY_SEGMENT) * cap, 4),
        cols_buf(sizeof(ZRKSYMBOLVERIFY_SEGMENT) * cap, 4),
        merged_buf(sizeof(ZRKSYMBOLVERIFY_SEGMENT) * cap, 4),
        first_buf(sizeof(ZRKSYMBOLVERIFY_SEGMENT) * cap, 4),
        second_buf(sizeof(ZRKSYMBOLVERIFY_SEGMENT) * cap, 4), flag_buf(4 * cap, 4) {
    rows = {0, cap, rows_buf.as<ZRKSYMBOLVERIFY_SEGMENT>()};
    cols = {0, cap, cols_buf.as<ZRKSYMBOLVERIFY_SEGMENT>()};
    merged = {0, cap, merged_buf.as<ZRKSYMBOLVERIFY_SEGMENT>()};
    first = {0, cap, first_buf.as<ZRKSYMBOLVERIFY_SEGMENT>()};
    second = {0, cap, second_buf.as<ZRKSYMBOLVERIFY_SEGMENT>()};
    memset(boundary.data(), 0x77, plane_bytes);
  }
  ZRK_POINT* points() { return point_buf.as<ZRK_POINT>(); }
  int32_t point_cap() const { return 2 * cap; }
  uint8_t* a() { return marker_a.data(); }
  uint8_t* b() { return marker_b.data(); }
  uint8_t* bnd() { return boundary.data(); }
  uint32_t* flags() { return flag_buf.as<uint32_t>(); }

  ZRK_SIZE size;
  int stride;
  size_t plane_bytes;
  int32_t cap;
  GuardBuffer boundary, marker_a, marker_b, point_buf, rows_buf, cols_buf, merged_buf, first_buf,
      second_buf, flag_buf;
  ZRKSYMBOLVERIFY_SEGMENT_LIST rows, cols, merged, first, second;
};

uint32_t scan_column(Work& k, const Region& r, float u, ZRK_POINT seed, int32_t ov = 0) {
  uint32_t found = 7;
  symverify_scan_column(k.bnd(), r.data(), k.a(), k.b(), r.stride(), r.size(), u, ov, seed,
                        k.points(), k.point_cap(), &k.cols, &found);
  return found;
}
uint32_t scan_row(Work& k, const Region& r, float u, ZRK_POINT seed, int32_t ov = 0) {
  uint32_t found = 7;
  symverify_scan_row(k.bnd(), r.data(), k.a(), k.b(), r.stride(), r.size(), u, ov, seed,
                     k.points(), k.point_cap(), &k.rows, &found);
  return found;
}

// Distance of p from the line through a and b, and its position along it
// (0 at a, 1 at b).
double line_dist(Vec p, Vec a, Vec b, double* t) {
  const double dx = b.x - a.x, dy = b.y - a.y, l = sqrt(dx * dx + dy * dy);
  *t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (l * l);
  return fabs((p.x - a.x) * dy - (p.y - a.y) * dx) / l;
}

// Index of the polygon edge on which both ends of s lie (within tol), -1 if
// none.
int edge_of(const ZRKSYMBOLVERIFY_SEGMENT& s, const std::vector<Vec>& v, double tol) {
  for (size_t i = 0; i < v.size(); ++i) {
    const Vec a = v[i], b = v[(i + 1) % v.size()];
    double tp, tq;
    const double dp = line_dist(Vec{s.p.x, s.p.y}, a, b, &tp);
    const double dq = line_dist(Vec{s.q.x, s.q.y}, a, b, &tq);
    if (dp <= tol && dq <= tol && tp > -0.05 && tp < 1.05 && tq > -0.05 && tq < 1.05)
      return (int)i;
  }
  return -1;
}

// The side flag the drawing calls for: bright four pixels left of P -> Q.
uint8_t drawn_side(const Region& r, const ZRKSYMBOLVERIFY_SEGMENT& s) {
  const double dx = s.q.x - s.p.x, dy = s.q.y - s.p.y, l = sqrt(dx * dx + dy * dy);
  const int x = (int)lround((s.p.x + s.q.x) / 2 + 4 * dy / l);
  const int y = (int)lround((s.p.y + s.q.y) / 2 - 4 * dx / l);
  return r.at(x, y) != 0 ? 0xFF : 0;
}

std::vector<Vec> rotated_square(double cx, double cy, double half, double deg) {
  const double a = deg * M_PI / 180, c = cos(a), s = sin(a);
  std::vector<Vec> v;
  for (const Vec o : {Vec{-half, -half}, Vec{half, -half}, Vec{half, half}, Vec{-half, half}})
    v.push_back(Vec{cx + c * o.x - s * o.y, cy + s * o.x + c * o.y});
  return v;
}

// ---- boundary plane -------------------------------------------------------------

// A bright pixel with a dark pixel in its 3 x 3 neighbourhood, off the
// outermost rows and columns: the bright plane minus its 3 x 3 erosion.
TEST(SymverifyMeasureTrace, BoundaryIsTheBrightPlaneMinusItsErosion) {
  struct Case {
    int w, h, stride;
    double density;
  } cases[] = {{40, 30, 0, 0.5}, {40, 30, 45, 0.8}, {17, 61, 0, 0.95}, {3, 3, 0, 0.5},
               {5, 3, 9, 0.7},   {1, 9, 0, 1.0},    {9, 2, 0, 1.0},    {2, 2, 0, 1.0}};
  std::mt19937 rng(71);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " stride " << c.stride);
    Region r(c.w, c.h, c.stride);
    std::bernoulli_distribution bright(c.density);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) r.at(x, y) = bright(rng) ? 255 : 0;
    Work k(r);
    symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());

    cv::Mat img(c.h, c.w, CV_8UC1), eroded;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) img.at<uint8_t>(y, x) = r.at(x, y);
    cv::erode(img, eroded, cv::Mat::ones(3, 3, CV_8UC1), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::Scalar(255));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool inner = x > 0 && y > 0 && x < c.w - 1 && y < c.h - 1;
        const uint8_t want = inner && img.at<uint8_t>(y, x) != 0 && eroded.at<uint8_t>(y, x) == 0
                                 ? 255
                                 : 0;
        ASSERT_EQ(k.bnd()[(size_t)y * r.stride() + x], want) << "at " << x << ", " << y;
      }
  }
}

// ---- one trace along the top edge of a square ---------------------------------------

// The walks follow the edge to both corners, turn down the sides until the
// deviation reaches u / 2, and step back trunc(u) in a straight line from
// there: with u = 5 that ends 5 pixels in from each corner. The segment is
// kept when the trimmed length exceeds 2u.
TEST(SymverifyMeasureTrace, SquareTopEdgeIsTrimmedAtBothCorners) {
  struct Case {
    int side;
    float u, t;
    int trim;  // 0: nothing stored
  } cases[] = {{100, 5.0f, 3.5f, 5},   {60, 5.0f, 3.5f, 5},  {60, 5.0f, 2.0f, 5},
               {100, 8.0f, 2.0f, 8},   {100, 20.0f, 0.5f, 18}, {60, 20.0f, 0.5f, 0},
               {24, 5.0f, 2.0f, 5},    {19, 5.0f, 1.0f, 0}};
  for (const Case& c : cases)
    for (const bool bright : {true, false})
      for (const int d : {1, -1}) {
        SCOPED_TRACE(::testing::Message() << "side " << c.side << " u " << c.u << " t " << c.t
                                          << (bright ? " bright" : " dark") << " d " << d);
        const int n = c.side + 40;
        Region r(n, n);
        r.fill(bright ? 0 : 255);
        r.rect(20, 20, 19 + c.side, 19 + c.side, bright ? 255 : 0);
        // The boundary runs on the square's outermost pixels when it is
        // bright, on the ring around it when it is dark.
        const int x0 = bright ? 20 : 19, x1 = bright ? 19 + c.side : 20 + c.side;
        const int y0 = x0;
        Work k(r);
        symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
        memset(k.a(), 0, k.plane_bytes);
        uint32_t found = 7;
        symverify_trace_segment_x(k.bnd(), r.data(), k.a(), r.stride(), r.size(), c.u, 0, c.t, d,
                                  0, ZRK_POINT{n / 2, y0}, k.points(), k.point_cap(), &k.cols,
                                  &found);
        if (c.trim == 0) {
          EXPECT_EQ(found, 0u);
          EXPECT_EQ(k.cols.count, 0);
          continue;
        }
        ASSERT_EQ(found, 1u);
        ASSERT_EQ(k.cols.count, 1);
        const ZRKSYMBOLVERIFY_SEGMENT& s = k.cols.items[0];
        // The first end is the corner the trace met first: left for d = +1.
        const float left = (float)(x0 + c.trim), right = (float)(x1 - c.trim);
        EXPECT_NEAR(s.p.x, d > 0 ? left : right, 1e-3);
        EXPECT_NEAR(s.q.x, d > 0 ? right : left, 1e-3);
        EXPECT_NEAR(s.p.y, (float)y0, 1e-3);
        EXPECT_NEAR(s.q.y, (float)y0, 1e-3);
        EXPECT_NEAR(fabsf(s.b), 1.0f, 1e-6);
        EXPECT_NEAR(s.a * s.p.x + s.b * s.p.y + s.c, 0.0f, 1e-3);
        EXPECT_EQ(s.side, drawn_side(r, s));
        EXPECT_EQ(s.reserved, 0u);
      }
}

// The module-size override replaces u as the trace length unit: a length
// beyond the square's outline never completes the straightness walk.
TEST(SymverifyMeasureTrace, ModuleOverrideSetsTheTraceLength) {
  Region r(80, 80);
  r.rect(20, 20, 59, 59, 255);
  Work k(r);
  symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
  struct Case {
    int32_t override_px;
    int32_t count;
  } cases[] = {{0, 2}, {3, 2}, {40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "override " << c.override_px);
    k.cols.count = 0;
    scan_column(k, r, 5.0f, ZRK_POINT{40, 40}, c.override_px);
    EXPECT_EQ(k.cols.count, c.count);
  }
}

// ---- y-traces keep a segment only when the seed lies between its ends -----------------

TEST(SymverifyMeasureTrace, YTraceDropsSegmentsThatMissTheirSeed) {
  Region r(100, 100);
  r.rect(20, 20, 79, 79, 255);
  Work k(r);
  symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
  // The trimmed ends of the left edge lie 5 pixels in from its corners.
  struct Case {
    int offset;  // seed row below the top corner
    int32_t count;
  } cases[] = {{12, 1}, {6, 1}, {4, 0}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "offset " << c.offset);
    memset(k.a(), 0, k.plane_bytes);
    k.rows.count = 0;
    uint32_t found = 7;
    symverify_trace_segment_y(k.bnd(), r.data(), k.a(), r.stride(), r.size(), 5.0f, 0, 3.5f, -1,
                              0, ZRK_POINT{20, 20 + c.offset}, k.points(), k.point_cap(), &k.rows,
                              &found);
    EXPECT_EQ(k.rows.count, c.count);
    EXPECT_EQ(found, (uint32_t)c.count);
    if (c.count == 1) {
      const ZRKSYMBOLVERIFY_SEGMENT& s = k.rows.items[0];
      // Traced downwards first, so P is the lower end.
      EXPECT_NEAR(s.p.x, 20.0f, 1e-3);
      EXPECT_NEAR(s.p.y, 74.0f, 1e-3);
      EXPECT_NEAR(s.q.y, 25.0f, 1e-3);
      EXPECT_EQ(s.side, drawn_side(r, s));
    }
  }
}

// ---- the distance test comes before the border test -----------------------------------

// A bright block ending at column w - 2: the trace towards +x along its top
// row lands there. With the trace length 17 (override 5) a seed 17 pixels
// away succeeds on that pixel although it fails the border test; one pixel
// closer it arrives short of its length and fails. A small u (trims of one
// pixel, tolerance 0.75) lets the success run on to a stored segment.
TEST(SymverifyMeasureTrace, DistanceIsTestedBeforeTheBorder) {
  const int w = 60, h = 40;
  Region r(w, h);
  r.rect(20, 20, w - 2, h - 1, 255);
  Work k(r);
  symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
  struct Case {
    int seed_x;
    int32_t count;
  } cases[] = {{w - 2 - 17, 1}, {w - 2 - 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed x " << c.seed_x);
    memset(k.a(), 0, k.plane_bytes);
    k.cols.count = 0;
    uint32_t found = 7;
    symverify_trace_segment_x(k.bnd(), r.data(), k.a(), r.stride(), r.size(), 1.5f, 5, 3.5f, -1,
                              0, ZRK_POINT{c.seed_x, 20}, k.points(), k.point_cap(), &k.cols,
                              &found);
    EXPECT_EQ(found, (uint32_t)c.count);
    ASSERT_EQ(k.cols.count, c.count);
    if (c.count == 0) continue;
    const ZRKSYMBOLVERIFY_SEGMENT& s = k.cols.items[0];
    EXPECT_NEAR(s.p.x, (float)(w - 3), 1e-3);
    EXPECT_NEAR(s.q.x, 21.0f, 1e-3);
    EXPECT_NEAR(s.p.y, 20.0f, 1e-3);
    EXPECT_EQ(s.side, 0xFF);  // leftwards: bright below
  }
}

// ---- row scan: right of the start only the second attempt runs -------------------------

TEST(SymverifyMeasureTrace, RowScanRightOfTheStartRunsOnlyTheSecondAttempt) {
  Region r(120, 80);
  r.rect(60, 15, 109, 64, 255);
  Work k(r);
  symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
  ASSERT_EQ(scan_row(k, r, 5.0f, ZRK_POINT{30, 40}), 1u);
  EXPECT_EQ(k.rows.count, 2);
  // Marks of attempt 1 (second extension 179, step backs 119 and 109) and
  // none of attempt 0 (180, 120, 110).
  int counts[256] = {};
  for (size_t i = 0; i < k.plane_bytes; ++i) {
    ++counts[k.a()[i]];
    ++counts[k.b()[i]];
  }
  EXPECT_GT(counts[179], 0);
  EXPECT_GT(counts[119], 0);
  EXPECT_GT(counts[109], 0);
  EXPECT_EQ(counts[180] + counts[120] + counts[110], 0);
}

// ---- side flag of a finished segment ---------------------------------------------------

// A marked path between two ends; the bright half-plane decides the flag,
// read three pixels left of P -> Q.
TEST(SymverifyMeasureTrace, FinishReadsTheSideLeftOfItsDirection) {
  struct Case {
    ZRK_POINT a, c;
    bool bright_low;  // bright at x < 30 (vertical path) or y < 30 (horizontal)
    uint8_t side;
  } cases[] = {
      {{30, 50}, {30, 10}, true, 0xFF},   // upwards, bright on the left
      {{30, 10}, {30, 50}, true, 0x00},   // downwards reads the other side
      {{10, 30}, {50, 30}, true, 0xFF},   // rightwards, bright above
      {{50, 30}, {10, 30}, true, 0x00},   // leftwards
      {{30, 10}, {30, 50}, false, 0xFF},  // downwards, bright at x > 30
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "(" << c.a.x << ", " << c.a.y << ") -> (" << c.c.x
                                      << ", " << c.c.y << ")");
    Region r(60, 60);
    const bool vertical = c.a.x == c.c.x;
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        const int v = vertical ? x : y;
        r.at(x, y) = (c.bright_low ? v < 30 : v > 30) ? 255 : 0;
      }
    Work k(r);
    memset(k.bnd(), 0, k.plane_bytes);
    memset(k.a(), 0, k.plane_bytes);
    const int lo = vertical ? std::min(c.a.y, c.c.y) : std::min(c.a.x, c.c.x);
    const int hi = vertical ? std::max(c.a.y, c.c.y) : std::max(c.a.x, c.c.x);
    for (int i = lo; i <= hi; ++i) k.a()[vertical ? i * 60 + 30 : 30 * 60 + i] = 180;
    ZRKSYMBOLVERIFY_SEGMENT s;
    memset(&s, 0, sizeof(s));
    ASSERT_EQ(symverify_finish_segment(r.data(), k.bnd(), k.a(), 60, r.size(), c.a, c.c,
                                       k.points(), k.point_cap(), &s),
              1u);
    EXPECT_EQ(s.side, c.side);
    EXPECT_NEAR(s.p.x, (float)c.a.x, 1e-3);
    EXPECT_NEAR(s.p.y, (float)c.a.y, 1e-3);
    EXPECT_NEAR(s.q.x, (float)c.c.x, 1e-3);
    EXPECT_NEAR(s.q.y, (float)c.c.y, 1e-3);
  }
  // An end with no marked neighbour gives no segment.
  Region r(20, 20);
  Work k(r);
  memset(k.a(), 0, k.plane_bytes);
  ZRKSYMBOLVERIFY_SEGMENT s;
  memset(&s, 0, sizeof(s));
  EXPECT_EQ(symverify_finish_segment(r.data(), k.bnd(), k.a(), 20, r.size(), ZRK_POINT{5, 5},
                                     ZRK_POINT{12, 5}, k.points(), k.point_cap(), &s),
            0u);
}

// ---- turned edges are followed to both corners ------------------------------------------

// Seed of the scan that meets edge a -> b: the crossing of the column (x
// family) or row (y family) through the edge's middle that lies nearest to it.
ZRK_POINT crossing_seed(const Work& k, Vec a, Vec b, bool y_family) {
  const Vec m{(a.x + b.x) / 2, (a.y + b.y) / 2};
  const uint8_t* bnd = const_cast<Work&>(k).bnd();
  const int w = k.size.width, h = k.size.height;
  ZRK_POINT seed{-1, -1};
  double best = 1e9;
  if (!y_family) {
    const int x = (int)lround(m.x);
    for (int y = 1; y + 1 < h; ++y)
      if (bnd[(size_t)y * k.stride + x] && !bnd[(size_t)(y + 1) * k.stride + x] &&
          fabs(y - m.y) < best) {
        best = fabs(y - m.y);
        seed = ZRK_POINT{x, y};
      }
  } else {
    const int y = (int)lround(m.y);
    for (int x = 1; x + 1 < w; ++x)
      if (bnd[(size_t)y * k.stride + x] && !bnd[(size_t)y * k.stride + x + 1] &&
          fabs(x - m.x) < best) {
        best = fabs(x - m.x);
        seed = ZRK_POINT{x, y};
      }
  }
  return seed;
}

// Traces edge a -> b from its scan seed with both attempts and both
// directions; each must store one segment on the edge whose ends lie within
// u + 2.5 pixels of the two corners (the step back trims trunc(u) in a
// straight line from a point u / 2 off the edge, a little more on a
// staircase). Returns the number of traces that failed.
int trace_to_corners(Work& k, const Region& r, float u, Vec a, Vec b, bool y_family) {
  const ZRK_POINT seed = crossing_seed(k, a, b, y_family);
  const double len = hypot(b.x - a.x, b.y - a.y);
  int failed = 0;
  for (int attempt = 0; attempt < 2; ++attempt)
    for (const int d : {1, -1}) {
      SCOPED_TRACE(::testing::Message() << (y_family ? "y" : "x") << " family, seed " << seed.x
                                        << ", " << seed.y << ", attempt " << attempt << ", d "
                                        << d);
      memset(k.a(), 0, k.plane_bytes);
      k.cols.count = 0;
      uint32_t found = 7;
      const float t = attempt == 0 ? 3.5f : 2.0f;
      (y_family ? symverify_trace_segment_y : symverify_trace_segment_x)(
          k.bnd(), r.data(), k.a(), r.stride(), r.size(), u, 0, t, d, attempt, seed, k.points(),
          k.point_cap(), &k.cols, &found);
      EXPECT_EQ(found, (uint32_t)k.cols.count);
      if (k.cols.count != 1) {
        ADD_FAILURE() << "no segment";
        ++failed;
        continue;
      }
      const ZRKSYMBOLVERIFY_SEGMENT& s = k.cols.items[0];
      double tp, tq;
      const double dp = line_dist(Vec{s.p.x, s.p.y}, a, b, &tp);
      const double dq = line_dist(Vec{s.q.x, s.q.y}, a, b, &tq);
      const double lo = std::min(tp, tq) * len, hi = std::max(tp, tq) * len;
      const bool ok = dp <= 2.0 && dq <= 2.0 && lo > -1.0 && hi < len + 1.0 && lo <= u + 2.5 &&
                      len - hi <= u + 2.5;
      EXPECT_TRUE(ok) << "P " << s.p.x << ", " << s.p.y << " Q " << s.q.x << ", " << s.q.y
                      << ": ends " << lo << " and " << len - hi << " from the corners, "
                      << dp << " and " << dq << " off the edge";
      EXPECT_EQ(s.side, drawn_side(r, s));
      failed += ok ? 0 : 1;
    }
  return failed;
}

// A 100 x 160 rectangle turned by every whole degree within +-45: past a
// corner the next edge runs forwards at one end of an edge and back against
// the walking direction at the other, and the corner's tip leaves a short
// pocket in the boundary; every edge is still traced to both corners, in
// both directions, both polarities. At 45 degrees both families trace it.
TEST(SymverifyMeasureTrace, TurnedEdgesAreFollowedToBothCorners) {
  for (const float u : {13.75f, 10.0f})
    for (const bool bright : {true, false})
      for (int deg = -45; deg <= 45; ++deg) {
        SCOPED_TRACE(::testing::Message() << "u " << u << ", " << deg << " degrees"
                                          << (bright ? ", bright" : ", dark"));
        Region r(300, 300);
        r.fill(bright ? 0 : 255);
        const double an = deg * M_PI / 180, c = cos(an), s = sin(an);
        std::vector<Vec> v;
        for (const Vec o : {Vec{-50, -80}, Vec{50, -80}, Vec{50, 80}, Vec{-50, 80}})
          v.push_back(Vec{150.3 + c * o.x - s * o.y, 149.8 + s * o.x + c * o.y});
        r.convex(v, bright ? 255 : 0);
        Work k(r);
        symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
        int failed = 0;
        for (int e = 0; e < 4; ++e) {
          const Vec a = v[e], b = v[(e + 1) % 4];
          const double dx = fabs(b.x - a.x), dy = fabs(b.y - a.y);
          if (dx >= dy - 1e-9) failed += trace_to_corners(k, r, u, a, b, false);
          if (dy >= dx - 1e-9) failed += trace_to_corners(k, r, u, a, b, true);
        }
        ASSERT_EQ(failed, 0);
      }
}

// The solid L of a 16 x 16 Data Matrix-like symbol (solid left column and
// bottom row, alternating top row and right column, a fixed scatter of data
// modules) with 10-pixel modules and u = 1.25 modules, turned by 0 to 45
// degrees: both outer finder edges are traced to the L's corner and to their
// far corners, in both directions.
TEST(SymverifyMeasureTrace, FinderEdgesOfTurnedSymbolsReachTheirCorners) {
  const int n = 16;
  const double m = 10;
  const float u = 1.25f * (float)m;
  for (int deg = 0; deg <= 45; ++deg) {
    SCOPED_TRACE(::testing::Message() << deg << " degrees");
    const int size = 260;
    Region r(size, size);
    const double an = deg * M_PI / 180, c = cos(an), s = sin(an), half = n * m / 2;
    const Vec centre{size / 2.0 + 0.3, size / 2.0 - 0.2};
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // Pixel centre in symbol coordinates (x along the rows, y down).
        const double px = x - centre.x, py = y - centre.y;
        const double sx = c * px + s * py + half, sy = -s * px + c * py + half;
        const int col = (int)floor(sx / m), row = (int)floor(sy / m);
        if (col < 0 || row < 0 || col >= n || row >= n) continue;
        bool dark;
        if (col == 0 || row == n - 1) dark = true;
        else if (row == 0) dark = col % 2 == 0;
        else if (col == n - 1) dark = (n - 1 - row) % 2 == 0;
        else dark = ((row * 7 + col * 13) ^ (row * col)) % 3 == 0;
        r.at(x, y) = dark ? 255 : 0;
      }
    auto at = [&](double sx, double sy) {
      return Vec{centre.x + c * (sx - half) - s * (sy - half),
                 centre.y + s * (sx - half) + c * (sy - half)};
    };
    Work k(r);
    symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
    const Vec top_left = at(0, 0), corner = at(0, n * m), bottom_right = at(n * m, n * m);
    int failed = trace_to_corners(k, r, u, top_left, corner, true);
    failed += trace_to_corners(k, r, u, corner, bottom_right, false);
    ASSERT_EQ(failed, 0);
  }
}

// ---- scans on rotated squares ----------------------------------------------------------

// The column scan through the centre traces the edges it crosses (top and
// bottom), the row scan the left and right ones. Every stored segment lies
// on one drawn edge of its scan's family, longer than 2u, with the drawn
// side, and every edge is found at every angle.
TEST(SymverifyMeasureTrace, ScansFindTheEdgesOfRotatedSquares) {
  for (const double deg : {0.0, 4.0, 11.0, 19.0, 28.0, 36.0, -23.0})
    for (const bool bright : {true, false}) {
      SCOPED_TRACE(::testing::Message() << deg << " degrees" << (bright ? " bright" : " dark"));
      Region r(140, 130);
      r.fill(bright ? 0 : 255);
      const std::vector<Vec> v = rotated_square(70, 64, 32, deg);
      r.convex(v, bright ? 255 : 0);
      Work k(r);
      symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
      const float u = 5.0f;
      EXPECT_EQ(scan_column(k, r, u, ZRK_POINT{69, 63}), 1u);
      EXPECT_EQ(scan_row(k, r, u, ZRK_POINT{69, 63}), 1u);
      // Edges 0 (top) and 2 (bottom) run mostly along x, 1 and 3 along y.
      bool seen[4] = {};
      for (const auto* list : {&k.cols, &k.rows})
        for (int i = 0; i < list->count; ++i) {
          const ZRKSYMBOLVERIFY_SEGMENT& s = list->items[i];
          SCOPED_TRACE(::testing::Message() << (list == &k.cols ? "column " : "row ") << i);
          const int e = edge_of(s, v, 1.6);
          ASSERT_GE(e, 0) << s.p.x << ", " << s.p.y << " -> " << s.q.x << ", " << s.q.y;
          EXPECT_EQ(e % 2, list == &k.cols ? 0 : 1);
          seen[e] = true;
          EXPECT_GT(hypotf(s.p.x - s.q.x, s.p.y - s.q.y), 2 * u);
          EXPECT_NEAR(s.a * s.a + s.b * s.b, 1.0f, 1e-5);
          EXPECT_EQ(s.side, drawn_side(r, s));
        }
      for (int e = 0; e < 4; ++e) EXPECT_TRUE(seen[e]) << "edge " << e;
    }
}

// ---- hostile regions -------------------------------------------------------------------

void fill_hostile(Region& r, int kind, uint32_t seed) {
  std::mt19937 rng(seed);
  const int w = r.w(), h = r.h();
  switch (kind) {
    case 0:
      r.fill(255);
      break;
    case 1:
      r.fill(0);
      break;
    case 2:
    case 3: {  // noise, dense and sparse
      std::bernoulli_distribution b(kind == 2 ? 0.5 : 0.85);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) r.at(x, y) = b(rng) ? 255 : 0;
      break;
    }
    case 4:
    case 5: {  // one-pixel lines on and next to every border
      r.fill(kind == 4 ? 0 : 255);
      const uint8_t v = kind == 4 ? 255 : 0;
      for (int x = 0; x < w; ++x)
        for (int y : {0, 1, h - 2, h - 1})
          if (y >= 0 && y < h) r.at(x, y) = v;
      for (int y = 0; y < h; ++y)
        for (int x : {0, 1, w - 2, w - 1})
          if (x >= 0 && x < w) r.at(x, y) = v;
      break;
    }
    case 6:  // checkerboard
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) r.at(x, y) = ((x + y) & 1) ? 255 : 0;
      break;
    default: {  // random blocks and stripes
      std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1);
      r.fill(0);
      for (int i = 0; i < 12; ++i) {
        int x0 = px(rng), x1 = px(rng), y0 = py(rng), y1 = py(rng);
        if (x0 > x1) std::swap(x0, x1);
        if (y0 > y1) std::swap(y0, y1);
        r.rect(x0, y0, x1, y1, (i & 1) ? 0 : 255);
      }
    }
  }
}

bool finite(const ZRKSYMBOLVERIFY_SEGMENT& s) {
  return isfinite(s.p.x) && isfinite(s.p.y) && isfinite(s.q.x) && isfinite(s.q.y) &&
         isfinite(s.a) && isfinite(s.b) && isfinite(s.c);
}

// Every step of the stage's search on regions no symbol looks like, with
// seeds and units of every kind: counts stay within the lists, records
// stay finite, nothing leaves its buffer.
TEST(SymverifyMeasureTrace, HostileRegionsStayInsideTheirBlocks) {
  const ZRK_SIZE sizes[] = {{1, 1}, {2, 2}, {3, 3}, {7, 5}, {12, 40}, {48, 48}, {97, 61}};
  const float units[] = {5.0f, 0.1f, 0.0f, -3.0f, 1e9f, std::numeric_limits<float>::quiet_NaN()};
  const int32_t overrides[] = {0, 2, -4, std::numeric_limits<int32_t>::max()};
  int stored = 0;
  for (const ZRK_SIZE sz : sizes)
    for (int kind = 0; kind < 8; ++kind) {
      SCOPED_TRACE(::testing::Message() << sz.width << " x " << sz.height << " kind " << kind);
      Region r(sz.width, sz.height);
      fill_hostile(r, kind, 1000u + (uint32_t)kind);
      Work k(r);
      symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
      const int32_t big = std::numeric_limits<int32_t>::max();
      const ZRK_POINT seeds[] = {{sz.width / 2, sz.height / 2}, {0, 0},
                                 {sz.width - 1, sz.height - 1}, {-5, 3},
                                 {sz.width + 9, sz.height + 9}, {big, -big - 1}};
      int step = 0;
      for (const ZRK_POINT seed : seeds)
        for (const float u : units) {
          const int32_t ov = overrides[step++ % 4];
          k.rows.count = 0;
          k.cols.count = 0;
          const uint32_t fr = scan_row(k, r, u, seed, ov);
          const uint32_t fc = scan_column(k, r, u, seed, ov);
          ASSERT_LE(k.rows.count, k.cap);
          ASSERT_LE(k.cols.count, k.cap);
          EXPECT_EQ(fr, k.rows.count > 0 ? 1u : 0u);
          EXPECT_EQ(fc, k.cols.count > 0 ? 1u : 0u);
          for (const auto* l : {&k.rows, &k.cols})
            for (int i = 0; i < l->count; ++i) ASSERT_TRUE(finite(l->items[i]));
          stored += k.rows.count + k.cols.count;
          uint32_t ok = 7;
          k.merged.count = -3;
          symverify_merge_segments(&k.cols, &k.rows, u, 7.5f * u / 1.25f, 6.0f * u, k.flags(),
                                   &k.merged, &ok);
          if (ok == 1) {
            ASSERT_LE(k.merged.count, k.cap);
            int32_t pairs = -1;
            symverify_pair_segments(&k.merged, 9.0f * u, k.flags(), &k.first, &k.second, &pairs,
                                    &ok);
            EXPECT_LE(pairs, k.cap);
          }
        }
      // Walks that start on the outermost pixels or off the plane.
      for (const ZRK_POINT p : seeds) {
        ZRK_POINT prev{9, 9}, stop{9, 9};
        uint32_t flag = 7;
        symverify_extend_segment_y(k.bnd(), k.a(), r.stride(), r.size(), p, ZRK_POINT{1, 1}, 0.5f,
                                   2.5f, 180, -1, &prev, &stop, &flag);
        symverify_step_back_x(k.bnd(), k.a(), r.stride(), r.size(), p, 5.0f, 110, 1, &stop, &flag);
        ZRKSYMBOLVERIFY_SEGMENT s;
        memset(&s, 0, sizeof(s));
        symverify_finish_segment(r.data(), k.bnd(), k.a(), r.stride(), r.size(), p,
                                 ZRK_POINT{sz.width / 2, 1}, k.points(), k.point_cap(), &s);
      }
    }
  EXPECT_GT(stored, 0);  // the hostile set does reach the segment stores
}

// A list with room for one record and a point buffer shorter than the walk:
// the trace stores what fits and no more.
TEST(SymverifyMeasureTrace, ShortBuffersBoundTheStores) {
  Region r(100, 100);
  r.rect(20, 20, 79, 79, 255);
  Work k(r);
  symverify_mark_boundary(r.data(), k.bnd(), r.stride(), r.size());
  GuardBuffer one(sizeof(ZRKSYMBOLVERIFY_SEGMENT), 4);
  ZRKSYMBOLVERIFY_SEGMENT_LIST list{0, 1, one.as<ZRKSYMBOLVERIFY_SEGMENT>()};
  uint32_t found = 7;
  symverify_scan_column(k.bnd(), r.data(), k.a(), k.b(), r.stride(), r.size(), 5.0f, 0,
                        ZRK_POINT{50, 50}, k.points(), k.point_cap(), &list, &found);
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(found, 1u);
  // Eight points cannot hold a 17-pixel straightness walk.
  GuardBuffer few(8 * sizeof(ZRK_POINT), 8);
  k.cols.count = 0;
  symverify_scan_column(k.bnd(), r.data(), k.a(), k.b(), r.stride(), r.size(), 5.0f, 0,
                        ZRK_POINT{50, 50}, few.as<ZRK_POINT>(), 8, &k.cols, &found);
  EXPECT_EQ(k.cols.count, 0);
  EXPECT_EQ(found, 0u);
}

// ---- the search of the stage, in a carved work block ----------------------------------

// Scans from the middle, merging and pairing as the stage runs them with an
// aperture of 4 pixels: every pair's corner is a corner of the drawing and
// the expected one is among them.
TEST(SymverifyMeasureSearch, PairsMeetAtTheDrawnCorners) {
  struct Shape {
    const char* name;
    double deg;
    bool l_shape;
  } shapes[] = {{"square", 0, false}, {"square", 9, false}, {"square", 24, false},
                {"square", -14, false}, {"L", 0, true}};
  for (const Shape& sh : shapes)
    for (const bool bright : {true, false}) {
      SCOPED_TRACE(::testing::Message() << sh.name << " " << sh.deg
                                        << (bright ? " bright" : " dark"));
      const ZRK_SIZE size{128, 120};
      uint64_t total = 0;
      ASSERT_EQ(symverify_proc2_mem_b(size, &total), 0);
      GuardBuffer buf(total, 128);
      ZRKSYMBOLVERIFY_MEASURE_LAYOUT l;
      symverify_measure_layout(size, &l, buf.data(), &total);
      Region r(size.width, size.height);
      r.fill(bright ? 0 : 255);
      std::vector<Vec> corners;
      if (sh.l_shape) {
        // Solid finder L: the outer corner at (20, 100) is the expected one;
        // the inner one (31, 89) is a second true corner.
        r.rect(20, 20, 31, 100, bright ? 255 : 0);
        r.rect(20, 89, 100, 100, bright ? 255 : 0);
        corners = {{20, 100}, {31, 89}, {20, 20}, {100, 100}, {31, 20}, {100, 89}};
      } else {
        corners = rotated_square(63, 59, 34, sh.deg);
        r.convex(corners, bright ? 255 : 0);
      }
      const uint8_t* img = r.data();
      const int32_t cap = size.width + size.height;
      ZRKSYMBOLVERIFY_SEGMENT_LIST rows{0, cap, l.row_segments}, cols{0, cap, l.column_segments},
          merged{0, cap, l.merged_segments};
      symverify_mark_boundary(img, l.boundary, size.width, size);
      const float a = 4.0f, u = 1.25f * a;
      const ZRK_POINT seed = sh.l_shape ? ZRK_POINT{60, 60} : ZRK_POINT{63, 59};
      uint32_t fr = 0, fc = 0, ok = 0;
      symverify_scan_row(l.boundary, img, l.marker_a, l.marker_b, size.width, size, u, 0, seed,
                         l.points, 2 * cap, &rows, &fr);
      symverify_scan_column(l.boundary, img, l.marker_a, l.marker_b, size.width, size, u, 0, seed,
                            l.points, 2 * cap, &cols, &fc);
      ASSERT_EQ(fr, 1u);
      ASSERT_EQ(fc, 1u);
      symverify_merge_segments(&cols, &rows, u, 7.5f * a, 7.5f * a, l.segment_flags, &merged, &ok);
      ASSERT_EQ(ok, 1u);
      ZRKSYMBOLVERIFY_SEGMENT_LIST first{0, cap, l.row_segments}, second{0, cap, l.column_segments};
      int32_t pairs = 0;
      symverify_pair_segments(&merged, 11.25f * a, l.segment_flags, &first, &second, &pairs, &ok);
      ASSERT_EQ(ok, 1u);
      ASSERT_GE(pairs, 1);
      bool expected = false;
      for (int i = 0; i < pairs; ++i) {
        const ZRKSYMBOLVERIFY_SEGMENT &s = first.items[i], &t = second.items[i];
        const double det = s.a * t.b - t.a * s.b;
        const Vec x{(s.b * t.c - t.b * s.c) / det, (t.a * s.c - s.a * t.c) / det};
        double best = 1e9;
        for (const Vec c : corners) best = std::min(best, hypot(x.x - c.x, x.y - c.y));
        EXPECT_LT(best, 2.0) << "pair " << i << " meets at " << x.x << ", " << x.y;
        if (hypot(x.x - corners[0].x, x.y - corners[0].y) < 2.0) expected = true;
      }
      EXPECT_TRUE(expected || !sh.l_shape);
    }
}

}  // namespace
