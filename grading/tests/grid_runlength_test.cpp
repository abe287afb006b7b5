// Timing-track grid, run-length method: track scans on hand-made stripes,
// whole grids on rasterised symbols, and hostile inputs in exact blocks.
#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "grading/datamatrix/symverify_grid_runlength.h"
#include "grading/tests/timing_grid_rig.h"
#include "testkit/guard_buffer.h"

namespace {

// The planes of these scenes are not turned, so the corner lies at centre.
ZRK_POINT_F zrk_centre_f(ZRK_POINT c) { return ZRK_POINT_F{(float)c.x, (float)c.y}; }

using timing_rig::Blocks;
using timing_rig::Scene;
using timing_rig::Symbol;
using zrk_test::GuardBuffer;

// Stripes across a plane w pixels wide: runs of rows, set (255) or clear.
struct Stripes {
  int w = 9, h = 0;
  std::vector<uint8_t> px;
  explicit Stripes(const std::vector<std::pair<int, bool>>& runs, int width = 9) : w(width) {
    for (auto& r : runs) h += r.first;
    px.assign((size_t)w * h, 0);
    int y = 0;
    for (auto& r : runs)
      for (int k = 0; k < r.first; ++k, ++y) memset(&px[(size_t)y * w], r.second ? 255 : 0, w);
  }
};

// Alternating modules of m rows starting clear, with a lead-in of `lead`
// clear rows; the scan starts in the middle of module 0.
std::vector<std::pair<int, bool>> track(int modules, int m) {
  std::vector<std::pair<int, bool>> runs;
  for (int i = 0; i < modules; ++i) runs.push_back({m, i % 2 == 1});
  return runs;
}

struct ScanOut {
  int32_t np = -1, nr = -1, ne = -1, damage = -1, ret = -1;
  std::vector<float> periods, runs;
  std::vector<uint8_t> flags;
  std::vector<ZRK_POINT> edges;
};

ScanOut scan_rows(const Stripes& s, float m, int n, int first, int end, ZRK_POINT start,
                  int capacity = 64) {
  GuardBuffer plane(s.px.size());
  memcpy(plane.data(), s.px.data(), s.px.size());
  GuardBuffer periods(capacity * 4, 4), runs(capacity * 4, 4), flags(capacity),
      edges(capacity * 8, 4);
  const float line[3] = {1, 0, -4};  // x = 4
  ScanOut o;
  o.ret = symverify_track_scan_rows(plane.data(), s.w, ZRK_SIZE{s.w, s.h}, m, n, line, first, end,
                                    &o.np, &o.nr, &o.ne, periods.as<float>(), runs.as<float>(),
                                    start, flags.data(), edges.as<ZRK_POINT>(), capacity,
                                    &o.damage);
  o.periods.assign(periods.as<float>(), periods.as<float>() + (o.np > 0 ? o.np : 0));
  o.runs.assign(runs.as<float>(), runs.as<float>() + (o.nr > 0 ? o.nr : 0));
  o.flags.assign(flags.data(), flags.data() + (o.nr > 0 ? o.nr : 0));
  o.edges.assign(edges.as<ZRK_POINT>(), edges.as<ZRK_POINT>() + (o.ne > 0 ? o.ne : 0));
  return o;
}

TEST(SymverifyMeasureTrackScanTest, CleanTrackGivesEveryTransition) {
  // N = 12 modules of 10 rows; the scan runs from the middle of module 0 to
  // 3 rows into module 11: 11 transitions.
  const int n = 12, m = 10;
  const Stripes s(track(n, m));
  const ScanOut o = scan_rows(s, 10.0f, n, 5, n * m - 3, ZRK_POINT{4, 0});
  EXPECT_EQ(0, o.damage);
  EXPECT_EQ(n - 1, o.ne);
  EXPECT_EQ(n - 2, o.nr);
  EXPECT_EQ(n - 2, o.ret);
  EXPECT_EQ(n - 3, o.np);
  for (int i = 0; i < o.ne; ++i) {
    EXPECT_EQ(4, o.edges[i].x);
    EXPECT_EQ((i + 1) * m - 1, o.edges[i].y);  // the last row before the change
  }
  for (int i = 0; i < o.nr; ++i) {
    EXPECT_FLOAT_EQ(10.0f, o.runs[i]);
    EXPECT_EQ(i % 2 == 0 ? 255 : 0, o.flags[i]) << i;  // module 1 is set
  }
  for (float p : o.periods) EXPECT_FLOAT_EQ(20.0f, p);
}

TEST(SymverifyMeasureTrackScanTest, DamageCases) {
  const int n = 12, m = 10;
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> runs;
    int end;
    ZRK_POINT start;
    int damage, ne, nr, np;
  };
  // Module 6 turns set: modules 5 .. 7 become one set run of 30 rows.
  std::vector<std::pair<int, bool>> merged = track(n, m);
  merged[6].second = true;
  std::vector<std::pair<int, bool>> speck = track(n, m);
  // Two transitions 2 and 4 rows after a real one count as nothing.
  speck[4] = {2, speck[4].second};
  speck.insert(speck.begin() + 5, {2, !speck[4].second});
  speck.insert(speck.begin() + 6, {6, speck[4].second});
  std::vector<std::pair<int, bool>> inverted;
  for (auto r : track(n, m)) inverted.push_back({r.first, !r.second});
  const Case cases[] = {
      // One more module inside the scan: n transitions, nothing measured.
      {"extra", track(n + 1, m), (n + 1) * m - 3, {4, 0}, 1, 0, 0, 0},
      // Two transitions fewer; the long run is damage and is split into 3.
      {"merged", merged, n * m - 3, {4, 0}, 1, 9, 10, 7},
      {"speck", speck, n * m - 3, {4, 0}, 0, n - 1, n - 2, n - 3},
      // A track whose first module is set: its first set-to-clear change
      // lies 9 rows from a nominal start at row 0 (fine) or 25 rows from
      // one at row -16 (damage).
      {"start near", inverted, n * m - 3, {4, 0}, 0, n - 1, n - 2, n - 3},
      {"start far", inverted, n * m - 3, {4, -16}, 1, n - 1, n - 2, n - 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Stripes s(k.runs);
    const ScanOut o = scan_rows(s, (float)m, n, 5, k.end, k.start);
    EXPECT_EQ(k.damage, o.damage);
    EXPECT_EQ(k.ne, o.ne);
    EXPECT_EQ(k.nr, o.nr);
    EXPECT_EQ(k.np, o.np);
  }
  // The merged run as three 10-row runs of alternating colour, starting
  // with its own (set); the period across it spans two transitions.
  const ScanOut o = scan_rows(Stripes(merged), (float)m, n, 5, n * m - 3, {4, 0});
  ASSERT_EQ(10, o.nr);
  for (int i = 4; i < 7; ++i) EXPECT_NEAR(10.0f, o.runs[i], 1e-4f);
  EXPECT_EQ(255, o.flags[4]);
  EXPECT_EQ(0, o.flags[5]);
  EXPECT_EQ(255, o.flags[6]);
  EXPECT_EQ(0, o.flags[7]);
  EXPECT_FLOAT_EQ(40.0f, o.periods[3]);
}

TEST(SymverifyMeasureTrackScanTest, ColumnsRunLeftwards) {
  // The clean track turned: columns from the right, line y = 3.
  const int n = 10, m = 9, w = n * m;
  std::vector<uint8_t> px((size_t)w * 7, 0);
  for (int x = 0; x < w; ++x) {
    const int module = (w - 1 - x) / m;
    for (int y = 0; y < 7; ++y) px[(size_t)y * w + x] = module % 2 == 1 ? 255 : 0;
  }
  GuardBuffer plane(px.size());
  memcpy(plane.data(), px.data(), px.size());
  const int cap = 32;
  GuardBuffer periods(cap * 4, 4), runs(cap * 4, 4), flags(cap), edges(cap * 8, 4);
  const float line[3] = {0, 1, -3};
  int32_t np, nr, ne, damage;
  symverify_track_scan_columns(plane.data(), w, ZRK_SIZE{w, 7}, (float)m, n, line, w - 5, 2, &np,
                               &nr, &ne, periods.as<float>(), runs.as<float>(), flags.data(),
                               edges.as<ZRK_POINT>(), cap, &damage);
  EXPECT_EQ(0, damage);
  EXPECT_EQ(n - 1, ne);
  EXPECT_EQ(n - 2, nr);
  EXPECT_EQ(n - 3, np);
  for (int i = 0; i < ne; ++i) EXPECT_EQ(w - (i + 1) * m, edges.as<ZRK_POINT>()[i].x);
  EXPECT_EQ(255, flags.data()[0]);
  EXPECT_FLOAT_EQ((float)m, runs.as<float>()[3]);
}

TEST(SymverifyMeasureTrackScanTest, FullTablesAreDamageNotOverruns) {
  // A long merged run with a module size near zero would split into
  // millions of runs; tables of 6 entries take what fits.
  std::vector<std::pair<int, bool>> runs = track(12, 10);
  runs[6].second = runs[5].second;
  const Stripes s(runs);
  for (float m : {10.0f, 1e-6f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const ScanOut o = scan_rows(s, m, 12, 5, 117, ZRK_POINT{4, 0}, 6);
    EXPECT_EQ(1, o.damage) << m;
    EXPECT_LE(o.nr, 6);
    EXPECT_LE(o.ne, 6);
    EXPECT_LE(o.np, 6);
  }
}

// ---- whole grids ----

struct GridRun {
  int32_t n_out = 0, result = 0;
};

GridRun run_grid(const Scene& s, Blocks* b, int n) {
  GridRun g;
  const ZRK_POINT centre = {s.M, s.M};
  symverify_timing_grid_runs(s.p1(), s.p2(), s.pitch, s.plane_size(), centre, zrk_centre_f(centre),
                             zrk_centre_f(centre), s.length1, s.length2, n, s.f1, s.f2, s.t1, s.t2,
                             s.t12, s.t21, s.corners, &b->layout, b->size, nullptr, &g.n_out,
                             &g.result);
  return g;
}

TEST(SymverifyMeasureRunsGridTest, CentresWithinAQuarterModule) {
  // Solid modules: every size from 8 to 12 pixels a module and every turn
  // up to 40 degrees.
  for (int n : {10, 16, 26})
    for (int m = 8; m <= 12; m += 2)
      for (float angle : {0.0f, 10.0f, 25.0f, 33.0f, 40.0f}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " module " << m << " angle " << angle);
        const Scene s({n, (float)m, angle, angle > 20 ? 0.1f : -0.1f, false, (uint32_t)n});
        Blocks b(ZRK_SIZE{s.w, s.h});
        const GridRun g = run_grid(s, &b, n);
        ASSERT_EQ(1, g.result);
        EXPECT_EQ(n, g.n_out);
        int r = -1, c = -1;
        EXPECT_LT(s.worst(b, &r, &c), 0.25f) << "at " << r << ", " << c;
        EXPECT_LT(s.worst(b, &r, &c, 1), 0.25f) << "ring at " << r << ", " << c;
      }
}

TEST(SymverifyMeasureRunsGridTest, DotsWithinAQuarterModuleFromElevenPixels) {
  // Dots of 0.8 module: set runs are shorter than clear ones, and the track
  // walk corrects every module from a transition a fixed share of a period
  // away, which leaves up to 2 pixels of alternating error per centre. From
  // 11 pixels a module that stays inside a quarter module; at 8 to 10 the
  // worst cell reaches about a third.
  for (int n : {12, 18, 24})
    for (float angle : {0.0f, 15.0f, 30.0f, 40.0f}) {
      for (int m : {8, 10, 11, 12}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " module " << m << " angle " << angle);
        const Scene s({n, (float)m, angle, 0.0f, true, (uint32_t)(n + m)});
        Blocks b(ZRK_SIZE{s.w, s.h});
        ASSERT_EQ(1, run_grid(s, &b, n).result);
        EXPECT_LT(s.worst(b), m >= 11 ? 0.25f : 0.36f);
        EXPECT_LT(s.worst(b, nullptr, nullptr, 1), m >= 11 ? 0.25f : 0.36f);
      }
    }
}

