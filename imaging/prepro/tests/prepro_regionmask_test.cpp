// Operations 17 (region mask) and 18 (region extraction) through the
// dispatcher: boxes and circles against brute force, the other kinds against
// the leaf drawers' rules, the record checks, and destinations that end at
// guard pages.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "testkit/prepro_test_util.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using prepro_test::Handle;
using prepro_test::make_param;
using zrk_test::PlaneU8;

// The tests build a shape record, run it through ZRKPREPRO_Process, then compare the pixels and
// the returned status with values worked out independently. Mask tests go through draw and check
// the result with mask_is, count_set or all_bytes; extraction tests go through extract, which also
// hands back the destination record the call rewrote. Planes start out as kPad, which is neither 0
// nor 255, so a mask pixel the library skips shows up as wrong, and an overwritten padding byte
// shows up as changed.
constexpr uint8_t kPad = 0xA5;  // the test planes' initial bytes

ZRKPREPRO_SHAPE box(int32_t x, int32_t y, int32_t w, int32_t h) {
  ZRKPREPRO_SHAPE s;
  // Clearing the whole record first gives the reserved word and the union bytes this shape does
  // not use a defined value of 0; the other builders do the same.
  memset(&s, 0, sizeof(s));
  s.kind = ZRKPREPRO_SHAPE_BOX;
  s.param.box = {x, y, w, h};
  return s;
}
ZRKPREPRO_SHAPE rbox(float cx, float cy, float w, float h, float angle) {
  ZRKPREPRO_SHAPE s;
  memset(&s, 0, sizeof(s));
  s.kind = ZRKPREPRO_SHAPE_ROTATED_BOX;
  s.param.rbox = {cx, cy, w, h, angle};
  return s;
}
ZRKPREPRO_SHAPE circle(float cx, float cy, float r) {
  ZRKPREPRO_SHAPE s;
  memset(&s, 0, sizeof(s));
  s.kind = ZRKPREPRO_SHAPE_CIRCLE;
  s.param.circle = {cx, cy, r};
  return s;
}
ZRKPREPRO_SHAPE sector(float cx, float cy, float ri, float ro, float start, float range) {
  ZRKPREPRO_SHAPE s;
  memset(&s, 0, sizeof(s));
  s.kind = ZRKPREPRO_SHAPE_SECTOR;
  s.param.sector = {cx, cy, ri, ro, start, range};
  return s;
}
ZRKPREPRO_SHAPE polygon(const ZRK_POINT* p, int32_t n) {
  ZRKPREPRO_SHAPE s;
  memset(&s, 0, sizeof(s));
  s.kind = ZRKPREPRO_SHAPE_POLYGON;
  s.param.polygon.count = n;
  // The record keeps the caller's pointer and copies no points, so the array must outlive the call
  // that uses the shape.
  s.param.polygon.points = p;
  return s;
}

int32_t draw(ZRKPREPRO_HANDLE* h, ZRK_IMAGE* mask, const ZRKPREPRO_SHAPE& shape) {
  ZRKPREPRO_SHAPE_IN in;
  in.image = mask;
  in.shape = shape;
  // Operation 17 has no output record, hence the null pointer and size 0. The input size must be
  // exactly 40 bytes: an 8-byte image pointer plus the 32-byte shape.
  return ZRKPREPRO_Process(h, ZRKPREPRO_OP_DRAW_ROI_MASK, &in, sizeof(in), nullptr, 0);
}

// Every pixel of the mask is 255 or 0 as `inside` says; the pitch padding
// beyond the width is untouched.
::testing::AssertionResult mask_is(const PlaneU8& m, bool (*inside)(int, int, const void*),
                                   const void* ctx) {
  for (int y = 0; y < m.height(); ++y) {
    for (int x = 0; x < m.width(); ++x)
      if (m.at(x, y) != (inside(x, y, ctx) ? 255 : 0))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << (int)m.at(x, y);
    // Padding is compared for the rows before the last one, so no byte after the last row's final
    // pixel is read.
    if (y + 1 < m.height())
      for (int x = m.width(); x < m.pitch(); ++x)
        if (m.at(x, y) != kPad) return ::testing::AssertionFailure() << "padding of row " << y;
  }
  return ::testing::AssertionSuccess();
}

