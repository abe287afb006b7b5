// Finder geometry: triangle order, integer line helpers, plausibility checks,
// module sizes and version, side lists, and the reference points located on
// tilted renderings against the truth's module centres.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_lines.h"
#include "codereader/qr/qr_finder_geom.h"
#include "qr_loc_geom_scene.h"

namespace {

// The first four cases feed one triangle in different input orders and want the same answer: (0,
// 0) first, then (100, 0), then (0, 100). The cross product of B - A and C - A is then 100 * 100,
// positive with y pointing down. In the collinear cases that product is 0, so its sign cannot
// settle B and C and the input position does.
TEST(QrLocGeom, TriangleOrderPutsTheRightAngleFirstAndTurnsPositive) {
  struct Case {
    Code2dPoint p[3];
    Code2dPoint a, b, c;
  };
  const Case cases[] = {
      {{{0, 0}, {100, 0}, {0, 100}}, {0, 0}, {100, 0}, {0, 100}},
      {{{100, 0}, {0, 100}, {0, 0}}, {0, 0}, {100, 0}, {0, 100}},
      {{{0, 100}, {0, 0}, {100, 0}}, {0, 0}, {100, 0}, {0, 100}},
      {{{0, 100}, {100, 0}, {0, 0}}, {0, 0}, {100, 0}, {0, 100}},
      // Collinear: corner p2 keeps B = first remaining, corners p0/p1 take the second.
      {{{0, 0}, {10, 0}, {4, 0}}, {4, 0}, {0, 0}, {10, 0}},
      {{{4, 0}, {0, 0}, {10, 0}}, {4, 0}, {10, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    Code2dPoint out[3];
    code2d_order_triangle(c.p, out);
    EXPECT_EQ(out[0].x, c.a.x);
    EXPECT_EQ(out[0].y, c.a.y);
    EXPECT_EQ(out[1].x, c.b.x);
    EXPECT_EQ(out[1].y, c.b.y);
    EXPECT_EQ(out[2].x, c.c.x);
    EXPECT_EQ(out[2].y, c.c.y);
  }
}

TEST(QrLocGeom, CordicMagnitudeWithinOneUnit) {
  // 46340 is the largest integer whose square still fits int32_t. The pair of 2147483647 has a
  // magnitude near 3037000499, beyond int32_t, so the return type must hold more than a signed
  // 32-bit value.
  const int32_t v[] = {0, 1, -1, 3, 4, 1000, -77777, 46340, 123456789, 2147483647, -2147483647};
  for (int32_t a : v)
    for (int32_t b : v) {
      const double want = std::hypot((double)a, (double)b);
      EXPECT_NEAR((double)code2d_hypot_cordic(a, b), want, 1.0) << a << " " << b;
    }
}

TEST(QrLocGeom, LineFitAndIntersection) {
  // Points on 3x - 4y + 40 = 0 (quarter pixels): the fitted normal is parallel to (3, -4).
  std::vector<int32_t> pts;
  // For i = 1 the point is (40, 40), and 3 * 40 - 4 * 40 + 40 = 0. The points lie exactly on the
  // line, so the checks below can demand equality instead of a tolerance.
  for (int i = 0; i < 20; ++i) pts.insert(pts.end(), {40 * i, 30 * i + 10});
  int32_t l1[3];
  code2d_fit_line_tls(pts.data(), 20, 12, l1);
  // Cross product of the fitted normal with (3, -4). It is zero for either sign and for any scale,
  // because the fit may return any multiple of the line. The products are taken in 64 bits so that
  // large coefficients cannot overflow.
  EXPECT_EQ((int64_t)l1[0] * -4 - (int64_t)l1[1] * 3, 0);
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ((int64_t)l1[0] * pts[2 * i] + (int64_t)l1[1] * pts[2 * i + 1] + l1[2], 0);
  const int32_t vertical[3] = {1, 0, -200};  // x = 200
  Code2dPoint p{7, 7};
  ASSERT_EQ(code2d_intersect_lines(l1, vertical, &p), 0);
  EXPECT_EQ(p.x, 200);
  // 3 * 200 + 40 = 640, and 640 / 4 = 160.
  EXPECT_EQ(p.y, 160);
  // x = 2.5 rounds away from zero; parallel lines leave the point untouched.
  const int32_t a[3] = {2, 0, -5}, b[3] = {0, 1, 0}, c[3] = {4, 0, 1};
  ASSERT_EQ(code2d_intersect_lines(a, b, &p), 0);
  EXPECT_EQ(p.x, 3);
  // Set to a value the failing call would not plausibly produce, so that a write to the point
  // shows up.
  p = {7, 7};
  EXPECT_EQ(code2d_intersect_lines(a, c, &p), -1);
  EXPECT_EQ(p.x, 7);
}

TEST(QrLocGeom, DigitalLineStaysInsideAndStopsAtCapacity) {
  const Code2dSize size = {64, 64};  // capacity 63
  std::vector<Code2dPoint> list(200);
  int32_t n = 0;
  // The line covers x = -5 to 10, 16 columns; the five left of the image are skipped and leave 11
  // pixels.
  code2d_append_line_pixels(size, {-5, 10}, {10, 13}, list.data(), &n);
  EXPECT_EQ(n, 11);  // x = 0 .. 10
  for (int i = 0; i < n; ++i) EXPECT_GE(list[i].x, 0);
  EXPECT_EQ(list[n - 1].x, 10);
  EXPECT_EQ(list[n - 1].y, 13);
  n = 0;
  code2d_append_line_pixels(size, {0, 0}, {0, 0}, list.data(), &n);
  EXPECT_EQ(n, 1);
  // The count goes in as well as out: pixels are appended after the first 60. The diagonal has 64
  // pixels, but only three fit before the count reaches 63.
  n = 60;
  code2d_append_line_pixels(size, {0, 0}, {63, 63}, list.data(), &n);
  EXPECT_EQ(n, 63);
}

// The two checks report in opposite senses: qr_check_finder_angle returns 0 for a plausible
// triangle and 1 for a rejected one, while qr_check_finder_triple returns 1 for a plausible triple
// and 0 for a rejected one.
TEST(QrLocGeom, FinderAngleAndTripleChecks) {
  struct Case {
    const char* what;
    Code2dPoint c[3];
    int32_t want;
  };
  // Centres are in quarter pixels, so 132 is exactly 33 px and is still rejected, while 133 is
  // 33.25 px and passes. The point (-300, 280) makes an angle of about 137 degrees with the x
  // axis, (-300, 300) one of exactly 135.
  const Case cases[] = {
      {"square", {{0, 0}, {400, 0}, {0, 400}}, 0},
      {"33 px apart is too close", {{0, 0}, {132, 0}, {0, 400}}, 1},
      {"just over 33 px", {{0, 0}, {133, 0}, {0, 400}}, 0},
      {"135 degrees at A", {{0, 0}, {400, 0}, {-300, 300}}, 0},
      {"137 degrees at A", {{0, 0}, {400, 0}, {-300, 280}}, 1},
      {"60 degrees at A", {{0, 0}, {400, 0}, {200, 346}}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qr_check_finder_angle(c.c, nullptr), c.want) << c.what;

  // Triple check: module size, ring radii within 8 px of each other.
  std::vector<QrEdgePoint> pts(12);
  QrFinderCandidate t[3];
  const Code2dPoint centres[3] = {{400, 400}, {1200, 400}, {400, 1200}};
  // Puts one point straight out on each side of a finder, with side codes 0 left, 1 right, 2 top
  // and 3 bottom. Radii come in pixels and are multiplied by 4 to match the centres. It resets
  // point_count to 4, so a changed triple can be rebuilt.
  auto build = [&](const int32_t radius_px[3]) {
    for (int f = 0; f < 3; ++f) {
      t[f] = {centres[f].x, centres[f].y, pts.data() + 4 * f, 4, 0, 0};
      const int32_t r = 4 * radius_px[f];
      const int32_t d[4][2] = {{-r, 0}, {r, 0}, {0, -r}, {0, r}};
      for (int k = 0; k < 4; ++k) pts[4 * f + k] = {centres[f].x + d[k][0], centres[f].y + d[k][1], 0, 0, k};
    }
  };
  uint32_t word = 0;
  CodeRecgTraceWord tw{&word};
  // The spread of the first set is 28 - 20 = 8 px, just allowed; the second has 9 px and fails.
  const int32_t even[3] = {20, 20, 28}, uneven[3] = {20, 20, 29};
  build(even);
  EXPECT_EQ(qr_check_finder_triple(t, 5, &tw), 1);
  EXPECT_EQ(word, 133188u);
  // Same triple as above, so the module size alone causes the rejection.
  EXPECT_EQ(qr_check_finder_triple(t, 2, nullptr), 0);
  build(uneven);
  EXPECT_EQ(qr_check_finder_triple(t, 5, nullptr), 0);
  build(even);
  t[1].point_count = 0;
  EXPECT_EQ(qr_check_finder_triple(t, 5, nullptr), 0);
}

// An upright triple of a symbol of `width` modules at M quarter pixels per module.
// Seven points per side, one per module, on the ring three modules out
// (per_side 1: only the point straight out from the centre).
struct Ideal {
  // Room for 28 points per finder, four sides of seven. The candidates in t keep raw pointers into
  // this vector, so a copied Ideal would still refer to the points of its source.
  std::vector<QrEdgePoint> pts = std::vector<QrEdgePoint>(3 * 28);
  QrFinderCandidate t[3];
  Ideal(int32_t width, int32_t m, int per_side = 7) {
    // Finder centres sit 3.5 modules inside the symbol, hence width - 7 modules apart. With width
    // 25 and m = 20 the far centre is at 400 + 18 * 20 = 760.
    const int32_t far = 4 * 100 + (width - 7) * m;
    const Code2dPoint c[3] = {{400, 400}, {far, 400}, {400, far}};
    for (int f = 0; f < 3; ++f) {
      t[f] = {c[f].x, c[f].y, pts.data() + 28 * f, 4 * per_side, m / 4, 3 * m};
      const int32_t r = 3 * m;
      for (int k = 0; k < 4; ++k)
        for (int i = 0; i < per_side; ++i) {
          // Offset along the side, from -3 to 3 modules with seven points. With per_side 1 the
          // integer division gives 0, which leaves the point straight out.
          const int32_t a = (i - per_side / 2) * m;
          const int32_t dx = k == 0 ? -r : k == 1 ? r : a, dy = k == 2 ? -r : k == 3 ? r : a;
          pts[28 * f + per_side * k + i] = {c[f].x + dx, c[f].y + dy, 0, 0, k};
        }
    }
  }
};

TEST(QrLocGeom, VersionFromFinderDistances) {
  struct Case {
    int32_t width;
    int32_t version;
  };
  // A symbol of version v is 17 + 4v modules wide, and widths in between go to the nearest version
  // with halves rounded up: 22 gives 1.25 and so 1, 23 gives 1.5 and so 2, 59 gives 10.5 and so
  // 11.
  const Case cases[] = {{19, 1}, {21, 1}, {22, 1}, {23, 2}, {25, 2}, {57, 10}, {58, 10}, {59, 11},
                        {137, 30}};
  for (const Case& c : cases) {
    const Ideal id(c.width, 20, 1);
    int32_t sizes[6], overall = 0, hor = 0, ver = 0;
    qr_finder_module_sizes(id.t, 3, sizes, &overall, &hor, &ver);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(sizes[k], 20);
    EXPECT_EQ(overall, 20);
    EXPECT_EQ(qr_estimate_version(id.t, sizes, overall, hor, ver), c.version) << c.width;
  }
  // A finder without points on one axis reports the default size 3.
  Ideal id(25, 20, 1);
  // Masking turns side 2 into 0 and 3 into 1, so finder 0 keeps four points but none on its
  // vertical axis. The relabelled points are also 60 from the centre, three modules of 20, and
  // sizes[0] stays 20.
  for (int k = 0; k < 4; ++k) id.pts[k].side &= 1;
  int32_t sizes[6], overall = 0, hor = 0, ver = 0;
  qr_finder_module_sizes(id.t, 3, sizes, &overall, &hor, &ver);
  EXPECT_EQ(sizes[0], 20);
  EXPECT_EQ(sizes[1], 3);
}

TEST(QrLocGeom, SideListsFollowTheQuadrantAndHoldSixtyFour) {
  std::vector<QrEdgePoint> pts;
  // The x of these four points equals their side code, so the first x in a list tells which image
  // side was put there.
  for (int k = 0; k < 4; ++k) pts.push_back({k, 0, 0, 0, k});
  for (int k = 0; k < 70; ++k) pts.push_back({100 + k, 0, 0, 0, 1});
  QrFinderCandidate t = {0, 0, pts.data(), (int32_t)pts.size(), 4, 0};
  std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
  // Row q gives the image side that lands in lists 0 to 3 for quadrant q. Quadrant 2, for example,
  // swaps left with right and top with bottom.
  const int32_t first_x[4][4] = {{0, 1, 2, 3}, {2, 3, 1, 0}, {1, 0, 3, 2}, {3, 2, 0, 1}};
  for (int q = 0; q < 4; ++q) {
    int32_t counts[4];
    qr_split_finder_sides(&t, 0, q, lists.data(), counts);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(lists[l * kQrSideListCapacity].x, first_x[q][l]) << q;
    int32_t total = 0;
    for (int l = 0; l < 4; ++l) total += counts[l];
    // Side 1 receives 1 + 70 = 71 points and keeps 64; the other three sides hold one each, so 64
    // + 3 = 67.
    EXPECT_EQ(total, 4 + 63);  // the side of code 1 fills up at 64
  }
}

TEST(QrLocGeom, InnerRunIsDropped) {
  // Left side (quadrant 0, side 0): x across, centre at x = 0, quarter module 8.
  struct Case {
    const char* what;
    std::vector<int32_t> xs;
    std::vector<int32_t> kept;
  };
  // Steps of 1 or 2 stay within a run, while steps of 40 exceed the quarter module of 8 and start
  // a new one. In the last case the jumps use up the first five values, and the remaining -100,
  // -60, -100 go together although they jump too.
  const Case cases[] = {
      {"no jump", {-100, -101, -99, -100}, {-100, -101, -99, -100}},
      {"later run nearer the centre", {-100, -100, -100, -60, -60, -61}, {-100, -100, -100}},
      {"later run farther out: the first goes", {-60, -61, -60, -100, -100}, {-100, -100}},
      {"a one-point run has mean 0, even far out", {-100, -100, -140, -100, -100}, {-100, -100, -100, -100}},
      {"four jumps: the rest is a fifth run", {-100, -100, -60, -100, -60, -100, -60, -100}, {-100, -100, -60, -100, -60}},
  };
  for (const Case& c : cases) {
    std::vector<Code2dPoint> list;
    for (size_t i = 0; i < c.xs.size(); ++i) list.push_back({c.xs[i], (int32_t)i * 8});
    // The candidate needs only its centre and the quarter module here; the points to filter arrive
    // in the list, so its own point array stays null.
    QrFinderCandidate t = {0, 0, nullptr, 0, 8, 0};
    int32_t n = (int32_t)list.size();
    qr_drop_inner_run(&t, 0, 0, 0, list.data(), &n);
    ASSERT_EQ(n, (int32_t)c.kept.size()) << c.what;
    for (int32_t i = 0; i < n; ++i) EXPECT_EQ(list[i].x, c.kept[i]) << c.what;
  }
}

TEST(QrLocGeom, FinderWithoutTopAndBottomPointsHasNoCorners) {
  Ideal id(25, 20);
  // The first 28 entries are finder 0 with seven points per side. Relabelling top and bottom as
  // left and right leaves two sides without points, and a corner needs a line from both axes.
  for (int k = 0; k < 28; ++k) id.pts[k].side &= 1;
  std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
  Code2dPoint corners[4];
  int32_t status = 0;
  qr_finder_corner_points(id.t, 0, 0, {500, 500}, corners, lists.data(), &status, nullptr);
  EXPECT_EQ(status, -1);
}

TEST(QrLocGeom, ReferencePointArgumentChecks) {
  Ideal id(25, 20);
  std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
  Code2dPoint ref[kQrReferencePoints];
  int32_t ext[2], status = 0;
  // The binary plane is null, yet the valid case below returns 0 with it: this ideal triple is
  // located from its edge points.
  const QrGeomImage img = {nullptr, 500, 500, 500};
  const QrGeomWork work = {lists.data(), nullptr};
  const QrGeomWork no_lists = {nullptr, nullptr};
  // A shallow copy that shares the edge points, so clearing one pointer here leaves id usable for
  // the other cases.
  QrFinderCandidate no_points[3] = {id.t[0], id.t[1], id.t[2]};
  no_points[2].points = nullptr;
  const QrGeomImage empty = {nullptr, 0, 0, 500};
  struct Case {
    const char* what;
    const QrFinderCandidate* t;
    int32_t count;
    const QrGeomImage* img;
    const QrGeomWork* work;
    int32_t* status;
    int32_t want;
  };
  // The valid case must stay last, because the checks after the loop read the status, ref and ext
  // it leaves behind. Null arguments give -21, a count other than three -26 and an empty image
  // -27.
  const Case cases[] = {
      {"triple", nullptr, 3, &img, &work, &status, -21},
      {"image", id.t, 3, nullptr, &work, &status, -21},
      {"work lists", id.t, 3, &img, &no_lists, &status, -21},
      {"status", id.t, 3, &img, &work, nullptr, -21},
      {"edge points", no_points, 3, &img, &work, &status, -21},
      {"count", id.t, 2, &img, &work, &status, -26},
      {"empty image", id.t, 3, &empty, &work, &status, -27},
      {"valid", id.t, 3, &img, &work, &status, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qr_locate_reference_points(c.t, c.count, ref, ext, c.img, 5, c.status, c.work), c.want)
        << c.what;
  // The return value covers the arguments only; whether the points were found is told by status, 1
  // for success and -1 for failure.
  EXPECT_EQ(status, 1);
  // Ideal upright symbol of 25 modules at 5 px: p1 = module (0, 0) centre.
  EXPECT_EQ(ref[1].x, 100 - 15);
  // Reference points are in whole pixels, finder centres in quarter pixels: centre 400 is 100 px,
  // its outer ring 15 px further out, and module 24 lies 120 px to the right at 205.
  EXPECT_EQ(ref[5].x, 100 - 15 + 24 * 5);
  EXPECT_EQ(ref[9].y, 100 - 15 + 24 * 5);
  EXPECT_EQ(ref[12].x, 100 - 15 + 18 * 5);
  EXPECT_EQ(ext[0], 24 * 5);
  EXPECT_EQ(ext[1], 24 * 5);
  // m < 11: p13 on the diagonal 6 sqrt(2) m beyond p12.
  EXPECT_NEAR(ref[13].x, ref[12].x + 30, 1);
  EXPECT_NEAR(ref[13].y, ref[12].y + 30, 1);
}

// Truth module of each reference point for a symbol of n modules.
void truth_modules(int n, int mod[kQrReferencePoints][2]) {
  // Pairs are column, row. Points 0 to 3 are the outer ring corners of the top left finder, 4 to 7
  // of the top right and 8 to 11 of the bottom left. For n = 25, point 5 is module (24, 0) and
  // point 12 is (18, 18).
  const int t[kQrReferencePoints][2] = {{0, 6}, {0, 0}, {6, 0}, {6, 6}, {n - 7, 0}, {n - 1, 0}, {n - 1, 6},
                                        {n - 7, 6}, {6, n - 1}, {0, n - 1}, {0, n - 7}, {6, n - 7},
                                        {n - 7, n - 7}, {n - 1, n - 1}};
  for (int k = 0; k < kQrReferencePoints; ++k) mod[k][0] = t[k][0], mod[k][1] = t[k][1];
}

TEST(QrLocGeom, ReferencePointsOnTiltedRenderings) {
  // Fields are version, pixels per module, tilt and rotation. The turns by 90, 180 and 270 degrees
  // make the image sides differ from the symbol's own sides, which exercises the other quadrants.
  const qr_loc_test::TiltCase cases[] = {
      {2, 5, 15, 0}, {3, 4, 30, 5}, {5, 6, 50, -8}, {4, 5, 35, 90}, {2, 8, 25, 180}, {6, 4, 20, 270},
      {3, 12, 40, 3},
  };
  for (const auto& c : cases) {
    qr_loc_test::TiltScene s;
    ASSERT_TRUE(qr_loc_test::make_tilt_scene(c, &s));
    std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
    const QrGeomImage img = {s.binary.data(), s.w, s.w, s.h};
    const QrGeomWork work = {lists.data(), nullptr};
    Code2dPoint ref[kQrReferencePoints];
    int32_t ext[2], status = 0;
    ASSERT_EQ(qr_locate_reference_points(s.triple, 3, ref, ext, &img, (int32_t)c.module_px, &status,
                                         &work),
              0);
    ASSERT_EQ(status, 1) << c.tilt_deg;
    int mod[kQrReferencePoints][2];
    truth_modules(s.n, mod);
    // Points 12 and 13 belong to the corner that has no finder, so they have no ring points behind
    // them and are left out of the 1.5 px comparison.
    for (int k = 0; k < 12; ++k) {
      const cv::Point2d want = s.module_centre(mod[k][0], mod[k][1]);
      EXPECT_NEAR(ref[k].x, want.x, 1.5) << "point " << k << " tilt " << c.tilt_deg << " rot " << c.rot_deg;
      EXPECT_NEAR(ref[k].y, want.y, 1.5) << "point " << k << " tilt " << c.tilt_deg << " rot " << c.rot_deg;
    }
    int32_t sizes[6], overall = 0, hor = 0, ver = 0;
    qr_finder_module_sizes(s.triple, 3, sizes, &overall, &hor, &ver);
    EXPECT_EQ(qr_estimate_version(s.triple, sizes, overall, hor, ver), c.version)
        << "tilt " << c.tilt_deg << " rot " << c.rot_deg;
    // Ring radii differ by more than 8 px once large modules meet strong tilt.
    if (c.module_px <= 8) {
      EXPECT_EQ(qr_check_finder_triple(s.triple, (int32_t)c.module_px, nullptr), 1)
          << "tilt " << c.tilt_deg << " rot " << c.rot_deg;
    }
  }
}

}  // namespace

namespace {

// Random triples with random edge points: any status, no read or write
// outside the side lists and the reference points.
TEST(QrLocGeom, RandomTriplesStayInsideTheirBuffers) {
  // A fixed seed makes the sequence the same on each run, so a failing iteration can be repeated.
  std::mt19937 rng(5);
  for (int it = 0; it < 300; ++it) {
    std::vector<QrEdgePoint> pts(3 * 120);
    QrFinderCandidate t[3];
    const int w = 64 + (int)(rng() % 900), h = 64 + (int)(rng() % 900);
    for (int f = 0; f < 3; ++f) {
      // Between 0 and 120 points, so finders without points occur, and the 120 slots reserved per
      // finder are never exceeded.
      const int n = (int)(rng() % 121);
      t[f] = {(int32_t)(rng() % (4 * w)), (int32_t)(rng() % (4 * h)), pts.data() + 120 * f, n,
              (int32_t)(rng() % 20), 0};
      // Codes run from 0 to 4; 4 names no image side, so points with an unknown side are covered
      // too.
      for (int i = 0; i < n; ++i)
        pts[120 * f + i] = {(int32_t)(rng() % (4 * w)), (int32_t)(rng() % (4 * h)), 0, 0, (int32_t)(rng() % 5)};
    }
    // Sized to exactly four lists, so that a memory checker can notice a write past the last one.
    std::vector<Code2dPoint> lists(4 * kQrSideListCapacity);
    const QrGeomImage img = {nullptr, w, w, h};
    const QrGeomWork work = {lists.data(), nullptr};
    Code2dPoint ref[kQrReferencePoints];
    int32_t ext[2], status = 0;
    ASSERT_EQ(qr_locate_reference_points(t, 3, ref, ext, &img, 1 + (int32_t)(rng() % 20), &status, &work), 0);
    EXPECT_TRUE(status == 1 || status == -1);
    // The three totals start uninitialised, so qr_finder_module_sizes has to set them even for
    // finders without points before the version estimate reads them.
    int32_t sizes[6], overall, hor, ver;
    qr_finder_module_sizes(t, 3, sizes, &overall, &hor, &ver);
    // The results of this call and the next are ignored: random input has no right answer, and the
    // calls only have to return without leaving their buffers.
    qr_estimate_version(t, sizes, overall, hor, ver);
    qr_check_finder_triple(t, 5, nullptr);
  }
}

}  // namespace
