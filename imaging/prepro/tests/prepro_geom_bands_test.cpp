// The geometric operations split over the handle's pool and their vector
// roads: every thread count gives the bytes of one thread on each processor
// level, and the rotation keeps the bytes of its plain per-pixel definition.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "imaging/leaf/leaf_bands.h"
#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "testkit/prepro_test_util.h"
#include "testkit/cpu_override.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using namespace zrkprepro;
using prepro_test::Handle;
using prepro_test::make_param;
using zrk_test::CpuLevel;
using zrk_test::PlaneU8;

// Copies the level table in its own order. Two tests below take the first entry as the reference
// for the later ones, so that order matters to them.
std::vector<CpuLevel> levels() {
  int n = 0;
  const CpuLevel* l = zrk_test::all_cpu_levels(&n);
  return std::vector<CpuLevel>(l, l + n);
}

// The values stay within 38 to 248: the sine adds at most 90 either way to 128 and the last term
// adds 0 to 30, so the cast never wraps. The seed changes the horizontal wavelength, which gives
// the planes of one image different content. It must not be -5, which would make the divisor zero.
void texture(PlaneU8& p, int seed) {
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      p.at(x, y) = (uint8_t)(128 + 90 * sin(x / (5.0 + seed) + y / 7.0) + ((x * 7 + y * 13) % 31));
}

// The rotation as it was written per pixel, through the public samplers.
void rotate_reference(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst, int32_t dp,
                      ZRK_SIZE o, float a, uint8_t fill, int32_t interp) {
  float c = cosf(a), sn = sinf(a);
  // Near a quarter turn the float cosine is a tiny residue, about -4.4e-8 at 90 degrees, rather
  // than zero. Left in, it would tilt the coordinates slightly, and samples exactly on the border
  // could fall outside the range test.
  if (fabsf(c) < 1.1920929e-7f) c = 0.0f;
  if (fabsf(sn) < 1.1920929e-7f) sn = 0.0f;
  const float cxo = (float)(o.width - 1) * 0.5f, cyo = (float)(o.height - 1) * 0.5f;
  // The source centre is the output centre scaled by the size ratio, not simply the middle of the
  // source. With a source width of 10 and an output width of 15, cxo is 7 and cxs is 4.667, where
  // the middle pixel position would be 4.5. Bytes depend on this, so it must not be simplified.
  const float cxs = (float)s.width * cxo / (float)o.width;
  const float cys = (float)s.height * cyo / (float)o.height;
  const float xmax = (float)(s.width - 1), ymax = (float)(s.height - 1);
  for (int32_t j = 0; j < o.height; ++j) {
    const float dy = (float)j - cyo;
    for (int32_t i = 0; i < o.width; ++i) {
      const float dx = (float)i - cxo;
      // The mapping runs backwards, from an output pixel to its source position, so every output
      // pixel gets exactly one value and the rotation leaves no holes.
      const float x = dx * c + dy * sn + cxs;
      const float y = dy * c - dx * sn + cys;
      uint8_t v = fill;
      // Both ends are inclusive: a position exactly on the last row or column is still sampled,
      // and one just beyond it keeps the fill. For a source one pixel wide xmax is 0, so only x
      // equal to 0 passes. Interpolation codes other than 1 and 4 fall to bilinear.
      if (x >= 0.0f && x <= xmax && y >= 0.0f && y <= ymax)
        v = interp == 1   ? zrkprepro_sample_nearest(src, sp, s, x, y)
            : interp == 4 ? zrkprepro_sample_bicubic(src, sp, s, x, y)
                          : zrkprepro_sample_bilinear(src, sp, s, x, y);
      // The row index is widened before the multiplication, and only the first o.width bytes of a
      // row are written; the rest of the pitch is left alone.
      dst[(ptrdiff_t)j * dp + i] = v;
    }
  }
}

