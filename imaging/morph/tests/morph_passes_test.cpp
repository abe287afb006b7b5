// Scalar 3-tap passes, structuring-element tables and binary 3x3 passes.
#include <gtest/gtest.h>

#include <vector>

#include "testkit/morph_test_util.h"
#include "support/zrk_status.h"
#include "testkit/plane.h"

namespace {

using Pass = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);

// One scalar pass paired with the OpenCV operation it must reproduce. cv::Size is width then
// height, so Size(1, 3) is one column by three rows, a vertical pass, and Size(3, 1) a horizontal
// one.
struct PassCase {
  const char* name;
  Pass pass;
  bool erode;
  cv::Size ksize;  // the OpenCV window of one pass
};

TEST(MorphScalarPass, MatchOpenCvOneAxisWindows) {
  const PassCase cases[] = {
      {"dilate_v3", zrkprepro_dilate_v3, false, cv::Size(1, 3)},
      {"dilate_h3", zrkprepro_dilate_h3, false, cv::Size(3, 1)},
      {"min_filter_3_vert", zrkprepro_min_filter_3_vert, true, cv::Size(1, 3)},
  };
  for (const PassCase& c : cases)
    for (int w : {1, 2, 3, 17, 40})
      for (int h : {1, 2, 3, 19}) {
        // The two pitches differ from each other and from w, so a pass that mixed them up or
        // assumed packed rows would give wrong bytes.
        zrk_test::Plane<uint8_t> src(w, h, w + 3), dst(w, h, w + 5);
        src.randomize((uint32_t)(w * 31 + h), 0, 255);
        // The last row ends at its last pixel and has no padding to fill. For w 17, h 3 and a
        // pitch of 22 that is 2 * 22 + 17 = 61 bytes.
        memset(dst.data(), 0x6B, (size_t)(h - 1) * dst.pitch() + w);
        cv::Mat want;
        cv::Mat el = cv::Mat::ones(c.ksize, CV_8U);
        if (c.erode) {
          // With its default border, OpenCV lets no pixel outside the image win, so the window is
          // clipped. At w 1 a horizontal window is just the pixel itself.
          cv::erode(src.mat(), want, el);
        } else {
          cv::dilate(src.mat(), want, el);
        }
        c.pass(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
        ASSERT_TRUE(morph_test::mats_equal(dst.mat(), want)) << c.name << " " << w << "x" << h;
        // Padding is checked on every row but the last, matching the extent of the marker fill.
        for (int y = 0; y + 1 < h; ++y)
          for (int x = w; x < dst.pitch(); ++x) ASSERT_EQ(dst.row(y)[x], 0x6B) << c.name;
      }
}

// Horizontal then vertical, n times: the (2n + 1) square, clipped.
TEST(MorphScalarPass, RepeatedPassesGrowTheSquare) {
  const int w = 23, h = 17;
  zrk_test::Plane<uint8_t> src(w, h), a(w, h), scratch(w, h, w);
  src.randomize(4, 0, 255);
  // The passes write back into a, so the reference needs its own untouched copy of the input.
  cv::Mat in = src.clone_mat();
  in.copyTo(a.mat());
  for (int n = 1; n <= 3; ++n) {
    // Round n starts from the result of round n - 1, so the growth accumulates. After the third
    // round a must equal one 7 x 7 dilation of the input, not a 3 x 3 one.
    zrkprepro_dilate_h3(a.data(), a.pitch(), scratch.data(), scratch.pitch(), a.size());
    zrkprepro_dilate_v3(scratch.data(), scratch.pitch(), a.data(), a.pitch(), a.size());
    cv::Mat want;
    cv::dilate(in, want, cv::Mat::ones(2 * n + 1, 2 * n + 1, CV_8U));
    ASSERT_TRUE(morph_test::mats_equal(a.mat(), want)) << n;
  }
}

// Queries a size that must succeed. EXPECT is used because gtest's ASSERT macros cannot appear in
// a function that returns a value.
uint32_t size_of(int32_t (*f)(ZRK_SIZE, uint32_t*), ZRK_SIZE k) {
  uint32_t s = 0;
  EXPECT_EQ(f(k, &s), ZRK_OK);
  return s;
}

TEST(MorphStrel, SizesAndBadArguments) {
  // The sizes fit a 128-byte header, then 8 bytes per offset pair and, in tables, 4 per value,
  // with each part rounded up to 128. Nine cells need 72 and 36 bytes, so each part takes one
  // 128-byte unit.
  EXPECT_EQ(size_of(zrkprepro_offset_list_size, ZRK_SIZE{3, 3}), 128u + 128u);
  EXPECT_EQ(size_of(zrkprepro_strel_table_size, ZRK_SIZE{3, 3}), 128u + 128u + 128u);
  // Sixteen pairs fill 128 bytes exactly; the seventeenth makes 136, which rounds up to 256.
  EXPECT_EQ(size_of(zrkprepro_offset_list_size, ZRK_SIZE{16, 1}), 128u + 128u);
  EXPECT_EQ(size_of(zrkprepro_offset_list_size, ZRK_SIZE{17, 1}), 128u + 256u);
  // Starts nonzero so that the check below proves a refused call clears the output.
  uint32_t s = 5;
  EXPECT_EQ(zrkprepro_offset_list_size(ZRK_SIZE{0, 3}, &s), ZRK_ERR_PARAM);
  EXPECT_EQ(s, 0u);
  EXPECT_EQ(zrkprepro_strel_table_size(ZRK_SIZE{3, -1}, &s), ZRK_ERR_PARAM);
  // kw * kh * 12 past 32 bits is refused rather than wrapped.
  EXPECT_EQ(zrkprepro_strel_table_size(ZRK_SIZE{65536, 65536}, &s), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_offset_list_size(ZRK_SIZE{3, 3}, nullptr), ZRK_ERR_NULL);
  uint8_t el[9] = {1};
  uint32_t flag = 0;
  EXPECT_EQ(zrkprepro_strel_is_flat(nullptr, ZRK_SIZE{3, 3}, &flag), ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_strel_is_flat(el, ZRK_SIZE{0, 3}, &flag), ZRK_ERR_PARAM);
  ZRKPREPRO_OFFSET_LIST* list = nullptr;
  alignas(16) uint8_t block[512];
  EXPECT_EQ(zrkprepro_strel_table_all(el, ZRK_SIZE{3, 3}, ZRK_POINT{1, 1}, nullptr, &list),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_strel_table_all(el, ZRK_SIZE{-3, 3}, ZRK_POINT{1, 1}, block, &list),
            ZRK_ERR_PARAM);
}

// Offsets are stored interleaved as dx, dy, relative to the anchor; count is the number of pairs,
// not of integers.
std::vector<std::pair<int, int>> pairs(const ZRKPREPRO_OFFSET_LIST* l) {
  std::vector<std::pair<int, int>> v;
  for (uint32_t i = 0; i < l->count; ++i) v.push_back({l->offsets[2 * i], l->offsets[2 * i + 1]});
  return v;
}

TEST(MorphStrel, ListsInRowMajorOrderWithinTheBlock) {
  const uint8_t ones[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  const uint8_t cross[9] = {0, 1, 0, 1, 1, 1, 0, 1, 0};
  // Sized for a full 3x3 table, 384 bytes, which also holds the smaller lists. Every build below
  // reuses this block, so a list must be checked before the next build overwrites it.
  uint32_t bytes = size_of(zrkprepro_strel_table_size, ZRK_SIZE{3, 3});
  zrk_test::GuardBuffer block(bytes, 8);
  ZRKPREPRO_OFFSET_LIST* l = nullptr;

  ASSERT_EQ(zrkprepro_offset_list_nonzero(ones, ZRK_SIZE{3, 3}, ZRK_POINT{1, 1}, block.data(), &l),
            ZRK_OK);
  // The list header lies at the start of the caller's block, with the offsets 128 bytes in. A list
  // without values leaves that pointer null.
  ASSERT_EQ((void*)l, (void*)block.data());
  EXPECT_EQ((uint8_t*)l->offsets, block.data() + 128);
  EXPECT_EQ(l->values, nullptr);
  std::vector<std::pair<int, int>> all9;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) all9.push_back({dx, dy});
  EXPECT_EQ(pairs(l), all9);

  ASSERT_EQ(zrkprepro_offset_list_nonzero(cross, ZRK_SIZE{3, 3}, ZRK_POINT{1, 1}, block.data(), &l),
            ZRK_OK);
  const std::vector<std::pair<int, int>> plus = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(pairs(l), plus);

  // The "all" table keeps the zero cells too: nine pairs, with the element's own 0 or 1 beside
  // each. The values follow the header and the offsets, at 128 + 128.
  ASSERT_EQ(zrkprepro_strel_table_all(cross, ZRK_SIZE{3, 3}, ZRK_POINT{1, 1}, block.data(), &l),
            ZRK_OK);
  EXPECT_EQ((uint8_t*)l->values, block.data() + 256);
  EXPECT_EQ(pairs(l), all9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(l->values[i], cross[i]) << i;

  ASSERT_EQ(zrkprepro_strel_table_nonzero(cross, ZRK_SIZE{3, 3}, ZRK_POINT{1, 1}, block.data(), &l),
            ZRK_OK);
  EXPECT_EQ(pairs(l), plus);
  for (uint32_t i = 0; i < l->count; ++i) EXPECT_EQ(l->values[i], 1u);

  // An off-centre anchor on a wide element.
  const uint8_t row[5] = {2, 0, 0, 0, 3};
  // Offsets are cell minus anchor: cell 0 gives 0 - 4 = -4 and cell 4 gives 0. The values 2 and 3
  // are kept as they are, not reduced to 1.
  ASSERT_EQ(zrkprepro_strel_table_nonzero(row, ZRK_SIZE{5, 1}, ZRK_POINT{4, 0}, block.data(), &l),
            ZRK_OK);
  const std::vector<std::pair<int, int>> ends = {{-4, 0}, {0, 0}};
  EXPECT_EQ(pairs(l), ends);
  EXPECT_EQ(l->values[0], 2u);
  EXPECT_EQ(l->values[1], 3u);
}

// Flat means that all cells are equal. All zeros therefore counts as flat, while a single 0 among
// ones does not, so zero cells are not skipped.
TEST(MorphStrel, Flatness) {
  struct Case {
    std::vector<uint8_t> el;
    uint32_t want;
  } cases[] = {{{1, 1, 1, 1}, 1}, {{0, 0, 0, 0}, 1}, {{1, 2, 1, 1}, 0}, {{1, 1, 1, 0}, 0}};
  for (const Case& c : cases) {
    uint32_t f = 9;
    ASSERT_EQ(zrkprepro_strel_is_flat(c.el.data(), ZRK_SIZE{2, 2}, &f), ZRK_OK);
    EXPECT_EQ(f, c.want);
  }
}

TEST(MorphBinary, MarkAndGate) {
  // Mark: one set pixel in the corner becomes a 2 x 2 block.
  zrk_test::Plane<uint8_t> src(5, 4), tmp(5, 4, 5), dst(5, 4);
  src.fill(0);
  src.at(0, 0) = 255;
  // The first pass spreads along the row only, so row 1 is still clear, and it writes 1 where the
  // source held 255. The second pass spreads that result down the columns.
  zrkprepro_binmorph_mark(src.data(), src.pitch(), tmp.data(), tmp.pitch(), src.size());
  EXPECT_EQ(tmp.at(0, 0), 1);
  EXPECT_EQ(tmp.at(1, 0), 1);
  EXPECT_EQ(tmp.at(2, 0), 0);
  EXPECT_EQ(tmp.at(0, 1), 0);
  zrkprepro_binmorph_mark2(tmp.data(), tmp.pitch(), dst.data(), dst.pitch(), src.size());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), (x < 2 && y < 2) ? 1 : 0) << x << y;

  // Gate along a row: 255, 255, 255, 0, 255 -> 255, 1, 0, 0, 0.
  zrk_test::Plane<uint8_t> g(5, 2), o(5, 2);
  const uint8_t r[5] = {255, 255, 255, 0, 255};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x) g.at(x, y) = r[x];
  // At x 1 the neighbours give 255 * 255 = 65025, whose low byte is 1. At x 2 the right neighbour
  // is 0, x 3 is itself clear, and the two ends copy their only neighbour.
  zrkprepro_binmorph_gate(g.data(), g.pitch(), o.data(), o.pitch(), g.size());
  const uint8_t want[5] = {255, 1, 0, 0, 0};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(o.at(x, 0), want[x]) << x;

  // Gate and gate2 on a 0/1 plane are the 3x3 erosion with outside counted set.
  zrk_test::Plane<uint8_t> b(9, 7), t(9, 7, 9), e(9, 7);
  b.randomize(8, 0, 1);
  // A pixel stays clear only if its random value is 0 and x + y is a multiple of 3, which leaves
  // enough set pixels for the erosion to have some survivors.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) b.at(x, y) = b.at(x, y) || (x + y) % 3 ? 1 : 0;
  // On 0/1 values a product is a logical AND, so the row pass followed by the column pass requires
  // all nine pixels to be set.
  zrkprepro_binmorph_gate(b.data(), b.pitch(), t.data(), t.pitch(), b.size());
  zrkprepro_binmorph_gate2(t.data(), t.pitch(), e.data(), e.pitch(), b.size());
  cv::Mat want_e;
  cv::erode(b.mat(), want_e, cv::Mat::ones(3, 3, CV_8U));
  EXPECT_TRUE(morph_test::mats_equal(e.mat(), want_e));
}

