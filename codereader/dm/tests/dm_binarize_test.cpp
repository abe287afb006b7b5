// Data Matrix binarisation: the box-mean threshold against a naive loop, its
// argument checks and the work size; the size table and the module size.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codereader/dm/dm_binarize.h"
#include "codereader/dm/dm_sizes.h"

namespace {

// Reference result: the threshold sums the window directly for each pixel. Rows run from y - half
// to y + half - 1, so an even window reaches one pixel further up and left. Clamping repeats the
// edge pixels: at (0, 0) with window 2 all four samples are that same pixel.
std::vector<uint8_t> naive(const std::vector<uint8_t>& img, int stride, int w, int h, int window) {
  const int win = window & ~1, half = win / 2;
  std::vector<uint8_t> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t s = 0;
      for (int r = y - half; r < y + half; ++r)
        for (int c = x - half; c < x + half; ++c)
          s += img[(size_t)std::clamp(r, 0, h - 1) * stride + std::clamp(c, 0, w - 1)];
      // Multiplying out avoids a rounded mean: pixel + 3 < s / win² becomes (pixel + 3) * win² <
      // s. With the windows used here, at most 30, 258 * 900 fits easily in 32 bits.
      out[(size_t)y * w + x] = (uint32_t)(img[(size_t)y * stride + x] + 3) * win * win < s;
    }
  return out;
}

TEST(DmBinarize, MatchesNaiveLoop) {
  // Images narrower and lower than the window too; odd windows round down.
  struct Case {
    int w, h, size_arg;
  };
  const Case cases[] = {{70, 70, 5}, {41, 23, 5}, {12, 50, 5}, {3, 2, 1}, {90, 33, 2}, {1, 1, 3}};
  for (const Case& c : cases) {
    // The nine padding bytes per row also get random values, so code that confuses stride with
    // width gives a different result.
    const int stride = c.w + 9;
    std::vector<uint8_t> img((size_t)stride * c.h);
    std::mt19937 rng(c.w * 7 + c.h);
    // About two thirds of the pixels fall in 120..169 and the rest in 0..89, so both outcomes
    // occur near each other.
    for (auto& v : img) v = (uint8_t)(rng() % 3 ? 120 + rng() % 50 : rng() % 90);
    int64_t bytes = 0;
    ASSERT_EQ(dm_binarize_get_size({c.w, c.h}, &bytes), 0);
    // The work buffer has exactly the reported size, and out starts at 9 so that a pixel left
    // unwritten matches neither 0 nor 1.
    std::vector<uint8_t> work((size_t)bytes), out((size_t)c.w * c.h, 9);
    const Code2dImage rec{img.data(), stride, c.w, c.h};
    uint32_t word = 0;
    CodeRecgTraceWord tr{&word};
    ASSERT_EQ(dm_binarize(&rec, out.data(), c.size_arg, work.data(), &tr), 0);
    // dm_binarize takes a window of six times size_arg: 5 gives 30, wider than the 12 x 50 image
    // and higher than the 41 x 23 one.
    EXPECT_EQ(out, naive(img, stride, c.w, c.h, 6 * c.size_arg)) << c.w << "x" << c.h;
    // The threshold itself with an odd window.
    std::vector<uint32_t> cols(c.w);
    std::vector<uint8_t> out2((size_t)c.w * c.h, 9);
    ASSERT_EQ(dm_box_mean_threshold(img.data(), stride, {c.w, c.h}, out2.data(), 7, cols.data(),
                                    nullptr),
              0);
    EXPECT_EQ(out2, naive(img, stride, c.w, c.h, 7)) << c.w << "x" << c.h;
  }
}

TEST(DmBinarize, ThresholdIsThreeLevelsBelowTheMean) {
  // Flat 100 everywhere: nothing set. One pixel of a 2 x 2 window lowered by
  // d lowers the mean by d / 4 as well; the pixel is set only when
  // (100 - d + 3) x 4 < 400 - d, i.e. d > 4 (exactly 3 below the mean: d = 4).
  for (int d : {0, 4, 5}) {
    std::vector<uint8_t> img(16 * 16, 100), out(16 * 16, 9);
    img[5 * 16 + 5] = (uint8_t)(100 - d);
    std::vector<uint32_t> cols(16);
    ASSERT_EQ(dm_box_mean_threshold(img.data(), 16, {16, 16}, out.data(), 2, cols.data(), nullptr),
              0);
    // For d = 5 the pixel gives 98 * 4 = 392 < 395 and is set; for d = 4, 396 < 396 fails.
    // Neighbours sharing the window stay at 412 and remain clear.
    EXPECT_EQ(std::count(out.begin(), out.end(), 1), d > 4 ? 1 : 0) << d;
  }
}

