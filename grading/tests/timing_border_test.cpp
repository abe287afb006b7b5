// Timing-border estimation on rendered L-finder symbols (module sizes 8 to
// 12 pixels, 0 to 40 degrees), the profile analysis on hand-made profiles,
// the plane rotation, and hostile regions with every work block in a guard
// buffer of exactly its size.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <random>
#include <vector>

#include "grading/datamatrix/symverify_measure_layout.h"
#include "grading/datamatrix/symverify_timing_border.h"
#include "grading/tests/measure_rig.h"
#include "testkit/guard_buffer.h"

using zrk_test::GuardBuffer;

namespace {

using measure_rig::FinderEdges;
using measure_rig::Hostile;
using measure_rig::kSymbolCases;
using measure_rig::MakeLayout;
using measure_rig::RenderSymbol;
using measure_rig::SymbolCase;

float Dist(ZRK_POINT_F a, ZRK_POINT_F b) { return hypotf(a.x - b.x, a.y - b.y); }

struct Estimate {
  ZRKSYMBOLVERIFY_SEGMENT a, b;
  float m1[4], m2[4], l1[3], l2[3];
  ZRK_POINT_F corner;
  ZRKSYMBOLVERIFY_TIMING_ROW r1, r2;
  int32_t count = -7;
};

Estimate EstimateBorders(const std::vector<uint8_t>& region, ZRK_SIZE size, const ZRK_POINT_F truth[4],
             int32_t n, float t, int32_t override_size) {
  Estimate e;
  FinderEdges(truth, &e.a, &e.b);
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
  auto hold = MakeLayout(size, &layout);
  GuardBuffer img(region.size());
  memcpy(img.data(), region.data(), region.size());
  symverify_find_timing_borders(img.data(), size.width, size, Dist(truth[2], truth[1]),
                                Dist(truth[2], truth[3]), n, t, override_size, &e.a, &e.b, e.m1,
                                e.m2, &e.corner, e.l1, e.l2, &e.r1, &e.r2, &e.count, &layout);
  return e;
}

// ---- whole estimation on rendered symbols -------------------------------------------

TEST(SymverifyMeasureTimingBorder, FindsBothBordersOfRenderedSymbols) {
  for (const SymbolCase& c : kSymbolCases) {
    SCOPED_TRACE(testing::Message() << "N " << c.n << " module " << c.module << " angle "
                                    << c.angle);
    std::vector<uint8_t> region;
    ZRK_POINT_F truth[4];
    const ZRK_SIZE size = RenderSymbol(c.n, c.n, c.module, c.module, c.angle, 4 * c.module,
                                       ZRK_SIZE{0, 0}, ZRK_POINT_F{0, 0}, &region, truth);
    const float t = roundf(3.75f * c.module), side = c.n * c.module;
    const Estimate e = EstimateBorders(region, size, truth, c.n, t, 0);
    ASSERT_EQ(e.count, 1);
    EXPECT_LT(Dist(e.corner, truth[0]), 0.01f);
    // Frame 1 turns the bottom edge onto +x; the square's frame 2 is the same.
    const float phi = c.angle * (float)M_PI / 180.0f;
    const float expect[4] = {cosf(phi), sinf(phi), -sinf(phi), cosf(phi)};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(e.m1[i], expect[i], 1e-4f) << i;
      EXPECT_NEAR(e.m2[i], expect[i], 1e-4f) << i;
    }
    // The other edge runs up the axis through (M, M) in frame 1 and along it
    // in frame 2 (within the half pixel the centred copy rounds C by).
    const float m = (float)std::max(size.width, size.height);
    const float yq = m - side / 2, xq = m + side / 2;
    EXPECT_NEAR(-(e.l1[1] * yq + e.l1[2]) / e.l1[0], m, 1.0f);
    EXPECT_NEAR(-(e.l2[0] * xq + e.l2[2]) / e.l2[1], m, 1.0f);
    for (const ZRKSYMBOLVERIFY_TIMING_ROW* r : {&e.r1, &e.r2}) {
      // The last counted line lies in the track, the collapse just past it.
      EXPECT_GE(r->distance_a, side - 2);
      EXPECT_LE(r->distance_a, side);
      EXPECT_GE(r->distance_b, side + 0.5f);
      EXPECT_LE(r->distance_b, side + 3.5f);
      EXPECT_EQ(r->distance_a, r->line_a + t);
      EXPECT_EQ(r->distance_b, r->line_b + t);
    }
  }
}

