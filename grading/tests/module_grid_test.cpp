// Module grid from row and column lines: a known lattice comes back from its
// lines, copies sit where they belong, and hostile sizes touch nothing.
#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "grading/datamatrix/symverify_module_grid.h"
#include "testkit/guard_buffer.h"

namespace {

using zrk_test::GuardBuffer;

constexpr size_t kLineBlock = 1792;
constexpr size_t kGridBlock = 165888;

// The three blocks the grid builder writes, each exactly its layout size.
struct GridBlocks {
  GuardBuffer rows{kLineBlock, 4};
  GuardBuffer columns{kLineBlock, 4};
  GuardBuffer grid{kGridBlock, 4};
  ZRKSYMBOLVERIFY_MEASURE_LAYOUT layout;

  GridBlocks() {
    memset(&layout, 0, sizeof(layout));
    memset(rows.data(), 0x5A, rows.size());
    memset(columns.data(), 0x5A, columns.size());
    memset(grid.data(), 0x5A, grid.size());
    layout.row_lines = rows.as<ZRKSYMBOLVERIFY_LINE>();
    layout.column_lines = columns.as<ZRKSYMBOLVERIFY_LINE>();
    layout.grid = grid.as<ZRK_POINT_F>();
  }
  ZRK_POINT_F at(int n, int r, int c) { return grid.as<ZRK_POINT_F>()[r * (n + 2) + c]; }
  const float* row_line(int i) { return rows.as<float>() + 3 * i; }
  const float* column_line(int i) { return columns.as<float>() + 3 * i; }
  bool untouched() {
    for (GuardBuffer* b : {&rows, &columns, &grid})
      for (size_t i = 0; i < b->size(); ++i)
        if (b->data()[i] != 0x5A) return false;
    return true;
  }
};

// A square lattice in frame 2: point (r, c) = origin + c pu u + r pv v with
// u = (cos phi, sin phi), v = (-sin phi, cos phi); frame 1 is frame 2 turned
// by -psi about the centre, so that t12 turns by psi.
struct Lattice {
  int n;
  float ox, oy, pu, pv, phi, psi;
  ZRK_POINT centre{300, 310};

