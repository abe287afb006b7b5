// The way back from net fractions to image pixels and the region fraction of
// a box.
#include "src/Algorithms/common/cnn_road.h"

#include <gtest/gtest.h>
#include <math.h>

#include "testkit/cnn_test_image.h"

namespace {

TEST(ZrkCnnRoad, RotatedBoxesMapLikeTheirCorners) {
  struct Case {
    float sx, sy, degrees;
  };
  // Equal scales (letterbox, square) keep the shape: the mapped box's
  // corners are the mapped corners. Unequal ones are exact at 0 and 90.
  const Case cases[] = {{0.5f, 0.5f, 30.0f}, {0.25f, 0.25f, -75.0f}, {2.0f, 2.0f, 10.0f},
                        {0.5f, 0.25f, 0.0f}, {0.5f, 0.25f, 90.0f},   {1.0f, 1.0f, 45.0f}};
  for (const Case& c : cases) {
    ZrkCnnMapping m;
    m.left = 12;
    m.top = 7;
    m.sx = c.sx;
    m.sy = c.sy;
    m.net_width = 64;
    m.net_height = 32;
    const float cx = 0.4f, cy = 0.55f, w = 0.25f, h = 0.125f;
    const ZRK_ROTATED_RECT img = m.Box(cx, cy, w, h, c.degrees);
    // The same box in net pixels, its corners mapped one by one.
    const ZRK_ROTATED_RECT net{cx * 64, cy * 32, w * 64, h * 32, c.degrees};
    ZRK_POINT_F q[4], got[4];
    zrk_cnn_box_corners(net, q);
    zrk_cnn_box_corners(img, got);
    for (int k = 0; k < 4; ++k) {
      const ZRK_POINT_F e = m.Point(q[k].x / 64, q[k].y / 32);
      bool found = false;
      for (int j = 0; j < 4; ++j)
        found |= fabsf(got[j].x - e.x) < 1e-3f && fabsf(got[j].y - e.y) < 1e-3f;
      EXPECT_TRUE(found) << c.sx << " " << c.sy << " " << c.degrees << " corner " << k;
    }
  }
}

TEST(ZrkCnnRoad, InsideFractionCountsPixelCentresInTheRegion) {
  cnn_test::Image mask(40, 30);
  mask.Fill(10, 10, 10, 10, 1);  // a 10 x 10 square
  ZrkCnnRegion by_mask;
  by_mask.rect = ZRK_RECT{10, 10, 10, 10};
  by_mask.mask = &mask.rec;
  ZrkCnnRegion by_rect;
  by_rect.rect = ZRK_RECT{0, 0, 15, 30};
  struct Case {
    const ZrkCnnRegion* region;
    ZRK_ROTATED_RECT box;
    double expected;
  };
  const Case cases[] = {
      {&by_mask, {15, 15, 4, 4, 0}, 1.0},    // inside
      {&by_mask, {20, 15, 4, 4, 0}, 0.5},    // half over the right edge
      {&by_mask, {30, 25, 4, 4, 0}, 0.0},    // outside
      {&by_rect, {15, 15, 10, 2, 0}, 0.5},   // the rectangle ends at x = 15
      {&by_rect, {10, 15, 2, 10, 90}, 1.0},  // turned: 10 tall, 2 wide
      {&by_rect, {-1, 5, 4, 4, 0}, 0.25},    // partly outside the image
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.region->InsideFraction(c.box), c.expected, 1e-9)
        << c.box.center_x << "," << c.box.center_y;
  }
}

}  // namespace
