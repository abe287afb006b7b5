// Procedure-1 locating and resampling: the reader's sides and their outward
// push, the resampled grid and its mask, the ideal module image of a rendered
// symbol, centre snapping, and the argument refusals.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "grading/analysis/symverify_worksize.h"
#include "grading/proc1/symverify_proc1_locate.h"
#include "testkit/codegen_degrade.h"
#include "testkit/codegen_symbols.h"
#include "testkit/guard_buffer.h"

namespace {

// The result's planes and a 128-aligned locating scratch for a w x h region.
struct Rig {
  ZRK_SIZE size;
  zrk_test::GuardBuffer scratch_store;
  uint8_t* scratch = nullptr;
  std::vector<ZRK_POINT_F> centres, rcentres;
  std::vector<uint8_t> resampled, mask, ideal;
  ZRKSYMBOLVERIFY_LOCATE_RESULT r{};
  static size_t need_for(ZRK_SIZE s) {
    uint64_t need = 0;
    symverify_locate_mem_size(s, &need);
    return (size_t)need;
  }
  explicit Rig(ZRK_SIZE s)
      : size(s), scratch_store(need_for(s), 128), centres(676), rcentres(676), resampled(63504),
        mask(63504), ideal(63504) {
    scratch = scratch_store.data();
    r.centres = centres.data();
    r.resampled = resampled.data();
    r.mask = mask.data();
    r.ideal = ideal.data();
    r.resampled_centres = rcentres.data();
  }
  int32_t locate(const std::vector<uint8_t>& grey, const std::vector<uint8_t>& bin,
                 const float corners[8], const ZRKSYMBOLVERIFY_LOCATE_OPTIONS& o) {
    return symverify_locate(grey.data(), size.width, bin.data(), size.width, grey.data(), size.width,
                            size, corners, &r, &o, scratch);
  }
};

ZRKSYMBOLVERIFY_LOCATE_OPTIONS options(int32_t index, int32_t side, int32_t edge_mode) {
  return ZRKSYMBOLVERIFY_LOCATE_OPTIONS{index, side, edge_mode, 0, 1, 0.0f};
}

TEST(Proc1Locate, SquareSizeTable) {
  const int32_t want[][2] = {{1, 10}, {9, 26}, {10, 32}, {15, 52}, {16, 64},
                             {21, 104}, {22, 120}, {24, 144}, {25, 0}, {0, 0}};
  for (const auto& w : want) EXPECT_EQ(symverify_square_modules(w[0]), w[1]) << w[0];
}

TEST(Proc1Locate, AxisParallelSidesReproduceTheReportedCorners) {
  const ZRK_POINT_F c[4] = {{10, 12}, {10, 70}, {68, 70}, {68, 12}};
  ZRKSYMBOLVERIFY_LINE l[4];
  for (int k = 0; k < 4; ++k) symverify_side_line(c[k], c[(k + 1) % 4], &l[k]);
  EXPECT_EQ(l[0].a, 1.0f);
  EXPECT_EQ(l[0].b, 0.0f);
  EXPECT_EQ(l[0].c, -10.0f);
  ZRK_POINT_F meet[4];
  symverify_corners_from_lines(l, meet);
  for (int k = 0; k < 4; ++k) {
    const ZRK_POINT_F p = meet[(k + 1) % 4];
    EXPECT_NEAR(p.x, c[(k + 1) % 4].x, 1e-3) << k;
    EXPECT_NEAR(p.y, c[(k + 1) % 4].y, 1e-3) << k;
  }
}

// Ink that reaches `reach` pixels outside the left side x = 20 (rows 10..50).
std::vector<uint8_t> ink_left(int reach, int rows_from, int rows_to) {
  std::vector<uint8_t> bin(80 * 80, 0);
  for (int y = rows_from; y < rows_to; ++y)
    for (int x = 20 - reach; x <= 40; ++x) bin[(size_t)y * 80 + x] = 1;
  return bin;
}

TEST(Proc1Locate, PushMovesASideToItsLastInkedPosition) {
  const ZRK_POINT_F p{20, 10}, q{20, 50};  // side 0: top-left down to bottom-left
  struct Case {
    int reach;
    float want_x;
  } cases[] = {
      {0, 20},  // the first move already has no ink: the line stays
      {2, 18},  // two inked moves, the third is empty
      {4, 20},  // all four moves stay inked: the line stays
      {9, 20},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bin = ink_left(c.reach, 10, 50);
    ZRKSYMBOLVERIFY_LINE l;
    symverify_side_line(p, q, &l);
    symverify_push_side_line(bin.data(), 80, ZRK_SIZE{80, 80}, p, q, &l);
    EXPECT_NEAR(-l.c / l.a, c.want_x, 1e-3) << c.reach;
  }
  // Ink along 15 % of the side only counts as no ink.
  const std::vector<uint8_t> sparse = ink_left(3, 10, 16);
  ZRKSYMBOLVERIFY_LINE l;
  symverify_side_line(p, q, &l);
  symverify_push_side_line(sparse.data(), 80, ZRK_SIZE{80, 80}, p, q, &l);
  EXPECT_NEAR(-l.c / l.a, 20, 1e-3);
  // A side whose walk leaves the image keeps its line.
  const ZRK_POINT_F p2{20, -3};
  symverify_side_line(p2, q, &l);
  const float before = l.c;
  symverify_push_side_line(ink_left(9, 0, 80).data(), 80, ZRK_SIZE{80, 80}, p2, q, &l);
  EXPECT_EQ(l.c, before);
}

TEST(Proc1Locate, GridResamplingAndMaskOfAReportedSquare) {
  // A 10 x 10 symbol area of 4 pixels a module at (20, 20): the grid's last
  // pixel centre 9 N - 1 = 89 maps to 20 + 39.6.
  const ZRK_SIZE size{80, 80};
  std::vector<uint8_t> grey(6400, 200), bin(6400, 0);
  Rig rig(size);
  const float c[8] = {20, 20, 20, 59, 59, 59, 59, 20};
  ASSERT_EQ(rig.locate(grey, bin, c, options(1, 40, 0)), 0);
  ASSERT_EQ(rig.r.found, 1);
  EXPECT_EQ(rig.r.width, 108);
  EXPECT_EQ(rig.r.height, 108);
  EXPECT_EQ(rig.r.pitch, 108);
  const float lo = 8.5f, hi = 98.5f;
  const float want[8] = {lo, lo, lo, hi, hi, hi, hi, lo};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rig.r.resampled_corners[i].x, want[2 * i]);
    EXPECT_EQ(rig.r.resampled_corners[i].y, want[2 * i + 1]);
    EXPECT_NEAR(rig.r.corners[i].x, c[2 * i], 1e-3);
  }
  for (int r = 0; r < 10; ++r)
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(rig.rcentres[r * 10 + k].x, 13.0f + 9 * k);
      EXPECT_EQ(rig.rcentres[r * 10 + k].y, 13.0f + 9 * r);
      EXPECT_NEAR(rig.centres[r * 10 + k].x, 20 + (9 * k + 4) * 39.0 / 89.0, 1e-3);
    }
  // The one-module ring around the symbol comes from inside the region.
  EXPECT_EQ(rig.mask[0], 1);
  EXPECT_EQ(rig.resampled[0], 200);
  EXPECT_EQ(rig.mask[107 * 108 + 107], 1);
}