  ZRK_POINT_F point(float r, float c) const {
    const float ux = cosf(phi), uy = sinf(phi);
    return ZRK_POINT_F{ox + c * pu * ux - r * pv * uy, oy + c * pu * uy + r * pv * ux};
  }
  void t12(float t[4]) const {
    t[0] = cosf(psi);
    t[1] = -sinf(psi);
    t[2] = sinf(psi);
    t[3] = cosf(psi);
  }
  ZRK_POINT_F to_frame1(ZRK_POINT_F p) const {
    const float inv[4] = {cosf(psi), sinf(psi), -sinf(psi), cosf(psi)};
    return symverify_map_about(inv, ZRK_POINT_F{(float)centre.x, (float)centre.y}, p);
  }
  // Line through grid row r (along u) or column c (along v), scaled by k to
  // show that nothing assumes a unit normal.
  void row(float r, float k, float out[3]) const {
    const ZRK_POINT_F p = point(r, 0);
    const float a = -sinf(phi) * k, b = cosf(phi) * k;
    out[0] = a;
    out[1] = b;
    out[2] = -(a * p.x + b * p.y);
  }
  void column(float c, float k, float out[3]) const {
    const ZRK_POINT_F p = point(0, c);
    const float a = cosf(phi) * k, b = sinf(phi) * k;
    out[0] = a;
    out[1] = b;
    out[2] = -(a * p.x + b * p.y);
  }
  ZRKSYMBOLVERIFY_GRID_LINES lines() const {
    ZRKSYMBOLVERIFY_GRID_LINES l;
    row(0, 2.0f, l.r0);
    row(1, -1.0f, l.r1);
    row((float)n, 0.5f, l.rn);
    row((float)n + 1, 3.0f, l.rn1);
    column(0, 1.5f, l.c0);
    column(1, -2.0f, l.c1);
    column((float)n, 1.0f, l.cn);
    column((float)n + 1, 0.25f, l.cn1);
    return l;
  }
  // The track tables as a caller hands them over: h and h' in frame 1 from
  // the track corner, v in frame 2 from the top.
  void tracks(std::vector<ZRK_POINT_F>* h, std::vector<ZRK_POINT_F>* hs,
              std::vector<ZRK_POINT_F>* v) const {
    for (int i = 0; i < n - 2; ++i) {
      h->push_back(to_frame1(point(1, (float)(n - 1 - i))));
      hs->push_back(to_frame1(point(0, (float)(n - 1 - i))));
      v->push_back(point((float)(i + 2), (float)n));
    }
    if (n <= 2) {  // tables exist even when no centre is read
      h->push_back(ZRK_POINT_F{-1, -1});
      hs->push_back(ZRK_POINT_F{-1, -1});
      v->push_back(ZRK_POINT_F{-1, -1});
    }
  }
};

float dist(ZRK_POINT_F a, ZRK_POINT_F b) { return hypotf(a.x - b.x, a.y - b.y); }

using GridFn = void (*)(ZRK_POINT_F*, const ZRK_POINT_F*, ZRK_POINT_F*, int32_t, ZRK_POINT,
                        const ZRKSYMBOLVERIFY_GRID_LINES*, const float*,
                        const ZRKSYMBOLVERIFY_MEASURE_LAYOUT*);

struct LatticeCase {
  const char* name;
  GridFn fn;
  Lattice lattice;
};

TEST(SymverifyMeasureGridTest, KnownLatticeComesBack) {
  // The region method stands its inner columns upright, so its lattices keep
  // their columns vertical in frame 2.
  const LatticeCase cases[] = {
      {"runs square", symverify_grid_from_lines, {10, 250, 260, 9, 9, 0.0f, 0.0f}},
      {"runs turned", symverify_grid_from_lines, {12, 240, 250, 10.5f, 9.5f, 0.03f, -0.02f}},
      {"runs steep", symverify_grid_from_lines, {26, 200, 180, 8, 8.4f, 0.7f, 0.4f}},
      {"runs two", symverify_grid_from_lines, {2, 280, 290, 11, 12, 0.1f, 0.05f}},
      {"regions square", symverify_grid_from_lines_regions, {10, 250, 260, 9, 9, 0.0f, 0.0f}},
      {"regions t12", symverify_grid_from_lines_regions, {16, 230, 240, 12, 10, 0.0f, 0.03f}},
      {"regions large", symverify_grid_from_lines_regions, {142, 10, 20, 1.5f, 1.5f, 0.0f, 0.2f}},
  };
  for (const LatticeCase& k : cases) {
    SCOPED_TRACE(k.name);
    const Lattice& L = k.lattice;
    std::vector<ZRK_POINT_F> h, hs, v;
    L.tracks(&h, &hs, &v);
    const ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
    float t[4];
    L.t12(t);
    GridBlocks b;
    k.fn(h.data(), v.data(), hs.data(), L.n, L.centre, &lines, t, &b.layout);
    float worst = 0;
    for (int r = 0; r < L.n + 2; ++r)
      for (int c = 0; c < L.n + 2; ++c)
        worst = fmaxf(worst, dist(b.at(L.n, r, c), L.point((float)r, (float)c)));
    EXPECT_LT(worst, 2e-3f * (1 + L.n * L.pu / 100));
    // The horizontal tables now hold frame-2 points.
    for (int i = 0; i < L.n - 2; ++i) {
      EXPECT_LT(dist(h[i], L.point(1, (float)(L.n - 1 - i))), 1e-3f);
      EXPECT_LT(dist(hs[i], L.point(0, (float)(L.n - 1 - i))), 1e-3f);
    }
  }
}

TEST(SymverifyMeasureGridTest, CopiesAndInnerLinesOfTenModules) {
  const Lattice L{10, 250, 260, 9.5f, 9.0f, 0.05f, 0.02f};
  std::vector<ZRK_POINT_F> h, hs, v;
  L.tracks(&h, &hs, &v);
  // Measured centres off the lattice show that they are copied, not crossed.
  for (int i = 0; i < 8; ++i) {
    h[i].y += 0.3f * (float)(i % 3);
    hs[i].x -= 0.2f * (float)(i % 2);
    v[i].x += 0.25f * (float)(i % 4);
  }
  const std::vector<ZRK_POINT_F> v_in = v;
  const ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
  float t[4];
  L.t12(t);
  for (GridFn fn : {(GridFn)symverify_grid_from_lines, (GridFn)symverify_grid_from_lines_regions}) {
    std::vector<ZRK_POINT_F> hh = h, hhs = hs;
    GridBlocks b;
    fn(hh.data(), v.data(), hhs.data(), 10, L.centre, &lines, t, &b.layout);
    const ZRK_POINT_F c = {(float)L.centre.x, (float)L.centre.y};
    for (int i = 0; i < 8; ++i) {
      const ZRK_POINT_F mh = symverify_map_about(t, c, h[i]);
      const ZRK_POINT_F mhs = symverify_map_about(t, c, hs[i]);
      EXPECT_EQ(0, memcmp(&hh[i], &mh, sizeof(mh)));
      // Row 1, columns 2 .. 9 hold H7 .. H0; row 0 the shifted ones.
      EXPECT_EQ(0, memcmp(&b.grid.as<ZRK_POINT_F>()[1 * 12 + 9 - i], &mh, sizeof(mh)));
      EXPECT_EQ(0, memcmp(&b.grid.as<ZRK_POINT_F>()[0 * 12 + 9 - i], &mhs, sizeof(mhs)));
      // Column 10 of rows 2 .. 9 holds V0 .. V7.
      EXPECT_EQ(0, memcmp(&b.grid.as<ZRK_POINT_F>()[(2 + i) * 12 + 10], &v_in[i], sizeof(v[i])));
      // Entry 27 line i stands square to row 1 through Hi (on the track,
      // not through H'i a module out, which a sheared symbol's column
      // misses), entry 26 line i square to column N through Vi.
      const float* cl = b.column_line(i);
      EXPECT_NEAR(cl[0] * mh.x + cl[1] * mh.y + cl[2], 0, 1e-2f);
      EXPECT_NEAR(cl[0] * lines.r1[0] + cl[1] * lines.r1[1], 0, 1e-5f);
      const float* rl = b.row_line(i);
      EXPECT_NEAR(rl[0] * v[i].x + rl[1] * v[i].y + rl[2], 0, 1e-2f);
      EXPECT_NEAR(rl[0] * lines.cn[0] + rl[1] * lines.cn[1], 0, 1e-5f);
    }
    // Nothing beyond N - 2 lines is written.
    EXPECT_EQ(0x5A, b.rows.data()[8 * 12]);
    EXPECT_EQ(0x5A, b.columns.data()[8 * 12]);
    EXPECT_EQ(0x5A, b.grid.data()[12 * 12 * 8]);
  }
}

TEST(SymverifyMeasureGridTest, RegionMethodFollowsTheFarRowLine) {
  // A vertical track line that leans and a far row line that slopes: the
  // first method's rows stand square to the track, the region method's rows
  // run parallel to row N + 1 and its inner columns stand upright.
  const Lattice L{12, 240, 250, 10, 10, 0.0f, 0.0f};
  std::vector<ZRK_POINT_F> h, hs, v;
  L.tracks(&h, &hs, &v);
  ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
  lines.cn[0] = 1.0f;
  lines.cn[1] = 0.08f;
  lines.cn[2] = -(v[0].x + 0.08f * v[0].y);
  const float slope = 0.05f;  // row N + 1: y = slope x + k
  lines.rn1[0] = slope;
  lines.rn1[1] = -1.0f;
  lines.rn1[2] = L.point(13, 0).y - slope * L.point(13, 0).x;
  const float t[4] = {1, 0, 0, 1};
  std::vector<ZRK_POINT_F> hr = h, hsr = hs, hf = h, hsf = hs;
  GridBlocks reg, first;
  symverify_grid_from_lines_regions(hr.data(), v.data(), hsr.data(), 12, L.centre, &lines, t,
                                    &reg.layout);
  symverify_grid_from_lines(hf.data(), v.data(), hsf.data(), 12, L.centre, &lines, t,
                            &first.layout);
  for (int r = 2; r <= 11; ++r) {
    for (int c = 2; c <= 11; ++c) {
      const ZRK_POINT_F p = reg.at(12, r, c);
      EXPECT_FLOAT_EQ(p.x, hsr[11 - c].x) << r << " " << c;  // upright column
      const ZRK_POINT_F q = v[r - 2];
      EXPECT_NEAR(p.y - q.y, slope * (p.x - q.x), 1e-3f) << r << " " << c;
    }
    // Column N + 1 keeps the square row line of the first method.
    const ZRK_POINT_F e = reg.at(12, r, 13), f = first.at(12, r, 13);
    EXPECT_LT(dist(e, f), 1e-4f);
  }
  // Row N keeps R_N but crosses the upright columns; row N + 1 keeps the
  // entry-27 columns: the same points as the first method there.
  for (int c = 2; c <= 11; ++c) {
    EXPECT_FLOAT_EQ(reg.at(12, 12, c).x, hsr[11 - c].x);
    EXPECT_LT(dist(reg.at(12, 13, c), first.at(12, 13, c)), 1e-4f);
  }
  // The first method's inner rows turn between R1 and RN, both level here;
  // the leaning track line does not tilt them.
  const ZRK_POINT_F a = first.at(12, 5, 2), bpt = first.at(12, 5, 11);
  EXPECT_NEAR((a.y - bpt.y) / (a.x - bpt.x), 0.0f, 2e-3f);
}

// Keystone: the track lines lean against the finder lines. The first
// method's inner rows turn from R1's slope (row 1) to RN's (row N), its inner
// columns from C1's lean (column 1) to CN's (column N), each by its place.
TEST(SymverifyMeasureGridTest, InnerLinesTurnBetweenTheOuterOnes) {
  const Lattice L{12, 240, 250, 10, 10, 0.0f, 0.0f};
  std::vector<ZRK_POINT_F> h, hs, v;
  L.tracks(&h, &hs, &v);
  ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
  const float row_slope = 0.04f, column_lean = -0.06f;  // of R1 and of CN
  const ZRK_POINT_F r1 = L.point(1, 6), cn = L.point(6, 12);
  lines.r1[0] = row_slope;
  lines.r1[1] = -1.0f;
  lines.r1[2] = r1.y - row_slope * r1.x;
  lines.cn[0] = 1.0f;
  lines.cn[1] = column_lean;
  lines.cn[2] = -(cn.x + column_lean * cn.y);
  const float t[4] = {1, 0, 0, 1};
  GridBlocks b;
  symverify_grid_from_lines(h.data(), v.data(), hs.data(), 12, L.centre, &lines, t, &b.layout);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    // Row line i is grid row i + 2; column line i is grid column 11 - i.
    const float* rl = b.row_line(i);
    const float share_r = (float)(i + 1) / 11;
    EXPECT_NEAR(-rl[0] / rl[1], row_slope * (1 - share_r), 2e-4f);
    const float* cl = b.column_line(i);
    const float share_c = (float)(10 - i) / 11;
    EXPECT_NEAR(cl[1] / cl[0], column_lean * share_c, 2e-4f);
    EXPECT_NEAR(cl[0] * h[i].x + cl[1] * h[i].y + cl[2], 0, 1e-2f);
    EXPECT_NEAR(rl[0] * v[i].x + rl[1] * v[i].y + rl[2], 0, 1e-2f);
  }
}

