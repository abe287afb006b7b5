// Pixel histogram split: minimum within-class variance threshold of the
// usable pixels inside the quiet-zone border.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "grading/datamatrix/symverify_pixel_split.h"
#include "testkit/guard_buffer.h"

namespace {

// W x H image with a border of b c pixels; pitches padded past the width.
struct SplitRig {
  int w, h, pitch, mask_pitch;
  zrk_test::GuardBuffer image, mask, scratch;
  SplitRig(int w_, int h_)
      : w(w_), h(h_), pitch(w_ + 3), mask_pitch(w_ + 5),
        image((size_t)(h_ - 1) * (w_ + 3) + w_), mask((size_t)(h_ - 1) * (w_ + 5) + w_),
        scratch(1024, 4) {
    memset(image.data(), 0, image.size());
    memset(mask.data(), 1, mask.size());
  }
  uint8_t& px(int x, int y) { return image.data()[y * pitch + x]; }
  uint8_t& m(int x, int y) { return mask.data()[y * mask_pitch + x]; }
  float split(int b, int c) {
    const ZRKSYMBOLVERIFY_MODULE_GRID grid{10, c, b, 0, 0, 1, 0};
    float t = -1.0f;
    symverify_pixel_split(image.data(), pitch, mask.data(), mask_pitch, ZRK_SIZE{w, h}, &t,
                          &grid, scratch.data());
    return t;
  }
};

struct SplitCase {
  const char* name;
  std::vector<int> values;  // grey values laid over the inner area in turn
  float want;
};

TEST(PixelSplit, ThresholdOfInnerHistogram) {
  const SplitCase cases[] = {
      // Every candidate 50 .. 199 costs 0: (50 + 199 + 1) / 2.
      {"two values", {50, 200}, 125.0f},
      {"one value", {90}, 0.5f},
      // Only candidates 100 and 101 lie between the two occupied bins.
      {"neighbouring least costs", {100, 102}, 101.0f},
      // From 12.5 up the classes are {10, 12} (variance 1) and {200} (0);
      // below it the upper class spans 12 .. 200. Least cost from 12 to 199.
      {"uneven classes", {10, 12, 200, 200}, (12.0f + 199.0f + 1.0f) / 2.0f},
      {"full range", {0, 255}, 127.5f},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SplitRig r(40, 36);
    // Border pixels (b c = 4) hold values that would move the split.
    for (int y = 0; y < r.h; ++y)
      for (int x = 0; x < r.w; ++x) r.px(x, y) = 77;
    size_t i = 0;
    for (int y = 4; y < r.h - 4; ++y)
      for (int x = 4; x < r.w - 4; ++x) r.px(x, y) = (uint8_t)c.values[i++ % c.values.size()];
    EXPECT_EQ(r.split(1, 4), c.want);
  }
}

TEST(PixelSplit, OnlyMaskByteOneCounts) {
  SplitRig r(20, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      r.px(x, y) = (x % 2) ? 40 : 180;
      // Mask bytes other than 1 exclude, even when non-zero.
      if (x >= 10) r.m(x, y) = (y % 2) ? 2 : 0;
    }
  for (int y = 0; y < 20; ++y) r.px(12, y) = 250;  // excluded column of another value
  EXPECT_EQ(r.split(1, 2), (40.0f + 179.0f + 1.0f) / 2.0f);
}

TEST(PixelSplit, EmptyAreasGiveHalf) {
  SplitRig r(20, 18);
  for (int y = 0; y < 18; ++y)
    for (int x = 0; x < 20; ++x) r.px(x, y) = (uint8_t)(x * 12);
  // The border covers the plane: B = 9 > H - B - 1 = 8.
  EXPECT_EQ(r.split(1, 9), 0.5f);
  // No usable pixel inside the border.
  memset(r.mask.data(), 0, r.mask.size());
  EXPECT_EQ(r.split(1, 2), 0.5f);
  // A small inner area still counts: B = 8, rows 8 .. 9, columns 8 .. 11
  // (96, 108, 120, 132); the split between 108 and 120 costs 36 + 36.
  memset(r.mask.data(), 1, r.mask.size());
  EXPECT_EQ(r.split(4, 2), (108.0f + 119.0f + 1.0f) / 2.0f);
}

TEST(PixelSplit, NullInputsCountNothing) {
  SplitRig r(8, 8);
  const ZRKSYMBOLVERIFY_MODULE_GRID grid{10, 1, 1, 0, 0, 1, 0};
  float t = -1.0f;
  symverify_pixel_split(nullptr, 8, r.mask.data(), 8, ZRK_SIZE{8, 8}, &t, &grid, r.scratch.data());
  EXPECT_EQ(t, 0.5f);
  t = -1.0f;
  symverify_pixel_split(r.image.data(), 8, r.mask.data(), 8, ZRK_SIZE{8, 8}, &t, nullptr,
                        r.scratch.data());
  EXPECT_EQ(t, 0.5f);
  const ZRKSYMBOLVERIFY_MODULE_GRID negative{10, 1, -1, 0, 0, 1, 0};
  t = -1.0f;
  symverify_pixel_split(r.image.data(), 8, r.mask.data(), 8, ZRK_SIZE{8, 8}, &t, &negative,
                        r.scratch.data());
  EXPECT_EQ(t, 0.5f);
}

}  // namespace