TEST(SymverifyMeasureRunsGridTest, DamagedTracks) {
  const Symbol sp = {16, 10, 12, 0, false};
  const int n = sp.n;
  // A finder line 1.5 modules too far out lets the vertical scan leave the
  // symbol: one transition more than the track holds, result -1.
  {
    Scene s(sp);
    const ZRK_POINT_F p = s.frame(s.m2, 0, -1.5), q = s.frame(s.m2, n, -1.5);
    const timing_rig::Line3 l = timing_rig::through(p.x, p.y, q.x, q.y);
    memcpy(s.f2, l.v, sizeof(s.f2));
    Blocks b(ZRK_SIZE{s.w, s.h});
    EXPECT_EQ(-1, run_grid(s, &b, n).result);
  }
  // A light module of the horizontal track filled dark: transitions go
  // missing, the track falls back to its nominal positions and the grid
  // still lands on the modules.
  {
    Scene s(sp);
    for (int y = 0; y < 2 * s.M; ++y)
      for (int x = 0; x < 2 * s.M; ++x) {
        const ZRK_POINT_F p = s.from_frame(s.m1, ZRK_POINT_F{(float)x, (float)y});
        const double det = s.ax * s.by - s.ay * s.bx;
        const double px = p.x - s.C.x, py = p.y - s.C.y;
        const double X = (px * s.by - py * s.bx) / det, Y = (s.ax * py - s.ay * px) / det;
        if (X >= 5 && X < 6 && Y >= n - 1 && Y < n) s.at(*s.plane1, x, y) = 255;
      }
    Blocks b(ZRK_SIZE{s.w, s.h});
    ASSERT_EQ(1, run_grid(s, &b, n).result);
    EXPECT_LT(s.worst(b), 0.25f);
    // Entry 18 holds the nominal module starts 1 .. N - 1 of that track.
    for (int i = 0; i + 1 < n; ++i) EXPECT_EQ(b.layout.nominal[i + 1].x, b.layout.track_edges_h[i].x);
  }
  // A blank vertical track has no periods at all, fallback or not.
  {
    Scene s(sp);
    for (int y = 0; y < 2 * s.M; ++y)
      for (int x = (int)s.corners[0].x - 12; x < 2 * s.M; ++x) s.at(*s.plane2, x, y) = 0;
    Blocks b(ZRK_SIZE{s.w, s.h});
    b.layout.grid[0] = ZRK_POINT_F{-7, -7};
    EXPECT_EQ(-1, run_grid(s, &b, n).result);
    EXPECT_EQ(-7.0f, b.layout.grid[0].x);  // the grid of an earlier call stays
  }
}

