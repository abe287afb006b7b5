// Rectangle, disc and annulus-sector fillers against brute-force membership.
#include <math.h>

#include <random>

#include "shape_test_util.h"
#include "support/shapes/zrk_shapes.h"

namespace {

using shape_test::clear;
using shape_test::count_value;
using shape_test::matches;
using shape_test::padding_intact;
using shape_test::SectorRef;
using zrk_test::PlaneU8;

// The plane-based tests clear a plane, draw one shape through the C entry point and compare the
// result with a predicate or a pixel count. Planes are reused from case to case, so without the
// clear one shape's pixels would be charged to the next. Padding checks after a draw catch writes
// that leave the visible columns. The last test needs no plane: it runs the point-array helpers on
// small inputs with hand-worked answers and on coordinates at the ends of the int32 range.
TEST(FillRect, ClipsToThePlane) {
  struct Case {
    ZRK_RECT r;
  } cases[] = {
      {{3, 4, 10, 5}},   {{-5, -5, 10, 10}},  {{30, 20, 50, 50}},   {{-100, 3, 1000, 2}},
      {{0, 0, 0, 5}},    {{0, 0, 5, -1}},     {{40, 0, 3, 3}},      {{0, 30, 3, 3}},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}},               {{5, 5, INT32_MAX, INT32_MAX}},
      {{INT32_MAX, 2, 10, 10}},
  };
  PlaneU8 p(37, 29, 0, 11);
  for (const Case& c : cases) {
    clear(p);
    zrkutil_fill_rect_u8(p.data(), p.pitch(), p.size(), c.r, 200);
    // The exclusive ends need 64 bits: 5 + INT32_MAX does not fit an int32. INT32_MIN + INT32_MAX
    // is -1, so that rectangle ends left of the plane and nothing is expected.
    const int64_t x1 = (int64_t)c.r.x + c.r.width, y1 = (int64_t)c.r.y + c.r.height;
    EXPECT_TRUE(matches(p, [&](int x, int y) { return x >= c.r.x && x < x1 && y >= c.r.y && y < y1; },
                        200))
        << c.r.x << "," << c.r.y << "," << c.r.width << "," << c.r.height;
    EXPECT_TRUE(padding_intact(p));
  }
}

TEST(FillRect, EmptyPlaneTouchesNothing) {
  uint8_t byte = 7;
  // The plane is a single byte, so a filler that ignores the zero width or the negative height
  // would overwrite it.
  zrkutil_fill_rect_u8(&byte, 1, ZRK_SIZE{0, 5}, ZRK_RECT{0, 0, 5, 5}, 1);
  zrkutil_fill_rect_u8(&byte, 1, ZRK_SIZE{5, -1}, ZRK_RECT{0, 0, 5, 5}, 1);
  EXPECT_EQ(byte, 7);
}

