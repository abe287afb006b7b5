// Key 10 on line sets moved by known rigid motions.
#include <string.h>

#include <algorithm>
#include <vector>

#include "testkit/align_test_util.h"
#include "support/zrk_status.h"

using namespace align_test;

namespace {

constexpr double kD2R = M_PI / 180.0;

struct P {
  double x, y;
};

P rot(P p, double deg, P about) {
  const double a = deg * kD2R, c = cos(a), s = sin(a);
  const double dx = p.x - about.x, dy = p.y - about.y;
  return {c * dx - s * dy + about.x, s * dx + c * dy + about.y};
}

ZRKALIGN_LINE line(P a, P b, uint32_t user = 0) {
  return {(float)a.x, (float)a.y, (float)b.x, (float)b.y, user};
}

// Turned by deg about `about`, then shifted.
ZRKALIGN_LINE move(const ZRKALIGN_LINE& l, double deg, P about, P shift) {
  const P a = rot({l.x0, l.y0}, deg, about), b = rot({l.x1, l.y1}, deg, about);
  return line({a.x + shift.x, a.y + shift.y}, {b.x + shift.x, b.y + shift.y}, l.user);
}

ZRKALIGN_LINE turn_about_mid(const ZRKALIGN_LINE& l, double deg) {
  return move(l, deg, {(l.x0 + l.x1) / 2.0, (l.y0 + l.y1) / 2.0}, {0, 0});
}

// Sides of a box, in order around it; user word = side number.
std::vector<ZRKALIGN_LINE> box(P c, double w, double h) {
  const P a{c.x - w / 2, c.y - h / 2}, b{c.x + w / 2, c.y - h / 2}, d{c.x + w / 2, c.y + h / 2},
      e{c.x - w / 2, c.y + h / 2};
  return {line(a, b, 0), line(b, d, 1), line(d, e, 2), line(e, a, 3)};
}

ZRKALIGN_FIT_LINES_IN record(std::vector<ZRKALIGN_LINE>& r, std::vector<ZRKALIGN_LINE>& q, int kind,
                             P centre) {
  ZRKALIGN_FIT_LINES_IN in{};
  in.reference = r.data();
  in.current = q.data();
  in.count = (int32_t)r.size();
  in.kind = kind;
  in.center_x = (float)centre.x;
  in.center_y = (float)centre.y;
  in.index_a = 1;
  in.index_b = 2;
  in.index_c = 3;
  return in;
}

// The result carries the current lines onto the reference lines:
// reference ≈ R(angle)(current - C') + C' + t, end point for end point.
void expect_carries(const ZRKALIGN_FIT_LINES_IN& in, const ZRKALIGN_FIT_LINES_OUT& out,
                    double tol) {
  const P c{in.center_x, in.center_y};
  for (int i = 0; i < in.count; ++i) {
    const ZRKALIGN_LINE& q = in.current[i];
    const ZRKALIGN_LINE& r = in.reference[i];
    const P a = rot({q.x0, q.y0}, out.angle, c), b = rot({q.x1, q.y1}, out.angle, c);
    EXPECT_NEAR(a.x + out.x, r.x0, tol) << "line " << i;
    EXPECT_NEAR(a.y + out.y, r.y0, tol) << "line " << i;
    EXPECT_NEAR(b.x + out.x, r.x1, tol) << "line " << i;
    EXPECT_NEAR(b.y + out.y, r.y1, tol) << "line " << i;
    EXPECT_EQ(q.user, r.user) << "matched lines moved together, line " << i;
  }
}

bool same_lines(const std::vector<ZRKALIGN_LINE>& a, const std::vector<ZRKALIGN_LINE>& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
}

TEST(AlignFitLines, TurnedAndShiftedBox) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  const P centre{100, 80};
  std::vector<ZRKALIGN_LINE> r = box(centre, 60, 40), q;
  for (const auto& l : r) q.push_back(move(l, 10, centre, {5, 3}));
  ZRKALIGN_FIT_LINES_IN in = record(r, q, 1, {105, 83});
  ZRKALIGN_FIT_LINES_OUT out{};
  ASSERT_EQ(run(h.get(), 10, &in, &out), 0);
  EXPECT_NEAR(out.angle, -10.0f, 1e-3);
  EXPECT_NEAR(out.x, -5.0f, 1e-3);
  EXPECT_NEAR(out.y, -3.0f, 1e-3);
  expect_carries(in, out, 2e-3);
  // Anchor mode 3 records nothing: the indices are now zero-based.
  EXPECT_EQ(in.index_a, 0);
  EXPECT_EQ(in.index_b, 1);
  EXPECT_EQ(in.index_c, 2);
}

