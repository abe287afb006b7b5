// Rotated crops against a double-precision bilinear reference on a smooth
// image, and the window clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "zrkcnn/flaw/regions/flaw_regions.h"

namespace {

TEST(FlawPatchCrop, FollowsTheRotatedGrid) {
  const int W = 120, H = 90;
  // The largest value is 119 + 89 = 208, so the ramp never wraps and stays linear everywhere.
  std::vector<uint8_t> img(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) img[y * W + x] = uint8_t(x + y);  // 1 grey level per pixel
  // Reads four neighbours without a bounds check. That holds because the crop reaches at most
  // about 18 pixels from its centre (60, 45), well inside 120 x 90.
  auto bilinear = [&](double x, double y) {
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double dx = x - x0, dy = y - y0;
    auto at = [&](int xx, int yy) { return double(img[yy * W + xx]); };
    return (1 - dy) * ((1 - dx) * at(x0, y0) + dx * at(x0 + 1, y0)) +
           dy * ((1 - dx) * at(x0, y0 + 1) + dx * at(x0 + 1, y0 + 1));
  };
  for (int angle : {0, -30, 45, -75, 20}) {
    SCOPED_TRACE(angle);
    const int w = 31, h = 20;
    const ZRKCNN_FLAW_CROP req{angle, 60, 45};
    std::vector<uint8_t> crop(w * h + 16, 0xEE);
    // The size w >> 1, h >> 1 names the crop pixel that falls on the requested centre, here column
    // 15 and row 10.
    ZRKCNN_FLAW_CropRotated(img.data(), W, ZRK_SIZE{W, H}, &req, crop.data(),
                            ZRK_SIZE{w >> 1, h >> 1}, ZRK_SIZE{w, h});
    const double t = angle * M_PI / 180, c = std::cos(t), s = std::sin(t);
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        // Inverse mapping from crop to image. For j = 15, i = 10 the sine and cosine terms cancel
        // and leave exactly (60, 45), the pivot of the rotation.
        const double x = 60 + (h / 2) * s - (w / 2) * c + j * c - i * s;
        const double y = 45 - (w / 2) * s - (h / 2) * c + j * s + i * c;
        // Nearest sample within one pixel of the exact position: at most 2 levels off.
        EXPECT_NEAR(crop[i * w + j], bilinear(x, y), 2.01) << i << "," << j;
      }
    for (int i = w * h; i < w * h + 16; ++i) ASSERT_EQ(crop[i], 0xEE);
    // Without rotation the crop must be an exact copy, starting at column 60 - 15 = 45 and row 45
    // - 10 = 35.
    if (angle == 0) {
      for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) EXPECT_EQ(crop[i * w + j], img[(35 + i) * W + 45 + j]);
    }
  }
}

TEST(FlawPatchCrop, OutsideTheStripIsZero) {
  const int W = 20, H = 20;
  std::vector<uint8_t> img(W * H, 200);
  // Centring a 16 x 16 crop on pixel (1, 1) puts much of it off the image.
  const ZRKCNN_FLAW_CROP req{30, 1, 1};
  std::vector<uint8_t> crop(16 * 16);
  ZRKCNN_FLAW_CropRotated(img.data(), W, ZRK_SIZE{W, H}, &req, crop.data(), ZRK_SIZE{8, 8},
                          ZRK_SIZE{16, 16});
  int zeros = 0, inside = 0;
  for (uint8_t v : crop) (v == 0 ? zeros : inside) += 1;
  EXPECT_GT(zeros, 0);
  EXPECT_GT(inside, 0);
  // The image is flat, so a value between 0 and 200 would mean that outside zeros were blended
  // into an edge pixel.
  for (uint8_t v : crop) EXPECT_TRUE(v == 0 || v == 200);
}

TEST(FlawPatchCrop, ClampWindow) {
  struct Case {
    int top, left, w, h, factor;
    int want_top, want_left, want_w, want_h, dcx, dcy;
  };
  // On a 10 x 10 map, a window over the top or left edge is moved inside and keeps its size. One
  // over the bottom or right edge is shortened instead: 8 + 4 = 12 exceeds 10 by 2, so the height
  // drops to 2 and the centre moves by -(2 >> 1) * 8 = -8.
  const Case cases[] = {
      {-2, 3, 4, 5, 8, 0, 3, 4, 5, 0, 16},     // top overshoot moves the centre down f times
      {8, 3, 4, 4, 8, 8, 3, 4, 2, 0, -8},      // bottom: half the overshoot
      {2, -3, 5, 4, 1, 2, 0, 5, 4, 3, 0},
      {2, 7, 6, 4, 1, 2, 7, 3, 4, -1, 0},      // right overshoot 3, centre -(3 >> 1)
      {1, 1, 3, 3, 8, 1, 1, 3, 3, 0, 0},
  };
  for (const Case& c : cases) {
    int top = c.top, left = c.left, w = c.w, h = c.h;
    // Starting at 100 leaves room for shifts in both directions; the checks compare only the
    // shift.
    ZRK_POINT centre{100, 100};
    ZRKCNN_FLAW_ClampWindow(&top, &left, &centre, &w, &h, c.factor, 10, 10);
    EXPECT_EQ(top, c.want_top);
    EXPECT_EQ(left, c.want_left);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    EXPECT_EQ(centre.x - 100, c.dcx);
    EXPECT_EQ(centre.y - 100, c.dcy);
  }
}

}  // namespace