// Counts any non-zero pixel, not just 255, so a stray value such as leftover kPad also raises the
// count.
int count_set(const PlaneU8& m) {
  int n = 0;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) n += m.at(x, y) != 0;
  return n;
}

// Looks at the visible pixels only; padding is not compared.
bool all_bytes(const PlaneU8& m, uint8_t v) {
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x)
      if (m.at(x, y) != v) return false;
  return true;
}

TEST(PreproRegionMask, BoxesMatchBruteForce) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 80, 60, 1));
  ASSERT_EQ(h.status(), 0);
  std::mt19937 rng(5);
  for (int iter = 0; iter < 200; ++iter) {
    // Widths run from 8 to 80 and heights from 8 to 60, which covers the smallest legal side up to
    // the maxima given at create.
    const int w = 8 + (int)(rng() % 73), hh = 8 + (int)(rng() % 53);
    PlaneU8 m(w, hh, 0, iter % 3 == 0 ? 0 : 9);
    ZRK_IMAGE img = zrk_test::mono_image(m);
    // Origins start at -30 and sizes at -5, so boxes may hang over any edge, miss the mask or have
    // a zero or negative size. For an empty size the predicate below is false everywhere: the draw
    // must still return 0 and leave an all-zero mask.
    const ZRK_RECT r = {(int)(rng() % 120) - 30, (int)(rng() % 100) - 30, (int)(rng() % 90) - 5,
                        (int)(rng() % 70) - 5};
    ASSERT_EQ(draw(h.get(), &img, box(r.x, r.y, r.width, r.height)), 0);
    // The lambda captures nothing so that it converts to the plain function pointer mask_is takes;
    // the box travels through the void pointer instead.
    auto inside = [](int x, int y, const void* c) {
      const ZRK_RECT& b = *static_cast<const ZRK_RECT*>(c);
      return x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height;
    };
    ASSERT_TRUE(mask_is(m, inside, &r)) << "box " << r.x << ", " << r.y << ", " << r.width << " x "
                                        << r.height << " in " << w << " x " << hh;
  }
}

TEST(PreproRegionMask, CirclesMatchBruteForce) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 80, 60, 4));
  ASSERT_EQ(h.status(), 0);
  std::mt19937 rng(6);
  std::uniform_real_distribution<float> u(0, 1);
  struct C {
    int cx, cy, r;
  };
  for (int iter = 0; iter < 200; ++iter) {
    const int w = 8 + (int)(rng() % 73), hh = 8 + (int)(rng() % 53);
    PlaneU8 m(w, hh, 0, iter % 2 ? 0 : 5);
    ZRK_IMAGE img = zrk_test::mono_image(m);
    const float fx = u(rng) * 100 - 20, fy = u(rng) * 80 - 20, fr = u(rng) * 40;
    ASSERT_EQ(draw(h.get(), &img, circle(fx, fy, fr)), 0);
    // Adding 0.5 and then truncating towards zero is the drawer's rounding, and it differs from
    // nearest for some negatives: -1.2 becomes -0.7 and then 0, not -1. The radius is truncated
    // without the 0.5, so 39.9 counts as 39. A reference using floor or round would disagree near
    // the left and top edges.
    const C c = {(int)(fx + 0.5f), (int)(fy + 0.5f), (int)fr};
    auto inside = [](int x, int y, const void* p) {
      const C& c = *static_cast<const C*>(p);
      return (x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy) <= c.r * c.r;
    };
    ASSERT_TRUE(mask_is(m, inside, &c)) << fx << ", " << fy << ", r " << fr;
  }
  // Radius 0 (and 0.9, truncated) sets exactly the centre pixel; -0.7 rounds to 0.
  PlaneU8 m(16, 16);
  ZRK_IMAGE img = zrk_test::mono_image(m);
  for (float r : {0.0f, 0.9f}) {
    // 5.2 + 0.5 truncates to 5 and -0.7 + 0.5 = -0.2 truncates to 0, so the centre is (5, 0). The
    // fresh plane holds kPad, so a count of 1 also proves that the other 255 pixels were cleared.
    ASSERT_EQ(draw(h.get(), &img, circle(5.2f, -0.7f, r)), 0);
    EXPECT_EQ(count_set(m), 1);
    EXPECT_EQ(m.at(5, 0), 255);
  }
}