bool in_disc(int x, int y, int64_t cx, int64_t cy, int64_t r) {
  // Squaring would hide the sign: r = -1 would otherwise admit the centre and its four neighbours.
  if (r < 0) return false;
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

// Both disc fillers give the integer disc, clipped, for centres inside, on
// the border and outside, and radii from 0 up to beyond the plane.
TEST(FillCircle, BothFillersGiveTheIntegerDisc) {
  PlaneU8 p(41, 33, 0, 5);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pos(-30, 70), rad(0, 45);
  using Filler = void (*)(uint8_t*, int32_t, ZRK_SIZE, ZRK_POINT, int32_t, uint8_t);
  const Filler fillers[] = {zrkutil_fill_circle_u8, zrkutil_fill_disc_banded_u8};
  for (int i = 0; i < 400; ++i) {
    ZRK_POINT c{pos(rng), pos(rng)};
    // The first 50 rounds run radii 0 to 24 twice about the middle of the plane. Radius 16 still
    // just fits the 33 rows, 17 starts to clip rows and 21 starts to clip columns.
    int r = i < 50 ? i % 25 : rad(rng);
    if (i < 50) c = ZRK_POINT{20, 16};
    for (Filler f : fillers) {
      clear(p);
      f(p.data(), p.pitch(), p.size(), c, r, 255);
      ASSERT_TRUE(matches(p, [&](int x, int y) { return in_disc(x, y, c.x, c.y, r); }))
          << "centre " << c.x << "," << c.y << " r " << r << (f == fillers[0] ? " circle" : " banded");
      ASSERT_TRUE(padding_intact(p));
    }
  }
}

TEST(FillCircle, RadiusZeroAndNegative) {
  PlaneU8 p(9, 9);
  for (auto f : {zrkutil_fill_circle_u8, zrkutil_fill_disc_banded_u8}) {
    clear(p);
    f(p.data(), p.pitch(), p.size(), ZRK_POINT{4, 5}, 0, 255);
    // With r = 0 only a squared distance of 0 qualifies, which is the centre pixel alone.
    EXPECT_EQ(count_value(p, 255), 1);
    EXPECT_EQ(p.at(4, 5), 255);
    clear(p);
    f(p.data(), p.pitch(), p.size(), ZRK_POINT{4, 5}, -1, 255);
    EXPECT_EQ(count_value(p, 255), 0);
  }
}

// Extreme centres and radii: 64-bit arithmetic, the clipped box only.
TEST(FillCircle, ExtremeValuesStayInThePlane) {
  PlaneU8 p(16, 12);
  for (auto f : {zrkutil_fill_circle_u8, zrkutil_fill_disc_banded_u8}) {
    clear(p);
    f(p.data(), p.pitch(), p.size(), ZRK_POINT{8, 6}, INT32_MAX, 255);
    EXPECT_EQ(count_value(p, 255), 16 * 12);
    clear(p);
    // Column 0 is 2^31 away from this centre, one more than the radius, so the disc misses the
    // plane by a single pixel.
    f(p.data(), p.pitch(), p.size(), ZRK_POINT{INT32_MIN, INT32_MAX}, INT32_MAX, 255);
    EXPECT_EQ(count_value(p, 255), 0);
    clear(p);
    // The disc's right side lies past INT32_MAX; if it wrapped in 32 bits it could no longer be
    // compared correctly with the plane's columns.
    f(p.data(), p.pitch(), p.size(), ZRK_POINT{INT32_MAX, 3}, 5, 255);
    EXPECT_EQ(count_value(p, 255), 0);
    EXPECT_TRUE(padding_intact(p));
  }
}

TEST(FillRingSector, MatchesTheAngleRule) {
  PlaneU8 p(61, 47, 0, 9);
  std::mt19937 rng(5);
  // Start angles reach 7 in both directions, more than one turn of about 6.283, so starts outside
  // the usual -pi to pi are covered too.
  std::uniform_real_distribution<float> pos(-20, 80), rad(0, 40), ang(-7, 7), rng_a(0, 6.3f);
  for (int i = 0; i < 300; ++i) {
    ZRK_RING_SECTOR s{pos(rng), pos(rng), 0, 0, ang(rng), rng_a(rng)};
    float r1 = rad(rng), r2 = rad(rng);
    // Sorting the two draws keeps the inner radius from exceeding the outer one.
    s.inner_radius = std::min(r1, r2);
    s.outer_radius = std::max(r1, r2);
    if (i % 10 == 0) s.range = 6.2831855f;
    clear(p);
    zrkutil_fill_ring_sector_u8(p.data(), p.pitch(), p.size(), s, 255);
    ASSERT_TRUE(matches(p, SectorRef{s})) << "sector " << s.center_x << "," << s.center_y << " r "
                                          << s.inner_radius << ".." << s.outer_radius << " a "
                                          << s.start << "+" << s.range;
    ASSERT_TRUE(padding_intact(p));
  }
}

// The three sectors of the documented cases, checked against plain geometric
// statements rather than the rule itself.
TEST(FillRingSector, DocumentedSectors) {
  PlaneU8 p(64, 64);
  const float kPi = 3.14159265f;
  struct Case {
    float start, range;
    std::function<bool(int, int)> where;  // offsets from the centre, ring pixels only
  } const cases[] = {
      {0, kPi / 2, [](int dx, int dy) { return dx >= 0 && dy >= 0; }},
      {-0.5f, 1.0f, [](int dx, int dy) { return dx > 0 && fabs(atan2((double)dy, dx)) <= 0.5; }},
      {0, 6.2831855f, [](int, int) { return true; }},
      // wraps through +-pi: the left side
      {2.5f, 2.0f,
       [](int dx, int dy) {
         // atan2 gives at most pi, while this sector ends at 2.5 + 2.0 = 4.5. The part past pi
         // comes back as angles up to 4.5 - 2 pi, about -1.783, hence two ranges joined by "or".
         const double t = atan2((double)dy, dx);
         return t >= 2.5 || t <= 4.5 - 2 * 3.14159265358979;
       }},
  };
  for (const Case& c : cases) {
    const ZRK_RING_SECTOR s{32, 32, 10, 25, c.start, c.range};
    clear(p);
    zrkutil_fill_ring_sector_u8(p.data(), p.pitch(), p.size(), s, 255);
    int ring = 0, in = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
        const bool want = d2 >= 100 && d2 <= 625 && c.where(dx, dy);
        // Pixels exactly on a sector's bounding ray may fall either way by rounding.
        const double t = atan2((double)dy, dx);
        // The third test adds a turn to t, which finds the end ray of the sector that wraps: there
        // t is about -1.783 and the end is 4.5.
        const bool on_ray = fabs(t - c.start) < 1e-5 || fabs(t - (c.start + c.range)) < 1e-5 ||
                            fabs(t + 2 * kPi - (c.start + c.range)) < 1e-5;
        if (!on_ray) {
          ASSERT_EQ(p.at(x, y) == 255, want) << c.start << " " << x << "," << y;
        }
        ring += d2 >= 100 && d2 <= 625;
        in += p.at(x, y) == 255;
      }
    // Pixels right of the centre on row 32 have t = 0 and were skipped above as lying on the ray.
    // This count is what catches a gap at the seam of a full turn.
    if (c.range == 6.2831855f) {
      EXPECT_EQ(in, ring);
    }
    EXPECT_GT(in, 0);
  }
}

