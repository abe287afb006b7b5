// Data Matrix size locator: renderings of all 30 sizes, rotated and at several
// module sizes, give their size index; argument checks and the work size.
#include <gtest/gtest.h>

#include <vector>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/dm/dm_locate_contrast.h"
#include "codereader/dm/dm_size_locator.h"
#include "codereader/dm/dm_sizes.h"
#include "codereader/dm/tests/dm_locate_render.h"
#include "testkit/guard_buffer.h"

namespace {

using dm_locate_test::Drawn;

struct Located {
  int32_t status = -99, index = -7, flag = -7;
};

Located locate(const uint8_t* img, int stride, int w, int h, const Code2dPoint q[4],
               int rect_setting = 2, int option = 0) {
  zrk_test::GuardBuffer work((size_t)kDmLocateWorkBytes);
  const DmLocateRequest req{img, stride, w, h, rect_setting};
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  Located r;
  r.status = dm_locate_l_pattern(&req, q, option, 0, &r.index, &r.flag, work.data(), &tr);
  return r;
}

Located locate(const Drawn& d, int rect_setting = 2) {
  return locate(d.image.pixels.data(), d.image.width, d.image.width, d.image.height, d.q,
                rect_setting);
}

zrk_test::CodeMatrix matrix(int index) {
  zrk_test::CodeMatrix m;
  EXPECT_TRUE(dm_locate_test::zint_matrix(index, "12", &m)) << index;
  return m;
}

TEST(DmSizeLocator, EverySizeFromRenderings) {
  // Per size: three drawings at 3..8 pixels per module within 5 degrees, the
  // last blurred with its corners off by a pixel.
  const double angles[] = {-5.0, -2.5, 0.0, 1.5, 3.0, 5.0};
  for (int index = 1; index <= 30; ++index) {
    const zrk_test::CodeMatrix m = matrix(index);
    const DmSymbolSize* sz = dm_symbol_size(index);
    ASSERT_EQ(m.rows, sz->rows);
    ASSERT_EQ(m.cols, sz->cols);
    for (int k = 0; k < 3; ++k) {
      // Large symbols at the small pitches keep the images small.
      const int px = sz->cols > 60 ? 3 + (index + k) % 3 : 3 + (index * 2 + k * 3) % 6;
      const double angle = angles[(index + 3 * k) % 6];
      Drawn d = dm_locate_test::draw(m, px + (k == 2 && index == 24), angle, 3, k == 2 ? 0.8 : 0);
      if (k == 2)
        for (int c = 0; c < 4; ++c) {
          d.q[c].x += (c * 7 + index) % 3 - 1;
          d.q[c].y += (c * 5 + px) % 3 - 1;
        }
      const Located r = locate(d);
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.index, index) << "size " << sz->rows << "x" << sz->cols << " at " << px
                                << " px, " << angle << " deg, case " << k;
      // A rectangle reports which side is long; a square leaves the flag alone.
      EXPECT_EQ(r.flag, index > 24 ? 0 : -7) << index;
    }
  }
}

TEST(DmSizeLocator, MirroredSetAndInvertedPrint) {
  // The set with its winding reversed samples the same clock edges, so the
  // index stays; a rectangle's side Q0-Q1 is then the short one (flag 1).
  // Light-on-dark print counts the same.
  for (int index : {5, 16, 25, 27, 30}) {
    const zrk_test::CodeMatrix m = matrix(index);
    Drawn d = dm_locate_test::draw(m, 5, 2.0);
    std::swap(d.q[1], d.q[3]);
    const Located r = locate(d);
    EXPECT_EQ(r.index, index);
    EXPECT_EQ(r.flag, index > 24 ? 1 : -7);
    for (auto& p : d.image.pixels) p = (uint8_t)(255 - p);
    EXPECT_EQ(locate(d).index, index) << "inverted " << index;
  }
}

TEST(DmSizeLocator, RectangleSettingDecidesTheKind) {
  // Setting 1 forces the rectangular tables even for a square; setting 0 the
  // square list even for a rectangle, whose long count then only matches a
  // square size by chance (here 18: index 5 or the short count 8: index 25).
  const zrk_test::CodeMatrix sq = matrix(5), rect = matrix(25);
  const Drawn ds = dm_locate_test::draw(sq, 5, 0.0), dr = dm_locate_test::draw(rect, 5, 0.0);
  EXPECT_EQ(locate(ds, 2).index, 5);
  EXPECT_EQ(locate(ds, 0).index, 5);
  EXPECT_EQ(locate(dr, 1).index, 25);
  const Located as_square = locate(dr, 0);
  EXPECT_TRUE(as_square.index == 5 || as_square.index == 25) << as_square.index;
  EXPECT_EQ(as_square.flag, -7);
  // A square symbol treated as a rectangle: 18 along the long side gives 25.
  const Located forced = locate(ds, 1);
  EXPECT_EQ(forced.index, 25);
}

TEST(DmSizeLocator, ModulesWiderThanThirtyPixelsGiveNoSize) {
  const zrk_test::CodeMatrix m = matrix(1);
  EXPECT_EQ(locate(dm_locate_test::draw(m, 29, 1.0)).index, 1);
  EXPECT_EQ(locate(dm_locate_test::draw(m, 32, 1.0)).index, 0);
}