// Line 0 matches line 0; the others come in any order and direction, and
// both sets end up in one order with matching directions.
TEST(AlignFitLines, ShuffledAndReversedSidesAreMatched) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  const P centre{200, 150};
  const std::vector<ZRKALIGN_LINE> base = box(centre, 90, 50);
  for (double deg : {-35.0, 3.0, 60.0, 170.0}) {
    std::vector<ZRKALIGN_LINE> r = {base[0], base[3], base[1], base[2]};
    std::vector<ZRKALIGN_LINE> q;
    for (int i : {0, 2, 1, 3}) q.push_back(move(base[i], deg, {10, 20}, {-7, 12}));
    std::swap(q[1].x0, q[1].x1);
    std::swap(q[1].y0, q[1].y1);
    std::swap(r[2].x0, r[2].x1);
    std::swap(r[2].y0, r[2].y1);
    ZRKALIGN_FIT_LINES_IN in = record(r, q, 1, {50, 60});
    ZRKALIGN_FIT_LINES_OUT out{};
    ASSERT_EQ(run(h.get(), 10, &in, &out), 0) << deg;
    EXPECT_NEAR(out.angle, -deg, 1e-3) << deg;
    expect_carries(in, out, 5e-3);
  }
}

TEST(AlignFitLines, TwoLinesAtARightAngle) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  std::vector<ZRKALIGN_LINE> r = {line({10, 50}, {60, 50}), line({60, 50}, {60, 10})}, q;
  for (const auto& l : r) q.push_back(move(l, 25, {30, 30}, {4, -6}));
  const P cp{15, 5};
  ZRKALIGN_FIT_LINES_IN in = record(r, q, 0, cp);
  ZRKALIGN_FIT_LINES_OUT out{};
  ASSERT_EQ(run(h.get(), 10, &in, &out), 0);
  EXPECT_NEAR(out.angle, -25.0f, 1e-3);
  // Reference corner minus the turned current corner.
  const P turned = rot({q[0].x1, q[0].y1}, out.angle, cp);
  EXPECT_NEAR(out.x, 60 - turned.x, 2e-3);
  EXPECT_NEAR(out.y, 50 - turned.y, 2e-3);
  // Two lines keep their order and directions.
  EXPECT_EQ(r[0].x0, 10.0f);
  EXPECT_EQ(r[1].y1, 10.0f);
}

TEST(AlignFitLines, ThreeLineChain) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  // A U shape, passed middle first.
  std::vector<ZRKALIGN_LINE> r = {line({20, 80}, {80, 80}, 1), line({20, 20}, {20, 80}, 0),
                                  line({80, 80}, {80, 20}, 2)};
  std::vector<ZRKALIGN_LINE> q;
  for (const auto& l : r) q.push_back(move(l, -40, {50, 50}, {9, 1}));
  ZRKALIGN_FIT_LINES_IN in = record(r, q, 0, {50, 50});
  ZRKALIGN_FIT_LINES_OUT out{};
  ASSERT_EQ(run(h.get(), 10, &in, &out), 0);
  EXPECT_NEAR(out.angle, 40.0f, 1e-3);
  expect_carries(in, out, 2e-3);
  // The ends of the chain became the first and last lines.
  EXPECT_EQ(in.reference[1].user, 1u);
}

