// Block binarisation against a naive loop, the binary clean-up filters and the
// mapped-point search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_resampled.h"

namespace {

// Naive 16 x 16 window moved inward at the borders (indices clamped when the
// image is smaller than the window).
std::vector<uint8_t> naive_blocks(const std::vector<uint8_t>& img, int stride, int w, int h,
                                  int offset) {
  std::vector<uint8_t> out((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int r0 = std::clamp(y - 8, 0, std::max(h - 16, 0));
      const int c0 = std::clamp(x - 8, 0, std::max(w - 16, 0));
      uint32_t s = 0;
      for (int r = r0; r < r0 + 16; ++r)
        for (int c = c0; c < c0 + 16; ++c)
          s += img[(size_t)std::min(r, h - 1) * stride + std::min(c, w - 1)];
      out[(size_t)y * w + x] = (uint32_t)(img[(size_t)y * stride + x] + offset) * 256 < s;
    }
  return out;
}

TEST(Code2dResampled, BlockBinarisationMatchesNaive) {
  // Larger and smaller than the window, pitch above width, both offsets.
  for (auto c : {std::pair<int, int>{70, 70}, {33, 57}, {16, 16}, {17, 40}, {9, 5}, {1, 1}}) {
    const int w = c.first, h = c.second, stride = w + 11, ostride = w + 3;
    std::vector<uint8_t> img((size_t)stride * h);
    std::mt19937 rng(w * 31 + h);
    for (auto& v : img) v = (uint8_t)(rng() % 4 ? 110 + rng() % 30 : rng() % 120);
    for (int offset : {3, 1}) {
      std::vector<uint8_t> out((size_t)ostride * h, 7);
      std::vector<uint32_t> cols(w);
      uint32_t word = 0;
      CodeRecgTraceWord tr{&word};
      (offset == 3 ? code2d_binarize_blocks : code2d_binarize_blocks_b)(
          img.data(), stride, out.data(), ostride, {w, h}, cols.data(), &tr);
      EXPECT_EQ(word, 50026u);
      const std::vector<uint8_t> ref = naive_blocks(img, stride, w, h, offset);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < ostride; ++x)
          ASSERT_EQ(out[(size_t)y * ostride + x], x < w ? ref[(size_t)y * w + x] : 7)
              << w << "x" << h << " offset " << offset << " at " << x << "," << y;
    }
  }
}

TEST(Code2dResampled, MarginDecidesAPixelTwoLevelsDark) {
  // Flat 100 with one pixel at 98: its window mean stays above 99.9.
  std::vector<uint8_t> img(32 * 32, 100);
  img[10 * 32 + 12] = 98;
  std::vector<uint8_t> a(32 * 32), b(32 * 32);
  std::vector<uint32_t> cols(32);
  code2d_binarize_blocks(img.data(), 32, a.data(), 32, {32, 32}, cols.data(), nullptr);
  code2d_binarize_blocks_b(img.data(), 32, b.data(), 32, {32, 32}, cols.data(), nullptr);
  EXPECT_EQ(std::count(a.begin(), a.end(), 1), 0);
  EXPECT_EQ(std::count(b.begin(), b.end(), 1), 1);
  EXPECT_EQ(b[10 * 32 + 12], 1);
}

using Bits = std::vector<std::string>;
std::vector<uint8_t> from_rows(const Bits& rows) {
  std::vector<uint8_t> v;
  for (const auto& r : rows)
    for (char ch : r) v.push_back(ch == '#');
  return v;
}

TEST(Code2dResampled, CleanUpFilters) {
  struct Case {
    Bits in, speck, fill;
  };
  const Case cases[] = {
      // A light one-pixel line through a dark area is closed by both.
      {{"#####", "#####", ".....", "#####", "#####"},
       {"#####", "#####", ".###.", "#####", "#####"},
       {"#####", "#####", ".###.", "#####", "#####"}},
      // An isolated dark pixel goes, the border stays; the gap filling closes
      // the diagonal gaps between it and the corners instead.
      {{"#....", ".....", "..#..", ".....", "....#"},
       {"#....", ".....", ".....", ".....", "....#"},
       {"#....", ".#...", "..#..", "...#.", "....#"}},
      // Dark with one dark neighbour above and one to the right survives,
      // those two (no dark partner across) go.
      {{".....", "..#..", "..##.", ".....", "....."},
       {".....", ".....", "..#..", ".....", "....."},
       {".....", "..#..", "..##.", ".....", "....."}},
  };
  for (const Case& c : cases) {
    const Code2dSize s{5, 5};
    std::vector<uint8_t> a = from_rows(c.in), b = a, scratch(25, 9);
    code2d_binary_gap_speck_filter(a.data(), scratch.data(), s, nullptr);
    code2d_binary_gap_fill(b.data(), scratch.data(), s, nullptr);
    EXPECT_EQ(a, from_rows(c.speck)) << c.in[2];
    EXPECT_EQ(b, from_rows(c.fill)) << c.in[2];
  }
}

TEST(Code2dResampled, MappedPointSearch) {
  // Identity-like map from a 60 x 60 resampled image into a 200 x 200 source
  // shifted by (50, 40).
  Code2dQuad dst, src;
  code2d_inner_quad({60, 60}, 0, &dst);
  src = dst;
  for (auto& p : src.p) {
    p.x += 50;
    p.y += 40;
  }
  CodeHomography map;
  code2d_compute_homography(&dst, &src, &map, nullptr);
  std::vector<uint8_t> bin(60 * 60, 0);
  bin[20 * 60 + 22] = 1;  // row 20 .. 29 is the scanned band: 15 .. 29
  bin[25 * 60 + 25] = 1;
  Code2dPoint out{7, 7};
  code2d_find_mapped_point(bin.data(), {75, 66}, {200, 200}, &map, {60, 60}, &out);
  EXPECT_EQ(out.x, 26);
  EXPECT_EQ(out.y, 26);
  code2d_find_mapped_point(bin.data(), {73, 60}, {200, 200}, &map, {60, 60}, &out);
  EXPECT_EQ(out.x, 23);
  EXPECT_EQ(out.y, 21);
  code2d_find_mapped_point(bin.data(), {90, 90}, {200, 200}, &map, {60, 60}, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
  // Below 31 pixels nothing is scanned.
  std::vector<uint8_t> small(30 * 40, 1);
  out = {7, 7};
  code2d_find_mapped_point(small.data(), {0, 0}, {200, 200}, &map, {30, 40}, &out);
  EXPECT_EQ(out.x, 0);
  EXPECT_EQ(out.y, 0);
}

}  // namespace
