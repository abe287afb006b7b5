// Scale factors of the resize modes, including the letterbox's rounding of
// the placed side, which a plain ratio would get wrong by a fraction.
#include <gtest/gtest.h>

#include "support/resize/resize_scales.h"

namespace {

struct ScaleCase {
  int32_t mode;
  ZRK_SIZE src, dst;
  float sx, sy;
};

TEST(ResizeScales, EachModeGivesThePlacedImageScales) {
  const ScaleCase cases[] = {
      {ZRKUTIL_RESIZE_STRETCH, {100, 50}, {200, 200}, 2.0f, 4.0f},
      {ZRKUTIL_RESIZE_SQUARE, {100, 50}, {200, 100}, 2.0f, 1.0f},
      {ZRKUTIL_RESIZE_SQUARE, {40, 80}, {160, 160}, 2.0f, 2.0f},
      // Same size: taken as it is whatever the mode.
      {ZRKUTIL_RESIZE_SQUARE, {64, 32}, {64, 32}, 1.0f, 1.0f},
      {ZRKUTIL_RESIZE_LETTERBOX, {64, 32}, {64, 32}, 1.0f, 1.0f},
      // Width limits: 30 * (64 / 100) = 19.2 rows placed as 19.
      {ZRKUTIL_RESIZE_LETTERBOX, {100, 30}, {64, 64}, 0.64f, 19.0f / 30.0f},
      // Height limits: 33 * (64 / 100) = 21.12 columns placed as 21.
      {ZRKUTIL_RESIZE_LETTERBOX, {33, 100}, {64, 64}, 21.0f / 33.0f, 0.64f},
      // An unknown mode places as the letterbox does.
      {7, {100, 30}, {64, 64}, 0.64f, 19.0f / 30.0f},
  };
  for (const ScaleCase& c : cases) {
    float sx = 0, sy = 0;
    zrkutil_resize_scales(c.mode, c.src, c.dst, &sx, &sy);
    EXPECT_FLOAT_EQ(sx, c.sx) << c.mode << " " << c.src.width << "x" << c.src.height;
    EXPECT_FLOAT_EQ(sy, c.sy) << c.mode << " " << c.src.width << "x" << c.src.height;
  }
}

TEST(ResizeScales, PlacedSideRoundsAndStaysInRange) {
  EXPECT_EQ(zrkutil_placed_side(19.49f, 64), 19);
  EXPECT_EQ(zrkutil_placed_side(19.5f, 64), 20);
  EXPECT_EQ(zrkutil_placed_side(0.2f, 64), 1);
  EXPECT_EQ(zrkutil_placed_side(63.7f, 64), 64);
  EXPECT_EQ(zrkutil_placed_side(80.0f, 64), 64);
}

}  // namespace