// The public rotation is called directly here, without a handle, so a mismatch points at the row
// code of one processor level and not at the banding.
TEST(GeomBands, RotationRowsKeepThePerPixelDefinition) {
  // Besides ordinary sizes the list holds a single pixel, a single row and a single column, where
  // a neighbour to interpolate with is missing in one or both directions.
  const ZRK_SIZE sizes[] = {{1, 1}, {2, 3}, {5, 4}, {9, 7}, {37, 23}, {64, 1}, {1, 50}, {130, 77}};
  const float angles[] = {0.29670597f, -1.0f, 2.5f, 0.7853982f, -3.1f};
  for (CpuLevel lv : levels()) {
    zrk_test::ScopedCpuLevel cpu(lv);
    for (const ZRK_SIZE& s : sizes) {
      PlaneU8 src(s.width, s.height, 0, 5);
      texture(src, s.width % 4);
      for (float a : angles) {
        const ZRK_SIZE o = zrkprepro_rotated_size(s, a);
        const int32_t dp = o.width + 3;
        for (int32_t interp : {1, 2, 4}) {
          // Both buffers start with the same marker and are compared whole, so a write into the
          // three padding bytes at the end of a row fails the test as a wrong pixel does. The copy
          // relies on want being declared first.
          std::vector<uint8_t> want((size_t)dp * o.height, 0xEE), got(want);
          rotate_reference(src.data(), src.pitch(), s, want.data(), dp, o, a, 77, interp);
          zrkprepro_rotate_u8(src.data(), src.pitch(), s, got.data(), dp, o, a, 77, interp);
          ASSERT_EQ(got, want) << zrk_test::cpu_level_name(lv) << " " << s.width << "x"
                               << s.height << " angle " << a << " interp " << interp;
        }
      }
    }
  }
}

// Both map widths on every level against the portable road: odd sizes, a
// padded destination, maps with pixels without a source (strong negative
// distortion) and with the last row and column sampled.
TEST(GeomBands, LensRowsOfBothMapWidthsOnEveryLevel) {
  const ZRK_SIZE sizes[] = {{8, 8}, {9, 13}, {91, 57}, {17, 40}};
  const float params[][2] = {{0, 15}, {20, -2}, {-40, -200}, {100, 255}};
  for (const ZRK_SIZE& s : sizes) {
    PlaneU8 src(s.width, s.height, 0, 3);
    texture(src, 1);
    const int32_t dp = s.width + 5;
    for (const auto& zd : params) {
      for (int bits : {16, 32}) {
        // The map is set up in two steps: ask for its size, then initialise it in memory the
        // caller owns. The size and init functions, and later the apply function, must all be of
        // the same width.
        uint64_t bytes = 0;
        ASSERT_EQ((bits == 16 ? zrkprepro_lens_map16_mem_size : zrkprepro_lens_map32_mem_size)(
                      s, &bytes),
                  ZRK_OK);
        // Words of 64 bits give the area 8-byte alignment, and the added word covers a size that
        // is not a multiple of 8: 20 bytes become 3 words, or 24 bytes. The vector lives outside
        // the level loop because every level uses the one map set up in it.
        std::vector<uint64_t> area(bytes / 8 + 1);
        ZRKPREPRO_LENS_MAP* m = nullptr;
        ASSERT_EQ((bits == 16 ? zrkprepro_lens_map16_init : zrkprepro_lens_map32_init)(
                      s, area.data(), &m),
                  ZRK_OK);
        // Empty means that no level has run yet. The output is never empty for these sizes, so the
        // first level fills it and each later one is compared with it.
        std::vector<uint8_t> want;
        for (CpuLevel lv : levels()) {
          zrk_test::ScopedCpuLevel cpu(lv);
          std::vector<uint8_t> got((size_t)dp * s.height, 0xEE);
          ASSERT_EQ((bits == 16 ? zrkprepro_lens_u8_map16 : zrkprepro_lens_u8_map32)(
                        src.data(), src.pitch(), got.data(), dp, s, zd, m),
                    ZRK_OK);
          if (want.empty())
            want = got;
          else
            ASSERT_EQ(got, want) << zrk_test::cpu_level_name(lv) << " " << s.width << "x"
                                 << s.height << " bits " << bits << " d " << zd[1];
        }
      }
    }
  }
}

// Splits even the fixtures' small outputs into one band per worker.
struct SmallBands {
  // Holds the value that set_band_pixels returned, which the destructor puts back. A failed ASSERT
  // returns early from the test, and the destructor still runs then, so later tests do not inherit
  // the small bands.
  int64_t saved;
  SmallBands() : saved(zrkprepro_geom::set_band_pixels(16)) {}
  ~SmallBands() { zrkprepro_geom::set_band_pixels(saved); }
};