// Rectangles: the border distances of the two scans differ by the sides'
// ratio; 4 % passes, 20 % does not.
TEST(SymverifyMeasureTimingBorder, BorderDistancesMustAgree) {
  struct Case {
    float module_b;
    int32_t expect;
  } cases[] = {{10.0f, 1}, {10.4f, 1}, {12.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module_b);
    std::vector<uint8_t> region;
    ZRK_POINT_F truth[4];
    const ZRK_SIZE size = RenderSymbol(10, 10, c.module_b, 10.0f, 12.0f, 40.0f, ZRK_SIZE{0, 0},
                                       ZRK_POINT_F{0, 0}, &region, truth);
    const Estimate e = EstimateBorders(region, size, truth, 10, 38.0f, 0);
    EXPECT_EQ(e.count, c.expect);
    if (c.expect == 1) {
      EXPECT_NEAR(e.r1.distance_b, 100.0f + 2.0f, 1.5f);
      EXPECT_NEAR(e.r2.distance_b, 10.0f * c.module_b + 2.0f, 1.5f);
    }
  }
}

// A region much taller than wide puts the corner far left of the centred
// copy's middle; the columns right of the corner must still be copied.
TEST(SymverifyMeasureTimingBorder, TallRegionKeepsTheSymbol) {
  std::vector<uint8_t> region;
  ZRK_POINT_F truth[4];
  const ZRK_SIZE size = RenderSymbol(12, 12, 10.0f, 10.0f, 8.0f, 0.0f, ZRK_SIZE{170, 420},
                                     ZRK_POINT_F{12.3f, 300.6f}, &region, truth);
  const Estimate e = EstimateBorders(region, size, truth, 12, 38.0f, 0);
  ASSERT_EQ(e.count, 1);
  EXPECT_NEAR(e.r1.distance_b, 122.0f, 1.5f);
  EXPECT_NEAR(e.r2.distance_b, 122.0f, 1.5f);
}

// The corner must lie on the region; off it the count is left as it was.
TEST(SymverifyMeasureTimingBorder, CornerOffTheRegionLeavesTheCount) {
  const ZRK_SIZE size = {60, 50};
  std::vector<uint8_t> region(60 * 50, 255);
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
  auto hold = MakeLayout(size, &layout);
  // Edge a: the vertical line x = X; edge b: y = 25. The crossing's x is
  // X / (1 + eps); find the X whose crossing is w itself.
  float x = 60.0f;
  for (;;) {
    ZRKSYMBOLVERIFY_SEGMENT a{}, b{};
    a.a = 1.0f;
    a.c = -x;
    b.b = 1.0f;
    b.c = -25.0f;
    float m1[4], m2[4], l1[3], l2[3];
    ZRK_POINT_F corner{-1, -1};
    ZRKSYMBOLVERIFY_TIMING_ROW r1{}, r2{};
    int32_t count = -7;
    symverify_find_timing_borders(region.data(), 60, size, 40, 40, 10, 8, 0, &a, &b, m1, m2,
                                  &corner, l1, l2, &r1, &r2, &count, &layout);
    if (corner.x < 60.0f) {
      EXPECT_EQ(count, 0) << corner.x;  // on the region: a blank region has no border
      x = nextafterf(x, 100.0f);
      continue;
    }
    EXPECT_EQ(corner.x, 60.0f);
    EXPECT_FLOAT_EQ(corner.y, 25.0f);
    EXPECT_EQ(count, -7);
    break;
  }
}

