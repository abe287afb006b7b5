// Keys 8 and 9 on point sets moved by known rigid motions.
#include <string.h>

#include <vector>

#include "testkit/align_test_util.h"
#include "support/zrk_status.h"

using namespace align_test;

namespace {

// Builds point sets, moves them by a motion chosen in the test, and checks that the fits of keys 8
// and 9 give that motion back. A test makes the current points with one of the two move functions
// or writes them out, wraps both lists with record(), and passes the record to run() on a handle
// whose fields pick the translation form, anchor and output form. Points must be moved and fitted
// with the same centre and the same order of rotation and shift, or the expected translation no
// longer matches.
constexpr double kD2R = M_PI / 180.0;

// The translation means different things to the two move functions. For 90 degrees and t = (1, 0),
// the centre C goes to C + (1, 0) when rotating first, but to C + (0, 1) when shifting first,
// because there t is turned as well.
struct Motion {
  double angle_deg, cx, cy, tx, ty;
};

// current = R(angle) (reference - C) + C + t
ZRK_POINT_F move_rotate_first(ZRK_POINT_F p, const Motion& m) {
  const double a = m.angle_deg * kD2R, c = cos(a), s = sin(a);
  const double dx = p.x - m.cx, dy = p.y - m.cy;
  // The work is done in double and rounded to float once, so the points carry only float rounding;
  // the tolerances in the tests leave room for it.
  return {(float)(c * dx - s * dy + m.cx + m.tx), (float)(s * dx + c * dy + m.cy + m.ty)};
}

// current = R(angle) (reference - C + t) + C
ZRK_POINT_F move_shift_first(ZRK_POINT_F p, const Motion& m) {
  const double a = m.angle_deg * kD2R, c = cos(a), s = sin(a);
  const double dx = p.x - m.cx + m.tx, dy = p.y - m.cy + m.ty;
  return {(float)(c * dx - s * dy + m.cx), (float)(s * dx + c * dy + m.cy)};
}

// Repeatable points without a random seed. The two waves run at different rates, which keeps the
// points off a common line; i = 0 gives (77, 60).
std::vector<ZRK_POINT_F> cloud(int n) {
  std::vector<ZRK_POINT_F> p;
  for (int i = 0; i < n; ++i)
    p.push_back({(float)(40 + 37 * cos(1.7 * i) + 3 * i), (float)(60 + 29 * sin(2.3 * i) - 2 * i)});
  return p;
}

// The record borrows the vectors' storage, so both must outlive it and must not grow while it is
// in use. Fields not set here, such as the angles and anchor indices, are zero.
ZRKALIGN_FIT_POINTS_IN record(const std::vector<ZRK_POINT_F>& r, const std::vector<ZRK_POINT_F>& q,
                              float cx, float cy) {
  ZRKALIGN_FIT_POINTS_IN in{};
  in.reference = r.data();
  in.current = q.data();
  // The count comes from r alone, so q must hold at least as many points.
  in.count = (int32_t)r.size();
  in.center_x = cx;
  in.center_y = cy;
  return in;
}

// Difference folded into -180 to 180, so that equal directions compare as 0 however they are
// written: 180 against -180 gives fmod(360, 360) = 0, and 179.999 against -180 gives 359.999,
// folded to -0.001.
double angle_diff(double a, double b) {
  double d = fmod(a - b, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

TEST(AlignFitPoints, RecoversRigidMotionInBothTranslationForms) {
  Handle h(2, 32);
  ASSERT_EQ(h.status(), 0);
  const std::vector<ZRK_POINT_F> r = cloud(12);
  const Motion motions[] = {{23, 50, 40, 7, -3},   {-64, 0, 0, -12, 5},  {179, 30, 30, 2, 2},
                            {-179, 45, 70, -4, 9}, {180, 10, 80, 0, 0},  {0.5, 60, 60, 100, -80},
                            {-120, 200, -50, 3, 3}};
  for (int form = 0; form < 2; ++form) {
    // form 0: rotate first (the defaults); form 1: shift first.
    h.get()->rotate_first = form == 0 ? 1 : 0;
    // Both fields change together, to match the function that moves the points below.
    h.get()->translation_order = form == 0 ? 2 : 1;
    for (const Motion& m : motions) {
      std::vector<ZRK_POINT_F> q;
      for (const auto& p : r) q.push_back(form == 0 ? move_rotate_first(p, m) : move_shift_first(p, m));
      ZRKALIGN_FIT_POINTS_IN in = record(r, q, (float)m.cx, (float)m.cy);
      // The motion is exact for every point, so each anchor mode has to find the same translation.
      // The indices 5, 2 and 9 lie within the 12 points, and b and c differ, as mode 2 requires.
      for (uint32_t anchor : {1u, 2u, 3u}) {
        h.get()->anchor_mode = anchor;
        in.index_a = 5;
        in.index_b = 2;
        in.index_c = 9;
        ZRKALIGN_FIT_POINTS_OUT out{};
        ASSERT_EQ(run(h.get(), 8, &in, &out), 0);
        SCOPED_TRACE(testing::Message() << "form " << form << " angle " << m.angle_deg
                                        << " anchor " << anchor);
        // Compared through angle_diff because the motion of 180 degrees may come back as 180 or
        // -180.
        EXPECT_NEAR(angle_diff(out.angle, m.angle_deg), 0.0, 1e-3);
        EXPECT_NEAR(out.x, m.tx, 2e-3);
        EXPECT_NEAR(out.y, m.ty, 2e-3);
        EXPECT_EQ(out.residual, 0.0f);
      }
    }
  }
}

// Pair differences of +179 and -179 degrees average to 180, not 0.
TEST(AlignFitPoints, WrapAroundHalfTurn) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  const std::vector<ZRK_POINT_F> r = {{0, 0}, {10, 0}, {20, 0}};
  const double a1 = 179 * kD2R, a2 = -179 * kD2R;
  const ZRK_POINT_F q1{(float)(10 * cos(a1)), (float)(10 * sin(a1))};
  // The sines of the two steps cancel, so the last point lies at about (-19.997, 0). The pair of
  // first and last points therefore turns by 180, between the 179 and -179 of the neighbouring
  // pairs.
  const std::vector<ZRK_POINT_F> q = {
      {0, 0}, q1, {(float)(q1.x + 10 * cos(a2)), (float)(q1.y + 10 * sin(a2))}};
  ZRKALIGN_FIT_POINTS_IN in = record(r, q, 0, 0);
  ZRKALIGN_FIT_POINTS_OUT out{};
  ASSERT_EQ(run(h.get(), 8, &in, &out), 0);
  EXPECT_NEAR(angle_diff(out.angle, 180.0), 0.0, 1e-3) << out.angle;
}

TEST(AlignFitPoints, OnePointUsesTheRecordAngles) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  // A single point has no pair to take a direction from, so the angle must come from the record:
  // -170 - 170 = -340, which is 20 after wrapping.
  const std::vector<ZRK_POINT_F> r = {{30, 40}}, q = {{35, 20}};
  ZRKALIGN_FIT_POINTS_IN in = record(r, q, 30, 40);
  in.reference_angle = 170;
  in.current_angle = -170;  // 20 degrees on, across the wrap
  for (int32_t key : {8, 9}) {
    ZRKALIGN_FIT_POINTS_OUT out{};
    ASSERT_EQ(run(h.get(), key, &in, &out), 0);
    EXPECT_NEAR(out.angle, 20.0f, 1e-4) << key;
    // About the point itself the translation is the plain move.
    EXPECT_NEAR(out.x, 5.0f, 1e-4) << key;
    EXPECT_NEAR(out.y, -20.0f, 1e-4) << key;
    EXPECT_EQ(out.residual, 0.0f);
  }
}

TEST(AlignFitPoints, ExtraAngleAndThreeAxisForm) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  const std::vector<ZRK_POINT_F> r = cloud(5);
  std::vector<ZRK_POINT_F> q;
  for (const auto& p : r) q.push_back(move_rotate_first(p, {30, 0, 0, 4, 6}));
  ZRKALIGN_FIT_POINTS_IN in = record(r, q, 0, 0);
  // The extra angle is added to the fitted one: 30 + 5 = 35.
  in.extra_angle = 5;
  ZRKALIGN_FIT_POINTS_OUT out{};
  ASSERT_EQ(run(h.get(), 8, &in, &out), 0);
  EXPECT_NEAR(out.angle, 35.0f, 1e-3);
  const float x = out.x, y = out.y;
  // In the three-axis form the angle field carries the x translation, and x and y stay as they
  // were. The comparisons are exact because the same record is fitted again.
  h.get()->output_form = 2;
  ASSERT_EQ(run(h.get(), 8, &in, &out), 0);
  EXPECT_EQ(out.angle, x);
  EXPECT_EQ(out.x, x);
  EXPECT_EQ(out.y, y);
  h.get()->output_form = 9;  // key 8 takes any other value as the three-axis form
  ASSERT_EQ(run(h.get(), 8, &in, &out), 0);
  EXPECT_EQ(out.angle, x);
}