// Gate and gate2 on arbitrary values, at widths and heights where the loops
// run vector code and where they do not: a clear pixel gives 0, a set one the
// low byte of its two neighbours' product, or its one neighbour at an end.
TEST(MorphBinary, GatesKeepTheProductsOfAnyValues) {
  for (int w : {1, 2, 3, 17, 40, 100})
    for (int h : {1, 2, 3, 9}) {
      zrk_test::Plane<uint8_t> s(w, h), o(w, h, w + 3);
      s.randomize((uint32_t)(w * 7 + h), 0, 255);
      // Random bytes are rarely 0, so every third column is cleared to exercise both clear pixels
      // and clear neighbours.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 3) s.at(x, y) = 0;
      for (int along = 0; along < 2; ++along) {
        (along ? zrkprepro_binmorph_gate2 : zrkprepro_binmorph_gate)(s.data(), s.pitch(), o.data(),
                                                                    o.pitch(), s.size());
        // The model runs along x for gate and along y for gate2; n is the length of that line and
        // i the position on it.
        const int n = along ? h : w;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int i = along ? y : x;
            auto at = [&](int j) { return (int)(along ? s.at(x, j) : s.at(j, y)); };
            int want = at(i);
            // A line of one pixel has no neighbour and keeps its value. With two pixels each takes
            // the other's value. Inside longer lines, neighbours 20 and 13 give 260 & 255 = 4, and
            // 16 and 16 give 0 although the pixel is set.
            if (n > 1 && want) {
              if (i == 0) want = at(1);
              else if (i == n - 1) want = at(n - 2);
              else want = (at(i - 1) * at(i + 1)) & 255;
            }
            ASSERT_EQ(want, o.at(x, y)) << w << "x" << h << " at " << x << "," << y
                                        << (along ? " gate2" : " gate");
          }
      }
    }
}

TEST(MorphBinary, SetDifferences) {
  zrk_test::Plane<uint8_t> a(40, 3), b(40, 3);
  a.fill(255);
  b.fill(1);
  a.at(0, 0) = 1;
  // The result replaces the second plane: 1 against 1 gives 0, and 255 against 1 gives 254. The
  // last pixel is checked as well, since 40 columns are not a whole number of 16- or 32-byte
  // vectors.
  zrkprepro_binmorph_diff_into_b(a.data(), a.pitch(), b.data(), b.pitch(), a.size());
  EXPECT_EQ(b.at(0, 0), 0);
  EXPECT_EQ(b.at(1, 0), 254);
  EXPECT_EQ(b.at(39, 2), 254);
  // Both planes are refilled because the first call overwrote b and a still holds a 1 in its
  // corner. This time the result lands in the first plane.
  a.fill(255);
  b.fill(0);
  b.at(5, 1) = 255;
  zrkprepro_binmorph_diff_into_a(a.data(), a.pitch(), b.data(), b.pitch(), a.size());
  EXPECT_EQ(a.at(5, 1), 0);
  EXPECT_EQ(a.at(6, 1), 255);
}

}  // namespace