TEST(SymverifyMeasureGridTest, ParallelLinesMeetFarAwayAndFinite) {
  const float l1[3] = {0, 1, -5}, l2[3] = {0, 2, -14};
  const ZRK_POINT_F p = symverify_cross_lines(l1, l2);
  EXPECT_TRUE(isfinite(p.x) && isfinite(p.y));
  EXPECT_GT(fabsf(p.x) + fabsf(p.y), 1e6f);
  // The order of the two lines matters.
  const float v[3] = {1, 0, -3}, hz[3] = {0, 1, -7};
  const ZRK_POINT_F q = symverify_cross_lines(v, hz);
  EXPECT_NEAR(q.x, 3, 1e-5f);
  EXPECT_NEAR(q.y, 7, 1e-5f);

  // A column 0 parallel to every row line: the column's points are far away
  // and finite, all others unharmed.
  const Lattice L{10, 250, 260, 9, 9, 0.0f, 0.0f};
  std::vector<ZRK_POINT_F> h, hs, vv;
  L.tracks(&h, &hs, &vv);
  ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
  L.row(5, 1, lines.c0);
  const float t[4] = {1, 0, 0, 1};
  GridBlocks b;
  symverify_grid_from_lines(h.data(), vv.data(), hs.data(), 10, L.centre, &lines, t, &b.layout);
  for (int r = 0; r < 12; ++r) {
    const ZRK_POINT_F p = b.at(10, r, 0);
    EXPECT_TRUE(isfinite(p.x) && isfinite(p.y)) << r;
    EXPECT_LT(dist(b.at(10, r, 1), L.point((float)r, 1)), 1e-3f);
  }
}

