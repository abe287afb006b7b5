/*
 * Draws arcs, pairs of ring arcs and ring sectors into a small plane and judges the pixels by
 * geometry: distance from the centre, quadrant, connectedness, or agreement with a second drawing.
 * A Window keeps the plane inside a zeroed margin, so clean() after a draw reveals bytes written
 * outside it. The ring arcs work through a sine/cosine table in the caller's memory whose length
 * comes from zrkutil_sincos_table_count, so length and contents are tested before the draws that
 * depend on them. The last test compares the four-lane sine and cosine with sinf and cosf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "support/draw/tests/draw_test_util.h"
#include "support/draw/zrk_draw.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"

using draw_test::Pixels;
using draw_test::Window;
using zrk_test::CpuLevel;
using zrk_test::ScopedCpuLevel;

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

// Flood fill from the first pixel over the eight neighbours; the set is connected when the fill
// reaches as many pixels as px holds. An empty set counts as connected, so callers need a separate
// check that something was drawn.
bool eight_connected(const Pixels& px) {
  if (px.empty()) return true;
  Pixels seen = {*px.begin()};
  std::vector<std::pair<int, int>> todo = {*px.begin()};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const std::pair<int, int> q = {x + dx, y + dy};
        // The insert succeeds once per pixel, so a pixel is queued once and the loop ends. The
        // centre offset (0, 0) needs no special case because that pixel is already in seen.
        if (px.count(q) && seen.insert(q).second) todo.push_back(q);
      }
  }
  return seen.size() == px.size();
}

size_t symmetric_difference(const Pixels& a, const Pixels& b) {
  size_t n = 0;
  for (auto p : a) n += !b.count(p);
  for (auto p : b) n += !a.count(p);
  return n;
}

}  // namespace

TEST(DrawArc, QuarterCircle) {
  Window win(41, 41);
  // The first point sits at angle 0: (center_x + r, center_y).
  zrkutil_draw_arc(win.data(), win.pitch(), {20, 20, 10, 0, 0}, 255);
  // A sweep of zero still draws its start point, because the end angle is inclusive.
  EXPECT_EQ(win.set_pixels(), (Pixels{{30, 20}}));

  win.clear();
  zrkutil_draw_arc(win.data(), win.pitch(), {20, 20, 10, 0, kPi / 2}, 255);
  const Pixels px = win.set_pixels();
  EXPECT_TRUE(win.clean());
  EXPECT_TRUE(px.count({30, 20}) && px.count({20, 30}));
  // y grows downwards: from angle 0 to pi/2 the arc covers the lower right quadrant.
  for (auto [x, y] : px) {
    EXPECT_GE(x, 20);
    EXPECT_GE(y, 20);
    const double r = std::hypot(x - 20, y - 20);
    // Two errors of 1/2 combine to at most sqrt(1/2) = 0.70711, so 0.7072 leaves a sliver for
    // float error.
    EXPECT_GT(r, 10 - 0.7072);  // each coordinate rounds by at most 1/2
    EXPECT_LT(r, 10 + 0.7072);
  }
  EXPECT_TRUE(eight_connected(px));
  // Connectedness alone would accept a lone pixel. Going from (30, 20) to (20, 30) takes 11 pixels
  // even along the straight diagonal, and the bulge of the arc adds more.
  EXPECT_GE(px.size(), 14u);
  // Some 9000 steps of 0.01 degree make up the quarter.
  EXPECT_EQ(zrkutil_sincos_table_count(0, kPi / 2, ZRKUTIL_ARC_STEP), 9005);

  // Inside the plane the three policies agree.
  for (int policy = 0; policy < 2; ++policy) {
    Window other(41, 41);
    if (policy == 0)
      zrkutil_draw_arc_checked(other.data(), other.pitch(), other.size(), {20, 20, 10, 0, kPi / 2}, 255);
    else
      zrkutil_draw_arc_clamped(other.data(), other.pitch(), other.size(), {20, 20, 10, 0, kPi / 2}, 255);
    EXPECT_EQ(other.set_pixels(), px) << policy;
  }

  win.clear();
  // The start angle already lies past the end, so not even the first point is drawn.
  zrkutil_draw_arc(win.data(), win.pitch(), {20, 20, 10, 1.0f, 0.5f}, 255);  // end < start
  EXPECT_TRUE(win.set_pixels().empty());
  // Rounding half away from zero: -0.5 goes to -1 (skipped), 0.5 to 1.
  zrkutil_draw_arc_checked(win.data(), win.pitch(), win.size(), {-0.5f, 0.5f, 0, 0, 0}, 255);
  EXPECT_TRUE(win.set_pixels().empty());
  // The counterpart of the skipped point: 0.5 rounds up to column 1 while 0.49 rounds down to row
  // 0. Radius 0 makes the rounded centre the only pixel.
  zrkutil_draw_arc_checked(win.data(), win.pitch(), win.size(), {0.5f, 0.49f, 0, 0, 0}, 255);
  EXPECT_EQ(win.set_pixels(), (Pixels{{1, 0}}));
}

TEST(DrawArc, CheckedAndClampedStayInsideWhateverTheArc) {
  struct {
    const char* name;
    ZRK_ARC arc;
    // False only for the NaN angles: a comparison with NaN is false, so the loop over the angle
    // has no first step. A NaN radius or centre leaves the angles valid, and the clamped points
    // still land in the plane.
    bool clamped_draws;  // the clamped variant puts something on the border
  } cases[] = {
      {"circle round the plane", {10, 8, 30, 0, 2 * kPi}, true},
      {"partly outside", {0, 0, 12, -kPi, kPi}, true},
      {"huge radius", {10, 8, 1e30f, 0, 1}, true},
      {"huge centre", {-3e9f, 4e9f, 5, 0, 1}, true},
      {"infinite radius", {10, 8, kInf, 0, 1}, true},
      {"NaN radius", {10, 8, kNaN, 0, 1}, true},
      {"NaN centre", {kNaN, 8, 5, 0, 1}, true},
      {"NaN start", {10, 8, 5, kNaN, 1}, false},
      {"NaN end", {10, 8, 5, 0, kNaN}, false},
      // The running angle stops advancing past 4096 rad; the loop ends there.
      {"endless", {10, 8, 5, 4000, kInf}, true},
  };
  Window win(21, 17);
  for (const auto& c : cases) {
    win.clear();
    // In the "endless" case floats from 2048 to 4096 are 1/4096 apart, so the angle moves by that
    // much per step and needs 96 * 4096 = 393216 steps from 4000. From 4096 on the spacing doubles
    // and adding the step rounds back to the same angle, so an infinite end is no bound by itself.
    zrkutil_draw_arc_checked(win.data(), win.pitch(), win.size(), c.arc, 255);
    EXPECT_TRUE(win.clean()) << c.name;
    win.clear();
    zrkutil_draw_arc_clamped(win.data(), win.pitch(), win.size(), c.arc, 255);
    EXPECT_TRUE(win.clean()) << c.name;
    // Only the clamped output is compared with the flag; the checked variant may legitimately draw
    // nothing for an arc that misses the plane.
    EXPECT_EQ(!win.set_pixels().empty(), c.clamped_draws) << c.name;
  }
  // Zero width leaves no border pixel to clamp to, and a negative height leaves no row that could
  // pass a bounds check.
  zrkutil_draw_arc_clamped(win.data(), win.pitch(), {0, 4}, {1, 1, 1, 0, 1}, 255);
  zrkutil_draw_arc_checked(win.data(), win.pitch(), {4, -1}, {1, 1, 1, 0, 1}, 255);
}

TEST(DrawRingArcs, TableLengths) {
  // One radian holds 5729.6 steps of 0.01 degree; the whole steps plus five spare entries give
  // 5734.
  EXPECT_EQ(zrkutil_sincos_table_count(0, 1, ZRKUTIL_ARC_STEP), 5734);
  // A full turn is 36000 steps plus the five spare, 36005 entries; with a sine and a cosine of 4
  // bytes for each, that is 288040 bytes.
  EXPECT_EQ(zrkutil_sincos_table_count(0, 6.2831855f, ZRKUTIL_ARC_STEP) * 2 * sizeof(float),
            288040u);
  // An empty range keeps the five spare entries, which is why the point test in OutsidePolicies
  // can use a table of 2 * 5 floats.
  EXPECT_EQ(zrkutil_sincos_table_count(1, 1, ZRKUTIL_ARC_STEP), 5);
  // Zero is the answer for ranges that cannot be tabulated: NaN, infinite or enormous bounds, and
  // a step that is zero or negative. Callers must handle it before sizing a buffer.
  EXPECT_EQ(zrkutil_sincos_table_count(0, kNaN, ZRKUTIL_ARC_STEP), 0);
  EXPECT_EQ(zrkutil_sincos_table_count(0, kInf, ZRKUTIL_ARC_STEP), 0);
  EXPECT_EQ(zrkutil_sincos_table_count(0, 1e30f, ZRKUTIL_ARC_STEP), 0);
  EXPECT_EQ(zrkutil_sincos_table_count(1e30f, 0, ZRKUTIL_ARC_STEP), 0);
  EXPECT_EQ(zrkutil_sincos_table_count(0, 1, 0), 0);
  EXPECT_EQ(zrkutil_sincos_table_count(0, 1, -1), 0);

  // Both builders fill exactly n sines and n cosines (guard pages right after).
  const int n = 5734;
  for (int sse = 0; sse < 2; ++sse) {
    zrk_test::GuardBuffer s(n * sizeof(float), sizeof(float)), c(n * sizeof(float), sizeof(float));
    if (sse)
      zrkutil_sincos_table_sse(s.as<float>(), c.as<float>(), 0, 1, ZRKUTIL_ARC_STEP);
    else
      zrkutil_sincos_table(s.as<float>(), c.as<float>(), 0, 1, ZRKUTIL_ARC_STEP);
    // Scalar: the running sum. Vector: lanes start, start + step, ... advanced
    // together by 4 * step, the last n % 4 entries from the scalar functions.
    float t = 0;
    float lanes[4] = {0, ZRKUTIL_ARC_STEP, 2 * ZRKUTIL_ARC_STEP, 3 * ZRKUTIL_ARC_STEP};
    for (int k = 0; k < n; ++k) {
      // The two builders accumulate rounding differently, so the expected angle has to be built up
      // the same way as in the builder under test; k * step would match neither exactly.
      const float angle = sse ? lanes[k % 4] : t;
      if (sse) {
        ASSERT_NEAR(s.as<float>()[k], sinf(angle), 1e-6) << k;
        ASSERT_NEAR(c.as<float>()[k], cosf(angle), 1e-6) << k;
      } else {
        // Exact equality is possible here because the scalar builder calls the same functions on
        // the same running sum. The vector lanes use their own approximation and get a tolerance.
        ASSERT_EQ(s.as<float>()[k], sinf(angle)) << k;
        ASSERT_EQ(c.as<float>()[k], cosf(angle)) << k;
      }
      t += ZRKUTIL_ARC_STEP;
      // The lanes move on only after the fourth has been used. With n = 5734 the last two entries
      // form an incomplete group.
      if (k % 4 == 3)
        for (float& l : lanes) l += 4 * ZRKUTIL_ARC_STEP;
    }
  }
}

TEST(DrawRingArcs, TwoCirclesOnEveryTableBuilder) {
  const ZRK_POINT_F centre = {20, 18};
  const float start = 0, end = 6.2831855f;
  const int n = zrkutil_sincos_table_count(start, end, ZRKUTIL_ARC_STEP);
  Pixels by_level[2];
  const CpuLevel levels[2] = {CpuLevel::Scalar, CpuLevel::Sse42};
  for (int l = 0; l < 2; ++l) {
    ScopedCpuLevel cpu(levels[l]);
    // Room for n sines and n cosines and nothing more, so an access past the computed length runs
    // into the guard.
    zrk_test::GuardBuffer table(2 * n * sizeof(float), sizeof(float));
    Window win(41, 37);
    zrkutil_draw_ring_arcs(win.data(), win.pitch(), win.size(), centre, start, end, 6, 15, 255,
                           table.as<float>());
    EXPECT_TRUE(win.clean());
    by_level[l] = win.set_pixels();
    for (auto [x, y] : by_level[l]) {
      const double r = std::hypot(x - 20, y - 18);
      // 0.75 exceeds the worst rounding distance of 0.7072 and is far too small to confuse radius
      // 6 with 15.
      EXPECT_TRUE(std::fabs(r - 6) < 0.75 || std::fabs(r - 15) < 0.75) << x << "," << y;
    }
    // Both full circles: the points at the four axis crossings.
    for (auto p : {std::pair{26, 18}, {14, 18}, {20, 24}, {20, 12}, {35, 18}, {5, 18}, {20, 33}, {20, 3}})
      EXPECT_TRUE(by_level[l].count(p)) << p.first << "," << p.second;
    // Same as the plain arcs drawn separately (pixel-exact not promised).
    Window arcs(41, 37);
    zrkutil_draw_arc(arcs.data(), arcs.pitch(), {20, 18, 6, start, end}, 255);
    zrkutil_draw_arc(arcs.data(), arcs.pitch(), {20, 18, 15, start, end}, 255);
    // About two percent may differ, since table and running-sum angles can round a point to
    // different pixels. The division is integral: 120 pixels allow a difference of 2.
    EXPECT_LE(symmetric_difference(arcs.set_pixels(), by_level[l]), by_level[l].size() / 50);
  }
  EXPECT_LE(symmetric_difference(by_level[0], by_level[1]), by_level[0].size() / 50);
}

TEST(DrawRingArcs, OutsidePolicies) {
  // Clipped: one pixel of slack is pulled onto the border, further out is skipped.
  struct {
    ZRK_POINT_F centre;
    Pixels want;
  } points[] = {
      {{-1.0f, 5}, {{0, 5}}},  {{-1.4f, 5}, {{0, 5}}}, {{-1.6f, 5}, {}}, {{10.3f, 5}, {{9, 5}}},
      {{11.0f, 5}, {}},        {{4, -1}, {{4, 0}}},    {{4, 8.2f}, {{4, 7}}}, {{-1, -1}, {{0, 0}}},
  };
  float table[2 * 5];
  Window win(10, 8);
  for (const auto& p : points) {
    win.clear();
    zrkutil_draw_ring_arcs_clipped(win.data(), win.pitch(), win.size(), p.centre, 0, 0, 0, 0, 255,
                                   table);
    // Rounding comes before the one-pixel slack: -1.4 becomes -1 and is pulled to 0, while -1.6
    // becomes -2 and is dropped. On the far side 10.3 becomes 10, one past the last column, and is
    // pulled to 9.
    EXPECT_EQ(win.set_pixels(), p.want) << p.centre.x << "," << p.centre.y;
    EXPECT_TRUE(win.clean());
  }
  // Arcs far outside, huge or NaN: nothing outside the plane, clamped lands on the border.
  struct {
    ZRK_POINT_F centre;
    float start, end, r1, r2;
  } wild[] = {
      {{5, 4}, 0, 6.2831855f, 30, 1e30f}, {{-1e9f, 1e9f}, 0, 1, 3, 4}, {{kNaN, 4}, 0, 1, 3, 4},
      {{5, 4}, 0, 1, kNaN, kInf},          {{5, 4}, kNaN, 1, 3, 4},      {{5, 4}, 0, kInf, 3, 4},
  };
  for (const auto& w : wild) {
    const int n = zrkutil_sincos_table_count(w.start, w.end, ZRKUTIL_ARC_STEP);
    // A NaN or infinite angle gives n = 0; the buffer then gets one float so that its size is not
    // zero.
    zrk_test::GuardBuffer t(n > 0 ? 2 * n * sizeof(float) : sizeof(float), sizeof(float));
    win.clear();
    zrkutil_draw_ring_arcs_clipped(win.data(), win.pitch(), win.size(), w.centre, w.start, w.end,
                                   w.r1, w.r2, 255, t.as<float>());
    EXPECT_TRUE(win.clean());
    win.clear();
    zrkutil_draw_ring_arcs_clamped(win.data(), win.pitch(), win.size(), w.centre, w.start, w.end,
                                   w.r1, w.r2, 255, t.as<float>());
    EXPECT_TRUE(win.clean());
    // With at least one table entry a clamped point must land somewhere, even for a NaN centre or
    // radius. With n = 0 nothing is demanded of the pixels.
    if (n > 0) {
      EXPECT_FALSE(win.set_pixels().empty());
    }
  }
}

// Near 1500 rad the running angle advances by 1.2e-4 instead of 1.7e-4, so
// "angle <= end" would run ~40% past the table; the loop stops at its end.
TEST(DrawRingArcs, RunningAngleDriftStaysInTheTable) {
  const float start = 1500, end = 1501;
  const int n = zrkutil_sincos_table_count(start, end, ZRKUTIL_ARC_STEP);
  // The same length as for 0 to 1 rad: it follows from end - start, not from where the range lies.
  ASSERT_EQ(n, 5734);
  int steps = 0;
  // Floats near 1500 are 1/8192 apart, so this loop makes about 8193 steps against 5734 table
  // entries. The cap ends the count should the angle stop advancing.
  for (float t = start; t <= end && steps < 100000; t += ZRKUTIL_ARC_STEP) ++steps;
  ASSERT_GT(steps, n);  // the drift this test is about
  for (CpuLevel level : {CpuLevel::Scalar, CpuLevel::Sse42}) {
    ScopedCpuLevel cpu(level);
    zrk_test::GuardBuffer t(2 * n * sizeof(float), sizeof(float));
    Window win(30, 30);
    zrkutil_draw_ring_arcs_clamped(win.data(), win.pitch(), win.size(), {15, 15}, start, end, 5, 10,
                                   255, t.as<float>());
    EXPECT_TRUE(win.clean());
    EXPECT_FALSE(win.set_pixels().empty());
  }
}

TEST(DrawRingSector, FullTurnHasNoRadialSegments) {
  Window win(41, 41), circles(41, 41);
  // The last two sector values are start and sweep, whereas an arc takes start and end; hence the
  // 0.3f + 6.2831855f in the arcs below.
  zrkutil_draw_ring_sector(win.data(), win.pitch(), win.size(), {20, 20, 6, 14, 0.3f, 6.2831855f}, 255);
  zrkutil_draw_arc_checked(circles.data(), circles.pitch(), circles.size(),
                           {20, 20, 14, 0.3f, 0.3f + 6.2831855f}, 255);
  zrkutil_draw_arc_checked(circles.data(), circles.pitch(), circles.size(),
                           {20, 20, 6, 0.3f, 0.3f + 6.2831855f}, 255);
  EXPECT_EQ(win.set_pixels(), circles.set_pixels());
  for (auto [x, y] : win.set_pixels()) {
    const double r = std::hypot(x - 20, y - 20);
    // The circles round to radii below 6.71 and above 13.29, so a pixel between 7 and 13 could
    // only come from a radial segment.
    EXPECT_TRUE(r < 7 || r > 13) << x << "," << y;
  }

  // A quarter sector adds the two radii along the +x and +y axes.
  win.clear();
  zrkutil_draw_ring_sector(win.data(), win.pitch(), win.size(), {20, 20, 6, 14, 0, kPi / 2}, 255);
  const Pixels px = win.set_pixels();
  for (int r = 6; r <= 14; ++r) {
    EXPECT_TRUE(px.count({20 + r, 20})) << r;
    EXPECT_TRUE(px.count({20, 20 + r})) << r;
  }
  for (auto [x, y] : px) {
    EXPECT_GE(x, 20);
    EXPECT_GE(y, 20);
  }
  EXPECT_TRUE(eight_connected(px));  // a closed outline
}

TEST(DrawRingSector, OutsideAndBadParameters) {
  const ZRK_RING_SECTOR sectors[] = {
      {5, 5, 3, 40, -1, 2},         {-50, -50, 10, 100, 0, 1.5f}, {5, 5, 3, 1e30f, 0, 1},
      {5, 5, kNaN, 8, 0, 1},        {kNaN, kNaN, 1, 2, 0, 1},     {5, 5, 3, 8, kNaN, 1},
      {5, 5, 3, 8, 0, kNaN},        {1e9f, -1e9f, 3, 8, 0, 1},    {5, 5, 3, kInf, 0, 1},
  };
  Window win(12, 9);
  for (const auto& s : sectors) {
    win.clear();
    zrkutil_draw_ring_sector(win.data(), win.pitch(), win.size(), s, 255);
    EXPECT_TRUE(win.clean());
  }
  // Radial segments reaching outside are clamped into the plane, not dropped.
  win.clear();
  zrkutil_draw_ring_sector(win.data(), win.pitch(), win.size(), {5, 4, 2, 40, 0, 1}, 255);
  const Pixels px = win.set_pixels();
  // Angle 0 puts the first radius on row 4 from x = 7 to x = 45, so the columns up to the last
  // one, 11, must be set.
  for (int x = 7; x < 12; ++x) EXPECT_TRUE(px.count({x, 4})) << x;
}

TEST(DrawSinCos4, MatchesScalarFunctions) {
  double worst = 0;
  for (int i = -200000; i < 200000; i += 4) {
    float x[4], s[4], c[4], s2[4], c2[4];
    for (int k = 0; k < 4; ++k) x[k] = (i + k) * 0.00025f;  // -50 ... 50 rad
    zrkutil_sin4(x, s);
    zrkutil_cos4(x, c);
    zrkutil_sincos4(x, s2, c2);
    for (int k = 0; k < 4; ++k) {
      worst = std::max({worst, std::fabs(s[k] - (double)sinf(x[k])),
                        std::fabs(c[k] - (double)cosf(x[k]))});
      // The combined function has to return the very same values as the separate ones, so the
      // accuracy measured here holds for it too.
      ASSERT_EQ(s[k], s2[k]);
      ASSERT_EQ(c[k], c2[k]);
    }
  }
  EXPECT_LT(worst, 1e-6);
  // Larger angles, quadrant boundaries and signed zero.
  const float special[] = {0.0f, -0.0f, kPi / 4, kPi / 2, kPi, -kPi / 2, 3 * kPi / 4,
                           100.0f, -777.7f, 2047.9f, 4000.0f, -4095.0f};
  // Four angles are read per call, so the length of special must stay a multiple of four.
  for (size_t i = 0; i < sizeof(special) / sizeof(special[0]); i += 4) {
    float s[4], c[4];
    zrkutil_sincos4(special + i, s, c);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(s[k], sinf(special[i + k]), 1e-6) << special[i + k];
      EXPECT_NEAR(c[k], cosf(special[i + k]), 1e-6) << special[i + k];
    }
  }
}