// One side off by 5 degrees is rejected (tolerance 2 degrees): the angle is
// that of the other three and the corners, with the side turned back about
// its midpoint, give the same translation as the true motion. One degree off
// is kept and shifts the mean by a quarter degree.
TEST(AlignFitLines, OutlierSideRejection) {
  // An irregular quadrilateral: no two sides parallel, so a side turned about
  // its midpoint moves the mean of the corners.
  const P centre{120, 90};
  const P k0{80, 70}, k1{180, 60}, k2{200, 130}, k3{70, 120};
  const std::vector<ZRKALIGN_LINE> r0 = {line(k0, k1, 0), line(k1, k2, 1), line(k2, k3, 2),
                                         line(k3, k0, 3)};
  const double deg = 12;
  auto fit = [&](int side, double off, uint32_t tolerance, ZRKALIGN_FIT_LINES_OUT* out) {
    Handle h(2);
    h.get()->angle_tolerance = tolerance;
    std::vector<ZRKALIGN_LINE> r = r0, q;
    for (const auto& l : r0) q.push_back(move(l, deg, centre, {6, -4}));
    if (side >= 0) q[side] = turn_about_mid(q[side], off);
    ZRKALIGN_FIT_LINES_IN in = record(r, q, 1, centre);
    return run(h.get(), 10, &in, out);
  };
  ZRKALIGN_FIT_LINES_OUT clean{}, five{}, one{}, wide{};
  ASSERT_EQ(fit(-1, 0, 20, &clean), 0);
  ASSERT_EQ(fit(2, 5, 20, &five), 0);
  ASSERT_EQ(fit(1, 1, 20, &one), 0);
  ASSERT_EQ(fit(2, 5, 60, &wide), 0);
  EXPECT_NEAR(clean.angle, -deg, 1e-3);
  EXPECT_NEAR(five.angle, clean.angle, 1e-3);
  EXPECT_NEAR(five.x, clean.x, 2e-3);
  EXPECT_NEAR(five.y, clean.y, 2e-3);
  EXPECT_NEAR(one.angle, -deg - 0.25, 1e-3);
  // A tolerance of 6 degrees keeps the 5-degree side.
  EXPECT_NEAR(wide.angle, -deg - 1.25, 1e-3);
}

TEST(AlignFitLines, AnchorModesAndRecordedPositions) {
  const P centre{60, 60};
  const std::vector<ZRKALIGN_LINE> base = box(centre, 40, 30);
  for (uint32_t mode : {1u, 2u}) {
    Handle h(2);
    h.get()->anchor_mode = mode;
    // Sides 0, 2, 3, 1 as passed: one-based 2 is side 2, 4 is side 1.
    std::vector<ZRKALIGN_LINE> r = {base[0], base[2], base[3], base[1]}, q;
    for (const auto& l : r) q.push_back(move(l, 7, {0, 0}, {3, 3}));
    ZRKALIGN_FIT_LINES_IN in = record(r, q, 1, centre);
    in.index_a = 4;  // side 1
    in.index_b = 1;  // side 0: across the ends, 1 and n are neighbours
    in.index_c = 2;  // side 2
    ZRKALIGN_FIT_LINES_OUT out{};
    ASSERT_EQ(run(h.get(), 10, &in, &out), 0) << mode;
    EXPECT_NEAR(out.angle, -7.0f, 1e-3);
    expect_carries(in, out, 2e-3);
    if (mode == 1) {
      EXPECT_EQ(q[in.index_a].user, 1u);
      EXPECT_EQ(q[in.index_b].user, 0u);
      EXPECT_EQ(in.index_c, 1);  // not recorded: only made zero-based
    } else {
      EXPECT_EQ(q[in.index_c].user, 2u);
      EXPECT_EQ(in.index_a, 3);
      EXPECT_EQ(in.index_b, 0);
    }
  }
}

