// Region thresholding against a double-precision reference written here:
// background by cv::dilate / cv::erode, Otsu's threshold over the central
// part, output levels by the mode and selector. Work blocks are exactly the
// size the query gives, right before a guard page.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "grading/analysis/symverify_minmax.h"
#include "grading/analysis/symverify_region.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::GuardBuffer;
using zrk_test::PlaneU8;

// Modules of c pixels, dark or light at random, over a slow illumination slope
// and some noise: what the grading hands to the thresholding.
void fill_symbol(PlaneU8& p, int c, uint32_t seed) {
  std::mt19937 rng(seed);
  const int mw = (p.width() + c - 1) / c, mh = (p.height() + c - 1) / c;
  std::vector<uint8_t> dark((size_t)mw * mh);
  for (auto& d : dark) d = rng() % 2;
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      const int base = dark[(size_t)(y / c) * mw + x / c] ? 50 : 190;
      const int v = base + (x + 2 * y) * 40 / (p.width() + 2 * p.height()) + (int)(rng() % 21) - 10;
      p.at(x, y) = (uint8_t)std::min(255, std::max(0, v));
    }
}

struct Levels {
  uint8_t fg, bg;
};

Levels levels(int mode, int selector, uint8_t value) {
  const bool fg_value = (selector == 1 && mode == 0) || (selector == 0 && mode != 0);
  return fg_value ? Levels{value, 0} : Levels{0, value};
}

int otsu_reference(const std::vector<double>& hist) {
  double total = 0, total_sum = 0;
  for (int i = 0; i < 256; ++i) {
    total += hist[i];
    total_sum += i * hist[i];
  }
  double c = 0, s = 0, best = 0;
  int at = 0;
  for (int t = 0; t < 256; ++t) {
    c += hist[t];
    s += t * hist[t];
    if (c < 1 || total - c < 1) continue;
    const double m0 = s / (1.1920929e-7 + c), m1 = (total_sum - s) / (1.1920929e-7 + total - c);
    const double score = c * (total - c) * (m0 - m1) * (m0 - m1);
    if (score > best) {
      best = score;
      at = t;
    }
  }
  return at;
}

struct Reference {
  cv::Mat out;
  int threshold;
};

Reference reference(const cv::Mat& src, int ww, int wh, int mode, int selector, uint8_t value) {
  const cv::Mat el = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(ww, wh));
  const cv::Point anchor((ww - 1) >> 1, (wh - 1) >> 1);
  cv::Mat bg;
  if (mode == 0)
    cv::dilate(src, bg, el, anchor);
  else
    cv::erode(src, bg, el, anchor);
  const int w = src.cols, h = src.rows;
  std::vector<double> hist(256, 0.0);
  for (int y = h / 6; y < h - h / 6; ++y)
    for (int x = w / 6; x < w - w / 6; ++x)
      hist[abs(src.at<uint8_t>(y, x) - bg.at<uint8_t>(y, x))] += 1;
  Reference r;
  r.threshold = otsu_reference(hist);
  const Levels lv = levels(mode, selector, value);
  r.out = cv::Mat(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      r.out.at<uint8_t>(y, x) =
          abs(src.at<uint8_t>(y, x) - bg.at<uint8_t>(y, x)) > r.threshold ? lv.fg : lv.bg;
  return r;
}

GuardBuffer region_work(ZRK_SIZE size) {
  uint64_t bytes = 0;
  symverify_region_mem_size(size, &bytes);
  return GuardBuffer((size_t)bytes, 128);
}

void binarise(const PlaneU8& src, PlaneU8& dst, ZRK_SIZE window, int mode, int selector,
              uint8_t value, void* work) {
  symverify_binarise_region(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), window,
                            mode, selector, value, work);
}

TEST(SymverifyRegion, MatchesReference) {
  const struct {
    int w, h, pitch, c, ww, wh;
  } cases[] = {
      {60, 60, 64, 5, 30, 30},    {97, 71, 101, 4, 24, 24}, {200, 150, 200, 6, 36, 36},
      {45, 90, 47, 3, 18, 7},     {120, 33, 128, 5, 93, 30}, {252, 252, 256, 14, 84, 84},
  };
  for (const auto& c : cases)
    for (int mode : {0, 1})
      for (int selector : {0, 1}) {
        PlaneU8 src(c.w, c.h, c.pitch), dst(c.w, c.h, c.pitch + 5);
        fill_symbol(src, c.c, (uint32_t)(c.w * 7 + mode * 3 + selector));
        GuardBuffer work = region_work(src.size());
        const uint8_t value = selector ? 1 : 255;
        binarise(src, dst, ZRK_SIZE{c.ww, c.wh}, mode, selector, value, work.data());
        const Reference want = reference(src.mat(), c.ww, c.wh, mode, selector, value);
        EXPECT_GT(want.threshold, 0);
        EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), want.out))
            << c.w << "x" << c.h << " mode " << mode << " selector " << selector;
        for (int y = 0; y + 1 < dst.height(); ++y)
          for (int x = dst.width(); x < dst.pitch(); ++x) ASSERT_EQ(dst.row(y)[x], 0xA5);
      }
}