TEST(Proc1Locate, PixelsFromOutsideTheRegionKeepZeroAndMaskZero) {
  // The reported square hangs over the top-left corner and reaches the last
  // row and column: outside corners are used unchanged in edge mode 0.
  const ZRK_SIZE size{64, 64};
  std::vector<uint8_t> grey(4096, 180), bin(4096, 0);
  Rig rig(size);
  const float c[8] = {-10, -10, -10, 63, 63, 63, 63, -10};
  ASSERT_EQ(rig.locate(grey, bin, c, options(1, 60, 0)), 0);
  ASSERT_EQ(rig.r.found, 1);
  EXPECT_FLOAT_EQ(rig.r.corners[0].x, -10.0f);
  int outside = 0, inside = 0;
  for (int y = 0; y < 108; ++y)
    for (int x = 0; x < 108; ++x) {
      const int i = y * 108 + x;
      if (rig.mask[i] == 0) {
        EXPECT_EQ(rig.resampled[i], 0);
        ++outside;
      } else {
        EXPECT_EQ(rig.resampled[i], 180);
        ++inside;
      }
    }
  EXPECT_GT(outside, 0);
  EXPECT_GT(inside, 0);
  // The first resampled pixels lie left of and above the region.
  EXPECT_EQ(rig.mask[0], 0);
  // The grid's far corner maps onto the last row and column: no blend there.
  EXPECT_EQ(rig.mask[(9 + 89) * 108 + 9 + 89], 0);
}

TEST(Proc1Locate, RenderedSymbolGivesItsModulesInTheIdealImage) {
  for (double angle : {0.0, 17.0, -32.0}) {
    zrk_test::DegradeScene sc;
    ASSERT_TRUE(zrk_test::codegen_dm_matrix("GRADING 1234", &sc.matrix));
    sc.module_w = sc.module_h = 7;
    sc.angle = angle;
    sc.quiet = 3;
    const zrk_test::DegradeImage img = zrk_test::degrade_render(sc);
    const ZRK_SIZE size{img.image.width, img.image.height};
    std::vector<uint8_t> bin(img.image.pixels.size());
    for (size_t i = 0; i < bin.size(); ++i) bin[i] = img.image.pixels[i] < 125 ? 1 : 0;
    const int n = sc.matrix.rows;
    Rig rig(size);
    ZRKSYMBOLVERIFY_LOCATE_OPTIONS o = options((n - 8) / 2, 7 * n, 1);
    o.angle = (float)angle;
    const float unused[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(rig.locate(img.image.pixels, bin, unused, o), 0);
    ASSERT_EQ(rig.r.found, 1) << angle;
    int wrong = 0;
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < n; ++k) {
        const int px = 9 * k + 13, py = 9 * r + 13;
        const int s = rig.r.width;
        wrong += rig.ideal[py * s + px] != (sc.matrix.at(r, k) ? 1 : 0);
        EXPECT_EQ(rig.mask[py * s + px], 1);
      }
    EXPECT_EQ(wrong, 0) << angle;
  }
}

