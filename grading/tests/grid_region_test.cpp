// Timing-track grid, region method: centres from edges, snapping onto
// candidate regions, whole grids on rasterised symbols, hostile inputs in
// exact blocks.
#include <math.h>
#include <string.h>

#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "grading/datamatrix/symverify_grid_region.h"
#include "grading/tests/timing_grid_rig.h"
#include "testkit/guard_buffer.h"

namespace {

using timing_rig::Blocks;
using timing_rig::Scene;
using timing_rig::Symbol;
using zrk_test::GuardBuffer;

// A region record as the region analysis writes its head: the centre is
// the sixth and seventh 32-bit field.
struct Record {
  float area;
  int32_t left, top, width, height;
  float cx, cy;
  float rest;
};

struct Regions {
  std::unique_ptr<GuardBuffer> buf;
  ZRKSYMBOLVERIFY_REGION_SET set{nullptr, 0, (int32_t)sizeof(Record)};
  explicit Regions(const std::vector<ZRK_POINT_F>& centres) {
    buf = std::make_unique<GuardBuffer>(centres.empty() ? 4 : centres.size() * sizeof(Record), 4);
    Record* r = reinterpret_cast<Record*>(buf->data());
    for (size_t i = 0; i < centres.size(); ++i)
      r[i] = Record{1, 0, 0, 1, 1, centres[i].x, centres[i].y, 0};
    set.records = r;
    set.count = (int32_t)centres.size();
  }
};

// Edges whose midpoints are the given centres (the first edge at e0).
std::vector<ZRK_POINT> edges_for(const std::vector<float>& centres, int e0) {
  std::vector<ZRK_POINT> e{{3, e0}};
  for (float c : centres) e.push_back(ZRK_POINT{3, (int32_t)lroundf(2 * c) - e.back().y});
  return e;
}

struct Centres {
  int32_t count;
  float pitch;
  std::vector<ZRK_POINT_F> c;
};

Centres from_edges(const std::vector<ZRK_POINT>& e, int modules) {
  GuardBuffer out(144 * sizeof(ZRK_POINT_F), 4);
  Centres r;
  r.count = symverify_centres_from_edges((int32_t)e.size(), e.data(), modules, &r.pitch,
                                         out.as<ZRK_POINT_F>());
  r.c.assign(out.as<ZRK_POINT_F>(), out.as<ZRK_POINT_F>() + (r.count > 0 ? r.count : 0));
  return r;
}

TEST(SymverifyMeasureCentresFromEdgesTest, MidpointsAndLowerMedianPitch) {
  // Ten modules of 10 pixels: 9 edges, 8 centres at the module middles.
  std::vector<ZRK_POINT> e;
  for (int i = 1; i < 10; ++i) e.push_back(ZRK_POINT{3, 10 * i});
  const Centres r = from_edges(e, 10);
  ASSERT_EQ(8, r.count);
  EXPECT_FLOAT_EQ(10.0f, r.pitch);
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(15.0f + 10 * i, r.c[i].y);
  // Distances 8, 10, 12, 14: the lower of the two middle ones.
  EXPECT_FLOAT_EQ(10.0f, from_edges(edges_for({0, 8, 18, 30, 44}, -4), 40).pitch);
  // One distance is its own median; a single centre has none.
  EXPECT_FLOAT_EQ(12.0f, from_edges({{0, 0}, {0, 10}, {0, 24}}, 40).pitch);
  const Centres one = from_edges({{0, 0}, {0, 10}}, 40);
  EXPECT_EQ(1, one.count);
  EXPECT_EQ(0.0f, one.pitch);
  EXPECT_EQ(0, from_edges({{0, 0}}, 40).count);
}

TEST(SymverifyMeasureCentresFromEdgesTest, GapsAreFilledWithinTheMissingCount) {
  // A 58-pixel run in a 10-pixel track: two centre steps of 34 = 3.4 pitches.
  const std::vector<ZRK_POINT> e = {{3, 0}, {3, 10}, {3, 20}, {3, 30}, {3, 88}, {3, 98},
                                    {3, 108}, {3, 118}};
  // Twelve modules expected: 4 edges missing, so each wide step splits
  // into rnd(3.4) = 3 equal steps.
  const Centres r = from_edges(e, 13);
  EXPECT_FLOAT_EQ(10.0f, r.pitch);
  const std::vector<float> want = {5,    15,   25,        36.333f, 47.667f, 59,
                                   70.333f, 81.667f, 93, 103, 113};
  ASSERT_EQ((int)want.size(), r.count);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(want[i], r.c[i].y, 1e-3f) << i;
  // With one edge missing the step may add nothing: k = min(1, 3) = 1.
  const Centres tight = from_edges(e, 10);
  EXPECT_EQ(7, tight.count);
  // Enough edges: no filling at all.
  EXPECT_EQ(7, from_edges(e, 9).count);
}

TEST(SymverifyMeasureCentresFromEdgesTest, UnevenRunsAreEvenedOut) {
  struct Case {
    const char* name;
    std::vector<float> centres;
    std::vector<float> want;
  };
  const Case cases[] = {
      // 0.5p, 1.5p, 1.0p: thirds between the ends.
      {"thirds", {5, 15, 25, 30, 45, 55, 65, 75}, {5, 15, 25, 35, 45, 55, 65, 75}},
      // 0.5p, 1.5p, 0.6p, 1.4p: quarters.
      {"quarters", {5, 15, 20, 35, 41, 55, 65, 75}, {5, 15, 25, 35, 45, 55, 65, 75}},
      // An uneven last step: the two last centres carry the step before on.
      {"last", {5, 15, 25, 35, 45, 55, 65, 69}, {5, 15, 25, 35, 45, 55, 65, 75}},
      // Within 0.2 pitch nothing moves.
      {"steady", {5, 16, 25, 36, 45, 54, 65, 75}, {5, 16, 25, 36, 45, 54, 65, 75}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Centres r = from_edges(edges_for(k.centres, 0), 10);  // 8 = N - 2 centres
    ASSERT_EQ(8, r.count);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(k.want[i], r.c[i].y, 1e-3f) << i;
  }
}

TEST(SymverifyMeasureCentresFromEdgesTest, LongListsStopAtTheCentreTable) {
  std::vector<ZRK_POINT> e;
  for (int i = 0; i < 400; ++i) e.push_back(ZRK_POINT{3, 7 * i});
  for (int modules : {0, 20, 146, 1000, std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int32_t>::min()}) {
    const Centres r = from_edges(e, modules);  // an exact 144-point table
    EXPECT_LE(r.count, 144) << modules;
    EXPECT_FLOAT_EQ(7.0f, r.pitch);
  }
  // Coincident edges: pitch 0, no division trouble.
  std::vector<ZRK_POINT> same(30, ZRK_POINT{2, 2});
  same.push_back(ZRK_POINT{2, 90});
  const Centres r = from_edges(same, 60);
  EXPECT_LE(r.count, 144);
  float pitch = -1;
  EXPECT_EQ(0, symverify_centres_from_edges(5, nullptr, 10, &pitch, nullptr));
  EXPECT_EQ(0.0f, pitch);
}

// ---- snapping ----

const float kIdentity[4] = {1, 0, 0, 1};

TEST(SymverifyMeasureSnapTest, SnapsMidpointsFitsAndStraightens) {
  // A vertical track at x = 50 in the frame, 10-pixel modules: centres of
  // modules 1 .. 8 estimated with wobble; regions on the even ones (with the
  // frame equal to the region coordinates).
  std::vector<ZRK_POINT_F> c, reg;
  for (int i = 0; i < 8; ++i) {
    c.push_back(ZRK_POINT_F{50.0f + (i % 3 - 1) * 1.5f, 15.0f + 10 * i + (i % 2) * 1.5f});
    if (i % 2 == 0) reg.push_back(ZRK_POINT_F{50.4f + 0.02f * i, 15.0f + 10 * i});
  }
  // Below the track, within reach of the last centre but more than 5 pixels
  // lower than it: never taken.
  reg.push_back(ZRK_POINT_F{50, 15.0f + 70 + 1.5f + 5.5f});
  Regions r(reg);
  float line[3] = {9, 9, 9};
  std::vector<ZRK_POINT_F> out = c;
  symverify_snap_centres_x(&r.set, out.data(), 8, 10, ZRK_POINT_F{0, 0}, ZRK_POINT_F{0, 0},
                           kIdentity, line);
  for (int i = 0; i < 8; i += 2) {
    EXPECT_FLOAT_EQ(reg[i / 2].x, out[i].x);
    EXPECT_FLOAT_EQ(reg[i / 2].y, out[i].y);
  }
  for (int i = 1; i < 7; i += 2) {
    EXPECT_FLOAT_EQ((out[i - 1].x + out[i + 1].x) / 2, out[i].x);
    EXPECT_FLOAT_EQ((out[i - 1].y + out[i + 1].y) / 2, out[i].y);
  }
  // The fitted unit line runs through the snapped centres; the last centre,
  // unsnapped, moved along x onto it and kept its y.
  EXPECT_NEAR(1.0f, line[0] * line[0] + line[1] * line[1], 1e-5f);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(0, line[0] * out[i].x + line[1] * out[i].y + line[2], 1e-3f);
  EXPECT_FLOAT_EQ(c[7].y, out[7].y);
  EXPECT_NEAR(50.4f + 0.002f * (out[7].y - 15.0f), out[7].x, 1e-3f);
}

TEST(SymverifyMeasureSnapTest, MappedRegionsFirstMatchAndTooFew) {
  // A horizontal track: regions given in region coordinates, mapped by a
  // quarter turn about origin onto the plane centre.
  const float turn[4] = {0, -1, 1, 0};  // (x, y) -> (-y, x)
  const ZRK_POINT_F origin = {100, 200}, mid = {300, 300};
  std::vector<ZRK_POINT_F> c;
  for (int i = 0; i < 6; ++i) c.push_back(ZRK_POINT_F{350.0f - 10 * i, 240.5f});
  auto region_of = [&](ZRK_POINT_F f) {  // inverse of the mapping
    const float x = f.x - mid.x, y = f.y - mid.y;
    return ZRK_POINT_F{y + origin.x, -x + origin.y};
  };
  std::vector<ZRK_POINT_F> reg;
  reg.push_back(region_of(ZRK_POINT_F{352, 241}));  // first in reach of centre 0
  reg.push_back(region_of(ZRK_POINT_F{351, 240}));  // also in reach, later: unused
  reg.push_back(region_of(ZRK_POINT_F{330, 240}));
  reg.push_back(region_of(ZRK_POINT_F{310, 239}));
  Regions r(reg);
  float line[3] = {9, 9, 9};
  std::vector<ZRK_POINT_F> out = c;
  symverify_snap_centres_y(&r.set, out.data(), 6, 10, origin, mid, turn, line);
  EXPECT_NEAR(352.0f, out[0].x, 1e-3f);
  EXPECT_NEAR(241.0f, out[0].y, 1e-3f);
  EXPECT_NEAR(240.0f, out[2].y, 1e-3f);
  EXPECT_NEAR((out[2].x + out[4].x) / 2, out[3].x, 1e-3f);
  // Centre 5 moved along y onto the fitted line, x kept.
  EXPECT_FLOAT_EQ(300.0f, out[5].x);
  EXPECT_NEAR(0, line[0] * out[5].x + line[1] * out[5].y + line[2], 1e-3f);

  // Only two regions in reach: they are taken, nothing else moves and the
  // line stays.
  Regions two(std::vector<ZRK_POINT_F>(reg.begin(), reg.begin() + 3));
  float kept[3] = {1, 2, 3};
  out = c;
  symverify_snap_centres_y(&two.set, out.data(), 6, 10, origin, mid, turn, kept);
  EXPECT_EQ(1.0f, kept[0]);
  EXPECT_EQ(3.0f, kept[2]);
  EXPECT_NEAR(352.0f, out[0].x, 1e-3f);
  for (int i : {1, 3, 4, 5}) EXPECT_EQ(0, memcmp(&c[i], &out[i], sizeof(c[i]))) << i;
}

TEST(SymverifyMeasureSnapTest, UnusableSetsAndCoincidentSnaps) {
  std::vector<ZRK_POINT_F> c;
  for (int i = 0; i < 6; ++i) c.push_back(ZRK_POINT_F{20, 10.0f + 2 * i});
  // One region within reach of every centre (a radius far above the
  // spacing): all snap onto one point, which fits no line.
  Regions one({ZRK_POINT_F{20, 15}});
  float line[3] = {1, 2, 3};
  std::vector<ZRK_POINT_F> out = c;
  symverify_snap_centres_x(&one.set, out.data(), 6, 40, ZRK_POINT_F{0, 0}, ZRK_POINT_F{0, 0},
                           kIdentity, line);
  EXPECT_EQ(2.0f, line[1]);
  for (auto& p : out) EXPECT_TRUE(isfinite(p.x) && isfinite(p.y));
  // Records too short to hold a centre, no records, NaN centres: nothing.
  Regions bad({ZRK_POINT_F{20, 10}, ZRK_POINT_F{20, 12}, ZRK_POINT_F{20, 14}});
  bad.set.record_bytes = 24;
  Regions nan_set(std::vector<ZRK_POINT_F>(3, ZRK_POINT_F{NAN, NAN}));
  const ZRKSYMBOLVERIFY_REGION_SET empty = {nullptr, 5, 32};
  const ZRKSYMBOLVERIFY_REGION_SET* sets[] = {&bad.set, &nan_set.set, &empty, nullptr};
  for (const ZRKSYMBOLVERIFY_REGION_SET* s : sets) {
    out = c;
    symverify_snap_centres_x(s, out.data(), 6, 10, ZRK_POINT_F{0, 0}, ZRK_POINT_F{0, 0},
                             kIdentity, line);
    EXPECT_EQ(0, memcmp(c.data(), out.data(), c.size() * sizeof(c[0])));
  }
  // Counts beyond the centre table are cut to it.
  GuardBuffer big(144 * sizeof(ZRK_POINT_F), 4);
  for (int i = 0; i < 144; ++i) big.as<ZRK_POINT_F>()[i] = ZRK_POINT_F{20, (float)i};
  symverify_snap_centres_x(&one.set, big.as<ZRK_POINT_F>(), 100000, 4, ZRK_POINT_F{0, 0},
                           ZRK_POINT_F{0, 0}, kIdentity, line);
}

// ---- whole grids ----

std::vector<ZRK_POINT_F> dark_centres(const Scene& s, float jitter, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-jitter, jitter);
  std::vector<ZRK_POINT_F> out;
  const int n = s.sym.n;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c)
      if (s.dark[(size_t)r * n + c]) {
        const ZRK_POINT_F p = s.truth(r + 1, c + 1);
        out.push_back(ZRK_POINT_F{p.x + u(rng), p.y + u(rng)});
      }
  return out;
}

