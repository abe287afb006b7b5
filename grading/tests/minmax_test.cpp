// Grey maximum and minimum filters against cv::dilate / cv::erode with a
// rectangular element anchored at ((kw - 1) >> 1, (kh - 1) >> 1) (OpenCV's
// default border never wins, like ours), the line passes against the window
// definition, and the scratch sizes. Scratch blocks are exactly the size the
// query gives, right before a guard page; planes have a pitch above the width
// and the padding must come back untouched.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_minmax.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// Low noise with sparse high spikes, so that the maximum over a large window
// still depends on where the window ends; the minimum gets the mirror image.
void fill_spiky(PlaneU8& p, uint32_t seed, bool for_min) {
  std::mt19937 rng(seed);
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      int v = (int)(rng() % 100);
      if (rng() % 97 == 0) v = 100 + (int)(rng() % 156);
      p.at(x, y) = (uint8_t)(for_min ? 255 - v : v);
    }
}

cv::Mat reference(const cv::Mat& src, int kw, int kh, bool erode) {
  const cv::Mat el = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kw, kh));
  const cv::Point anchor((kw - 1) >> 1, (kh - 1) >> 1);
  cv::Mat out;
  if (erode)
    cv::erode(src, out, el, anchor);
  else
    cv::dilate(src, out, el, anchor);
  return out;
}

GuardBuffer plane_scratch(ZRK_SIZE size, ZRK_SIZE k) {
  uint64_t bytes = 0;
  symverify_minmax_buf_size(size, k, &bytes);
  return GuardBuffer((size_t)bytes);
}

void run_filter(bool erode, const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                ZRK_SIZE size, ZRK_SIZE k, void* scratch) {
  if (erode)
    symverify_grey_erode(src, sp, dst, dp, size, k, scratch);
  else
    symverify_grey_dilate(src, sp, dst, dp, size, k, scratch);
}

// Every padding byte of rows 0 .. h - 2 still holds the plane's fill 0xA5.
bool padding_intact(const PlaneU8& p) {
  for (int y = 0; y + 1 < p.height(); ++y)
    for (int x = p.width(); x < p.pitch(); ++x)
      if (p.row(y)[x] != 0xA5) return false;
  return true;
}

struct FilterCase {
  int w, h, pitch;
  int kw, kh;
};

::testing::AssertionResult filter_matches(const FilterCase& c, bool erode, uint32_t seed) {
  PlaneU8 src(c.w, c.h, c.pitch), dst(c.w, c.h, c.pitch + 3);
  fill_spiky(src, seed, erode);
  const ZRK_SIZE k{c.kw, c.kh};
  GuardBuffer scratch = plane_scratch(src.size(), k);
  run_filter(erode, src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), k,
             scratch.data());
  const ::testing::AssertionResult same =
      zrk_test::planes_equal(dst.mat(), reference(src.mat(), c.kw, c.kh, erode));
  if (!same) return same;
  if (!padding_intact(dst)) return ::testing::AssertionFailure() << "wrote past the width";
  return ::testing::AssertionSuccess();
}

TEST(SymverifyMinMax, EveryKernelUpTo93) {
  // 37 x 29: windows from 1 to 93 both ways, so most are wider or taller than
  // the plane; odd and even sides.
  for (bool erode : {false, true})
    for (int kw = 1; kw <= 93; ++kw)
      for (int kh = 1; kh <= 93; ++kh)
        ASSERT_TRUE(filter_matches({37, 29, 41, kw, kh}, erode, (uint32_t)(kw * 100 + kh)))
            << (erode ? "erode" : "dilate") << " k " << kw << "x" << kh;
}

TEST(SymverifyMinMax, ThinAndLargerPlanes) {
  // Lines of 1, widths below, at and past multiples of 16, heights with and
  // without a remainder of 16 rows, windows far beyond the plane.
  const FilterCase cases[] = {
      {1, 1, 1, 1, 1},          {1, 1, 4, 3, 3},          {1, 1, 1, 93, 93},
      {1, 17, 5, 1, 4},         {1, 17, 1, 93, 5},        {19, 1, 19, 4, 1},
      {19, 1, 23, 6, 93},       {2, 2, 9, 3, 3},          {3, 5, 3, 2, 2},
      {200, 150, 207, 3, 3},    {200, 150, 200, 15, 15},  {200, 150, 256, 54, 54},
      {200, 150, 209, 93, 93},  {150, 200, 160, 93, 2},   {131, 67, 133, 8, 61},
      {64, 48, 64, 7, 7},       {48, 32, 50, 93, 3},      {16, 16, 16, 5, 5},
  };
  for (bool erode : {false, true})
    for (const FilterCase& c : cases)
      EXPECT_TRUE(filter_matches(c, erode, (uint32_t)(c.w * 31 + c.h)))
          << (erode ? "erode " : "dilate ") << c.w << "x" << c.h << " k " << c.kw << "x" << c.kh;
}