TEST(PreproRegionMask, RotatedBoxes) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 2));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 m(40, 30);
  ZRK_IMAGE img = zrk_test::mono_image(m);
  struct Rect {
    int x0, y0, x1, y1;
  };
  auto inside = [](int x, int y, const void* c) {
    const Rect& r = *static_cast<const Rect*>(c);
    // Both ends are inclusive here, unlike the half-open test used for plain boxes.
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
  };
  // Angle 0, within the single-precision epsilon of 0, and 180 degrees: the
  // rounded box from cx - w/2 on; at +-90 degrees width and height swap.
  for (float a : {0.0f, 1e-6f, 180.0f, -180.0f}) {
    ASSERT_EQ(draw(h.get(), &img, rbox(20.4f, 10.6f, 9.6f, 4.4f, a)), 0);
    // The centre rounds to (20, 11) and the size to 10 x 4, giving columns 15 to 24 and rows 9 to
    // 12.
    const Rect r = {20 - 5, 11 - 2, 20 - 5 + 10 - 1, 11 - 2 + 4 - 1};
    EXPECT_TRUE(mask_is(m, inside, &r)) << a;
  }
  for (float a : {90.0f, -90.0f}) {
    ASSERT_EQ(draw(h.get(), &img, rbox(20, 15, 10, 4, a)), 0);
    // The 10 x 4 box becomes 4 wide and 10 high: columns 20 - 2 = 18 to 21, rows 15 - 5 = 10 to
    // 19.
    const Rect r = {18, 10, 21, 19};
    EXPECT_TRUE(mask_is(m, inside, &r)) << a;
  }
  // A centre coordinate of -0.7 rounds to 0.
  ASSERT_EQ(draw(h.get(), &img, rbox(-0.7f, 5, 4, 4, 0)), 0);
  // Columns would run from -2 to 1 and are clipped to 0 and 1; rows run from 5 - 2 = 3 to 6.
  const Rect r = {0, 3, 1, 6};
  EXPECT_TRUE(mask_is(m, inside, &r));
  // Nothing for a size that rounds to 0.
  ASSERT_EQ(draw(h.get(), &img, rbox(20, 15, 0.4f, 8, 30)), 0);
  EXPECT_EQ(count_set(m), 0);
  // Every pixel is rewritten, whatever the mask held.
  m.fill(9);
  // At 33 degrees no exact outline is computed. The fill value 9 is neither mask value, so a pixel
  // left unwritten fails the check below.
  ASSERT_EQ(draw(h.get(), &img, rbox(20, 15, 12, 6, 33)), 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_TRUE(m.at(x, y) == 0 || m.at(x, y) == 255);
}

TEST(PreproRegionMask, Sectors) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 100, 100, 8));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 a(100, 100), b(100, 100);
  ZRK_IMAGE ia = zrk_test::mono_image(a), ib = zrk_test::mono_image(b);
  // A zero range is accepted and gives an empty mask, not an error.
  ASSERT_EQ(draw(h.get(), &ia, sector(50, 50, 10, 40, 0, 0)), 0);
  EXPECT_EQ(count_set(a), 0);
  // A range of -90 from 0 is the sector from -90 over 90.
  ASSERT_EQ(draw(h.get(), &ia, sector(50, 50, 10, 40, 0, -90)), 0);
  ASSERT_EQ(draw(h.get(), &ib, sector(50, 50, 10, 40, -90, 90)), 0);
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()));
  // The offset (20, -20) is about 28.3 pixels long, between the radii 10 and 40, and lies at -45
  // degrees because y grows downwards. The mirrored point (70, 70) has the same distance but lies
  // at +45, outside the sector.
  EXPECT_EQ(a.at(70, 30), 255);  // up and to the right of the centre
  EXPECT_EQ(a.at(70, 70), 0);
  // 720 degrees is clamped to a full ring; the caller's record is not changed.
  ZRKPREPRO_SHAPE_IN in;
  in.image = &ia;
  in.shape = sector(50, 50, 10, 40, 30, 720);
  // The key and record size are written as plain numbers, so this also pins the values 17 and 40
  // that callers pass.
  ASSERT_EQ(ZRKPREPRO_Process(h.get(), 17, &in, 40, nullptr, 0), 0);
  EXPECT_EQ(in.shape.param.sector.range, 720.0f);
  ASSERT_EQ(draw(h.get(), &ib, sector(50, 50, 10, 40, 30, 360)), 0);
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()));
  // The centre is at distance 0, inside the inner radius 10, so it stays clear; (50, 75) is at
  // distance 25, within the ring.
  EXPECT_EQ(a.at(50, 50), 0);
  EXPECT_EQ(a.at(50, 75), 255);
}