// When profile 1 shows no border near its expected distance (here the
// caller expects 80 % of the side), frame 2 is still made exactly as when it
// does: the far edges then measure from the corners in it.
TEST(SymverifyMeasureTimingBorder, NoBorderInProfileOneStillMakesFrameTwo) {
  for (const SymbolCase& c : {kSymbolCases[0], kSymbolCases[2], kSymbolCases[5]}) {
    SCOPED_TRACE(testing::Message() << "N " << c.n << " angle " << c.angle);
    std::vector<uint8_t> region;
    ZRK_POINT_F truth[4];
    const ZRK_SIZE size = RenderSymbol(c.n, c.n, c.module, c.module, c.angle, 4 * c.module,
                                       ZRK_SIZE{0, 0}, ZRK_POINT_F{0, 0}, &region, truth);
    const float t = roundf(3.75f * c.module), v = Dist(truth[2], truth[1]);
    const size_t plane = 4 * (size_t)std::max(size.width, size.height) *
                         (size_t)std::max(size.width, size.height);
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
    auto hold = MakeLayout(size, &layout);
    Estimate ref, e;
    std::vector<uint8_t> ref_plane;
    for (Estimate* x : {&ref, &e}) {
      FinderEdges(truth, &x->a, &x->b);
      for (float& f : x->m2) f = NAN;
      for (float& f : x->l2) f = NAN;
      memset(layout.rotated_2, 0x5A, plane);
      const float v1 = x == &ref ? v : 0.8f * v;
      symverify_find_timing_borders(region.data(), size.width, size, v1, v, c.n, t, 0, &x->a,
                                    &x->b, x->m1, x->m2, &x->corner, x->l1, x->l2, &x->r1, &x->r2,
                                    &x->count, &layout);
      if (x == &ref) ref_plane.assign(layout.rotated_2, layout.rotated_2 + plane);
    }
    ASSERT_EQ(ref.count, 1);
    EXPECT_EQ(e.count, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(e.m2[i], ref.m2[i]) << i;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e.l2[i], ref.l2[i]) << i;
    EXPECT_EQ(memcmp(layout.rotated_2, ref_plane.data(), plane), 0);
  }
}

// ---- profile analysis ----------------------------------------------------------------

struct Profile {
  std::vector<float> rates, distances;
  std::vector<int32_t> counts = std::vector<int32_t>(SYMVERIFY_TIMING_COUNT_LINES, 10);
};

// Plateaus of (rate, lines); distance = line + t.
Profile MakeProfile(std::initializer_list<std::pair<float, int>> plateaus, float t) {
  Profile p;
  for (const auto& pl : plateaus) p.rates.insert(p.rates.end(), pl.second, pl.first);
  for (size_t i = 0; i < p.rates.size(); ++i) p.distances.push_back((float)i + t);
  return p;
}

struct Picked {
  int32_t count = -7;
  ZRKSYMBOLVERIFY_TIMING_ROW row{-1, -1, -1, -1, -1, -1};
};

Picked Pick(Profile p, float expected, int32_t n_modules, int32_t override_size) {
  Picked out;
  const int32_t n = (int32_t)p.rates.size();
  GuardBuffer rates(4 * (size_t)n, 4), dist(4 * (size_t)n, 4);
  GuardBuffer counts(4 * SYMVERIFY_TIMING_COUNT_LINES, 4);
  memcpy(rates.data(), p.rates.data(), 4 * (size_t)n);
  memcpy(dist.data(), p.distances.data(), 4 * (size_t)n);
  memcpy(counts.data(), p.counts.data(), 4 * SYMVERIFY_TIMING_COUNT_LINES);
  symverify_pick_timing_row(rates.as<float>(), counts.as<int32_t>(), dist.as<float>(), n,
                            expected, n_modules, override_size,
                            &out.row, &out.count);
  return out;
}