// The procedure-1 call (erosion, selector 1, value 1) turns dark modules into
// 1 and light ones into 0; dilation with selector 1 marks what lies below the
// local maximum with 1.
TEST(SymverifyRegion, DarkModulesBecomeOne) {
  PlaneU8 src(60, 60), dst(60, 60);
  fill_symbol(src, 5, 9);
  GuardBuffer work = region_work(src.size());
  int mismatched = 0;
  for (int mode : {1, 0}) {
    binarise(src, dst, ZRK_SIZE{30, 30}, mode, 1, 1, work.data());
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 60; ++x) {
        ASSERT_LE(dst.at(x, y), 1);
        const bool dark = src.at(x, y) < 120;
        // Erosion: light pixels differ from the local minimum, so they are
        // foreground and get 0. Dilation: dark pixels are the foreground, 1.
        mismatched += dst.at(x, y) != (dark ? 1 : 0);
      }
  }
  EXPECT_EQ(mismatched, 0);
}

TEST(SymverifyRegion, LevelsByModeAndSelector) {
  // A dark square on a light field; with dilation the square is foreground,
  // with erosion the light field is.
  PlaneU8 src(18, 18);
  src.fill(200);
  for (int y = 6; y < 12; ++y)
    for (int x = 6; x < 12; ++x) src.at(x, y) = 40;
  GuardBuffer work = region_work(src.size());
  const struct {
    int mode, selector;
    uint8_t value;
    bool fg_gets_value;
  } table[] = {
      {0, 1, 1, true},    {0, 0, 1, false},  {1, 0, 255, true}, {1, 1, 255, false},
      {7, 0, 9, true},    {7, 1, 9, false},  {0, 2, 5, false},  {1, -1, 5, false},
  };
  for (const auto& t : table) {
    PlaneU8 dst(18, 18);
    binarise(src, dst, ZRK_SIZE{18, 18}, t.mode, t.selector, t.value, work.data());
    const Reference want = reference(src.mat(), 18, 18, t.mode, t.selector, t.value);
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), want.out)) << t.mode << " " << t.selector;
    // Pixel (8, 8) is in the square: foreground for dilation, background for
    // erosion (the minimum over the window is the square itself).
    const bool square_is_fg = t.mode == 0;
    const uint8_t fg = t.fg_gets_value ? t.value : 0, bg = t.fg_gets_value ? 0 : t.value;
    EXPECT_EQ(dst.at(8, 8), square_is_fg ? fg : bg) << t.mode << " " << t.selector;
    EXPECT_EQ(dst.at(0, 0), square_is_fg ? bg : fg) << t.mode << " " << t.selector;
  }
}

TEST(SymverifyRegion, EdgeCases) {
  // Uniform: every difference 0, threshold 0, all background.
  {
    PlaneU8 src(20, 14), dst(20, 14);
    src.fill(77);
    GuardBuffer work = region_work(src.size());
    binarise(src, dst, ZRK_SIZE{9, 9}, 0, 1, 1, work.data());
    for (int y = 0; y < 14; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(dst.at(x, y), 0);
  }
  // One bin: the centre is flat, so the threshold is 0 and the two darker
  // pixels of the outer ring are foreground.
  {
    PlaneU8 src(12, 12), dst(12, 12);
    src.fill(100);
    src.at(3, 0) = 40;
    src.at(11, 7) = 99;
    GuardBuffer work = region_work(src.size());
    binarise(src, dst, ZRK_SIZE{3, 3}, 0, 1, 1, work.data());
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x)
        ASSERT_EQ(dst.at(x, y), (x == 3 && y == 0) || (x == 11 && y == 7) ? 1 : 0) << x << "," << y;
  }
  // Below 6 pixels a side, w div 6 = 0: the histogram takes the whole side.
  // Differences 0, 10 and 200 then split between 10 and 200, so the pixels 10
  // below the background stay background (with an empty histogram, threshold
  // 0, they would be foreground).
  for (const ZRK_SIZE s : {ZRK_SIZE{5, 5}, ZRK_SIZE{1, 4}, ZRK_SIZE{5, 1}}) {
    PlaneU8 src(s.width, s.height), dst(s.width, s.height);
    src.fill(210);
    src.at(0, 0) = 10;
    src.at(s.width - 1, s.height - 1) = 200;
    GuardBuffer work = region_work(src.size());
    const ZRK_SIZE win{s.width, s.height};
    binarise(src, dst, win, 0, 1, 1, work.data());
    const Reference want = reference(src.mat(), win.width, win.height, 0, 1, 1);
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), want.out)) << s.width << "x" << s.height;
    EXPECT_EQ(dst.at(0, 0), 1);
    EXPECT_EQ(dst.at(s.width - 1, s.height - 1), 0);
  }
}