TEST(PreproRegionMask, Polygons) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 64, 16));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 m(64, 64);
  ZRK_IMAGE img = zrk_test::mono_image(m);
  const ZRK_POINT tri[3] = {{5, 5}, {50, 20}, {15, 55}};
  ASSERT_EQ(draw(h.get(), &img, polygon(tri, 3)), 0);
  // At y = 25 the left edge is at x = 9 and the far edge is x + y = 70, so (20, 25) is inside;
  // (50, 50) sums to 100 and is outside.
  EXPECT_EQ(m.at(20, 25), 255);
  EXPECT_EQ(m.at(50, 50), 0);

  // One point above the limit of 100. The count alone must cause the refusal.
  std::vector<ZRK_POINT> many(101, ZRK_POINT{3, 3});
  m.fill(7);
  EXPECT_EQ(draw(h.get(), &img, polygon(many.data(), 101)), ZRK_ERR_PARAM);
  EXPECT_TRUE(all_bytes(m, 7));  // refused before anything is drawn
  EXPECT_EQ(draw(h.get(), &img, polygon(tri, 0)), ZRK_ERR_PARAM);
  EXPECT_EQ(draw(h.get(), &img, polygon(nullptr, 3)), ZRK_ERR_NULL);
  EXPECT_TRUE(all_bytes(m, 7));

  // The edges (10, 10)-(50, 50) and (50, 10)-(10, 50) cross at (30, 30). This error is found later
  // than the record checks above: the mask has already been cleared to 0 when the call fails, so
  // callers cannot count on the old contents surviving.
  const ZRK_POINT eight[4] = {{10, 10}, {50, 50}, {50, 10}, {10, 50}};
  EXPECT_EQ(draw(h.get(), &img, polygon(eight, 4)), ZRK_ERR_PARAM);
  EXPECT_TRUE(all_bytes(m, 0));
  const ZRK_POINT left[3] = {{-40, 5}, {-10, 20}, {-30, 40}};
  EXPECT_EQ(draw(h.get(), &img, polygon(left, 3)), 0);
  EXPECT_TRUE(all_bytes(m, 0));
}