TEST(SymverifyMeasureRunsGridTest, RefusedSizesAndArguments) {
  const Scene s({10, 8, 5, 0, false});
  for (int n : {-1, 0, 1, 143, 100000}) {
    Blocks b(ZRK_SIZE{s.w, s.h});
    const GridRun g = run_grid(s, &b, n);
    EXPECT_EQ(-1, g.result) << n;
    EXPECT_EQ(n, g.n_out);
  }
  // Tables of a region 5 rows high cannot hold 10 nominal positions.
  Blocks small(ZRK_SIZE{s.w, 5});
  int32_t n_out = 0, result = 0;
  symverify_timing_grid_runs(s.p1(), s.p2(), s.pitch, s.plane_size(), ZRK_POINT{s.M, s.M},
                             zrk_centre_f(ZRK_POINT{s.M, s.M}), zrk_centre_f(ZRK_POINT{s.M, s.M}),
                             s.length1, s.length2, 10, s.f1, s.f2, s.t1, s.t2, s.t12, s.t21,
                             s.corners, &small.layout, small.size, nullptr, &n_out, &result);
  EXPECT_EQ(-1, result);
  Blocks b(ZRK_SIZE{s.w, s.h});
  symverify_timing_grid_runs(nullptr, s.p2(), s.pitch, s.plane_size(), ZRK_POINT{s.M, s.M},
                             zrk_centre_f(ZRK_POINT{s.M, s.M}), zrk_centre_f(ZRK_POINT{s.M, s.M}),
                             s.length1, s.length2, 10, s.f1, s.f2, s.t1, s.t2, s.t12, s.t21,
                             s.corners, &b.layout, b.size, nullptr, &n_out, &result);
  EXPECT_EQ(-1, result);
  b.layout.run_colours = nullptr;
  symverify_timing_grid_runs(s.p1(), s.p2(), s.pitch, s.plane_size(), ZRK_POINT{s.M, s.M},
                             zrk_centre_f(ZRK_POINT{s.M, s.M}), zrk_centre_f(ZRK_POINT{s.M, s.M}),
                             s.length1, s.length2, 10, s.f1, s.f2, s.t1, s.t2, s.t12, s.t21,
                             s.corners, &b.layout, b.size, nullptr, &n_out, &result);
  EXPECT_EQ(-1, result);
}