// The central part of a 12 x 12 region is rows and columns 2 .. 9. Isolated
// dark pixels differ from the 3 x 3 maximum by their depth: 90 twice on the
// part's first and last row, 30 twice inside and six times on the ring just
// outside. Counted as they should be, the split falls between 30 and 90; a
// part one pixel wider (or narrower) would split at 0 and turn the 30s into
// foreground.
TEST(SymverifyRegion, CentralPartBounds) {
  PlaneU8 src(12, 12), dst(12, 12);
  src.fill(100);
  const int deep[][2] = {{2, 2}, {9, 9}};
  const int shallow[][2] = {{5, 5}, {6, 7}, {1, 4}, {10, 4}, {4, 1}, {4, 10}, {1, 7}, {7, 10}};
  for (const auto& p : deep) src.at(p[0], p[1]) = 10;
  for (const auto& p : shallow) src.at(p[0], p[1]) = 70;
  GuardBuffer work = region_work(src.size());
  binarise(src, dst, ZRK_SIZE{3, 3}, 0, 1, 1, work.data());
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      ASSERT_EQ(dst.at(x, y), src.at(x, y) == 10 ? 1 : 0) << x << "," << y;
}

// A window above 93 on a long region needs more filter scratch than the size
// query reserves; the caller's larger block, exactly as large as that, serves.
TEST(SymverifyRegion, WindowAbove93WithLargerWork) {
  PlaneU8 src(3000, 12), dst(3000, 12);
  fill_symbol(src, 20, 4);
  const ZRK_SIZE win{200, 5};
  uint64_t filter = 0, reserved = 0;
  symverify_minmax_buf_size(src.size(), win, &filter);
  symverify_region_mem_size(src.size(), &reserved);
  const uint64_t bytes = 36096 + std::max<uint64_t>(6144, filter);  // round128(3000 x 12)
  ASSERT_GT(bytes, reserved);
  GuardBuffer work((size_t)bytes, 128);
  binarise(src, dst, win, 1, 1, 1, work.data());
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), reference(src.mat(), 200, 5, 1, 1, 1).out));
}

TEST(SymverifyRegion, MemSize) {
  const struct {
    int32_t w, h;
    uint64_t want;
  } cases[] = {
      {100, 40, 4096 + 6144},      // filter scratch 768
      {2000, 1000, 2000000 + 6144},  // 2 x round128(2186) = 4608
      {3000, 10, 30080 + 6400},    // 2 x round128(3186) = 6400 > 6144
      {1, 1, 128 + 6144},
  };
  for (const auto& c : cases) {
    uint64_t b = 0;
    symverify_region_mem_size(ZRK_SIZE{c.w, c.h}, &b);
    EXPECT_EQ(b, c.want) << c.w << "x" << c.h;
  }
}

TEST(SymverifyRegion, BadRequestsTouchNothing) {
  PlaneU8 src(8, 8), dst(8, 8);
  src.randomize(1, 0, 255);
  dst.fill(0x44);
  GuardBuffer work = region_work(src.size());
  symverify_binarise_region(nullptr, 8, dst.data(), dst.pitch(), src.size(), ZRK_SIZE{3, 3}, 0,
                            1, 1, work.data());
  symverify_binarise_region(src.data(), src.pitch(), nullptr, 8, src.size(), ZRK_SIZE{3, 3}, 0,
                            1, 1, work.data());
  symverify_binarise_region(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
                            ZRK_SIZE{3, 3}, 0, 1, 1, nullptr);
  symverify_binarise_region(src.data(), src.pitch(), dst.data(), dst.pitch(), ZRK_SIZE{0, 8},
                            ZRK_SIZE{3, 3}, 0, 1, 1, work.data());
  symverify_binarise_region(src.data(), src.pitch(), dst.data(), dst.pitch(), ZRK_SIZE{8, -2},
                            ZRK_SIZE{3, 3}, 0, 1, 1, work.data());
  symverify_binarise_region(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
                            ZRK_SIZE{0, 3}, 1, 1, 1, work.data());
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.at(x, y), 0x44);
}

}  // namespace