TEST(AlignFitPoints, BestPairSkipsTheOutlier) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  const Motion m{40, 0, 0, 10, -5};
  const std::vector<ZRK_POINT_F> r = {{10, 10}, {60, 20}, {30, 70}};
  std::vector<ZRK_POINT_F> q;
  for (const auto& p : r) q.push_back(move_rotate_first(p, m));
  const ZRK_POINT_F predicted = q[1];
  // Only the middle point is spoiled, so the pair of the first and third points still gives the
  // true motion.
  q[1].x += 30;
  q[1].y -= 40;  // 50 from its predicted place
  ZRKALIGN_FIT_POINTS_IN in = record(r, q, 0, 0);
  ZRKALIGN_FIT_POINTS_OUT out{};
  ASSERT_EQ(run(h.get(), 9, &in, &out), 0);
  EXPECT_NEAR(out.angle, 40.0f, 1e-3);
  EXPECT_NEAR(out.x, 10.0f, 1e-3);
  EXPECT_NEAR(out.y, -5.0f, 1e-3);
  // The residual is the mean distance over all points, not just the chosen pair: (0 + 50 + 0) / 3.
  EXPECT_NEAR(out.residual, 50.0f / 3.0f, 1e-3);
  (void)predicted;

  // Two points: the plain fit and no residual.
  in.count = 2;
  // The spoiled point is now one of the two that are used, and out still holds 16.67 from the run
  // before, so the 0 below has to be written by this run.
  ASSERT_EQ(run(h.get(), 9, &in, &out), 0);
  EXPECT_EQ(out.residual, 0.0f);
}