// Each row one fault. The key writes the arrays, the index fields and the
// output only on success: a failure leaves all of them as they were.
TEST(AlignFitLines, FailuresLeaveEverythingUntouched) {
  const std::vector<ZRKALIGN_LINE> sq = box({50, 50}, 40, 40);
  std::vector<ZRKALIGN_LINE> sq_shuffled = {sq[0], sq[2], sq[1], sq[3]};
  struct Case {
    const char* what;
    std::vector<ZRKALIGN_LINE> r, q;
    int kind;
    uint32_t anchor_mode;
    int32_t a, b, c;
    int32_t status;
  };
  const ZRKALIGN_LINE h0 = line({0, 0}, {10, 0}), v0 = line({10, 0}, {10, 10});
  const std::vector<ZRKALIGN_LINE> arrow = {line({0, 0}, {40, 20}), line({40, 20}, {0, 40}),
                                            line({0, 40}, {15, 20}), line({15, 20}, {0, 0})};
  std::vector<Case> cases = {
      {"closed polygon of two lines", {h0, v0}, {h0, v0}, 1, 3, 1, 2, 3, ZRKALIGN_ERR_LINE_SET},
      {"open chain of four lines", sq_shuffled, sq_shuffled, 0, 3, 1, 2, 3, ZRKALIGN_ERR_LINE_SET},
      // A concave outline: the interior angles do not sum to 360 degrees.
      {"concave outline", arrow, arrow, 1, 3, 1, 2, 3, ZRKALIGN_ERR_LINE_SET},
      {"zero-length line", {h0, line({5, 5}, {5, 5})}, {h0, v0}, 0, 3, 1, 2, 3,
       ZRKALIGN_ERR_LINE_LENGTH},
      {"parallel neighbours", {h0, line({0, 3}, {10, 3})}, {h0, v0}, 0, 3, 1, 2, 3,
       ZRKALIGN_ERR_LINES_PARALLEL},
      {"short neighbours", {h0, v0}, {line({0, 0}, {0.1f, 0}), line({0.1f, 0}, {0.1f, 0.1f})}, 0, 3,
       1, 2, 3, ZRKALIGN_ERR_LINES_PARALLEL},
      {"anchor a equals b", sq, sq, 1, 1, 2, 2, 3, ZRK_ERR_PARAM},
      {"anchors not neighbours", sq, sq, 1, 1, 1, 3, 3, ZRK_ERR_PARAM},
      {"anchor a past count", sq, sq, 1, 1, 5, 4, 3, ZRK_ERR_PARAM},
      {"anchor c 0", sq, sq, 1, 2, 1, 2, 0, ZRK_ERR_PARAM},
      {"anchor c past count", sq, sq, 1, 2, 1, 2, 5, ZRK_ERR_PARAM},
      {"anchor c lowest int", sq, sq, 1, 2, 1, 2, INT32_MIN, ZRK_ERR_PARAM},
  };
  for (Case& k : cases) {
    Handle h(2);
    h.get()->anchor_mode = k.anchor_mode;
    std::vector<ZRKALIGN_LINE> r = k.r, q = k.q;
    ZRKALIGN_FIT_LINES_IN in = record(r, q, k.kind, {0, 0});
    in.index_a = k.a;
    in.index_b = k.b;
    in.index_c = k.c;
    const ZRKALIGN_FIT_LINES_IN before = in;
    ZRKALIGN_FIT_LINES_OUT out{-1, -2, -3};
    EXPECT_EQ(run(h.get(), 10, &in, &out), k.status) << k.what;
    EXPECT_EQ(memcmp(&before, &in, sizeof(in)), 0) << k.what;
    EXPECT_TRUE(same_lines(r, k.r)) << k.what;
    EXPECT_TRUE(same_lines(q, k.q)) << k.what;
    EXPECT_EQ(out.angle, -1.0f) << k.what;
    EXPECT_EQ(out.x, -2.0f) << k.what;
  }
}

TEST(AlignFitLines, CountsAndPointers) {
  Handle h(2, 4);
  ASSERT_EQ(h.status(), 0);
  std::vector<ZRKALIGN_LINE> r = box({50, 50}, 20, 20);
  r.push_back(r[0]);
  std::vector<ZRKALIGN_LINE> q = r;
  ZRKALIGN_FIT_LINES_IN in = record(r, q, 1, {0, 0});
  ZRKALIGN_FIT_LINES_OUT out{};
  in.count = 5;  // above the handle's 4, arrays large enough
  EXPECT_EQ(run(h.get(), 10, &in, &out), ZRK_ERR_PLANE_SIZE);
  in.count = 1;
  EXPECT_EQ(run(h.get(), 10, &in, &out), ZRK_ERR_PLANE_SIZE);
  in.count = 4;
  in.reference = nullptr;
  EXPECT_EQ(run(h.get(), 10, &in, &out), ZRK_ERR_NULL);
  in.reference = r.data();
  in.current = nullptr;
  EXPECT_EQ(run(h.get(), 10, &in, &out), ZRK_ERR_NULL);
  in.current = q.data();
  h.get()->scratch = nullptr;
  EXPECT_EQ(run(h.get(), 10, &in, &out), ZRK_ERR_NULL);
}

}  // namespace