TEST(DmBinarize, ArgumentChecksAndWorkSize) {
  std::vector<uint8_t> img(64), out(64), work(1 << 16);
  std::vector<uint32_t> cols(8);
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  const Code2dImage ok{img.data(), 8, 8, 8};
  struct Case {
    Code2dImage rec;
    bool null_out, null_work, null_trace;
    int32_t size_arg, status;
  };
  // Each failing row breaks one argument: -21 null pointer, -28 stride below width, -27 negative
  // height, -26 size_arg out of range. At 680 the window is 4080 and 258 * 4080² = 4294771200
  // still fits 32 unsigned bits; at 681 the product would not.
  const Case cases[] = {
      {ok, true, false, false, 5, -21},       {ok, false, true, false, 5, -21},
      {ok, false, false, true, 5, -21},       {{img.data(), 7, 8, 8}, false, false, false, 5, -28},
      {{img.data(), 8, 8, -1}, false, false, false, 5, -27},
      {ok, false, false, false, -1, -26},     {ok, false, false, false, 681, -26},
      {ok, false, false, false, 680, 0},
  };
  for (const Case& c : cases) {
    std::fill(out.begin(), out.end(), 9);
    EXPECT_EQ(dm_binarize(&c.rec, c.null_out ? nullptr : out.data(), c.size_arg,
                          c.null_work ? nullptr : work.data(), c.null_trace ? nullptr : &tr),
              c.status);
    // A rejected call must leave all 64 output bytes untouched.
    if (c.status != 0) {
      EXPECT_EQ(std::count(out.begin(), out.end(), 9), 64);
    }
  }
  EXPECT_EQ(dm_binarize(nullptr, out.data(), 5, work.data(), &tr), -21);
  EXPECT_EQ(dm_box_mean_threshold(nullptr, 8, {8, 8}, out.data(), 30, cols.data(), nullptr), -21);
  EXPECT_EQ(dm_box_mean_threshold(img.data(), 8, {8, 8}, out.data(), 30, nullptr, nullptr), -21);
  EXPECT_EQ(dm_box_mean_threshold(img.data(), 4, {8, 8}, out.data(), 30, cols.data(), nullptr), -28);
  EXPECT_EQ(dm_box_mean_threshold(img.data(), 8, {8, -2}, out.data(), 30, cols.data(), nullptr), -27);
  EXPECT_EQ(dm_box_mean_threshold(img.data(), 8, {8, 8}, out.data(), -2, cols.data(), nullptr), -26);

  int64_t bytes = 0;
  EXPECT_EQ(dm_binarize_get_size({1022, 1022}, &bytes), 0);
  EXPECT_EQ(bytes, 15692416);
  EXPECT_EQ(dm_binarize_get_size({0, 0}, &bytes), 0);
  EXPECT_EQ(bytes, 256);  // the two (w + 1)(h + 1) planes
  EXPECT_EQ(dm_binarize_get_size({-1, 5}, &bytes), -27);
  EXPECT_EQ(dm_binarize_get_size({5, 5}, nullptr), -21);
  // 2^31 * 2^31 is 2^62 cells, so even two bytes per cell exceed int64_t; the size must be
  // refused, not wrapped.
  EXPECT_EQ(dm_binarize_get_size({INT32_MAX, INT32_MAX}, &bytes), -22);
}

TEST(DmSizes, TableRows) {
  EXPECT_EQ(dm_symbol_size(0), nullptr);
  EXPECT_EQ(dm_symbol_size(31), nullptr);
  int64_t squares = 0;
  for (int i = 1; i <= 30; ++i) {
    const DmSymbolSize* s = dm_symbol_size(i);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->total_codewords, s->data_codewords + s->blocks * s->ecc_per_block) << i;
    // Indices are 1-based, with the squares at 1..24 and the rectangles at 25..30.
    EXPECT_EQ(s->rows == s->cols, i <= 24) << i;
    squares += s->rows == s->cols;
  }
  EXPECT_EQ(squares, 24);
  EXPECT_EQ(dm_symbol_size(15)->total_codewords, 288);
  EXPECT_EQ(dm_symbol_size(24)->total_codewords, 2178);
}

TEST(DmSizes, ModuleSizeFromCorners) {
  struct Case {
    Code2dPoint c[4];
    int32_t index, x10;
  };
  // Expected value: ten times the perimeter over 2 * (rows + cols), truncated. For 8 x 18 that is
  // 5200 / 52 = 100. The last outline has sides 5, 10, 5, 10, hence 300 / 1.
  const Case cases[] = {
      {{{0, 0}, {70, 0}, {70, 70}, {0, 70}}, 1, 70},       // 10 x 10, sides of 70
      {{{0, 0}, {70, 0}, {70, 70}, {0, 70}}, 24, 4},       // 144 x 144: 2800 / 576
      {{{0, 0}, {180, 0}, {180, 80}, {0, 80}}, 25, 100},   // 8 x 18 at 10 pixels
      {{{0, 0}, {3, 4}, {3, 14}, {0, 10}}, 0, 300},        // unknown size: divisor 1
  };
  for (const Case& c : cases) {
    int32_t out = -1;
    code2d_module_size_x10(c.c, c.index, &out);
    EXPECT_EQ(out, c.x10) << c.index;
  }
}

}  // namespace