struct GridRun {
  int32_t n_out = 0, result = -5;
  float mean_pitch = -1;
  float t1[3], t2[3];
};

GridRun run_grid(const Scene& s, Blocks* b, const ZRKSYMBOLVERIFY_REGION_SET* regions, int n) {
  GridRun g;
  memcpy(g.t1, s.t1, sizeof(g.t1));
  memcpy(g.t2, s.t2, sizeof(g.t2));
  symverify_timing_grid_regions(s.p1(), s.p2(), s.pitch, s.plane_size(), ZRK_POINT{s.M, s.M},
                                s.length1, s.length2, n, 0, s.m2, s.m1, s.C, s.f1, s.f2, g.t1,
                                g.t2, s.s2, s.s1, s.t12, s.t21, s.corners, regions, &b->layout,
                                b->size, &g.n_out, &g.mean_pitch, &g.result);
  return g;
}

TEST(SymverifyMeasureRegionGridTest, CentresWithinAQuarterModule) {
  for (bool dots : {false, true})
    for (int n : {10, 18, 26})
      for (int m = 8; m <= 12; m += 2)
        for (float angle : {0.0f, 12.0f, 27.0f, 40.0f}) {
          SCOPED_TRACE(testing::Message() << (dots ? "dots" : "solid") << " n " << n
                                          << " module " << m << " angle " << angle);
          const Scene s({n, (float)m, angle, angle > 20 ? 0.3f : -0.3f, dots, (uint32_t)(n * m)});
          Regions r(dark_centres(s, 0.5f, (uint32_t)angle));
          Blocks b(ZRK_SIZE{s.w, s.h});
          const GridRun g = run_grid(s, &b, &r.set, n);
          ASSERT_EQ(1, g.result);
          EXPECT_EQ(n, g.n_out);
          EXPECT_NEAR((float)m, g.mean_pitch, 0.1f * m);
          int rr = -1, cc = -1;
          EXPECT_LT(s.worst(b, &rr, &cc), 0.25f) << "at " << rr << ", " << cc;
          // The quiet-zone ring lies half a run width out, and a clear run
          // counts at least 10 pixels: dots of 8 pixels a module put it an
          // eighth further out. Its bottom row keeps the columns square to
          // the top track, which a leaning L turns by the lean.
          EXPECT_LT(s.worst(b, &rr, &cc, 1), 0.4f) << "ring at " << rr << ", " << cc;
          // The track lines now run through the centres (unit normals).
          for (int i = 0; i < n - 2; ++i) {
            const ZRK_POINT_F v = b.layout.centres_v[i];
            EXPECT_NEAR(0, g.t2[0] * v.x + g.t2[1] * v.y + g.t2[2], 0.15f * m);
          }
          EXPECT_NEAR(1, g.t1[0] * g.t1[0] + g.t1[1] * g.t1[1], 1e-4f);
        }
}