TEST(SymverifyMeasureTimingPick, CollapseWindowAndRecords) {
  struct Case {
    const char* name;
    Profile profile;
    float expected;
    int32_t modules, override_size;
    int32_t count;
    ZRKSYMBOLVERIFY_TIMING_ROW row;
  };
  const Case cases[] = {
      // V = 100, N = 20: the collapse at 93 lies outside 95 .. 105, inside
      // 92.5 .. 107.5 once the override widens the window.
      {"window", MakeProfile({{20, 35}, {0, 15}}, 60), 100, 20, 0, 0, {}},
      {"window widened", MakeProfile({{20, 35}, {0, 15}}, 60), 100, 20, 9, 1,
       {20, 33, 93, 0, 36, 96}},
      // Collapses 4 lines after the record's first line extend it.
      {"extended", MakeProfile({{40, 10}, {5, 4}, {0, 10}}, 0), 20, 1, 0, 1,
       {40, 8, 8, 0, 15, 15}},
      // 6 lines after it they open a second record; the higher rate wins.
      {"second record", MakeProfile({{40, 10}, {5, 6}, {0, 10}}, 0), 20, 1, 0, 1,
       {40, 8, 8, 5, 11, 11}},
      {"later higher", MakeProfile({{20, 10}, {0, 8}, {40, 8}, {0, 10}}, 0), 20, 1, 0, 1,
       {40, 24, 24, 0, 27, 27}},
      {"tie keeps later", MakeProfile({{20, 10}, {0, 8}, {20, 8}, {0, 10}}, 0), 20, 1, 0, 1,
       {20, 24, 24, 0, 27, 27}},
      // Seven lines are the least a profile needs.
      {"seven lines", MakeProfile({{20, 5}, {0, 2}}, 0), 20, 1, 0, 1, {20, 3, 3, 0, 6, 6}},
      {"six lines", MakeProfile({{20, 4}, {0, 2}}, 0), 20, 1, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picked p = Pick(c.profile, c.expected, c.modules, c.override_size);
    ASSERT_EQ(p.count, c.count);
    if (c.count == 0) continue;
    EXPECT_EQ(p.row.rate_a, c.row.rate_a);
    EXPECT_EQ(p.row.line_a, c.row.line_a);
    EXPECT_EQ(p.row.distance_a, c.row.distance_a);
    EXPECT_EQ(p.row.rate_b, c.row.rate_b);
    EXPECT_EQ(p.row.line_b, c.row.line_b);
    EXPECT_EQ(p.row.distance_b, c.row.distance_b);
  }
}

// A one-line dip is a spike the median removes, not a collapse.
TEST(SymverifyMeasureTimingPick, SmoothingRemovesSpikes) {
  Profile p = MakeProfile({{20, 40}}, 0);
  p.rates[20] = 0;
  EXPECT_EQ(Pick(p, 20, 1, 0).count, 0);
  p.rates[21] = 0;
  p.rates[22] = 0;
  p.rates[23] = 0;  // four lines: a real gap
  EXPECT_EQ(Pick(p, 20, 1, 0).count, 1);
}

// The collapse at line 28 has fewer than 7 transitions: the record moves to
// the nearest earlier line with more than 7, when it lies 2 or more lines back.
TEST(SymverifyMeasureTimingPick, ReanchorsOnDamagedTrackLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int32_t>> counts;  // line, count
    int32_t line_a;
  } cases[] = {
      {"five back", {{24, 3}, {25, 3}, {26, 3}, {27, 3}, {28, 3}, {29, 3}}, 23},
      {"two back", {{27, 3}, {28, 3}, {29, 3}}, 26},
      {"one back", {{28, 3}, {29, 3}}, 28},
      {"next line has them", {{28, 3}}, 28},
      {"seven is not fewer", {{28, 7}, {29, 3}, {27, 3}}, 28},
      {"seven is not more", {{25, 7}, {26, 7}, {27, 7}, {28, 3}, {29, 3}}, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile p = MakeProfile({{20, 30}, {0, 10}}, 0);
    for (const auto& lc : c.counts) p.counts[lc.first] = lc.second;
    const Picked r = Pick(p, 30, 1, 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.row.line_a, c.line_a);
    EXPECT_EQ(r.row.line_b, c.line_a == 28 ? 31 : c.line_a + 2);
    EXPECT_EQ(r.row.distance_a, (float)c.line_a);
  }
  // Past the counted lines there is nothing to re-anchor on.
  Profile far = MakeProfile({{20, 120}, {0, 10}}, 0);
  for (int32_t& k : far.counts) k = 0;
  const Picked r = Pick(far, 120, 1, 0);
  ASSERT_EQ(r.count, 1);
  EXPECT_EQ(r.row.line_a, 118);
}

// ---- plane rotation --------------------------------------------------------------

TEST(SymverifyMeasureRotatePlane, QuarterTurnMovesPixelsExactly) {
  const int32_t s = 41;
  std::mt19937 rng(5);
  std::vector<uint8_t> src(s * s), dst(s * s, 1);
  for (uint8_t& v : src) v = (uint8_t)rng();
  symverify_rotate_plane(src.data(), s, ZRK_SIZE{s, s}, dst.data(), s, ZRK_SIZE{s, s},
                         (float)M_PI / 2, ZRK_POINT{20, 20}, 9, 1);
  // dst(x, y) = src(20 + (y - 20), 20 - (x - 20)); the outermost source
  // rows and columns are left out, where rounding of cos(pi / 2) decides.
  for (int32_t y = 0; y < s; ++y)
    for (int32_t x = 0; x < s; ++x) {
      const int32_t sx = y, sy = 40 - x;
      if (sx < 1 || sx > s - 2 || sy < 1 || sy > s - 2) continue;
      ASSERT_EQ(dst[y * s + x], src[sy * s + sx]) << x << "," << y;
    }
}

// The destination centre scales with the plane sizes: a twice larger plane
// at angle 0 shifts the source by the centre and fills the rest.
TEST(SymverifyMeasureRotatePlane, LargerDestinationShiftsAndFills) {
  const int32_t sw = 20, sh = 16, dw = 40, dh = 32, stride = 45;
  std::vector<uint8_t> src(sw * sh);
  for (int32_t i = 0; i < sw * sh; ++i) src[i] = (uint8_t)(i % 200 + 3);
  for (int32_t mode : {1, 2, 4}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> dst(stride * dh, 1);
    symverify_rotate_plane(src.data(), sw, ZRK_SIZE{sw, sh}, dst.data(), stride,
                           ZRK_SIZE{dw, dh}, 0.0f, ZRK_POINT{10, 8}, 77, mode);
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < stride; ++x) {
        const int32_t sx = x - 10, sy = y - 8;
        const uint8_t want = x >= dw                                          ? 1
                             : (sx >= 0 && sx < sw && sy >= 0 && sy < sh) ? src[sy * sw + sx]
                                                                          : 77;
        ASSERT_EQ(dst[y * stride + x], want) << x << "," << y;
      }
  }
}

