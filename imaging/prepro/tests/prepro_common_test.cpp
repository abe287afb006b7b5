// The shared checks of the operation wrappers and the bands outside the ROI.
#include <gtest/gtest.h>
#include <string.h>

#include <random>

#include "imaging/prepro/prepro_internal.h"
#include "testkit/prepro_test_util.h"
#include "testkit/plane.h"

namespace {

using prepro_test::Handle;
using prepro_test::make_param;
using zrk_test::PlaneU8;

struct Fixture {
  PlaneU8 src{40, 30}, dst{40, 30}, mask{40, 30};
  ZRK_IMAGE si, di, mi;
  ZRKPREPRO_OP_IN_MASKED in;
  ZRKPREPRO_OP_OUT out;
  Fixture() {
    src.randomize(1, 0, 255);
    dst.fill(0);
    mask.fill(0);
    for (int y = 5; y <= 9; ++y)
      for (int x = 10; x <= 20; ++x) mask.at(x, y) = 1;
    si = zrk_test::mono_image(src);
    di = zrk_test::mono_image(dst);
    mi = zrk_test::mono_image(mask);
    memset(&in, 0, sizeof(in));
    in.src = &si;
    in.roi_x = 2;
    in.roi_y = 3;
    in.roi_w = 30;
    in.roi_h = 20;
    in.mask = &mi;
    out.dst = &di;
  }
  int32_t check(const ZRKPREPRO_HANDLE* h, bool masked, zrkprepro::OpViews* v) {
    const uint64_t n = masked ? 40 : 24;
    return zrkprepro::check_op(h, &in, n, n, &out, 8, 8, true, v);
  }
};

TEST(PreproCommonChecks, PackedYuv422IsAnImageOfTheLibrary) {
  PlaneU8 p(40, 10, 40, 0);
  struct Case {
    const char* what;
    int32_t width, pitch;
    bool plane;
    int32_t want;
  } cases[] = {{"valid", 20, 40, true, ZRK_OK},
               {"odd width", 19, 40, true, ZRK_ERR_IMG_SIZE},
               {"zero width", 0, 40, true, ZRK_ERR_IMG_SIZE},
               {"pitch one pixel short", 20, 39, true, ZRK_ERR_IMG_PITCH},
               {"pitch of the width only", 20, 20, true, ZRK_ERR_IMG_PITCH},
               {"no plane", 20, 40, false, ZRK_ERR_IMG_PLANE}};
  for (const Case& c : cases) {
    ZRK_IMAGE img = zrk_test::mono_image(p);
    img.format = ZRKPREPRO_IMG_PACKED422;
    img.width = c.width;
    img.pitch[0] = c.pitch;
    if (!c.plane) img.plane[0] = nullptr;
    EXPECT_EQ(zrkprepro::check_image(&img), c.want) << c.what;
  }
  // Formats of the system's check keep their codes.
  ZRK_IMAGE unknown = zrk_test::mono_image(p);
  unknown.format = 107;
  EXPECT_EQ(zrkprepro::check_image(&unknown), ZRK_ERR_IMG_FORMAT);
  EXPECT_EQ(zrkprepro::check_image(nullptr), ZRK_ERR_NULL);
}

TEST(PreproCommonChecks, PlainAndMaskedRecords) {
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 40, 30);
  Handle h(p);
  ASSERT_EQ(h.status(), 0);
  p.roi_limit_on = 1;
  p.roi_limit_w = 20;
  p.roi_limit_h = 30;
  p.roi_size2_w = p.roi_size2_h = 8;
  Handle limited(p);
  ASSERT_EQ(limited.status(), 0);