TEST(SymverifyMeasureRegionGridTest, AnLThatIsNotSquare) {
  // Inner columns stand along the left edge and inner rows along the
  // bottom edge, so a left edge leaning 0.8 degrees off square leaves the
  // modules in place. (The quiet row below the symbol keeps the columns
  // square to the top track and drifts by the lean times the side.)
  for (bool dots : {false, true})
    for (float skew : {0.8f, -0.8f}) {
      SCOPED_TRACE(testing::Message() << (dots ? "dots " : "solid ") << skew);
      const Scene s({26, 10, 30, skew, dots, 5});
      Regions r(dark_centres(s, 0.5f, 3));
      Blocks b(ZRK_SIZE{s.w, s.h});
      ASSERT_EQ(1, run_grid(s, &b, &r.set, 26).result);
      EXPECT_LT(s.worst(b), 0.25f);
    }
}

TEST(SymverifyMeasureRegionGridTest, NoRegionsStillGivesAGrid) {
  // Without candidate regions the centres stay as the edges gave them.
  const Scene s({16, 11, 18, 0.2f, false});
  const ZRKSYMBOLVERIFY_REGION_SET none = {nullptr, 0, 32};
  Blocks b(ZRK_SIZE{s.w, s.h});
  const GridRun g = run_grid(s, &b, &none, 16);
  ASSERT_EQ(1, g.result);
  EXPECT_EQ(0, memcmp(g.t2, s.t2, sizeof(g.t2)));  // not refitted
  EXPECT_LT(s.worst(b), 0.25f);
}