TEST(DmSizeLocator, DegenerateSetsAndSmallBoxes) {
  const zrk_test::CodeMatrix m = matrix(3);
  const Drawn d = dm_locate_test::draw(m, 5, 0.0);
  const uint8_t* img = d.image.pixels.data();
  const int w = d.image.width, h = d.image.height;
  // Box below 40 pixels: size 0 and flag 0.
  Located r = locate(img, w, 39, h, d.q);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.flag, 0);
  r = locate(img, w, w, 39, d.q);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.flag, 0);
  // A negative option word: size 0 and flag 0.
  r = locate(img, w, w, h, d.q, 2, -1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.flag, 0);
  // Q3 on Q2 gives no strip: both outputs untouched.
  Code2dPoint q[4] = {d.q[0], d.q[1], d.q[2], d.q[2]};
  r = locate(img, w, w, h, q);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.index, -7);
  EXPECT_EQ(r.flag, -7);
  // Q0 on Q1: no side ratio, size 0, flag untouched.
  Code2dPoint q2[4] = {d.q[1], d.q[1], d.q[2], d.q[3]};
  r = locate(img, w, w, h, q2);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.index, 0);
  EXPECT_EQ(r.flag, -7);
  // Corners far outside the image read zeros: no size, no fault.
  Code2dPoint far[4] = {{-900000, 5}, {2000000000, -2000000000}, {7, 7}, {-2147483647, 3}};
  r = locate(img, w, w, h, far);
  EXPECT_EQ(r.status, 0);
  EXPECT_LE(r.index, 0);
}

TEST(DmSizeLocator, ArgumentChecksAndWorkSize) {
  std::vector<uint8_t> img(64 * 64, 128), work((size_t)kDmLocateWorkBytes);
  const Code2dPoint q[4] = {{5, 50}, {50, 50}, {50, 5}, {5, 5}};
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  int32_t index = 0, flag = 0;
  struct Case {
    const char* what;
    int stride, w, h;
    bool null_req, null_img, null_q, null_index, null_flag, null_work, null_trace;
    int32_t status;
  };
  const Case cases[] = {
      {"trace", 64, 64, 64, false, false, false, false, false, false, true, -21},
      {"request", 64, 64, 64, true, false, false, false, false, false, false, -21},
      {"image", 64, 64, 64, false, true, false, false, false, false, false, -21},
      {"corners", 64, 64, 64, false, false, true, false, false, false, false, -21},
      {"index", 64, 64, 64, false, false, false, true, false, false, false, -21},
      {"flag", 64, 64, 64, false, false, false, false, true, false, false, -21},
      {"work", 64, 64, 64, false, false, false, false, false, true, false, -21},
      {"width", 64, -1, 64, false, false, false, false, false, false, false, -27},
      {"height", 64, 64, -3, false, false, false, false, false, false, false, -27},
      {"stride", 63, 64, 64, false, false, false, false, false, false, false, -28},
      {"valid", 64, 64, 64, false, false, false, false, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const DmLocateRequest req{c.null_img ? nullptr : img.data(), c.stride, c.w, c.h, 2};
    EXPECT_EQ(dm_locate_l_pattern(c.null_req ? nullptr : &req, c.null_q ? nullptr : q, 0, 0,
                                  c.null_index ? nullptr : &index, c.null_flag ? nullptr : &flag,
                                  c.null_work ? nullptr : work.data(),
                                  c.null_trace ? nullptr : &tr),
              c.status)
        << c.what;
  }
  int64_t bytes = 0;
  const Code2dSize box{750, 750}, neg{-1, 5};
  EXPECT_EQ(dm_locate_get_mem_size(&box, &bytes), 0);
  EXPECT_EQ(bytes, 103000);
  EXPECT_EQ(dm_locate_get_mem_size(nullptr, &bytes), -21);
  EXPECT_EQ(dm_locate_get_mem_size(&box, nullptr), -21);
  EXPECT_EQ(dm_locate_get_mem_size(&neg, &bytes), -27);
}

TEST(DmSizeLocator, ClockContrastPeaksAtTheTrueCount) {
  // Alternate cells of the right count fall on alternate clock modules, so
  // their sums differ most; counts two or four off mix dark and light.
  for (int index : {3, 10, 27}) {
    const zrk_test::CodeMatrix m = matrix(index);
    const Drawn d = dm_locate_test::draw(m, 6, index == 10 ? 2.0 : 0.0);
    const int w = d.image.width, h = d.image.height;
    std::vector<uint32_t> sums((size_t)w * h);
    code2d_integral_image(d.image.pixels.data(), w, {w, h}, sums.data());
    const DmIntegral integral{sums.data(), w, w, h};
    // Side 1 walks the top edge (columns), side 0 the right edge (rows).
    for (int side : {1, 0}) {
      const int n = side ? m.cols : m.rows;
      int64_t right = -1;
      dm_clock_contrast(&integral, d.q, side, n, &right, nullptr);
      EXPECT_GT(right, 0);
      for (int off : {-4, -2, 2, 4}) {
        int64_t wrong = -1;
        dm_clock_contrast(&integral, d.q, side, n + off, &wrong, nullptr);
        EXPECT_GT(right, wrong) << index << " side " << side << " count " << n + off;
      }
    }
    int64_t untouched = -5;
    dm_clock_contrast(&integral, d.q, 1, 0, &untouched, nullptr);
    EXPECT_EQ(untouched, -5);
    // End behind the start: the walk does not begin.
    dm_trace_edge_contrast(&integral, d.q[2], d.q[3], 6, {m.cols, 1}, 0, m.cols, &untouched);
    EXPECT_EQ(untouched, -5);
  }
}

}  // namespace