TEST(SymverifyMinMax, InPlace) {
  const ZRK_SIZE k{5, 8};
  for (bool erode : {false, true}) {
    PlaneU8 p(61, 47, 70);
    fill_spiky(p, 5, erode);
    const cv::Mat want = reference(p.mat(), k.width, k.height, erode);
    GuardBuffer scratch = plane_scratch(p.size(), k);
    run_filter(erode, p.data(), p.pitch(), p.data(), p.pitch(), p.size(), k, scratch.data());
    EXPECT_TRUE(zrk_test::planes_equal(p.mat(), want)) << (erode ? "erode" : "dilate");
    EXPECT_TRUE(padding_intact(p));
  }
}

TEST(SymverifyMinMax, NamedWindows) {
  // Corner of a 3 x 3 dilation: its 2 x 2 neighbourhood; a 4-wide window
  // covers x - 1 .. x + 2.
  PlaneU8 p(4, 3), d(4, 3);
  const uint8_t v[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) p.at(x, y) = v[y][x];
  GuardBuffer s = plane_scratch(p.size(), ZRK_SIZE{4, 3});
  symverify_grey_dilate(p.data(), p.pitch(), d.data(), d.pitch(), p.size(), ZRK_SIZE{3, 3},
                        s.data());
  EXPECT_EQ(d.at(0, 0), 6);
  EXPECT_EQ(d.at(3, 2), 12);
  EXPECT_EQ(d.at(1, 1), 11);
  symverify_grey_erode(p.data(), p.pitch(), d.data(), d.pitch(), p.size(), ZRK_SIZE{3, 3},
                       s.data());
  EXPECT_EQ(d.at(3, 2), 7);
  symverify_grey_dilate(p.data(), p.pitch(), d.data(), d.pitch(), p.size(), ZRK_SIZE{4, 1},
                        s.data());
  const uint8_t want4[4] = {3, 4, 4, 4};  // columns x - 1 .. x + 2 of row 0
  for (int x = 0; x < 4; ++x) EXPECT_EQ(d.at(x, 0), want4[x]) << x;
  symverify_grey_erode(p.data(), p.pitch(), d.data(), d.pitch(), p.size(), ZRK_SIZE{1, 1},
                       s.data());
  EXPECT_TRUE(zrk_test::planes_equal(d.mat(), p.mat()));
}

// Line passes at element steps above 1 and at every anchor, against the
// window definition; bytes between the elements stay as they were.
TEST(SymverifyMinMax, LinePassesEveryAnchor) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 7, 30})
    for (int k : {1, 2, 3, 4, 9, 40})
      for (int r = 0; r < k; ++r)
        for (bool erode : {false, true}) {
          const int ss = 3, ds = 2;
          std::vector<uint8_t> src((size_t)n * ss), dst((size_t)n * ds, 0x5A);
          for (auto& b : src) b = (uint8_t)rng();
          std::vector<uint8_t> want(n);
          for (int i = 0; i < n; ++i) {
            int e = erode ? 255 : 0;
            for (int j = std::max(0, i - r); j < std::min(n, i - r + k); ++j)
              e = erode ? std::min(e, (int)src[j * ss]) : std::max(e, (int)src[j * ss]);
            want[i] = (uint8_t)e;
          }
          uint64_t bytes = 0;
          symverify_minmax_line_buf_size(n, k, &bytes);
          GuardBuffer scratch((size_t)bytes);
          if (erode)
            symverify_min_row_pass(src.data(), ss, dst.data(), ds, n, k, r, scratch.data());
          else
            symverify_max_row_pass(src.data(), ss, dst.data(), ds, n, k, r, scratch.data());
          std::vector<uint8_t> col = src;
          if (erode)
            symverify_min_col_pass(col.data(), ss, n, k, r, scratch.data());
          else
            symverify_max_col_pass(col.data(), ss, n, k, r, scratch.data());
          for (int i = 0; i < n; ++i) {
            ASSERT_EQ(dst[i * ds], want[i]) << "row n " << n << " k " << k << " r " << r;
            ASSERT_EQ(col[i * ss], want[i]) << "col n " << n << " k " << k << " r " << r;
            ASSERT_EQ(dst[i * ds + 1], 0x5A);
            for (int g = 1; g < ss; ++g) ASSERT_EQ(col[i * ss + g], src[i * ss + g]);
          }
        }
}