TEST(SymverifyMeasureGridTest, TwoModulesGiveOnlyOuterCrossings) {
  const Lattice L{2, 280, 290, 11, 12, 0.1f, 0.05f};
  const ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
  float t[4];
  L.t12(t);
  ZRK_POINT_F dummy = {-1, -1};
  GridBlocks b;
  symverify_grid_from_lines(&dummy, &dummy, &dummy, 2, L.centre, &lines, t, &b.layout);
  EXPECT_EQ(-1.0f, dummy.x);  // no track centre is read or mapped
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_LT(dist(b.at(2, r, c), L.point((float)r, (float)c)), 1e-3f);
  EXPECT_EQ(0x5A, b.rows.data()[0]);
  EXPECT_EQ(0x5A, b.grid.data()[16 * 8]);
}

TEST(SymverifyMeasureGridTest, HostileSizesAndPointersTouchNothing) {
  const Lattice L{10, 250, 260, 9, 9, 0.0f, 0.0f};
  const ZRKSYMBOLVERIFY_GRID_LINES lines = L.lines();
  const float t[4] = {1, 0, 0, 1};
  // Track tables of 144 points, as large as their layout blocks.
  GuardBuffer tables(3 * 144 * sizeof(ZRK_POINT_F), 4);
  ZRK_POINT_F* h = tables.as<ZRK_POINT_F>();
  for (GridFn fn : {(GridFn)symverify_grid_from_lines, (GridFn)symverify_grid_from_lines_regions}) {
    for (int32_t n : {-5, 0, 1, 143, 1000, std::numeric_limits<int32_t>::max(),
                      std::numeric_limits<int32_t>::min()}) {
      GridBlocks b;
      fn(h, h + 144, h + 288, n, L.centre, &lines, t, &b.layout);
      EXPECT_TRUE(b.untouched()) << n;
    }
    GridBlocks b;
    fn(nullptr, h + 144, h + 288, 10, L.centre, &lines, t, &b.layout);
    fn(h, nullptr, h + 288, 10, L.centre, &lines, t, &b.layout);
    fn(h, h + 144, nullptr, 10, L.centre, &lines, t, &b.layout);
    fn(h, h + 144, h + 288, 10, L.centre, nullptr, t, &b.layout);
    fn(h, h + 144, h + 288, 10, L.centre, &lines, nullptr, &b.layout);
    EXPECT_TRUE(b.untouched());
    fn(h, h + 144, h + 288, 10, L.centre, &lines, t, nullptr);
    ZRKSYMBOLVERIFY_MEASURE_LAYOUT partial = b.layout;
    partial.grid = nullptr;
    fn(h, h + 144, h + 288, 10, L.centre, &lines, t, &partial);
    EXPECT_TRUE(b.untouched());
  }
}