// Bilinear and bicubic sampling reproduce a linear ramp at any angle.
TEST(SymverifyMeasureRotatePlane, InterpolatesARamp) {
  const int32_t s = 64;
  std::vector<uint8_t> src(s * s);
  for (int32_t y = 0; y < s; ++y)
    for (int32_t x = 0; x < s; ++x) src[y * s + x] = (uint8_t)(2 * x + y);
  for (int32_t mode : {2, 4}) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> dst(s * s);
    const float a = 0.3f, c = cosf(a), sn = sinf(a);
    symverify_rotate_plane(src.data(), s, ZRK_SIZE{s, s}, dst.data(), s, ZRK_SIZE{s, s}, a,
                           ZRK_POINT{32, 30}, 0, mode);
    int checked = 0;
    for (int32_t y = 0; y < s; ++y)
      for (int32_t x = 0; x < s; ++x) {
        const float u = (float)x - 32, v = (float)y - 30;
        const float sx = c * u + sn * v + 32, sy = c * v - sn * u + 30;
        if (sx < 2 || sy < 2 || sx > s - 3 || sy > s - 3) continue;
        ASSERT_NEAR(dst[y * s + x], 2 * sx + sy, 1.0f) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 2000);
  }
}

// ---- hostile input --------------------------------------------------------------