TEST(PreproRegionMask, RecordChecks) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 48, 1 | 4));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 m(64, 48);
  m.fill(7);
  ZRK_IMAGE img = zrk_test::mono_image(m);
  ZRKPREPRO_SHAPE_IN in;
  in.image = &img;
  in.shape = box(1, 1, 5, 5);
  // 32 bytes is the size of the shape alone, without the image pointer in front of it.
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 17, &in, 32, nullptr, 0), ZRK_ERR_IO_SIZE);

  struct Case {
    const char* name;
    int32_t want;
    void (*edit)(ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE*);
  } const cases[] = {
      {"null image", ZRK_ERR_NULL, [](ZRKPREPRO_SHAPE_IN* r, ZRK_IMAGE*) { r->image = nullptr; }},
      {"format 200", ZRK_ERR_IMG_FORMAT,
       [](ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE* i) {
         // The extra planes and pitches are filled in so that the record is complete for a planar
         // image and the format itself is what gets refused.
         i->format = ZRK_IMG_RGB_PLANAR;
         i->plane[1] = i->plane[2] = i->plane[0];
         i->pitch[1] = i->pitch[2] = i->pitch[0];
       }},
      {"unknown format", ZRK_ERR_IMG_FORMAT, [](ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE* i) { i->format = 7; }},
      {"7 wide", ZRK_ERR_IMG_SIZE, [](ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE* i) { i->width = 7; }},
      {"wider than the maximum", ZRK_ERR_IMG_SIZE, [](ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE* i) { i->width = 65; }},
      {"pitch below the width", ZRK_ERR_IMG_PITCH, [](ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE* i) { i->pitch[0] = 60; }},
      {"missing plane", ZRK_ERR_IMG_PLANE, [](ZRKPREPRO_SHAPE_IN*, ZRK_IMAGE* i) { i->plane[0] = nullptr; }},
      {"kind 5", ZRK_ERR_PARAM, [](ZRKPREPRO_SHAPE_IN* r, ZRK_IMAGE*) { r->shape.kind = 5; }},
      {"kind not in the shape mask", ZRK_ERR_PARAM,
       [](ZRKPREPRO_SHAPE_IN* r, ZRK_IMAGE*) { r->shape = rbox(10, 10, 5, 5, 0); }},
      {"NaN radius", ZRK_ERR_PARAM, [](ZRKPREPRO_SHAPE_IN* r, ZRK_IMAGE*) { r->shape = circle(5, 5, NAN); }},
      {"infinite centre", ZRK_ERR_PARAM,
       [](ZRKPREPRO_SHAPE_IN* r, ZRK_IMAGE*) { r->shape = circle(INFINITY, 5, 3); }},
  };
  for (const Case& c : cases) {
    ZRKPREPRO_SHAPE_IN rec = in;
    ZRK_IMAGE i = img;
    // The record must point at the local image copy before edit runs. Otherwise changes to the
    // copy would not reach the call, and repointing afterwards would undo the null image case.
    rec.image = &i;
    c.edit(&rec, &i);
    EXPECT_EQ(ZRKPREPRO_Process(h.get(), 17, &rec, 40, nullptr, 0), c.want) << c.name;
    EXPECT_TRUE(all_bytes(m, 7)) << c.name;
  }
  // With the ROI limit on, the mask must fit it.
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_ROI_MASK, 64, 48, 1);
  p.roi_limit_on = 1;
  // One column less than the mask, while max_w stays 64, so the refusal below comes from the
  // limit. `in` still points at img, so narrowing img to 63 is enough for the same record to pass;
  // the height of 48 equals its limit and is accepted.
  p.roi_limit_w = 63;
  p.roi_limit_h = 48;
  p.roi_size2_w = p.roi_size2_h = 8;
  Handle limited(p);
  ASSERT_EQ(limited.status(), 0);
  EXPECT_EQ(ZRKPREPRO_Process(limited.get(), 17, &in, 40, nullptr, 0), ZRK_ERR_PARAM);
  img.width = 63;
  EXPECT_EQ(ZRKPREPRO_Process(limited.get(), 17, &in, 40, nullptr, 0), 0);
}

TEST(PreproRegionMask, SixteenBitCoordinatesBoundThePlane) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROI_MASK, 40000, 8, 2));
  ASSERT_EQ(h.status(), 0);
  // The create maximum of 40000 admits this width, but 32768 is one more than a signed 16-bit
  // coordinate can hold. Reducing the width to 32767 with the pitch unchanged makes the same draw
  // succeed.
  PlaneU8 m(32768, 8, 32768);
  ZRK_IMAGE img = zrk_test::mono_image(m);
  EXPECT_EQ(draw(h.get(), &img, rbox(100, 4, 50, 4, 10)), ZRK_ERR_IMG_SIZE);
  img.width = 32767;
  EXPECT_EQ(draw(h.get(), &img, rbox(100, 4, 50, 4, 10)), 0);
  EXPECT_EQ(m.at(100, 4), 255);
}

// ---- region extraction ------------------------------------------------------------

struct Extract {
  ZRK_IMAGE dst;
  // Owns the memory that dst.plane points into. Moving the struct moves only the owners, so the
  // raw pointers stay valid for as long as the Extract lives.
  std::unique_ptr<zrk_test::GuardBuffer> planes[3];
  int32_t status;
};

// Runs operation 18 into destination planes of exactly `capacity` bytes each.
Extract extract(ZRKPREPRO_HANDLE* h, ZRK_IMAGE* src, const ZRKPREPRO_SHAPE& shape, int32_t dst_w,
                int32_t dst_h, int32_t dst_pitch) {
  Extract e;
  // Only the image record is cleared bytewise; the struct as a whole holds unique_ptr members and
  // must not be overwritten with memset.
  memset(&e.dst, 0, sizeof(e.dst));
  // A marker format the library does not return, so tests can tell whether the call rewrote the
  // record.
  e.dst.format = 99;
  e.dst.width = dst_w;
  e.dst.height = dst_h;
  e.dst.pitch[0] = dst_pitch;
  for (int k = 0; k < 3; ++k) {
    // Three planes are supplied whatever the source format, each pitch x height bytes, so a grey
    // extraction simply has two it does not need.
    e.planes[k].reset(new zrk_test::GuardBuffer((size_t)dst_pitch * dst_h));
    e.dst.plane[k] = e.planes[k]->data();
  }
  ZRKPREPRO_SHAPE_IN in;
  in.image = src;
  in.shape = shape;
  ZRKPREPRO_OP_OUT out = {&e.dst};
  e.status = ZRKPREPRO_Process(h, ZRKPREPRO_OP_APPLY_ROI_MASK, &in, sizeof(in), &out, sizeof(out));
  return e;
}