// Four points, the upper two shifted by 4 along the line: every pair scores
// exactly 2 on average, and the first pair visited, (3, 2), wins.
TEST(AlignFitPoints, BestPairTieKeepsTheFirstVisited) {
  Handle h(2);
  ASSERT_EQ(h.status(), 0);
  const std::vector<ZRK_POINT_F> r = {{0, 0}, {10, 0}, {20, 0}, {30, 0}};
  const std::vector<ZRK_POINT_F> q = {{0, 0}, {10, 0}, {24, 0}, {34, 0}};
  ZRKALIGN_FIT_POINTS_IN in = record(r, q, 0, 0);
  ZRKALIGN_FIT_POINTS_OUT out{};
  ASSERT_EQ(run(h.get(), 9, &in, &out), 0);
  EXPECT_EQ(out.residual, 2.0f);
  EXPECT_EQ(out.angle, 0.0f);
  // Any shift t from 0 to 4 scores (2t + 2(4 - t)) / 4 = 2, so the residual cannot tell the pairs
  // apart. The shift can: pair (3, 2) gives 4, while pair (1, 0) would give 0.
  EXPECT_EQ(out.x, 4.0f);
  EXPECT_EQ(out.y, 0.0f);
}

TEST(AlignFitPoints, BadRecordsAndSettings) {
  Handle h(2, 8);
  ASSERT_EQ(h.status(), 0);
  // Twelve points for a handle made for 8, so a count of 9 is still inside the arrays and is
  // refused for the handle's limit alone.
  const std::vector<ZRK_POINT_F> r = cloud(12), q = cloud(12);
  struct Case {
    const char* what;
    int32_t key;
    void (*edit)(ZRKALIGN_FIT_POINTS_IN&, ZRKALIGN_HANDLE&);
    int32_t status;
  } cases[] = {
      {"count above the handle's", 8, [](auto& i, auto&) { i.count = 9; }, ZRK_ERR_PLANE_SIZE},
      {"count above the handle's", 9, [](auto& i, auto&) { i.count = 9; }, ZRK_ERR_PLANE_SIZE},
      {"count 0", 8, [](auto& i, auto&) { i.count = 0; }, ZRK_ERR_PLANE_SIZE},
      {"count negative", 9, [](auto& i, auto&) { i.count = -3; }, ZRK_ERR_PLANE_SIZE},
      {"null reference", 8, [](auto& i, auto&) { i.reference = nullptr; }, ZRK_ERR_NULL},
      {"null current", 9, [](auto& i, auto&) { i.current = nullptr; }, ZRK_ERR_NULL},
      {"null scratch", 8, [](auto&, auto& hh) { hh.scratch = nullptr; }, ZRK_ERR_NULL},
      {"translation order 3", 8, [](auto&, auto& hh) { hh.translation_order = 3; }, ZRK_ERR_PARAM},
      {"translation order 0", 9, [](auto&, auto& hh) { hh.translation_order = 0; }, ZRK_ERR_PARAM},
      {"anchor mode 0", 8, [](auto&, auto& hh) { hh.anchor_mode = 0; }, ZRK_ERR_PARAM},
      {"anchor mode 4", 8, [](auto&, auto& hh) { hh.anchor_mode = 4; }, ZRK_ERR_PARAM},
      {"anchor a 0", 8, [](auto& i, auto& hh) { hh.anchor_mode = 1; i.index_a = 0; }, ZRK_ERR_PARAM},
      {"anchor a past count", 8, [](auto& i, auto& hh) { hh.anchor_mode = 1; i.index_a = 9; },
       ZRK_ERR_PARAM},
      {"anchor a lowest int", 8,
       [](auto& i, auto& hh) { hh.anchor_mode = 1; i.index_a = INT32_MIN; }, ZRK_ERR_PARAM},
      {"anchors b equal c", 8,
       [](auto& i, auto& hh) { hh.anchor_mode = 2; i.index_b = i.index_c = 3; }, ZRK_ERR_PARAM},
      {"anchor c past count", 8,
       [](auto& i, auto& hh) { hh.anchor_mode = 2; i.index_b = 1; i.index_c = 9; }, ZRK_ERR_PARAM},
      {"rotate first 2", 9, [](auto&, auto& hh) { hh.rotate_first = 2; }, ZRK_ERR_PARAM},
      {"output form 3", 9, [](auto&, auto& hh) { hh.output_form = 3; }, ZRK_ERR_PARAM},
  };
  for (const Case& k : cases) {
    // The edits may change the handle's settings, so each row gets a new one and no fault carries
    // over to the next.
    Handle fresh(2, 8);
    ZRKALIGN_FIT_POINTS_IN in = record(r, q, 0, 0);
    in.count = 8;
    // Valid anchors for every mode, which leaves the row's edit as the only fault.
    in.index_a = in.index_b = 1;
    in.index_c = 2;
    k.edit(in, *fresh.get());
    // Marker values in the first and last fields show that a refused call leaves the output alone.
    ZRKALIGN_FIT_POINTS_OUT out{-1, -2, -3, -4};
    EXPECT_EQ(run(fresh.get(), k.key, &in, &out), k.status) << k.what << " key " << k.key;
    EXPECT_EQ(out.angle, -1.0f) << k.what;
    EXPECT_EQ(out.residual, -4.0f) << k.what;
  }
  // Key 9 ignores the anchor mode and the indices.
  h.get()->anchor_mode = 0;
  ZRKALIGN_FIT_POINTS_IN in = record(r, q, 0, 0);
  in.count = 8;
  // Equal indices past the count, which key 8 would refuse in anchor mode 2.
  in.index_b = in.index_c = 99;
  ZRKALIGN_FIT_POINTS_OUT out{};
  EXPECT_EQ(run(h.get(), 9, &in, &out), 0);
}

}  // namespace
