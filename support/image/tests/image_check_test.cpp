#include <gtest/gtest.h>

#include <vector>

#include "support/image/zrk_image.h"
#include "support/zrk_status.h"

namespace {

// Each format's layout, written out independently of the library: planes, the
// row need of each plane as a multiple of the width (negative: half width),
// and which sides must be even.
struct FormatRule {
  int32_t format;
  int planes;
  int need[4];  // 1 = w, 2 = 2w, ..., -2 = w/2
  bool even_w, even_h;
};

const FormatRule kRules[] = {
    {1, 1, {1}, false, false},
    {2, 1, {1}, false, false},
    {3, 1, {1}, false, false},
    {300, 1, {1}, false, false},
    {303, 1, {1}, false, false},
    {307, 1, {1}, false, false},
    {100, 3, {1, -2, -2}, true, true},
    {101, 3, {1, -2, -2}, true, true},
    {102, 2, {1, 1}, true, true},
    {103, 3, {1, -2, -2}, true, false},
    {104, 1, {2}, false, false},
    {105, 3, {1, 1, 1}, false, false},
    {200, 3, {1, 1, 1}, false, false},
    {201, 1, {3}, false, false},
    {202, 4, {1, 1, 1, 1}, false, false},
    {204, 4, {1, 1, 1, 1}, false, false},
    {203, 1, {4}, false, false},
    {205, 1, {4}, false, false},
};

int32_t need_of(const FormatRule& r, int k, int32_t w) {
  return r.need[k] > 0 ? w * r.need[k] : w / 2;
}

uint8_t g_pixels[16];

// A valid record of the rule's format: exact pitches, every plane set, the
// unused entries left null.
ZRK_IMAGE valid_image(const FormatRule& r, int32_t w = 640, int32_t h = 480) {
  ZRK_IMAGE img{};
  img.format = r.format;
  img.width = w;
  img.height = h;
  for (int k = 0; k < r.planes; ++k) {
    img.pitch[k] = need_of(r, k, w);
    img.plane[k] = g_pixels + k;
  }
  return img;
}

}  // namespace

TEST(ImageCheck, ListedCases) {
  const FormatRule mono = kRules[0];
  ZRK_IMAGE img = valid_image(mono);
  EXPECT_EQ(zrkutil_check_image(&img), 0);
  img.pitch[0] = 639;
  EXPECT_EQ(zrkutil_check_image(&img), -10);
  img = valid_image(mono);
  img.plane[0] = nullptr;
  EXPECT_EQ(zrkutil_check_image(&img), -11);
  img = valid_image(mono);
  img.width = 0;
  EXPECT_EQ(zrkutil_check_image(&img), -9);
  EXPECT_EQ(zrkutil_check_image(nullptr), -21);

  ZRK_IMAGE yuv{100, 641, 480, {641, 321, 321, 0}, {g_pixels, g_pixels, g_pixels, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&yuv), -9);
  yuv = ZRK_IMAGE{100, 640, 480, {640, 319, 320, 0}, {g_pixels, g_pixels, g_pixels, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&yuv), -10);

  ZRK_IMAGE p103{103, 640, 479, {640, 320, 320, 0}, {g_pixels, g_pixels, g_pixels, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&p103), 0);
  ZRK_IMAGE nv12{102, 640, 479, {640, 640, 0, 0}, {g_pixels, g_pixels, nullptr, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&nv12), -9);

  for (auto [format, need] : {std::pair{201, 300}, {203, 400}, {104, 200}}) {
    ZRK_IMAGE packed{format, 100, 10, {need, 0, 0, 0}, {g_pixels, nullptr, nullptr, nullptr}};
    EXPECT_EQ(zrkutil_check_image(&packed), 0) << format;
    packed.pitch[0] = need - 1;
    EXPECT_EQ(zrkutil_check_image(&packed), -10) << format;
  }
}

// Every plane of every format: the pitch one below its need fails with -10,
// a null plane with -11, and unused entries are never looked at.
TEST(ImageCheck, EveryPlaneOfEveryFormat) {
  for (const FormatRule& r : kRules) {
    SCOPED_TRACE(r.format);
    for (int32_t w : {2, 640, 1922}) {
      ZRK_IMAGE img = valid_image(r, w, 4);
      EXPECT_EQ(zrkutil_check_image(&img), 0) << "width " << w;
      for (int k = 0; k < r.planes; ++k) {
        ZRK_IMAGE bad = img;
        bad.pitch[k] -= 1;
        EXPECT_EQ(zrkutil_check_image(&bad), -10) << "plane " << k << " width " << w;
        bad = img;
        bad.pitch[k] = -bad.pitch[k];
        EXPECT_EQ(zrkutil_check_image(&bad), -10) << "negative pitch, plane " << k;
        bad = img;
        bad.plane[k] = nullptr;
        EXPECT_EQ(zrkutil_check_image(&bad), -11) << "plane " << k << " width " << w;
      }
      // Wide pitches are fine; the spare entries may hold anything.
      ZRK_IMAGE roomy = img;
      for (int k = 0; k < 4; ++k) roomy.pitch[k] = k < r.planes ? roomy.pitch[k] + 64 : -5;
      EXPECT_EQ(zrkutil_check_image(&roomy), 0);
    }
  }
}