TEST(PreproRegionExtract, CircleInAGreyImage) {
  Handle h(make_param(ZRKPREPRO_FLAG_EXTRACT, 64, 48));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 src(64, 48);
  src.randomize(3, 0, 200);
  ZRK_IMAGE img = zrk_test::mono_image(src);
  // Circle of radius 6 about (20, 15): box 13 x 13 from (14, 9).
  Extract e = extract(h.get(), &img, circle(20, 15, 6), 13, 13, 13);
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(e.dst.format, ZRK_IMG_MONO8);
  EXPECT_EQ(e.dst.width, 13);
  EXPECT_EQ(e.dst.height, 13);
  EXPECT_EQ(e.dst.pitch[0], 13);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 13; ++x) {
      const int dx = x - 6, dy = y - 6;
      // (dx, dy) is measured from the circle's centre at (6, 6) of the 13 x 13 result, since 20 -
      // 14 = 6 and 15 - 9 = 6. Pixels beyond the radius take the default outside value 255.
      const uint8_t want = dx * dx + dy * dy <= 36 ? src.at(14 + x, 9 + y) : 255;
      ASSERT_EQ(e.dst.plane[0][y * 13 + x], want) << x << ", " << y;
    }
  // Mode 2: the inside and outside values.
  h->params.extract.mode = 2;
  e = extract(h.get(), &img, circle(20, 15, 6), 13, 13, 13);
  ASSERT_EQ(e.status, 0);
  // The inside and outside defaults are both 255, so the whole 13 x 13 box is uniform until they
  // are changed.
  for (int i = 0; i < 169; ++i) ASSERT_EQ(e.dst.plane[0][i], 255);
  // Only the low byte is used: 0x107 gives 7. The centre shows it, while the corner, at squared
  // distance 72 against 36, shows the outside value.
  h->params.extract.inside_value = 0x107;
  h->params.extract.outside_value = 9;
  e = extract(h.get(), &img, circle(20, 15, 6), 13, 13, 13);
  EXPECT_EQ(e.dst.plane[0][6 * 13 + 6], 7);
  EXPECT_EQ(e.dst.plane[0][0], 9);
}

TEST(PreproRegionExtract, ColourLayouts) {
  Handle h(make_param(ZRKPREPRO_FLAG_EXTRACT, 32, 24, 1));
  ASSERT_EQ(h.status(), 0);
  // A packed row is held as 96 single bytes, so x in this plane counts bytes rather than pixels.
  zrk_test::Plane<uint8_t> packed(3 * 32, 24);
  packed.randomize(4, 0, 250);
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  img.format = ZRK_IMG_RGB_PACKED;
  img.width = 32;
  img.height = 24;
  img.pitch[0] = packed.pitch();
  img.plane[0] = packed.data();
  Extract e = extract(h.get(), &img, box(3, 4, 5, 6), 5, 6, 15);
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(e.dst.format, ZRK_IMG_RGB_PACKED);
  EXPECT_EQ(e.dst.pitch[0], 15);
  // The box starts at pixel 3, which is byte 9, and its 5 pixels fill 15 bytes.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 15; ++x) ASSERT_EQ(e.dst.plane[0][y * 15 + x], packed.at(9 + x, 4 + y));

  PlaneU8 c0(32, 24), c1(32, 24), c2(32, 24);
  c0.randomize(5, 0, 255);
  c1.randomize(6, 0, 255);
  c2.randomize(7, 0, 255);
  memset(&img, 0, sizeof(img));
  img.format = ZRK_IMG_RGB_PLANAR;
  img.width = 32;
  img.height = 24;
  img.pitch[0] = img.pitch[1] = img.pitch[2] = c0.pitch();
  img.plane[0] = c0.data();
  img.plane[1] = c1.data();
  img.plane[2] = c2.data();
  e = extract(h.get(), &img, box(10, 2, 4, 3), 4, 3, 4);
  ASSERT_EQ(e.status, 0);
  EXPECT_EQ(e.dst.format, ZRK_IMG_RGB_PLANAR);
  const PlaneU8* cs[3] = {&c0, &c1, &c2};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 12; ++i) ASSERT_EQ(e.dst.plane[k][i], cs[k]->at(10 + i % 4, 2 + i / 4));
}

