// Edge-based side finder: corners of rendered, rotated Data Matrix symbols,
// the direction-family choice, Hough peaks, side-pair rejection and the
// corner computation's refusals.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "grading/proc1/symverify_side_finder.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"

namespace {

using zrk_test::DegradeScene;

struct Rendered {
  std::vector<uint8_t> grey, binary;
  ZRK_SIZE size{0, 0};
  zrk_test::CodeQuad quad{};
  int modules = 0;
};

Rendered render(const std::string& text, double module_px, double angle, bool* ok) {
  Rendered r;
  DegradeScene sc;
  *ok = zrk_test::codegen_dm_matrix(text, &sc.matrix);
  if (!*ok) return r;
  sc.module_w = sc.module_h = module_px;
  sc.angle = angle;
  sc.quiet = 3;
  const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
  r.grey = img.image.pixels;
  r.size = ZRK_SIZE{img.image.width, img.image.height};
  r.quad = img.quad;
  r.modules = sc.matrix.rows;
  r.binary.resize(r.grey.size());
  for (size_t i = 0; i < r.grey.size(); ++i) r.binary[i] = r.grey[i] < 125 ? 1 : 0;
  return r;
}

struct Planes {
  std::vector<int16_t> gx, gy, mag;
  std::vector<int8_t> dir;
  std::vector<uint8_t> work;
  explicit Planes(ZRK_SIZE s) {
    const size_t n = (size_t)s.width * s.height;
    gx.assign(n, 0);
    gy.assign(n, 0);
    mag.assign(n, 0);
    dir.assign(n, 0);
    uint64_t need = 0;
    symverify_side_finder_work_size(s, &need);
    work.assign(need + 128, 0);
  }
  uint8_t* aligned() { return work.data() + (128 - ((uintptr_t)work.data() & 127)) % 128; }
};

struct RotCase {
  const char* text;
  double module_px;
  double angle;
};

// Corner k of the finder against the rendered quad: top-left, bottom-left,
// bottom-right, top-right of the upright symbol.
TEST(SideFinder, CornersOfRotatedSymbolsWithinAPixel) {
  const RotCase cases[] = {
      {"HELLO", 8, 0},        {"HELLO", 8, 12},        {"GRADING 1234", 7, -23},
      {"GRADING 1234", 7, 37}, {"A LONGER TEXT 0123456789", 6, 61},
      {"A LONGER TEXT 0123456789", 6, -75}, {"XY", 10, 150},
  };
  for (const RotCase& c : cases) {
    bool ok = false;
    Rendered r = render(c.text, c.module_px, c.angle, &ok);
    ASSERT_TRUE(ok);
    Planes p(r.size);
    // The reader's angle is the direction of the symbol's top side.
    const ZRKSYMBOLVERIFY_SIDE_OPTIONS o{r.modules, (int32_t)lround(c.module_px * r.modules), 1,
                                         (float)c.angle};
    float corners[8];
    const int32_t found = symverify_side_finder(
        r.grey.data(), r.size.width, r.binary.data(), r.size.width, r.size, &o, p.gx.data(),
        p.gy.data(), p.mag.data(), p.dir.data(), corners, p.aligned(), p.work.size() - 128);
    ASSERT_EQ(found, 1) << c.text << " at " << c.angle;
    const int quad_of[4] = {0, 3, 2, 1};
    for (int k = 0; k < 4; ++k) {
      const double dx = corners[2 * k] - r.quad.x[quad_of[k]];
      const double dy = corners[2 * k + 1] - r.quad.y[quad_of[k]];
      EXPECT_LT(sqrt(dx * dx + dy * dy), 1.0) << c.text << " angle " << c.angle << " corner " << k
                                              << " at " << corners[2 * k] << "," << corners[2 * k + 1];
    }
  }
}

// A direction plane and edge list built by hand: points of two directions.
struct Families {
  ZRK_SIZE size{60, 60};
  std::vector<int8_t> dir;
  std::vector<ZRKSYMBOLVERIFY_PT16> edges, pa, pb;
  std::vector<uint8_t> ia, ib;
  Families() : dir(3600, 0), pa(3600), pb(3600), ia(3600), ib(3600) {}
  // A short segment of points along a row at y with the given direction.
  void add_run(int y, int x0, int x1, int8_t d) {
    for (int x = x0; x < x1; ++x) {
      edges.push_back(ZRKSYMBOLVERIFY_PT16{(uint16_t)x, (uint16_t)y});
      dir[(size_t)y * 60 + x] = d;
    }
  }
  int32_t run(float angle, int32_t flag, ZRKSYMBOLVERIFY_FAMILY* a, ZRKSYMBOLVERIFY_FAMILY* b) {
    ZRKSYMBOLVERIFY_EDGE_LIST l{edges.data(), (int32_t)edges.size()};
    a->points = pa.data();
    b->points = pb.data();
    return symverify_direction_families(angle, flag, &l, dir.data(), 60, size, ZRK_POINT{30, 30}, a,
                                        ia.data(), ib.data(), b);
  }
};

TEST(SideFinder, DirectionPairsAndTheReadersAngle) {
  struct Case {
    int8_t d1, d2;
    int32_t flag;
    float angle;
    int32_t want;  // -1 refused, else family A's peak angle
    int32_t want_b;
  } cases[] = {
      // 90 degrees apart: accepted; the reader's 0 is nearer to 6q, so the bins stand.
      {-45, 45, 0, 0.0f, 0, 0},
      // Nearer to 6p: the reader's angle replaces both.
      {-45, 45, 0, 130.0f, 40, 130},
      // 60 degrees apart: refused without the size flag ...
      {-30, 30, 0, 10.0f, -1, 0},
      // ... and replaced by the reader's angle with it.
      {-30, 30, 1, 10.0f, 10, 100},
      // Negative reader angles reduce into 0 .. 89.
      {-30, 30, 1, -100.0f, 80, 170},
  };
  for (const Case& c : cases) {
    Families f;
    f.add_run(20, 15, 45, c.d1);
    f.add_run(21, 15, 45, c.d1);
    f.add_run(35, 15, 45, c.d2);
    f.add_run(36, 15, 45, c.d2);
    ZRKSYMBOLVERIFY_FAMILY a{}, b{};
    const int32_t st = f.run(c.angle, c.flag, &a, &b);
    if (c.want < 0) {
      EXPECT_EQ(st, -1) << (int)c.d1;
      continue;
    }
    ASSERT_EQ(st, 0);
    if (c.flag == 1 || c.want > 0) {
      EXPECT_EQ(a.peak_angle, c.want);
      EXPECT_EQ(b.peak_angle, c.want_b);
    } else {
      // Bins of a = direction + 90: 45 -> bin 7, 135 -> bin 22; the paired
      // sums h[j - 1] + h[j] peak one bin later.
      EXPECT_EQ(a.peak_angle, 48);
      EXPECT_EQ(b.peak_angle, 138);
      // Line angles from the mean directions inside the box.
      EXPECT_EQ(a.line_angle, 45);
      EXPECT_EQ(b.line_angle, 135);
      // Thinning keeps the two-row runs.
      EXPECT_EQ(a.count, 60);
      EXPECT_EQ(b.count, 60);
    }
  }
}

TEST(SideFinder, FamilyOutsideTheSearchBoxKeepsItsPeakAngle) {
  Families f;
  // Both runs inside the box make the histogram; a third family member far
  // outside it (x < 10) is the only one of family B after thinning? No: keep
  // B entirely outside by giving its direction only to points outside.
  f.add_run(30, 15, 45, -45);
  f.add_run(31, 15, 45, -45);
  f.add_run(3, 0, 8, 45);
  f.add_run(4, 0, 8, 45);
  // Family B needs a histogram peak: the reader's angle supplies the pair.
  ZRKSYMBOLVERIFY_FAMILY a{}, b{};
  ASSERT_EQ(f.run(45.0f, 1, &a, &b), 0);
  EXPECT_EQ(a.peak_angle, 45);
  EXPECT_EQ(b.peak_angle, 135);
  EXPECT_GT(b.count, 0);
  EXPECT_EQ(b.line_angle, b.peak_angle);
  EXPECT_EQ(a.line_angle, 45);
}

TEST(SideFinder, HoughPeaksStrongestFirstWithMirroredNeighbours) {
  const int32_t cols = 61, rows = 21;
  std::vector<int32_t> acc((size_t)cols * rows, 0);
  auto at = [&](int r, int c) -> int32_t& { return acc[(size_t)r * cols + c]; };
  at(5, 10) = 9;
  at(12, 30) = 20;
  at(15, 45) = 14;
  // A plateau of equal cells is no peak (three ties or more).
  at(8, 50) = at(8, 51) = at(9, 50) = at(9, 51) = 7;
  // The mirrored row of a neighbour adds to it: 16 at (15, 40) is beaten by
  // its neighbour (4, 41) + (16, 41) seen from the mirror side.
  at(15, 40) = 16;
  at(4, 41) = 9;
  at(16, 41) = 8;
  // Edge columns need only the rho neighbours.
  at(3, 0) = 5;
  ZRKSYMBOLVERIFY_HOUGH_PEAK peaks[30];
  const int32_t n = symverify_hough_peaks(acc.data(), ZRK_SIZE{cols, rows}, peaks);
  ASSERT_GE(n, 4);
  EXPECT_EQ(peaks[0].row, 12);
  EXPECT_EQ(peaks[0].column, 30);
  EXPECT_EQ(peaks[1].value, 14);
  EXPECT_EQ(peaks[2].value, 9);
  for (int i = 0; i < n && i < 30; ++i) {
    EXPECT_FALSE(peaks[i].row == 15 && peaks[i].column == 40);
    EXPECT_FALSE(peaks[i].value == 7);
  }
  bool edge = false;
  for (int i = 0; i < n && i < 30; ++i) edge |= peaks[i].row == 3 && peaks[i].column == 0;
  EXPECT_TRUE(edge);
}

// A drawn 10-module symbol of 4 pixels a module: solid finder column at
// x = 20..23, solid interior, alternating clock column at x = 56..59.
std::vector<uint8_t> drawn_symbol(int rows) {
  std::vector<uint8_t> bin(100 * 100, 0);
  for (int y = 20; y < 20 + rows; ++y)
    for (int x = 20; x < 60; ++x) bin[(size_t)y * 100 + x] = x < 56 || ((y - 20) / 4) % 2 == 0;
  return bin;
}

TEST(SideFinder, SidePairNeedsALongFinderAndAClockTrack) {
  const ZRK_SIZE size{100, 100};
  ZRKSYMBOLVERIFY_HOUGH hough;
  hough.cells = nullptr;
  hough.d = 141;
  for (int j = 0; j < 61; ++j) hough.theta[j] = j;  // column 0: theta 0
  const ZRKSYMBOLVERIFY_HOUGH_PEAK peak{141 + 20, 0, 50};
  uint64_t need = 0;
  symverify_side_pair_work_size(size, &need);
  std::vector<uint8_t> work(need);
  struct Case {
    int rows;
    int found;
  } cases[] = {{40, 1}, {28, 0}};  // a side must exceed 3 N = 30 pixels
  for (const Case& c : cases) {
    const std::vector<uint8_t> bin = drawn_symbol(c.rows);
    ZRKSYMBOLVERIFY_SIDE_PAIR pair;
    symverify_find_side_pair(bin.data(), 100, size, &hough, &peak, 1, 10, ZRK_POINT{40, 40}, &pair,
                             work.data());
    ASSERT_EQ(pair.found, c.found) << c.rows;
    if (!c.found) continue;
    EXPECT_EQ(pair.theta_finder, 0);
    EXPECT_FLOAT_EQ(pair.rho_finder, 20.0f);
    // One pixel outward of the last clock column.
    EXPECT_FLOAT_EQ(pair.rho_opposite, 60.0f);
    EXPECT_GE(pair.length, 40);
  }
  // Without the alternating track the opposite side is never found.
  std::vector<uint8_t> plain = drawn_symbol(40);
  for (int y = 20; y < 60; ++y)
    for (int x = 56; x < 60; ++x) plain[(size_t)y * 100 + x] = 1;
  ZRKSYMBOLVERIFY_SIDE_PAIR pair;
  symverify_find_side_pair(plain.data(), 100, size, &hough, &peak, 1, 10, ZRK_POINT{40, 40}, &pair,
                           work.data());
  EXPECT_EQ(pair.found, 0);
}

TEST(SideFinder, CornerComputationRefusesParallelLines) {
  const float r = 3.14159265f / 2;
  ZRKSYMBOLVERIFY_SIDE_LINES ok{{10, 50, 0, 0, 60, 20, r, r}};
  float c[8];
  ASSERT_EQ(symverify_corners_from_line_pairs(&ok, c), 0);
  // A1: x = 10, A2: x = 50, B1: y = 60, B2: y = 20: corner 1 = (10, 60).
  EXPECT_NEAR(c[2], 10, 1e-4);
  EXPECT_NEAR(c[3], 60, 1e-4);
  EXPECT_NEAR(c[6], 50, 1e-4);
  EXPECT_NEAR(c[7], 20, 1e-4);
  EXPECT_NEAR(c[0], 10, 1e-4);
  EXPECT_NEAR(c[1], 20, 1e-4);
  ZRKSYMBOLVERIFY_SIDE_LINES par{{10, 50, 0, 0, 60, 20, 0, 0}};
  EXPECT_EQ(symverify_corners_from_line_pairs(&par, c), -1);
  ZRKSYMBOLVERIFY_SIDE_LINES half{{10, 50, 0, 0, 60, 20, 3.14159265f, 3.14159265f}};
  EXPECT_EQ(symverify_corners_from_line_pairs(&half, c), -1);
  // Both families the same pair of lines: degenerate quadrilateral.
  ZRKSYMBOLVERIFY_SIDE_LINES same{{10, 10, 0, 0, 60, 60, r, r}};
  EXPECT_EQ(symverify_corners_from_line_pairs(&same, c), -1);
}

TEST(SideFinder, EdgePointsNeedFiveRowsAndThinToTheRidge) {
  // A vertical step edge: magnitude ridge at x = 10 and 11, gradients along x.
  const ZRK_SIZE size{20, 8};
  std::vector<int16_t> mag(160, 0), gx(160, 0), gy(160, 0);
  for (int y = 0; y < 8; ++y) {
    mag[y * 20 + 9] = 40;
    mag[y * 20 + 10] = 100;
    mag[y * 20 + 11] = 60;
    for (int x = 9; x <= 11; ++x) gx[y * 20 + x] = mag[y * 20 + x];
  }
  std::vector<ZRKSYMBOLVERIFY_PT16> pts(160);
  ZRKSYMBOLVERIFY_EDGE_LIST l{pts.data(), 0};
  symverify_edge_points(mag.data(), 20, size, gx.data(), gy.data(), &l);
  ASSERT_EQ(l.count, 4);  // rows 2 .. 5
  for (int i = 0; i < l.count; ++i) EXPECT_EQ(pts[i].x, 10);
  symverify_edge_points(mag.data(), 20, ZRK_SIZE{20, 4}, gx.data(), gy.data(), &l);
  EXPECT_EQ(l.count, 0);
}

}  // namespace