// Random regions, edges (lines through the region or anything at all) and
// parameters; every block is exact, so any stray access faults.
TEST(SymverifyMeasureTimingBorder, HostileRegionsStayInTheirBlocks) {
  std::mt19937 rng(1234);
  for (int iter = 0; iter < 400; ++iter) {
    ZRK_SIZE size = {1 + (int32_t)(rng() % 56), 1 + (int32_t)(rng() % 56)};
    if (iter % 10 == 0) size = ZRK_SIZE{300 + (int32_t)(rng() % 100), 20 + (int32_t)(rng() % 10)};
    const int32_t stride = size.width + (int32_t)(rng() % 3);
    GuardBuffer img((size_t)stride * size.height);
    const bool binary = rng() % 2;
    for (size_t i = 0; i < img.size(); ++i)
      img.data()[i] = binary ? ((rng() % 3) ? 255 : 0) : (uint8_t)rng();
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;
    auto hold = MakeLayout(size, &layout);
    ZRKSYMBOLVERIFY_SEGMENT a{}, b{};
    if (rng() % 2) {
      // Two lines through one point of the region, ends anywhere near it.
      const float cx = std::uniform_real_distribution<float>(0, (float)size.width)(rng);
      const float cy = std::uniform_real_distribution<float>(0, (float)size.height)(rng);
      for (ZRKSYMBOLVERIFY_SEGMENT* s : {&a, &b}) {
        const float t = std::uniform_real_distribution<float>(0, 6.3f)(rng);
        s->a = cosf(t);
        s->b = sinf(t);
        s->c = -(s->a * cx + s->b * cy);
        const float len = std::uniform_real_distribution<float>(0, 400)(rng);
        s->p = ZRK_POINT_F{cx, cy};
        s->q = ZRK_POINT_F{cx - s->b * len, cy + s->a * len};
      }
    } else {
      for (ZRKSYMBOLVERIFY_SEGMENT* s : {&a, &b}) {
        s->a = Hostile(rng, -1, 1);
        s->b = Hostile(rng, -1, 1);
        s->c = Hostile(rng, -100, 100);
        s->p = ZRK_POINT_F{Hostile(rng, -50, 150), Hostile(rng, -50, 150)};
        s->q = ZRK_POINT_F{Hostile(rng, -50, 150), Hostile(rng, -50, 150)};
      }
    }
    float m1[4], m2[4], l1[3], l2[3];
    ZRK_POINT_F corner;
    ZRKSYMBOLVERIFY_TIMING_ROW r1{}, r2{};
    int32_t count = 0;
    const int32_t n = (int32_t)(rng() % 30) - 2;
    symverify_find_timing_borders(img.data(), stride, size, Hostile(rng, 0, 200),
                                  Hostile(rng, 0, 200), n, Hostile(rng, -5, 40),
                                  (int32_t)(rng() % 2) * 7, &a, &b, m1, m2, &corner, l1, l2, &r1,
                                  &r2, &count, &layout);
    EXPECT_TRUE(count == 0 || count == 1);
  }
}

TEST(SymverifyMeasureTimingPick, HostileProfilesStayInTheirBlocks) {
  std::mt19937 rng(99);
  for (int iter = 0; iter < 300; ++iter) {
    const int32_t n = (int32_t)(rng() % 160);
    GuardBuffer rates(4 * (size_t)n + 4, 4), dist(4 * (size_t)n + 4, 4);
    GuardBuffer counts(4 * SYMVERIFY_TIMING_COUNT_LINES, 4);
    for (int32_t i = 0; i < n; ++i) {
      rates.as<float>()[i] = rng() % 4 ? (float)(rng() % 30) : Hostile(rng, -5, 40);
      dist.as<float>()[i] = rng() % 8 ? (float)i : Hostile(rng, -5, 200);
    }
    for (int32_t i = 0; i < SYMVERIFY_TIMING_COUNT_LINES; ++i)
      counts.as<int32_t>()[i] = (int32_t)(rng() % 16);
    ZRKSYMBOLVERIFY_TIMING_ROW row{};
    int32_t count = -1;
    symverify_pick_timing_row(rates.as<float>(), counts.as<int32_t>(), dist.as<float>(), n,
                              Hostile(rng, 0, 200), (int32_t)(rng() % 30) - 3,
                              (int32_t)(rng() % 2), &row, &count);
    ASSERT_TRUE(count == 0 || count == 1);
    if (count == 1) {
      EXPECT_GE(row.line_a, 0);
      EXPECT_LT(row.line_b, n);
    }
  }
}

}  // namespace