TEST(SymverifyMeasureRegionGridTest, SpecksAndClassWidthFloors) {
  // Modules of 18 pixels keep every speck edge more than 4 pixels from the
  // module's own edges.
  const Symbol sp = {14, 18, 9, 0, false};
  const Scene clean(sp);
  const ZRKSYMBOLVERIFY_REGION_SET none = {nullptr, 0, 32};
  Blocks cb(ZRK_SIZE{clean.w, clean.h});
  ASSERT_EQ(1, run_grid(clean, &cb, &none, sp.n).result);
  const std::vector<ZRK_POINT> clean_edges(cb.layout.track_edges_v,
                                           cb.layout.track_edges_v + sp.n - 1);
  // A dark speck of 3 rows in the middle of light module row 4 of the
  // vertical track (in plane 2) cancels out; one of 5 rows stays as two
  // more edges.
  for (int rows : {3, 5}) {
    Scene s(sp);
    const ZRK_POINT_F mid = s.frame(s.m2, sp.n - 0.5, sp.n - 4.5);  // row 4, light
    const int y0 = (int)lroundf(mid.y) - rows / 2;
    for (int y = y0; y < y0 + rows; ++y)
      for (int x = (int)mid.x - 3; x <= (int)mid.x + 3; ++x) s.at(*s.plane2, x, y) = 255;
    Blocks b(ZRK_SIZE{s.w, s.h});
    ASSERT_EQ(1, run_grid(s, &b, &none, sp.n).result);
    const ZRK_POINT* e = b.layout.track_edges_v;
    if (rows == 3) {
      for (int i = 0; i < sp.n - 1; ++i) EXPECT_EQ(clean_edges[i].y, e[i].y) << i;
    } else {
      // Edges of rows 0|1 .. 3|4, then the speck's two, then the rest.
      for (int i = 0; i < 4; ++i) EXPECT_EQ(clean_edges[i].y, e[i].y) << i;
      EXPECT_GT(e[4].y, clean_edges[3].y + 4);
      EXPECT_EQ(e[5].y - e[4].y, rows);
      for (int i = 4; i < sp.n - 1; ++i) EXPECT_EQ(clean_edges[i].y, e[i + 2].y) << i;
    }
  }
  // Runs of 6 or 7 pixels lie below both floors: class 0 (set) is raised
  // to 8 and class 1 (clear) to 10, so column 0 of the grid lies 5 pixels
  // left of the corner and column 1 4 pixels right of it.
  const Scene s8({12, 6, 0, 0, false});
  Blocks b(ZRK_SIZE{s8.w, s8.h});
  ASSERT_EQ(1, run_grid(s8, &b, &none, 12).result);
  for (int r = 2; r < 12; ++r) {
    EXPECT_NEAR((float)s8.M - 5.0f, b.grid(12, r, 0).x, 0.1f) << r;
    EXPECT_NEAR((float)s8.M + 4.0f, b.grid(12, r, 1).x, 0.1f) << r;
  }
}