TEST(Proc1Locate, SnappingRules) {
  // 0 light, 255 dark, 40 x 40.
  std::vector<uint8_t> img(1600, 0);
  const ZRK_SIZE sz{40, 40};
  auto set = [&](int x, int y) { img[(size_t)y * 40 + x] = 255; };
  int ox = -1, oy = -1;
  // No dark pixel anywhere: the centre stays.
  symverify_snap_centre(img.data(), 40, sz, 20, 20, &ox, &oy);
  EXPECT_EQ(ox, 20);
  EXPECT_EQ(oy, 20);
  // A dark run starting right of the centre pulls it two pixels right.
  for (int x = 21; x <= 30; ++x) set(x, 20);
  symverify_snap_centre(img.data(), 40, sz, 20, 20, &ox, &oy);
  EXPECT_EQ(ox, 22);
  EXPECT_EQ(oy, 20);
  // The block rules leave the centre of a solid dark block where it is.
  std::vector<uint8_t> solid(1600, 255);
  int bx = 20, by = 20;
  symverify_snap_centre_block(solid.data(), 40, sz, &bx, &by);
  EXPECT_EQ(bx, 20);
  EXPECT_EQ(by, 20);
  // Light above a dark block (rule 5): the point moves down one row.
  std::vector<uint8_t> low(1600, 0);
  for (int y = 20; y < 40; ++y)
    for (int x = 0; x < 40; ++x) low[(size_t)y * 40 + x] = 255;
  bx = 20;
  by = 20;
  symverify_snap_centre_block(low.data(), 40, sz, &bx, &by);
  EXPECT_EQ(by, 21);
  // Reads past the plane count as light, so an edge point is safe.
  symverify_snap_centre(solid.data(), 40, sz, 0, 0, &ox, &oy);
  EXPECT_GE(ox, 0);
}

TEST(Proc1Locate, ExpandCellsAndUnitValues) {
  const uint8_t cells[6] = {255, 0, 255, 0, 255, 0};
  std::vector<uint8_t> dst(9 * 6 * 3 + 5, 7);
  symverify_expand_cells(cells, 3, ZRK_SIZE{3, 2}, dst.data(), 9, 3);
  EXPECT_EQ(dst[0], 255);
  EXPECT_EQ(dst[3], 0);
  EXPECT_EQ(dst[2 * 9 + 8], 255);
  EXPECT_EQ(dst[3 * 9 + 0], 0);
  EXPECT_EQ(dst[5 * 9 + 5], 255);
  EXPECT_EQ(dst[6 * 9], 7);  // nothing past the last block row
  symverify_binary_to_unit(dst.data(), 9, dst.data(), 9, ZRK_SIZE{9, 6});
  EXPECT_EQ(dst[0], 1);
  EXPECT_EQ(dst[3], 0);
}

TEST(Proc1Locate, RefusesNullArgumentsAndShortPitches) {
  const ZRK_SIZE size{64, 64};
  std::vector<uint8_t> grey(4096, 100), bin(4096, 0);
  Rig rig(size);
  const float c[8] = {10, 10, 10, 50, 50, 50, 50, 10};
  const ZRKSYMBOLVERIFY_LOCATE_OPTIONS o = options(1, 40, 0);
  const uint8_t* g = grey.data();
  EXPECT_EQ(symverify_locate(nullptr, 64, g, 64, g, 64, size, c, &rig.r, &o, rig.scratch), -21);
  EXPECT_EQ(symverify_locate(g, 64, nullptr, 64, g, 64, size, c, &rig.r, &o, rig.scratch), -21);
  EXPECT_EQ(symverify_locate(g, 64, g, 64, g, 64, size, nullptr, &rig.r, &o, rig.scratch), -21);
  EXPECT_EQ(symverify_locate(g, 64, g, 64, g, 64, size, c, nullptr, &o, rig.scratch), -21);
  EXPECT_EQ(symverify_locate(g, 64, g, 64, g, 64, size, c, &rig.r, nullptr, rig.scratch), -21);
  EXPECT_EQ(symverify_locate(g, 64, g, 64, g, 64, size, c, &rig.r, &o, nullptr), -21);
  EXPECT_EQ(symverify_locate(g, 63, g, 64, g, 64, size, c, &rig.r, &o, rig.scratch), -28);
  EXPECT_EQ(symverify_locate(g, 64, g, 63, g, 64, size, c, &rig.r, &o, rig.scratch), -28);
  // A size index beyond the planes' 26 modules is not located.
  const ZRKSYMBOLVERIFY_LOCATE_OPTIONS big = options(10, 40, 0);
  EXPECT_EQ(symverify_locate(g, 64, g, 64, g, 64, size, c, &rig.r, &big, rig.scratch), 0);
  EXPECT_EQ(rig.r.found, 0);
}

}  // namespace