TEST(SymverifyMeasureRunsGridTest, HostileInputsStayInsideExactBlocks) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> u(0, 1);
  auto special = [&]() { return timing_rig::Special(rng); };
  // Random planes and geometry.
  for (int iter = 0; iter < 200; ++iter) {
    const int side = 8 + (int)(rng() % 120), pitch = side + (int)(rng() % 5);
    GuardBuffer p1((size_t)(side - 1) * pitch + side), p2((size_t)(side - 1) * pitch + side);
    const int period = 1 + (int)(rng() % 12);
    for (size_t i = 0; i < p1.size(); ++i) {
      p1.data()[i] = (rng() % 3 == 0) ? (uint8_t)rng() : ((i / period) % 2 ? 255 : 0);
      p2.data()[i] = (rng() % 3 == 0) ? (uint8_t)rng() : (((i / pitch) / period) % 2 ? 255 : 0);
    }
    const ZRK_SIZE region = {1 + (int)(rng() % 90), 1 + (int)(rng() % 90)};
    Blocks b(region);
    auto value = [&](float scale) { return u(rng) < 0.1f ? special() : (u(rng) * 2 - 1) * scale; };
    float f1[3], f2[3], t1[3], t2[3], t12[4], t21[4];
    for (float* l : {f1, f2, t1, t2}) {
      l[0] = value(1.5f);
      l[1] = value(1.5f);
      l[2] = value(2.0f * side);
    }
    for (int i = 0; i < 4; ++i) t12[i] = value(1.2f), t21[i] = value(1.2f);
    ZRK_POINT_F corners[4];
    for (auto& c : corners) c = ZRK_POINT_F{value((float)side), value((float)side)};
    int32_t n_out = 0, result = 0;
    symverify_timing_grid_runs(
        p1.data(), p2.data(), pitch, ZRK_SIZE{side, side},
        ZRK_POINT{(int)(rng() % 300) - 50, (int)(rng() % 300) - 50},
        zrk_centre_f(ZRK_POINT{(int)(rng() % 300) - 50, (int)(rng() % 300) - 50}),
        zrk_centre_f(ZRK_POINT{(int)(rng() % 300) - 50, (int)(rng() % 300) - 50}),
        value(3.0f * side), value(3.0f * side), (int)(rng() % 40) - 2, f1, f2, t1, t2, t12, t21,
        corners, &b.layout, region, nullptr, &n_out, &result);
    EXPECT_TRUE(result == 1 || result == -1);
  }
  // Real symbols with flipped pixels, nudged or broken geometry and tables
  // of random regions, so that scans, fallbacks and grids all run.
  const Symbol symbols[] = {{12, 9, 20, 0, false}, {20, 8, 35, 0, true}};
  int built = 0;
  for (int iter = 0; iter < 120; ++iter) {
    Scene s(symbols[iter % 2]);
    timing_rig::Damage(s, rng, u, u(rng) * 0.2f, 6.0f, 0.02f);
    for (auto& c : s.corners)
      if (u(rng) < 0.1f) c.x = special();
    const int n = u(rng) < 0.8f ? s.sym.n : (int)(rng() % 150);
    const ZRK_SIZE region = u(rng) < 0.7f ? ZRK_SIZE{s.w, s.h}
                                          : ZRK_SIZE{1 + (int)(rng() % 60), 1 + (int)(rng() % 60)};
    Blocks b(region);
    int32_t n_out = 0, result = 0;
    symverify_timing_grid_runs(s.p1(), s.p2(), s.pitch, s.plane_size(), ZRK_POINT{s.M, s.M},
                               zrk_centre_f(ZRK_POINT{s.M, s.M}), zrk_centre_f(ZRK_POINT{s.M, s.M}),
                               u(rng) < 0.1f ? special() : s.length1, s.length2, n, s.f1, s.f2,
                               s.t1, s.t2, s.t12, s.t21, s.corners, &b.layout, region, nullptr,
                               &n_out, &result);
    EXPECT_TRUE(result == 1 || result == -1);
    built += result == 1;
  }
  EXPECT_GT(built, 10);
}

}  // namespace