TEST(SymverifyMeasureRegionGridTest, NominalBranchAtHalfTheEdges) {
  // N = 12: the vertical track keeps its first k transitions and carries
  // row k's colour on below them. With 6 = N / 2 edges the nominal module
  // starts stand in for the transitions; with 7 the centres come from the
  // edges.
  const Symbol sp = {12, 10, 0, 0, false};
  const int n = sp.n;
  const ZRKSYMBOLVERIFY_REGION_SET none = {nullptr, 0, 32};
  for (int k : {6, 7}) {
    SCOPED_TRACE(k);
    Scene s(sp);
    const ZRK_POINT_F cut = s.frame(s.m2, n - 0.5, n - 1 - k);
    const uint8_t colour = k % 2 == 1 ? 255 : 0;
    for (int y = (int)ceilf(cut.y); y < 2 * s.M; ++y)
      for (int x = (int)cut.x - 8; x < (int)cut.x + 8; ++x) s.at(*s.plane2, x, y) = colour;
    Blocks b(ZRK_SIZE{s.w, s.h});
    const GridRun g = run_grid(s, &b, &none, n);
    ASSERT_EQ(1, g.result);
    const ZRK_POINT_F* c = b.layout.centres_v;
    // The horizontal track found all its edges, so the nominal table still
    // holds the vertical track's starts.
    const ZRK_POINT* from = k == 6 ? b.layout.nominal + 1 : b.layout.track_edges_v;
    const int count = k == 6 ? n - 2 : k - 1;
    for (int i = 0; i < count; ++i) {
      EXPECT_FLOAT_EQ((from[i].x + from[i + 1].x) * 0.5f, c[i].x) << i;
      EXPECT_FLOAT_EQ((from[i].y + from[i + 1].y) * 0.5f, c[i].y) << i;
    }
    if (k == 6) {
      // Starts i / N down the track, moved in by the caller's shift.
      for (int i = 0; i < n; ++i) {
        const float f = (float)i / n;
        EXPECT_EQ(lroundf(s.corners[0].x + (s.corners[1].x - s.corners[0].x) * f - s.s1),
                  b.layout.nominal[i].x);
        EXPECT_EQ(lroundf(s.corners[0].y + (s.corners[1].y - s.corners[0].y) * f),
                  b.layout.nominal[i].y);
      }
      EXPECT_LT(s.worst(b), 0.25f);
    }
    // A pitch either way, so that the outer rows lie a module out.
    EXPECT_NEAR(10.0f, g.mean_pitch, 1.0f);
  }
}