TEST(SymverifyMinMax, LineTable) {
  struct Case {
    std::vector<uint8_t> in;
    int k;
    bool erode;
    std::vector<uint8_t> want;
  } cases[] = {
      {{1, 5, 2, 0, 7}, 1, false, {1, 5, 2, 0, 7}},
      {{1, 5, 2, 0, 7}, 3, false, {5, 5, 5, 7, 7}},
      {{1, 5, 2, 0, 7}, 4, false, {5, 5, 7, 7, 7}},
      {{1, 5, 2, 0, 7}, 3, true, {1, 1, 0, 0, 0}},
      {{1, 5, 2, 0, 7}, 4, true, {1, 0, 0, 0, 0}},
      {{9, 3, 4}, 9, true, {3, 3, 3}},
      {{255, 255, 255}, 3, true, {255, 255, 255}},
      {{0, 0, 0}, 2, false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const int n = (int)c.in.size(), r = (c.k - 1) >> 1;
    uint64_t bytes = 0;
    symverify_minmax_line_buf_size(n, c.k, &bytes);
    GuardBuffer scratch((size_t)bytes);
    std::vector<uint8_t> out(n, 99);
    if (c.erode)
      symverify_min_row_pass(c.in.data(), 1, out.data(), 1, n, c.k, r, scratch.data());
    else
      symverify_max_row_pass(c.in.data(), 1, out.data(), 1, n, c.k, r, scratch.data());
    EXPECT_EQ(out, c.want) << "k=" << c.k << (c.erode ? " min" : " max");
  }
}

TEST(SymverifyMinMax, ScratchSizes) {
  uint64_t b = 1;
  symverify_minmax_buf_size(ZRK_SIZE{100, 40}, ZRK_SIZE{93, 93}, &b);
  EXPECT_EQ(b, 768u);  // 2 x round128(100 + 186)
  symverify_minmax_buf_size(ZRK_SIZE{93, 93}, ZRK_SIZE{93, 93}, &b);
  EXPECT_EQ(b, 768u);
  symverify_minmax_buf_size(ZRK_SIZE{40, 300}, ZRK_SIZE{3, 5}, &b);
  EXPECT_EQ(b, 2u * 384);  // n = 300, k = 5
  const struct {
    int32_t n, k;
    uint64_t want;
  } lines[] = {{0, 0, 0}, {1, 1, 256}, {126, 1, 256}, {127, 1, 512}, {585, 93, 1792}};
  for (const auto& l : lines) {
    symverify_minmax_line_buf_size(l.n, l.k, &b);
    EXPECT_EQ(b, l.want) << l.n << " " << l.k;
  }
}

TEST(SymverifyMinMax, FillRow) {
  uint8_t buf[8];
  memset(buf, 7, sizeof(buf));
  symverify_fill_row_u8(3, buf + 1, 5);
  const uint8_t want[8] = {7, 3, 3, 3, 3, 3, 7, 7};
  EXPECT_EQ(memcmp(buf, want, 8), 0);
  symverify_fill_row_u8(9, buf, 0);
  symverify_fill_row_u8(9, buf, -4);
  EXPECT_EQ(memcmp(buf, want, 8), 0);
}

// Requests the filters cannot serve (empty planes, windows below 1, anchors
// outside the window) leave everything alone and stay inside the scratch.
TEST(SymverifyMinMax, BadRequestsTouchNothing) {
  PlaneU8 src(9, 6), dst(9, 6);
  src.randomize(3, 0, 255);
  dst.fill(0x33);
  GuardBuffer scratch = plane_scratch(src.size(), ZRK_SIZE{1, 1});
  const ZRK_SIZE bad_k[] = {{0, 3}, {3, 0}, {-5, -5}};
  for (const ZRK_SIZE& k : bad_k) {
    symverify_grey_dilate(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), k,
                          scratch.data());
    symverify_grey_erode(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), k,
                         scratch.data());
  }
  symverify_grey_dilate(nullptr, 0, nullptr, 0, ZRK_SIZE{0, 5}, ZRK_SIZE{3, 3}, nullptr);
  symverify_grey_erode(nullptr, 0, nullptr, 0, ZRK_SIZE{5, -1}, ZRK_SIZE{3, 3}, nullptr);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(dst.at(x, y), 0x33);

  uint64_t bytes = 0;
  symverify_minmax_line_buf_size(6, 4, &bytes);
  GuardBuffer line_scratch((size_t)bytes);
  uint8_t line[6] = {4, 8, 1, 9, 2, 6}, out[6];
  symverify_max_row_pass(line, 1, out, 1, 0, 4, 1, line_scratch.data());
  symverify_max_col_pass(line, 1, 6, 0, 0, line_scratch.data());
  const uint8_t orig[6] = {4, 8, 1, 9, 2, 6};
  EXPECT_EQ(memcmp(line, orig, 6), 0);
  // Anchors outside 0 .. k - 1 are taken as the nearest end.
  symverify_max_row_pass(line, 1, out, 1, 6, 4, 40, line_scratch.data());
  const uint8_t last_anchor[6] = {4, 8, 8, 9, 9, 9};  // r = 3: i - 3 .. i
  EXPECT_EQ(memcmp(out, last_anchor, 6), 0);
  symverify_min_col_pass(line, 1, 6, 4, -7, line_scratch.data());
  const uint8_t first_anchor[6] = {1, 1, 1, 2, 2, 6};  // r = 0: i .. i + 3
  EXPECT_EQ(memcmp(line, first_anchor, 6), 0);
}

}  // namespace