TEST(SymverifyMeasureGridTest, LargestGridFillsExactBlocksWithHostileValues) {
  // N = 142 writes every byte of the exact-size blocks, whatever the values;
  // the track tables hold exactly N - 2 points.
  const int n = 142;
  GuardBuffer hb((n - 2) * sizeof(ZRK_POINT_F), 4), hsb((n - 2) * sizeof(ZRK_POINT_F), 4),
      vb((n - 2) * sizeof(ZRK_POINT_F), 4);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), -3e38f, 0.0f, 1e-30f};
  for (int i = 0; i < n - 2; ++i) {
    hb.as<ZRK_POINT_F>()[i] = {bad[i % 5], bad[(i + 1) % 5]};
    hsb.as<ZRK_POINT_F>()[i] = {bad[(i + 2) % 5], bad[(i + 3) % 5]};
    vb.as<ZRK_POINT_F>()[i] = {bad[(i + 4) % 5], bad[i % 5]};
  }
  ZRKSYMBOLVERIFY_GRID_LINES lines;
  float* f = &lines.r0[0];
  for (int i = 0; i < 24; ++i) f[i] = bad[i % 5];
  const float t[4] = {bad[0], 1, bad[1], 0};
  for (GridFn fn : {(GridFn)symverify_grid_from_lines, (GridFn)symverify_grid_from_lines_regions}) {
    GridBlocks b;
    fn(hb.as<ZRK_POINT_F>(), vb.as<ZRK_POINT_F>(), hsb.as<ZRK_POINT_F>(), n, ZRK_POINT{7, -9},
       &lines, t, &b.layout);
    uint8_t fill[8];
    memset(fill, 0x5A, sizeof(fill));
    EXPECT_NE(0, memcmp(b.grid.data() + kGridBlock - 8, fill, 8));  // last point written
  }
}

}  // namespace