TEST(SymverifyMeasureRegionGridTest, CornersOutsideThePlaneWriteNothing) {
  const Scene s({12, 9, 5, 0, false});
  const ZRKSYMBOLVERIFY_REGION_SET none = {nullptr, 0, 32};
  // 0: t2 far out, 1: f2 far out, 2: t1 far out, 3: f1 far out.
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    Scene bad(s.sym);
    float* l = which == 0 ? bad.t2 : which == 1 ? bad.f2 : which == 2 ? bad.t1 : bad.f1;
    // Move the line beyond the plane (its c by 3M along its normal).
    l[2] -= 3.0f * bad.M * (which == 0 || which == 3 ? l[0] : l[1]);
    Blocks b(ZRK_SIZE{bad.w, bad.h});
    b.layout.grid[0] = ZRK_POINT_F{-7, -7};
    const GridRun g = run_grid(bad, &b, &none, 12);
    EXPECT_EQ(0, g.result);
    EXPECT_EQ(-7.0f, b.layout.grid[0].x);
  }
  for (int n : {-3, 0, 1, 143}) {
    Blocks b(ZRK_SIZE{s.w, s.h});
    EXPECT_EQ(0, run_grid(s, &b, &none, n).result) << n;
  }
  Blocks small(ZRK_SIZE{s.w, 11});
  EXPECT_EQ(0, run_grid(s, &small, &none, 12).result);
}