TEST(FillRingSector, NonFiniteParametersFillNothing) {
  PlaneU8 p(20, 20);
  const float nan = NAN, inf = INFINITY;
  // Each entry spoils exactly one field, so every parameter has to be checked on its own.
  const ZRK_RING_SECTOR bad[] = {
      {nan, 10, 0, 5, 0, 1}, {10, inf, 0, 5, 0, 1}, {10, 10, nan, 5, 0, 1},
      {10, 10, 0, inf, 0, 1}, {10, 10, 0, 5, nan, 1}, {10, 10, 0, 5, 0, nan},
  };
  for (const ZRK_RING_SECTOR& s : bad) {
    clear(p);
    zrkutil_fill_ring_sector_u8(p.data(), p.pitch(), p.size(), s, 255);
    EXPECT_EQ(count_value(p, 255), 0);
  }
  // Huge but finite: clipped to the plane.
  clear(p);
  // 3e38f is finite, but its square exceeds the float range. Inner radius 0 and a full turn leave
  // no pixel out, so all 20 * 20 are expected.
  zrkutil_fill_ring_sector_u8(p.data(), p.pitch(), p.size(),
                              ZRK_RING_SECTOR{10, 10, 0, 3e38f, 0, 6.2831855f}, 255);
  EXPECT_EQ(count_value(p, 255), 400);
}

TEST(PolygonPoints, BoundsMeanTranslate) {
  ZRK_POINT pts[] = {{3, -4}, {10, 2}, {-7, 9}, {1, 1}};
  int32_t x0, x1, y0, y1;
  ZRK_SIZE sz;
  zrkutil_polygon_bounds(pts, 4, &x0, &x1, &y0, &y1, &sz);
  EXPECT_EQ(x0, -7);
  EXPECT_EQ(x1, 10);
  EXPECT_EQ(y0, -4);
  EXPECT_EQ(y1, 9);
  // Inclusive extents: 10 - (-7) + 1 = 18 and 9 - (-4) + 1 = 14.
  EXPECT_EQ(sz.width, 18);
  EXPECT_EQ(sz.height, 14);

  // Wholly at negative coordinates: the maxima are the real maxima.
  ZRK_POINT neg[] = {{-10, -20}, {-3, -8}, {-5, -30}};
  zrkutil_polygon_bounds(neg, 3, &x0, &x1, &y0, &y1, &sz);
  EXPECT_EQ(x1, -3);
  EXPECT_EQ(y1, -8);
  EXPECT_EQ(sz.width, 8);
  EXPECT_EQ(sz.height, 23);

  // The true width is 2^32, which would become 0 in 32 bits; the helper reports INT32_MAX instead.
  ZRK_POINT wide[] = {{INT32_MIN, 0}, {INT32_MAX, 0}};
  zrkutil_polygon_bounds(wide, 2, &x0, &x1, &y0, &y1, &sz);
  EXPECT_EQ(sz.width, INT32_MAX);
  EXPECT_EQ(sz.height, 1);

  zrkutil_polygon_bounds(pts, 0, &x0, &x1, &y0, &y1, &sz);
  EXPECT_EQ(sz.width, 0);
  EXPECT_EQ(sz.height, 0);

  ZRK_POINT m;
  zrkutil_polygon_mean(pts, 4, &m);  // sums 7, 8
  EXPECT_EQ(m.x, 1);
  EXPECT_EQ(m.y, 2);
  zrkutil_polygon_mean(neg, 3, &m);  // sums -18, -58: truncated towards zero
  // -58 / 3 is -19.33, which gives y = -19 below; rounding down would give -20.
  EXPECT_EQ(m.x, -6);
  EXPECT_EQ(m.y, -19);
  // Two such values already sum beyond 32 bits, so this fails if the accumulator is narrowed.
  ZRK_POINT big[] = {{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}};
  zrkutil_polygon_mean(big, 2, &m);
  EXPECT_EQ(m.x, INT32_MAX);
  EXPECT_EQ(m.y, INT32_MIN);

  // Moves the third point from (-7, 9) to (-2, 3); the opposite shift afterwards must bring back
  // the starting values.
  zrkutil_translate_points(pts, 4, 5, -6);
  EXPECT_EQ(pts[2].x, -2);
  EXPECT_EQ(pts[2].y, 3);
  zrkutil_translate_points(pts, 4, -5, 6);
  EXPECT_EQ(pts[0].x, 3);
  EXPECT_EQ(pts[0].y, -4);
}

}  // namespace