// One call of an operation on a handle; the output's bytes, or empty on failure.
using Run = std::function<std::vector<uint8_t>(ZRKPREPRO_HANDLE*)>;

// The flags are those the handle is created with, so each case gets handles made for its own
// operation.
struct Case {
  const char* name;
  uint32_t flags;
  Run run;
};

// Planes of a destination laid out by the operation, gathered in order.
struct Out {
  // Owns the pixels, while img only points at them, so img may be used only as long as this object
  // lives. Unused entries stay null.
  std::unique_ptr<PlaneU8> p[3];
  ZRK_IMAGE img;
  Out(int32_t format, int w, int h, int bpp, int planes) {
    memset(&img, 0, sizeof(img));
    img.format = format;
    img.width = w;
    img.height = h;
    for (int k = 0; k < planes; ++k) {
      // The second NV12 plane has half the rows but the full byte width, since its two chroma
      // components are interleaved: 96x60 gives a second plane of 96x30.
      const int ph = (format == ZRK_IMG_NV12 && k == 1) ? h / 2 : h;
      p[k].reset(new PlaneU8(w * bpp, ph, w * bpp, 0));
      // The known marker makes pixels that an operation leaves unwritten look the same in every
      // run, so comparisons stay repeatable.
      p[k]->fill(0xEE);
      img.pitch[k] = w * bpp;
      img.plane[k] = p[k]->data();
    }
  }
  // The planes are created without row padding, so pitch times height is exactly the image data
  // and the result has no bytes outside it.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v;
    for (const auto& q : p)
      if (q) v.insert(v.end(), q->data(), q->data() + (size_t)q->pitch() * q->height());
    return v;
  }
};

// Width and height come from the first plane, and the width is in bytes. For a layout with several
// bytes per pixel the caller has to correct it afterwards. The list must not be empty, because its
// first element is read unconditionally.
ZRK_IMAGE image(int32_t format, std::initializer_list<PlaneU8*> planes) {
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  img.format = format;
  img.width = (*planes.begin())->width();
  img.height = (*planes.begin())->height();
  int k = 0;
  for (PlaneU8* p : planes) {
    img.pitch[k] = p->pitch();
    img.plane[k++] = p->data();
  }
  return img;
}

constexpr int kW = 97, kH = 61;    // the fixture plane, padded pitch
constexpr int kPW = 221, kPH = 215;  // the polar fixture

// The angle is in hundredths of a degree: 1700 is 17 degrees, or about 0.2967 radians. The
// parameters are written into the handle on every call, so a handle can be used repeatedly with
// the same result.
std::vector<uint8_t> rotate_run(ZRKPREPRO_HANDLE* h, ZRK_IMAGE* s, ZRK_RECT roi, int32_t angle,
                                int32_t interp, int planes = 1) {
  h->params.geometry.geom_mode = 1;
  h->params.geometry.rotate_angle = angle;
  h->params.geometry.geom_interp = interp;
  h->params.extract.outside_value = 200;
  // The destination is sized by the library's own function from the region, not from the whole
  // plane, as the rotated region is what gets written.
  const ZRK_SIZE o =
      zrkprepro_rotated_size(ZRK_SIZE{roi.width, roi.height}, angle * 0.00017453292f);
  Out d(s->format, o.width, o.height, 1, planes);
  ZRKPREPRO_OP_IN in = {s, roi.x, roi.y, roi.width, roi.height};
  ZRKPREPRO_OP_OUT out = {&d.img};
  if (ZRKPREPRO_Process(h, ZRKPREPRO_OP_ROTATE, &in, sizeof(in), &out, sizeof(out)) != ZRK_OK)
    return {};
  return d.bytes();
}