TEST(SymverifyMeasureRegionGridTest, HostileInputsStayInsideExactBlocks) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(0, 1);
  auto special = [&]() { return timing_rig::Special(rng); };
  const Symbol symbols[] = {{12, 9, 20, 0.5f, false}, {20, 8, 35, 0, true}, {10, 12, 3, 0, true}};
  int built = 0;
  for (int iter = 0; iter < 150; ++iter) {
    Scene s(symbols[iter % 3]);
    timing_rig::Damage(s, rng, u, u(rng) * 0.25f, 8.0f, 0.03f);
    for (float* m : {s.m1, s.m2, s.t12, s.t21})
      if (u(rng) < 0.05f) m[rng() % 4] = special();
    // Regions: the true ones, random ones, NaN ones, in an exact array.
    std::vector<ZRK_POINT_F> reg = dark_centres(s, 3.0f * u(rng), (uint32_t)iter);
    for (int k = 0; k < 20; ++k)
      reg.push_back(u(rng) < 0.2f ? ZRK_POINT_F{special(), special()}
                                  : ZRK_POINT_F{u(rng) * s.w, u(rng) * s.h});
    std::shuffle(reg.begin(), reg.end(), rng);
    Regions r(reg);
    if (u(rng) < 0.1f) r.set.count = (int32_t)(rng() % (reg.size() + 1));
    const int n = u(rng) < 0.8f ? s.sym.n : (int)(rng() % 150) - 3;
    const ZRK_SIZE region = u(rng) < 0.7f ? ZRK_SIZE{s.w, s.h}
                                          : ZRK_SIZE{1 + (int)(rng() % 60), 1 + (int)(rng() % 60)};
    Blocks b(region);
    int32_t n_out = 0, result = -5;
    float mean = 0;
    symverify_timing_grid_regions(s.p1(), s.p2(), s.pitch, s.plane_size(), ZRK_POINT{s.M, s.M},
                                  s.length1, s.length2, n, 0, s.m2, s.m1,
                                  u(rng) < 0.05f ? ZRK_POINT_F{special(), 0} : s.C, s.f1, s.f2,
                                  s.t1, s.t2, u(rng) < 0.1f ? -1000 : s.s2, s.s1, s.t12, s.t21,
                                  s.corners, &r.set, &b.layout, region, &n_out, &mean, &result);
    EXPECT_TRUE(result == 0 || result == 1);
    built += result;
  }
  EXPECT_GT(built, 20);
}

}  // namespace