TEST(ImageCheck, SizesAndParity) {
  for (const FormatRule& r : kRules) {
    SCOPED_TRACE(r.format);
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-2, 4}, {4, -2}, {INT32_MIN, 4}}) {
      ZRK_IMAGE img = valid_image(r, 4, 4);
      img.width = w;
      img.height = h;
      EXPECT_EQ(zrkutil_check_image(&img), -9) << w << " x " << h;
    }
    ZRK_IMAGE odd_w = valid_image(r, 7, 4);
    EXPECT_EQ(zrkutil_check_image(&odd_w), r.even_w ? -9 : 0);
    ZRK_IMAGE odd_h = valid_image(r, 8, 5);
    EXPECT_EQ(zrkutil_check_image(&odd_h), r.even_h ? -9 : 0);
    ZRK_IMAGE one = valid_image(r, 1, 1);
    EXPECT_EQ(zrkutil_check_image(&one), (r.even_w || r.even_h) ? -9 : 0);
  }
}

TEST(ImageCheck, UnknownFormats) {
  for (int32_t f : {0, 4, 99, 106, 199, 206, 299, 308, -1, 1000, INT32_MIN}) {
    ZRK_IMAGE img{f, 640, 480, {640, 640, 640, 640}, {g_pixels, g_pixels, g_pixels, g_pixels}};
    EXPECT_EQ(zrkutil_check_image(&img), -8) << f;
  }
}

// The first failing check wins, in the order null, format, size, pitch, plane.
TEST(ImageCheck, CheckOrder) {
  ZRK_IMAGE all_bad{99, 0, 0, {0, 0, 0, 0}, {nullptr, nullptr, nullptr, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&all_bad), -8);
  all_bad.format = 200;
  EXPECT_EQ(zrkutil_check_image(&all_bad), -9);
  all_bad.width = all_bad.height = 8;
  EXPECT_EQ(zrkutil_check_image(&all_bad), -10);
  // A short pitch on plane 2 is reported before a null plane 0.
  ZRK_IMAGE img{200, 8, 8, {8, 8, 7, 0}, {nullptr, g_pixels, g_pixels, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&img), -10);
  img.pitch[2] = 8;
  EXPECT_EQ(zrkutil_check_image(&img), -11);
}

// Row needs are formed in 64 bits: a width whose 32-bit product wraps to a
// small or negative number must not slip through.
TEST(ImageCheck, HugeWidthsDoNotWrap) {
  struct Case {
    int32_t format, width, pitch0;
  } cases[] = {
      {201, 0x7FFFFFFF, 0x7FFFFFFF},  {201, 0x55555556, 2},  // 3w wraps to 2
      {201, 0x55555556, 0x7FFFFFFF},  {203, 0x7FFFFFFF, 0x7FFFFFFF},
      {203, 0x40000001, 4},            // 4w wraps to 4
      {203, 0x60000000, -0x7FFFFFFF},  // 4w wraps negative
      {205, 0x40000000, 0},            // 4w wraps to 0
      {104, 0x7FFFFFFF, 1},            // 2w wraps to -2
      {104, 0x40000000, 0x7FFFFFFF},
  };
  for (const Case& c : cases) {
    ZRK_IMAGE img{c.format, c.width, 2, {c.pitch0, 0, 0, 0}, {g_pixels, nullptr, nullptr, nullptr}};
    EXPECT_EQ(zrkutil_check_image(&img), -10) << c.format << " width " << c.width;
  }
  // The widest mono and planar images that fit their pitch are valid.
  ZRK_IMAGE mono{1, 0x7FFFFFFF, 1, {0x7FFFFFFF, 0, 0, 0}, {g_pixels, nullptr, nullptr, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&mono), 0);
  ZRK_IMAGE yuv{100,
                0x7FFFFFFE,
                2,
                {0x7FFFFFFE, 0x3FFFFFFF, 0x3FFFFFFF, 0},
                {g_pixels, g_pixels, g_pixels, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&yuv), 0);
  ZRK_IMAGE packed{
      201, 0x2AAAAAAA, 1, {0x7FFFFFFE, 0, 0, 0}, {g_pixels, nullptr, nullptr, nullptr}};
  EXPECT_EQ(zrkutil_check_image(&packed), 0);
}

TEST(ImageCheck, StatusTranslation) {
  struct Case {
    int32_t internal, status;
  } cases[] = {
      {0, 0},
      {-21, ZRK_ERR_NULL},
      {-8, ZRK_ERR_IMG_FORMAT},
      {-9, ZRK_ERR_IMG_SIZE},
      {-10, ZRK_ERR_IMG_PITCH},
      {-11, ZRK_ERR_IMG_PLANE},
      {-1, ZRK_ERR_GENERIC},
  };
  for (const Case& c : cases) EXPECT_EQ(zrkutil_image_status(c.internal), c.status) << c.internal;
  ZRK_IMAGE img{4, 1, 1, {1, 0, 0, 0}, {g_pixels, nullptr, nullptr, nullptr}};
  EXPECT_EQ(zrkutil_image_status(zrkutil_check_image(&img)), 0x10000007);
}