  struct Case {
    const char* name;
    bool masked;
    int32_t want;
    void (*edit)(Fixture*);
    bool limit = false;
  } const cases[] = {
      {"plain", false, 0, [](Fixture*) {}},
      {"ROI reaching the far corner", false, 0,
       [](Fixture* f) {
         f->in.roi_x = 10;
         f->in.roi_w = 30;
         f->in.roi_y = 0;
         f->in.roi_h = 30;
       }},
      {"ROI width 0", false, ZRK_ERR_PARAM, [](Fixture* f) { f->in.roi_w = 0; }},
      {"ROI x at the width", false, ZRK_ERR_PARAM, [](Fixture* f) { f->in.roi_x = 40; }},
      {"ROI past the bottom", false, ZRK_ERR_PARAM, [](Fixture* f) { f->in.roi_h = 28; }},
      {"ROI with a huge width", false, ZRK_ERR_PARAM, [](Fixture* f) { f->in.roi_w = INT32_MAX; }},
      {"ROI negative", false, ZRK_ERR_PARAM, [](Fixture* f) { f->in.roi_y = -1; }},
      {"null source", false, ZRK_ERR_NULL, [](Fixture* f) { f->in.src = nullptr; }},
      {"null destination", false, ZRK_ERR_NULL, [](Fixture* f) { f->out.dst = nullptr; }},
      {"source format", false, ZRK_ERR_IMG_FORMAT,
       [](Fixture* f) {
         f->si.format = ZRK_IMG_RGB_PLANAR;
         f->si.plane[1] = f->si.plane[2] = f->si.plane[0];
         f->si.pitch[1] = f->si.pitch[2] = f->si.pitch[0];
       }},
      {"7 high", false, ZRK_ERR_IMG_SIZE, [](Fixture* f) { f->si.height = 7; }},
      {"destination of another size", false, ZRK_ERR_IMG_SIZE, [](Fixture* f) { f->di.width = 39; }},
      {"source pitch", false, ZRK_ERR_IMG_PITCH, [](Fixture* f) { f->si.pitch[0] = 39; }},
      {"ROI above the limit", false, ZRK_ERR_PARAM, [](Fixture*) {}, true},
      {"use_mask 2 before any image", true, ZRK_ERR_PARAM,
       [](Fixture* f) {
         f->in.use_mask = 2;
         f->in.src = nullptr;
       }},
      {"use_mask 0 is the plain twin", true, 0, [](Fixture*) {}},
      {"use_mask 1 ignores the record's ROI", true, 0,
       [](Fixture* f) {
         f->in.use_mask = 1;
         f->in.roi_w = -4;
       }},
      {"mask of one row", true, ZRK_ERR_PARAM,
       [](Fixture* f) {
         f->in.use_mask = 1;
         f->mask.fill(0);
         for (int x = 3; x < 9; ++x) f->mask.at(x, 4) = 9;
       }},
      {"empty mask", true, ZRK_ERR_PARAM,
       [](Fixture* f) {
         f->in.use_mask = 1;
         f->mask.fill(0);
       }},
      {"mask of another size", true, ZRK_ERR_IMG_SIZE,
       [](Fixture* f) {
         f->in.use_mask = 1;
         f->mi.height = 29;
       }},
      {"null mask", true, ZRK_ERR_NULL,
       [](Fixture* f) {
         f->in.use_mask = 1;
         f->in.mask = nullptr;
       }},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.edit(&f);
    zrkprepro::OpViews v;
    EXPECT_EQ(f.check(c.limit ? limited.get() : h.get(), c.masked, &v), c.want) << c.name;
  }
  // Record sizes come first.
  Fixture f;
  zrkprepro::OpViews v;
  EXPECT_EQ(zrkprepro::check_op(h.get(), &f.in, 40, 24, &f.out, 8, 8, true, &v), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(zrkprepro::check_op(h.get(), &f.in, 24, 24, &f.out, 4, 8, true, &v), ZRK_ERR_IO_SIZE);

  // The views of a masked call: the mask's bounding box is the ROI.
  f.in.use_mask = 1;
  ASSERT_EQ(f.check(h.get(), true, &v), 0);
  EXPECT_EQ(v.roi.x, 10);
  EXPECT_EQ(v.roi.y, 5);
  EXPECT_EQ(v.size.width, 11);
  EXPECT_EQ(v.size.height, 5);
  EXPECT_EQ(v.src_roi, f.src.data() + 5 * f.src.pitch() + 10);
  EXPECT_EQ(v.dst_roi, f.dst.data() + 5 * f.dst.pitch() + 10);
  // Pixels under a zero mask get the source back.
  f.mask.at(12, 6) = 0;
  for (int y = 5; y <= 9; ++y)
    for (int x = 10; x <= 20; ++x) f.dst.at(x, y) = 1;
  zrkprepro::merge_mask(v);
  EXPECT_EQ(f.dst.at(12, 6), f.src.at(12, 6));
  EXPECT_EQ(f.dst.at(13, 6), 1);
}

TEST(PreproCommonChecks, BandsOutsideTheRoi) {
  std::mt19937 rng(11);
  for (int iter = 0; iter < 100; ++iter) {
    const int w = 8 + (int)(rng() % 30), h = 8 + (int)(rng() % 30);
    PlaneU8 src(w, h, 0, iter % 2 ? 0 : 3), dst(w, h, 0, iter % 3 ? 0 : 5);
    src.randomize(iter, 1, 255);
    dst.fill(0);
    ZRK_RECT r;
    r.x = (int)(rng() % w);
    r.y = (int)(rng() % h);
    r.width = 1 + (int)(rng() % (w - r.x));
    r.height = 1 + (int)(rng() % (h - r.y));
    zrkprepro::zrkprepro_copy_outside_roi(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                          src.size(), r);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        ASSERT_EQ(dst.at(x, y), in ? 0 : src.at(x, y)) << x << ", " << y;
      }
    zrkprepro::zrkprepro_fill_outside_roi(dst.data(), dst.pitch(), dst.size(), r, 7);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        ASSERT_EQ(dst.at(x, y), in ? 0 : 7) << x << ", " << y;
      }
  }
}

}  // namespace