std::vector<uint8_t> polar_run(ZRKPREPRO_HANDLE* h, ZRK_IMAGE* s, float cx, float cy, float ri,
                               float ro, float start, float range, int32_t interp,
                               int32_t order) {
  h->params.geometry.geom_interp = interp;
  h->params.geometry.polar_direction = 1;
  h->params.geometry.polar_row_order = order;
  // Degrees are converted to radians only to work out the output size; the operation's input below
  // takes the same angles in degrees.
  const ZRKPREPRO_POLAR_PARAM p = {cx, cy, ri, ro, start * 0.017453292f, range * 0.017453292f};
  const ZRK_SIZE o = polar_out_size(p);
  Out d(ZRK_IMG_MONO8, o.width, o.height, 1, 1);
  ZRKPREPRO_POLAR_IN in = {s, cx, cy, ri, ro, start, range};
  ZRKPREPRO_OP_OUT out = {&d.img};
  if (ZRKPREPRO_Process(h, ZRKPREPRO_OP_POLAR_UNWRAP, &in, sizeof(in), &out, sizeof(out)) !=
      ZRK_OK)
    return {};
  return d.bytes();
}

std::vector<uint8_t> lens_run(ZRKPREPRO_HANDLE* h, ZRK_IMAGE* s, ZRK_RECT roi, int bpp,
                              int planes) {
  h->params.lens.distortion = 1500;
  h->params.lens.zoom = 20;
  Out d(s->format, roi.width, roi.height, bpp, planes);
  ZRKPREPRO_OP_IN in = {s, roi.x, roi.y, roi.width, roi.height};
  ZRKPREPRO_OP_OUT out = {&d.img};
  if (ZRKPREPRO_Process(h, ZRKPREPRO_OP_LENS_UNDISTORT, &in, sizeof(in), &out, sizeof(out)) !=
      ZRK_OK)
    return {};
  return d.bytes();
}

// Operation 20 with scale and aspect 1 (the output is the crop itself).
std::vector<uint8_t> crop_run(ZRKPREPRO_HANDLE* h, ZRK_IMAGE* s, float cx, float cy, float w,
                              float hh, float deg, int32_t interp, int32_t border, int bpp,
                              int planes) {
  h->params.crop.crop_interp = interp;
  h->params.crop.crop_border = border;
  h->params.crop.crop_fill = 33;
  // At scale 1 the output is the crop size rounded to the nearest whole pixel, so 41 by 37 stays
  // 41 by 37.
  Out d(s->format, (int)(w + 0.5f), (int)(hh + 0.5f), bpp, planes);
  ZRKPREPRO_CROP_IN in = {s, cx, cy, w, hh, deg, 1, 1};
  ZRKPREPRO_OP_OUT out = {&d.img};
  if (ZRKPREPRO_Process(h, ZRKPREPRO_OP_CROP_ROTATED_RECT, &in, sizeof(in), &out, sizeof(out)) !=
      ZRK_OK)
    return {};
  return d.bytes();
}