TEST(PreproRegionExtract, Failures) {
  Handle h(make_param(ZRKPREPRO_FLAG_EXTRACT, 64, 48));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 src(64, 48);
  src.fill(50);
  ZRK_IMAGE img = zrk_test::mono_image(src);

  // One row only: no region; the record shows an empty image of the format.
  Extract e = extract(h.get(), &img, box(5, 5, 20, 1), 64, 48, 64);
  // The destination is as large as the source, so the refusal comes from the region and not from
  // lack of room.
  EXPECT_EQ(e.status, ZRK_ERR_PARAM);
  EXPECT_EQ(e.dst.format, ZRK_IMG_MONO8);
  EXPECT_EQ(e.dst.width, 0);
  EXPECT_EQ(e.dst.height, 0);
  EXPECT_EQ(e.dst.pitch[0], 0);
  // A destination that cannot hold the box.
  e = extract(h.get(), &img, box(5, 5, 20, 10), 20, 9, 20);
  // The box needs 10 rows and the destination offers 9. The width is zeroed on this failure too,
  // so a caller must set the record up again before retrying.
  EXPECT_EQ(e.status, ZRK_ERR_IMG_SIZE);
  EXPECT_EQ(e.dst.width, 0);
  e = extract(h.get(), &img, box(5, 5, 20, 10), 20, 10, 20);
  EXPECT_EQ(e.status, 0);
  // A crossing polygon.
  const ZRK_POINT eight[4] = {{10, 10}, {40, 40}, {40, 10}, {10, 40}};
  e = extract(h.get(), &img, polygon(eight, 4), 64, 48, 64);
  EXPECT_EQ(e.status, ZRK_ERR_PARAM);
  // An unsupported format leaves the destination record alone.
  ZRK_IMAGE nv12 = img;
  nv12.format = ZRK_IMG_NV12;
  nv12.plane[1] = nv12.plane[0];
  nv12.pitch[1] = nv12.pitch[0];
  e = extract(h.get(), &nv12, box(5, 5, 20, 10), 64, 48, 64);
  EXPECT_EQ(e.status, ZRK_ERR_IMG_FORMAT);
  // The format is refused before the destination record is reset, unlike the failures above, so
  // the marker and the width survive.
  EXPECT_EQ(e.dst.format, 99);
  EXPECT_EQ(e.dst.width, 64);
  // Record sizes.
  ZRKPREPRO_SHAPE_IN in = {&img, box(1, 1, 4, 4)};
  // This record shares the source's planes, which does not matter here: the calls below are
  // refused for a record size or a null image pointer.
  ZRK_IMAGE dst = img;
  ZRKPREPRO_OP_OUT out = {&dst};
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 18, &in, 40, &out, 16), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 18, &in, 24, &out, 8), ZRK_ERR_IO_SIZE);
  out.dst = nullptr;
  EXPECT_EQ(ZRKPREPRO_Process(h.get(), 18, &in, 40, &out, 8), ZRK_ERR_NULL);

  // The ROI limit is not supported by extraction.
  ZRKPREPRO_CREATE_PARAM p = make_param(ZRKPREPRO_FLAG_EXTRACT, 64, 48);
  p.roi_limit_on = 1;
  // The limit is at least as large as the image, so it is the limit being switched on, not its
  // size, that makes extraction fail. Create still accepts the combination; the error appears when
  // the operation runs.
  p.roi_limit_w = p.roi_limit_h = p.roi_size2_w = p.roi_size2_h = 64;
  Handle limited(p);
  ASSERT_EQ(limited.status(), 0);
  e = extract(limited.get(), &img, box(5, 5, 20, 10), 64, 48, 64);
  EXPECT_EQ(e.status, ZRK_ERR_TAG);
}

}  // namespace