TEST(GeomBands, EveryThreadCountGivesTheSingleThreadBytes) {
  PlaneU8 mono(kW, kH), a(kW, kH, 0, 3), b(kW, kH, 0, 11), c(kW, kH);
  texture(mono, 0);
  texture(a, 1);
  texture(b, 2);
  texture(c, 3);
  PlaneU8 packed(3 * kW, kH, 0, 2), pairs(2 * 96, kH, 0, 4), luma(96, 60, 0, 6), chroma(96, 30);
  texture(packed, 4);
  texture(pairs, 5);
  texture(luma, 6);
  texture(chroma, 7);
  PlaneU8 disc(kPW, kPH, 0, 9);
  texture(disc, 8);
  ZRK_IMAGE sm = image(ZRK_IMG_MONO8, {&mono});
  ZRK_IMAGE s3 = image(ZRK_IMG_RGB_PLANAR, {&a, &b, &c});
  ZRK_IMAGE sc = image(ZRK_IMG_RGB_PACKED, {&packed});
  // The helper took the byte width, 3 * 97 = 291; the image is 97 pixels wide. The 4:2:2 image
  // below needs the same correction, from 192 bytes to 96 pixels.
  sc.width = kW;
  ZRK_IMAGE s422 = image(ZRKPREPRO_IMG_PACKED422, {&pairs});
  s422.width = 96;
  ZRK_IMAGE snv = image(ZRK_IMG_NV12, {&luma, &chroma});
  snv.height = 60;
  ZRK_IMAGE sd = image(ZRK_IMG_MONO8, {&disc});
  // Odd origin and odd size, but still inside the 97x61 plane: it ends at column 94 and row 59.
  // The 4:2:2 and NV12 cases use even columns and widths instead, which keeps their chroma pairs
  // whole.
  const ZRK_RECT odd = {3, 2, 91, 57};
  const uint32_t geom = ZRKPREPRO_FLAG_GEOMETRY, lens = ZRKPREPRO_FLAG_LENS;
  const uint32_t crop = ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_CROP;
  // The lambdas capture the images by reference, so those must outlive this array. The "inside"
  // polar cases keep the whole circle in the 221x215 plane: centre 110 and radius 105 span columns
  // 5 to 215. The partial ones cross its edge: centre 20 and radius 150 reach column -130.
  const Case cases[] = {
      {"rotate 17 bilinear", geom,
       [&](ZRKPREPRO_HANDLE* h) { return rotate_run(h, &sm, odd, 1700, 2); }},
      {"rotate -131 nearest", geom,
       [&](ZRKPREPRO_HANDLE* h) { return rotate_run(h, &sm, odd, -13100, 1); }},
      {"rotate 40 bicubic", geom,
       [&](ZRKPREPRO_HANDLE* h) { return rotate_run(h, &sm, odd, 4000, 4); }},
      {"rotate planar 17", geom,
       [&](ZRKPREPRO_HANDLE* h) { return rotate_run(h, &s3, odd, 1700, 2, 3); }},
      {"polar inside", ZRKPREPRO_FLAG_POLAR,
       [&](ZRKPREPRO_HANDLE* h) { return polar_run(h, &sd, 110, 107, 0, 105, -180, 360, 2, 1); }},
      {"polar inside outer first", ZRKPREPRO_FLAG_POLAR,
       [&](ZRKPREPRO_HANDLE* h) { return polar_run(h, &sd, 111, 108, 2, 104, 30, -300, 2, 2); }},
      {"polar partial", ZRKPREPRO_FLAG_POLAR,
       [&](ZRKPREPRO_HANDLE* h) { return polar_run(h, &sd, 20, 190, 10, 150, -170, 340, 2, 1); }},
      {"polar partial outer first", ZRKPREPRO_FLAG_POLAR,
       [&](ZRKPREPRO_HANDLE* h) { return polar_run(h, &sd, 200, 15, 5, 120, 0, 200, 2, 2); }},
      {"polar nearest", ZRKPREPRO_FLAG_POLAR,
       [&](ZRKPREPRO_HANDLE* h) { return polar_run(h, &sd, 20, 190, 10, 150, -170, 340, 1, 1); }},
      // Crops inside the plane (whole-pixel rows at 0 degrees) and across its
      // edges, odd sizes, every kind and border, every source layout.
      {"crop 17 bilinear inside", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &sm, 48.3f, 30.7f, 41, 37, 17, 2, 1, 1, 1); }},
      {"crop 0 whole pixels", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &sm, 48.5f, 30.5f, 45, 39, 0, 2, 1, 1, 1); }},
      {"crop -120 bilinear across fill", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &sm, 10, 50, 39, 40, -120, 2, 1, 1, 1); }},
      {"crop 33 bicubic across replicate", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &sm, 85, 8, 31, 35, 33, 4, 2, 1, 1); }},
      {"crop 71 nearest across fill", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &sm, 60, 55, 29, 38, 71, 1, 1, 1, 1); }},
      {"crop planar 17 across replicate", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &s3, 90, 30, 27, 33, 17, 2, 2, 1, 3); }},
      {"crop packed -45 bilinear", crop,
       [&](ZRKPREPRO_HANDLE* h) { return crop_run(h, &sc, 40, 25, 25, 31, -45, 2, 1, 3, 1); }},
      {"lens mono", lens, [&](ZRKPREPRO_HANDLE* h) { return lens_run(h, &sm, odd, 1, 1); }},
      {"lens planar", lens, [&](ZRKPREPRO_HANDLE* h) { return lens_run(h, &s3, odd, 1, 3); }},
      {"lens packed", lens, [&](ZRKPREPRO_HANDLE* h) { return lens_run(h, &sc, odd, 3, 1); }},
      {"lens 422", lens,
       [&](ZRKPREPRO_HANDLE* h) { return lens_run(h, &s422, ZRK_RECT{2, 1, 90, 57}, 2, 1); }},
      {"lens nv12", lens,
       [&](ZRKPREPRO_HANDLE* h) { return lens_run(h, &snv, ZRK_RECT{0, 0, 96, 60}, 1, 2); }},
  };
  // Must be in force before the first operation runs and until the last one ends. At 16 pixels a
  // band, even the smallest crop, 25x31 or 775 pixels, is enough for 48 bands, so the worker count
  // is the limit there.
  const SmallBands small;
  for (const Case& k : cases) {
    // Lives across the levels of one case, whereas want is taken anew on each level. Thread counts
    // are therefore compared within a level, and levels with each other only where the operation
    // allows it.
    std::vector<uint8_t> portable;
    for (CpuLevel lv : levels()) {
      zrk_test::ScopedCpuLevel cpu(lv);
      // One thread: no pool, every row on the calling thread.
      std::vector<uint8_t> want;
      {
        Handle h(make_param(k.flags, kPW, kPH));
        ASSERT_EQ(h.status(), ZRK_OK) << k.name;
        want = k.run(h.get());
        ASSERT_FALSE(want.empty()) << k.name;
      }
      // The polar unwrap's vector road has its own fixed-point blend; the
      // other operations give the portable bytes on every road.
      if (portable.empty()) portable = want;
      if (k.flags != ZRKPREPRO_FLAG_POLAR) {
        ASSERT_EQ(want, portable) << k.name;
      }
      for (uint32_t t = 2; t <= 15; ++t) {
        ZRKPREPRO_CREATE_PARAM p = make_param(k.flags, kPW, kPH, 0, t);
        // The pool has to be in the parameters before the handle is made from them, and its size
        // matches the thread count given to make_param.
        p.pool = zrk_test::shared_pool((int32_t)t);
        Handle h(p);
        ASSERT_EQ(h.status(), ZRK_OK) << k.name << " threads " << t;
        // Twice: the second call finds the lens map current.
        for (int call = 0; call < 2; ++call)
          ASSERT_EQ(k.run(h.get()), want)
              << k.name << " " << zrk_test::cpu_level_name(lv) << " threads " << t;
      }
    }
  }
}

// Below the band size the work stays on the calling thread; above it, at
// most one band per worker and per item.
TEST(GeomBands, BandCountFollowsTheScope) {
  ZRKTHREAD_HANDLE pool = zrk_test::shared_pool(4);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(zrkprepro_geom::band_count(1000, 1000), 1);  // no scope
  {
    const zrkprepro_geom::PoolScope scope(pool, 4);
    // This test counts in units of the default band size, so it depends on any smaller setting
    // having been put back.
    const int64_t per = zrkprepro_geom::kBandPixels;
    // The arguments are the number of items and the pixels in each. One item cannot be split,
    // however large it is.
    EXPECT_EQ(zrkprepro_geom::band_count(1, per * 10), 1);
    // The total is 128 pixels short of one band when per is a multiple of 128, so there is nothing
    // to share out.
    EXPECT_EQ(zrkprepro_geom::band_count(128, per / 128 - 1), 1);
    // Here the pixels decide: three bands' worth gives 3, below both the 4 workers and the 128
    // items. The division must leave no remainder, or the total would fall short of three full
    // bands.
    EXPECT_EQ(zrkprepro_geom::band_count(128, 3 * per / 128), 3);
    // There is work for 1000 bands, so the 4 workers are the limit; in the next check it is the 3
    // items.
    EXPECT_EQ(zrkprepro_geom::band_count(1000, per), 4);
    EXPECT_EQ(zrkprepro_geom::band_count(3, per * 10), 3);
    {
      // An inner scope replaces the outer one while it lives, and its end brings the outer one
      // back, as the check after the block shows.
      const zrkprepro_geom::PoolScope one(pool, 1);
      EXPECT_EQ(zrkprepro_geom::band_count(1000, per), 1);
    }
    EXPECT_EQ(zrkprepro_geom::band_count(1000, per), 4);
  }
  // With the last scope gone the count is 1 again, even for a large job and with the pool still
  // there.
  EXPECT_EQ(zrkprepro_geom::band_count(1000, 1000000), 1);
}

}  // namespace
