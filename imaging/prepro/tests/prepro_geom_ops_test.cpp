// Geometric operations (3, 19, 20, 24, 25) called directly with a created
// handle, against OpenCV references; destinations end at guard pages.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/prepro/prepro_op_geom.h"
#include "testkit/prepro_test_util.h"
#include "support/image/zrk_image.h"
#include "support/resize/zrk_resize.h"
#include "testkit/cpu_override.h"
#include "testkit/cpu_skip.h"
#include "testkit/plane.h"
#include "support/crop/crop_rotated.h"

namespace {

using namespace zrkprepro;
using prepro_test::Handle;
using prepro_test::make_param;
using zrk_test::PlaneU8;

constexpr uint32_t kAllGeom = ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_POLAR | ZRKPREPRO_FLAG_CROP |
                              ZRKPREPRO_FLAG_LENS | ZRKPREPRO_FLAG_REMAP;

// Fills p with a slow wave, so that two interpolators with slightly different rounding stay within
// a grey level or so. At the widths used here, up to 200 pixels, the value runs from 60 to just
// under 220 (120 + 60 + 39.8): the cast cannot wrap, and no source byte equals the fills 0, 16 or
// 255 that the tests look for.
void smooth(PlaneU8& p, int bpp = 1) {
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x) {
      // x counts bytes, so px is the pixel and c the channel inside it. Adding c to the sine's
      // argument gives each channel its own wave, which makes swapped channels visible.
      const int px = x / bpp, c = x % bpp;
      p.at(x, y) = (uint8_t)(120 + 60 * sin(px / 9.0 + c) * cos(y / 11.0) + px * 0.2);
    }
}

// A packed destination of w x h pixels of bpp bytes: its last byte sits
// before a guard page.
struct Dst {
  // Owns the memory that img.plane points into, so img must not be used after its Dst is gone. The
  // unique_ptrs also keep a Dst from being copied.
  std::unique_ptr<PlaneU8> p[3];
  // Both input and output of a call: it states the room on entry, and the operations rewrite it on
  // success and, in some refusals, set its size to 0. A test that calls again after such a refusal
  // usually takes a new Dst.
  ZRK_IMAGE img;
  Dst(int32_t format, int w, int h, int bpp = 1, int planes = 1) {
    // Clears the planes that are not allocated below to null with pitch 0.
    memset(&img, 0, sizeof(img));
    img.format = format;
    img.width = w;
    img.height = h;
    for (int k = 0; k < planes; ++k) {
      // NV12 chroma has half the rows but the same row bytes as luma, since each 2-byte pair
      // serves two columns. A 40 x 30 image gets a 40-byte by 30-row plane and a 40-byte by 15-row
      // one.
      const int ph = (format == ZRK_IMG_NV12 && k == 1) ? h / 2 : h;
      p[k].reset(new PlaneU8(w * bpp, ph, w * bpp, 0));
      img.pitch[k] = w * bpp;
      img.plane[k] = p[k]->data();
    }
  }
  // Plane k as one byte per column of the record's width.
  cv::Mat mat(int k = 0) const {
    // Takes the size from the record as the operation left it, not from the allocation. For
    // formats with 2 or 3 bytes per pixel the view covers only the first img.width bytes of each
    // row, so those tests build their own cv::Mat.
    const int rows = (img.format == ZRK_IMG_NV12 && k == 1) ? img.height / 2 : img.height;
    return cv::Mat(rows, img.width, CV_8U, img.plane[k], (size_t)img.pitch[k]);
  }
};

ZRK_IMAGE image_of(int32_t format, int w, int h, PlaneU8* p0, PlaneU8* p1 = nullptr,
                   PlaneU8* p2 = nullptr) {
  // The record only borrows the planes, each with its own pitch. Null arguments leave that plane
  // null, which is how one- and two-plane formats are described.
  ZRK_IMAGE img;
  memset(&img, 0, sizeof(img));
  img.format = format;
  img.width = w;
  img.height = h;
  PlaneU8* ps[3] = {p0, p1, p2};
  for (int k = 0; k < 3; ++k)
    if (ps[k]) {
      img.pitch[k] = ps[k]->pitch();
      img.plane[k] = ps[k]->data();
    }
  return img;
}

int32_t run_rotate(Handle& h, ZRK_IMAGE* src, ZRK_RECT roi, ZRK_IMAGE* dst) {
  // Only the image and the ROI travel in the call. The mode, angle, mirror and interpolation are
  // read from h->params.geometry, so a test has to set them before calling.
  ZRKPREPRO_OP_IN in = {src, roi.x, roi.y, roi.width, roi.height};
  ZRKPREPRO_OP_OUT out = {dst};
  return zrkprepro_rotate(&in, sizeof(in), &out, sizeof(out), h.get());
}

cv::Mat roi_mat(PlaneU8& p, ZRK_RECT r, int bpp = 1) {
  // Returns a view that shares p's bytes, not a copy. The columns are scaled by bpp while the rows
  // are not.
  return p.mat()(cv::Rect(r.x * bpp, r.y, r.width * bpp, r.height));
}

// ---- operation 3 ---------------------------------------------------------------

TEST(GeomRotate, ExactTurnsMatchCvRotate) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 128, 96));
  ASSERT_EQ(h.status(), ZRK_OK);
  PlaneU8 src(120, 80);
  src.randomize(1, 0, 255);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  // An offset of 7, 5 inside a larger source makes the result wrong if the ROI origin or the
  // source pitch is ignored.
  const ZRK_RECT roi = {7, 5, 100, 60};
  // Angles are in hundredths of a degree, positive clockwise: 9000 is a 90 degree turn to the
  // right. Both signs of 180 degrees must give the same image.
  struct Case {
    int32_t angle;
    int code;  // cv::RotateFlags, -1 copy
  } cases[] = {{9000, cv::ROTATE_90_CLOCKWISE},
               {-9000, cv::ROTATE_90_COUNTERCLOCKWISE},
               {18000, cv::ROTATE_180},
               {-18000, cv::ROTATE_180},
               {0, -1}};
  for (const Case& c : cases) {
    h->params.geometry.rotate_angle = c.angle;
    cv::Mat want;
    if (c.code < 0)
      want = roi_mat(src, roi).clone();
    else
      cv::rotate(roi_mat(src, roi), want, c.code);
    // Sized exactly for the result, so a quarter turn of the 100 x 60 ROI gets 60 x 100. One byte
    // written past the last row would hit the guard page.
    Dst d(1, want.cols, want.rows);
    ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK) << c.angle;
    EXPECT_EQ(d.img.width, want.cols);
    EXPECT_EQ(d.img.height, want.rows);
    EXPECT_EQ(d.img.pitch[0], want.cols);
    EXPECT_TRUE(zrk_test::planes_equal(d.mat(), want)) << c.angle;
  }
}

// Mode 3 mirrors the ROI by mirror_kind and keeps its size, so the destination has the ROI's own
// width and height.
TEST(GeomRotate, MirrorsMatchCvFlip) {
  Handle h(make_param(ZRKPREPRO_FLAG_ROTATE_A, 64, 64));
  PlaneU8 src(64, 40);
  src.randomize(2, 0, 255);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  // Odd sizes leave a middle column and row that must map onto themselves: with 51 columns, column
  // 25 goes to 50 - 25 = 25.
  const ZRK_RECT roi = {3, 2, 51, 33};
  h->params.geometry.geom_mode = 3;
  // cv::flip codes in the order of mirror_kind 1, 2, 3: 1 swaps left and right, 0 swaps top and
  // bottom, -1 does both.
  const int flips[] = {1, 0, -1};
  for (int kind = 1; kind <= 3; ++kind) {
    h->params.geometry.mirror_kind = kind;
    cv::Mat want;
    cv::flip(roi_mat(src, roi), want, flips[kind - 1]);
    Dst d(1, roi.width, roi.height);
    ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
    EXPECT_TRUE(zrk_test::planes_equal(d.mat(), want)) << kind;
  }
}

// Inverse map of the general path for cv::warpAffine.
cv::Mat rotation_map(ZRK_SIZE s, ZRK_SIZE o, float a) {
  // The result maps an output pixel to its source position. At 90 degrees (c 0, sn 1) the source x
  // grows with the output y and the source y falls as the output x grows, which is a clockwise
  // turn.
  float c = cosf(a), sn = sinf(a);
  const float cxo = (o.width - 1) * 0.5f, cyo = (o.height - 1) * 0.5f;
  // The source centre is the output centre scaled by the size ratio, not (s.width - 1) / 2. For
  // 100 columns turned into 101, cxo is 50 and cxs is 100 * 50 / 101 = 49.505 instead of 49.5.
  // Using the plain centre would shift the reference against the operation.
  const float cxs = s.width * cxo / o.width, cys = s.height * cyo / o.height;
  // The third column is chosen so that the output centre (cxo, cyo) lands on the source centre
  // (cxs, cys): putting the centre into the first row cancels everything but cxs.
  cv::Mat m = (cv::Mat_<double>(2, 3) << c, sn, cxs - cxo * c - cyo * sn, -sn, c,
               cys + cxo * sn - cyo * c);
  return m;
}

// Compares arbitrary angles, here 30, -45.12 and 123.45 degrees, with OpenCV using the same
// inverse map. Interpolation 2 is checked as bilinear and 1 as nearest.
TEST(GeomRotate, GeneralPathMatchesWarpAffine) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 160, 120));
  PlaneU8 src(150, 110);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  const ZRK_RECT roi = {10, 8, 120, 90};
  for (int interp : {2, 1}) {
    for (int32_t angle : {3000, -4512, 12345}) {
      h->params.geometry.rotate_angle = angle;
      h->params.geometry.geom_interp = interp;
      const float a = angle * 0.00017453292f;
      // The size depends on the float angle, so it is computed from the same a that the reference
      // map uses. A size that is one pixel off would move the centre in rotation_map as well.
      const ZRK_SIZE o = zrkprepro_rotated_size(ZRK_SIZE{roi.width, roi.height}, a);
      Dst d(1, o.width, o.height);
      ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
      ASSERT_EQ(d.img.width, o.width);
      cv::Mat m = rotation_map(ZRK_SIZE{roi.width, roi.height}, o, a);
      cv::Mat want;
      // WARP_INVERSE_MAP is needed because m already leads from output to source; without it
      // OpenCV would invert m first. The border value 255 is the fill expected from the operation.
      cv::warpAffine(roi_mat(src, roi), want, m, cv::Size(o.width, o.height),
                     (interp == 1 ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP,
                     cv::BORDER_CONSTANT, cv::Scalar(255));
      cv::Mat got = d.mat();
      int bad = 0, counted = 0;
      cv::Mat mm = rotation_map(ZRK_SIZE{roi.width, roi.height}, o, a);
      for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x) {
          const double sx = mm.at<double>(0, 0) * x + mm.at<double>(0, 1) * y + mm.at<double>(0, 2);
          const double sy = mm.at<double>(1, 0) * x + mm.at<double>(1, 1) * y + mm.at<double>(1, 2);
          // Splits the samples into three zones. With a ROI 120 wide, 1 <= sx <= 118 is compared
          // with OpenCV, sx beyond 119.01 or below -0.01 must be the fill 255, and the strip
          // between is skipped because the two may blend the border differently there.
          if (sx < 1 || sy < 1 || sx > roi.width - 2 || sy > roi.height - 2) {
            if (sx < -0.01 || sy < -0.01 || sx > roi.width - 0.99 || sy > roi.height - 0.99) {
              EXPECT_EQ(got.at<uint8_t>(y, x), 255);
            }
            continue;
          }
          ++counted;
          // Nearest copies a source byte and so must match exactly, while bilinear may differ by
          // one level of rounding.
          if (abs(got.at<uint8_t>(y, x) - want.at<uint8_t>(y, x)) > (interp == 1 ? 0 : 1)) ++bad;
        }
      // Guards against a pass with nothing compared: more than a third of the output must lie in
      // the compared zone.
      EXPECT_GT(counted, o.width * o.height / 3);
      // Nearest: ties may round either way between the two.
      EXPECT_LE(bad, interp == 1 ? counted / 200 : 0) << angle << " interp " << interp;
    }
  }
}

// An angle of 0.01 degree must take the general path, not the plain copy used for 0. The enclosing
// box is 100 cos + 60 sin = 100.01 wide and 60.02 high, and the expected 101 x 61 shows that it is
// rounded up.
TEST(GeomRotate, OneHundredthDegreeGrowsByOnePixel) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 100, 60));
  PlaneU8 src(100, 60);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  h->params.geometry.rotate_angle = 1;
  Dst d(1, 101, 61);
  ASSERT_EQ(run_rotate(h, &s, ZRK_RECT{0, 0, 100, 60}, &d.img), ZRK_OK);
  EXPECT_EQ(d.img.width, 101);
  EXPECT_EQ(d.img.height, 61);
  // By the map in rotation_map, output pixel (0, 0) samples about (-0.50, -0.48), just off the
  // source.
  EXPECT_EQ(d.mat().at<uint8_t>(0, 0), 255);  // outside the source: the fill
}

// A turn must move whole pixels. Rotating the packed or paired bytes as if they were a plain plane
// would mix channels, so each format is compared with cv::rotate on a suitably typed view.
TEST(GeomRotate, ColourFormatsTurnWholePixels) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 64, 48));
  // Even origin and size, so that the ROI covers whole 2 x 2 chroma blocks in format 102 and whole
  // pairs in 106.
  const ZRK_RECT roi = {2, 4, 40, 30};
  for (int32_t angle : {9000, -9000, 18000}) {
    h->params.geometry.rotate_angle = angle;
    const int code = angle == 9000 ? cv::ROTATE_90_CLOCKWISE
                     : angle == -9000 ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_180;
    {  // 201
      // A pitch of 197 is not a multiple of 3, so rows have to be stepped in bytes and not in
      // pixels.
      PlaneU8 p(64 * 3, 48, 64 * 3 + 5);
      p.randomize(3, 0, 255);
      ZRK_IMAGE s = image_of(ZRK_IMG_RGB_PACKED, 64, 48, &p);
      cv::Mat view(48, 64, CV_8UC3, p.data(), p.pitch());
      cv::Mat want;
      cv::rotate(view(cv::Rect(roi.x, roi.y, roi.width, roi.height)), want, code);
      Dst d(ZRK_IMG_RGB_PACKED, want.cols, want.rows, 3);
      ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
      EXPECT_EQ(d.img.pitch[0], 3 * want.cols);
      // Built by hand because Dst::mat would show only want.cols bytes of rows that are 3 *
      // want.cols long.
      cv::Mat got(want.rows, want.cols, CV_8UC3, d.img.plane[0], d.img.pitch[0]);
      EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << angle;
    }
    {  // 200, each plane with its own pitch
      PlaneU8 a(64, 48, 70), b(64, 48, 90), c(64, 48, 64);
      a.randomize(4, 0, 255);
      b.randomize(5, 0, 255);
      c.randomize(6, 0, 255);
      ZRK_IMAGE s = image_of(ZRK_IMG_RGB_PLANAR, 64, 48, &a, &b, &c);
      // Quarter turns swap the sides, 40 x 30 becoming 30 x 40; the half turn keeps them.
      const int ow = angle == 18000 ? roi.width : roi.height, oh = angle == 18000 ? roi.height : roi.width;
      Dst d(ZRK_IMG_RGB_PLANAR, ow, oh, 1, 3);
      ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
      PlaneU8* ps[3] = {&a, &b, &c};
      for (int k = 0; k < 3; ++k) {
        cv::Mat want;
        cv::rotate(roi_mat(*ps[k], roi), want, code);
        EXPECT_TRUE(zrk_test::planes_equal(d.mat(k), want)) << k;
        // The output planes are packed whatever the pitch of their source planes was.
        EXPECT_EQ(d.img.pitch[k], ow);
      }
    }
    {  // 102: luma as a plane, chroma as 2-byte pixels
      PlaneU8 y(64, 48), uv(64, 24);
      y.randomize(7, 0, 255);
      uv.randomize(8, 0, 255);
      ZRK_IMAGE s = image_of(ZRK_IMG_NV12, 64, 48, &y, &uv);
      const int ow = angle == 18000 ? roi.width : roi.height, oh = angle == 18000 ? roi.height : roi.width;
      Dst d(ZRK_IMG_NV12, ow, oh, 1, 2);
      ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
      cv::Mat wy, wuv;
      cv::rotate(roi_mat(y, roi), wy, code);
      // Chroma seen as 32 x 24 two-byte pixels, so that cv::rotate moves U and V together. The ROI
      // is halved in both directions to origin (1, 2) and size 20 x 15.
      cv::Mat uvm(24, 32, CV_8UC2, uv.data(), uv.pitch());
      cv::rotate(uvm(cv::Rect(roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2)), wuv, code);
      EXPECT_TRUE(zrk_test::planes_equal(d.mat(0), wy));
      cv::Mat guv(oh / 2, ow / 2, CV_8UC2, d.img.plane[1], d.img.pitch[1]);
      EXPECT_EQ(cv::norm(guv, wuv, cv::NORM_INF), 0);
    }
    {  // 106: luma turns like a plane; chroma stays with its pair
      PlaneU8 p(128, 48);
      p.randomize(9, 0, 255);
      ZRK_IMAGE s = image_of(106, 64, 48, &p);
      const int ow = angle == 18000 ? roi.width : roi.height, oh = angle == 18000 ? roi.height : roi.width;
      Dst d(106, ow, oh, 2);
      ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
      // Only the even bytes, the luma, are pulled out and compared here. The chroma rule is
      // checked in RotationMovesLumaAsAPlaneAndChromaWithItsPixels.
      cv::Mat luma(48, 64, CV_8U), wl;
      for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c) luma.at<uint8_t>(r, c) = p.at(2 * c, r);
      cv::rotate(luma(cv::Rect(roi.x, roi.y, roi.width, roi.height)), wl, code);
      cv::Mat gl(oh, ow, CV_8U);
      for (int r = 0; r < oh; ++r)
        for (int c = 0; c < ow; ++c) gl.at<uint8_t>(r, c) = d.img.plane[0][r * d.img.pitch[0] + 2 * c];
      EXPECT_TRUE(zrk_test::planes_equal(gl, wl)) << angle;
    }
  }
}

// The blocks share one handle and run in order: each changes geometry parameters that the next one
// relies on, such as the angle 9000 left by the first block for the two after it.
TEST(GeomRotate, ChecksAndDestinationRoom) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 100, 100));
  PlaneU8 src(100, 60);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  const ZRK_RECT roi = {0, 0, 100, 60};
  {  // beyond the angle range: 0 x 0 in mode 1, rotated in mode 5
    h->params.geometry.rotate_angle = 18001;
    Dst d(1, 120, 80);
    EXPECT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_ERR_PARAM);
    EXPECT_EQ(d.img.width, 0);
    EXPECT_EQ(d.img.height, 0);
    h->params.geometry.geom_mode = 5;
    // A new destination, because the refusal above set the size of d to 0 x 0.
    Dst d5(1, 120, 80);
    EXPECT_EQ(run_rotate(h, &s, roi, &d5.img), ZRK_OK);
    h->params.geometry.geom_mode = 1;
    h->params.geometry.rotate_angle = 9000;
  }
  {  // a destination that cannot hold the quarter turn
    // The 100 x 60 ROI turned by 90 degrees needs 60 x 100, one row more than this.
    Dst d(1, 60, 99);
    EXPECT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_ERR_IMG_SIZE);
    EXPECT_EQ(d.img.width, 0);
  }
  {  // ROI of width 7 accepted; a source of width 7 is not
    // The minimum width applies to the source image and not to the ROI: 7 columns by 60 rows turn
    // into 60 x 7. The same record serves the second call, as its size is unchanged after the
    // success.
    Dst d(1, 60, 7);
    EXPECT_EQ(run_rotate(h, &s, ZRK_RECT{0, 0, 7, 60}, &d.img), ZRK_OK);
    PlaneU8 narrow(7, 60);
    ZRK_IMAGE n = zrk_test::mono_image(narrow);
    EXPECT_EQ(run_rotate(h, &n, ZRK_RECT{0, 0, 7, 60}, &d.img), ZRK_ERR_IMG_SIZE);
  }
  {  // mode 2 above the second size; format mismatch; 201 with mode 2
    h->params.geometry.geom_mode = 2;
    h->params.geometry.resize_w = 101;
    Dst d(1, 101, 60);
    // A marker value. This refusal must leave the record alone, unlike the angle refusal in the
    // first block, which clears the size.
    d.img.width = 60;
    EXPECT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_ERR_PARAM);
    EXPECT_EQ(d.img.width, 60);  // untouched before the entry
    h->params.geometry.resize_w = 50;
    h->params.geometry.resize_h = 30;
    Dst r(1, 50, 30);
    EXPECT_EQ(run_rotate(h, &s, roi, &r.img), ZRK_OK);
    EXPECT_EQ(r.img.width, 50);
    Dst c3(ZRK_IMG_RGB_PACKED, 50, 30, 3);
    EXPECT_EQ(run_rotate(h, &s, roi, &c3.img), ZRK_ERR_IMG_FORMAT);
    PlaneU8 p(300, 60);
    ZRK_IMAGE s3 = image_of(ZRK_IMG_RGB_PACKED, 100, 60, &p);
    // The formats agree now, so this result comes from mode 2 itself, which does not take 3-byte
    // pixels.
    EXPECT_EQ(run_rotate(h, &s3, roi, &c3.img), ZRK_ERR_PARAM);
    h->params.geometry.geom_mode = 1;
  }
}

TEST(GeomRotate, ResizeWithoutPlannedScratchIsRefused) {
  // Flag 0x4000 plans no resize work: mode 2 must not run past the scratch.
  Handle h(make_param(ZRKPREPRO_FLAG_ROTATE_A, 200, 200));
  PlaneU8 src(200, 200);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  h->params.geometry.geom_mode = 2;
  h->params.geometry.resize_w = 150;
  h->params.geometry.resize_h = 170;
  Dst d(1, 150, 170);
  // The refusal depends on what the handle was planned for, not on the images, which are large
  // enough. It clears the record's size.
  EXPECT_EQ(run_rotate(h, &s, ZRK_RECT{0, 0, 200, 200}, &d.img), ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(d.img.width, 0);
}

// Mode 4 runs the polar unwrap through the rotate entry, with its centre counted from the ROI's
// corner and its parameters taken from the geometry block.
TEST(GeomRotate, PolarModeUnwrapsInsideTheRoi) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 128, 128));
  PlaneU8 src(128, 128);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  // A reference into the handle, so the later change of polar_r_outer takes effect in the next run
  // without further setup.
  ZRKPREPRO_GEOM_BLOCK& g = h->params.geometry;
  g.geom_mode = 4;
  g.polar_cx = 50;
  g.polar_cy = 48;
  g.polar_r_inner = 10;
  g.polar_r_outer = 40;
  // Nearest sampling makes an output byte equal to one source byte, which allows the exact
  // comparison below.
  g.geom_interp = 1;
  const ZRK_RECT roi = {10, 12, 100, 100};
  // The block holds hundredths of a degree and the parameter struct radians. Start and range stay
  // as the new handle has them.
  const ZRKPREPRO_POLAR_PARAM p = {50, 48, 10, 40, g.polar_start * 0.00017453292f,
                                   g.polar_range * 0.00017453292f};
  const ZRK_SIZE o = polar_out_size(p);
  Dst d(1, o.width, o.height);
  ASSERT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_OK);
  // One row per radius with both ends counted: 40 - 10 + 1 = 31.
  ASSERT_EQ(d.img.height, 31);
  // Row 0 samples radius 11 around the centre in ROI coordinates.
  const float a = p.start;
  // The first row lies at the inner radius plus one, hence 11. The sine is subtracted because
  // image rows grow downwards, and 10 and 12 move the point from the ROI to the image.
  const float x = 50 + 11 * cosf(a) + 10, y = 48 - 11 * sinf(a) + 12;
  EXPECT_EQ(d.mat().at<uint8_t>(0, 0), src.at((int)(x + 0.5f), (int)(y + 0.5f)));
  g.polar_r_outer = 101;  // beyond the ROI
  EXPECT_EQ(run_rotate(h, &s, roi, &d.img), ZRK_ERR_PARAM);
}

// ---- operation 19 -----------------------------------------------------------------

int32_t run_polar(Handle& h, ZRK_IMAGE* src, float cx, float cy, float ri, float ro, float start,
                  float range, ZRK_IMAGE* dst) {
  // Angles go in as degrees here, whereas ZRKPREPRO_POLAR_PARAM takes radians, so the tests
  // convert them only for the reference. Direction and row order come from h->params.geometry.
  ZRKPREPRO_POLAR_IN in = {src, cx, cy, ri, ro, start, range};
  ZRKPREPRO_OP_OUT out = {dst};
  return zrkprepro_polar_unwrap(&in, sizeof(in), &out, sizeof(out), h.get());
}

// cv::remap maps of the unwrap grid.
void polar_maps(ZRKPREPRO_POLAR_PARAM p, int direction, int row_order, ZRK_SIZE o, cv::Mat* mx,
                cv::Mat* my) {
  // Direction 2 walks the same sector from its far end: start 0 with range 90 becomes start 90
  // with range -90. The start has to be moved before the range changes sign. p is a copy, so the
  // caller's values stay.
  if (direction == 2) p.start += p.range, p.range = -p.range;
  *mx = cv::Mat(o.height, o.width, CV_32F);
  *my = cv::Mat(o.height, o.width, CV_32F);
  // The range is divided by the width and not by width - 1, so the last column stops one step
  // short of the end angle and a full turn does not repeat its first column.
  const float step = p.range / o.width;
  for (int k = 0; k < o.height; ++k) {
    // The two orders do not cover quite the same radii. For 20 to 80 with 61 rows, order 1 runs
    // from 21 up to 81, and order 2 from 80 down to 20.
    const float r = row_order == 2 ? p.r_outer - k : p.r_inner + 1 + k;
    float a = p.start;
    for (int j = 0; j < o.width; ++j, a += step) {
      // Angles count anticlockwise from the positive x axis on screen, since the sine is
      // subtracted from the row.
      mx->at<float>(k, j) = p.cx + r * cosf(a);
      my->at<float>(k, j) = p.cy - r * sinf(a);
    }
  }
}

// Runs the same cases at each CPU level the test kit reports and holds them to one reference, so
// the levels are also checked against each other within the tolerance.
TEST(GeomPolar, GridMatchesCvRemapOnEveryRoad) {
  PlaneU8 src(200, 200);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  int n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int li = 0; li < n; ++li) {
    // The handle is created under the forced level and, being declared later, is destroyed before
    // the level is restored.
    zrk_test::ScopedCpuLevel cpu(levels[li]);
    Handle h(make_param(ZRKPREPRO_FLAG_POLAR, 200, 200));
    ASSERT_EQ(h.status(), ZRK_OK);
    struct Case {
      int direction, row_order;
      float start, range;
    } cases[] = {{1, 1, -180, 360}, {1, 2, -180, 360}, {2, 1, 0, 90}, {1, 1, 30, -200}};
    for (const Case& c : cases) {
      h->params.geometry.polar_direction = c.direction;
      h->params.geometry.polar_row_order = c.row_order;
      ZRKPREPRO_POLAR_PARAM p = {100, 100, 20, 80, c.start * 0.017453292f, c.range * 0.017453292f};
      const ZRK_SIZE o = polar_out_size(p);
      if (c.range == 360) {
        // These agree with the arc at the mean radius 50, 2 * pi * 50 = 314.16 rounded up to 315,
        // and with 80 - 20 + 1 = 61 radii.
        EXPECT_EQ(o.width, 315);
        EXPECT_EQ(o.height, 61);
      }
      Dst d(1, o.width, o.height);
      ASSERT_EQ(run_polar(h, &s, 100, 100, 20, 80, c.start, c.range, &d.img), ZRK_OK);
      EXPECT_EQ(d.img.width, o.width);
      EXPECT_EQ(d.img.pitch[0], o.width);
      cv::Mat mx, my, want;
      polar_maps(p, c.direction, c.row_order, o, &mx, &my);
      // The border mode has no effect on the result: radii up to 81 around (100, 100) reach only
      // from 19 to 181 in a 200 x 200 image.
      cv::remap(src.mat(), want, mx, my, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      EXPECT_LE(zrk_test::max_abs_diff(d.mat(), want), 1) << li << " " << c.start;
    }
  }
}

// The outer radius is limited by the smaller image side less one. For 100 x 80 that is 79, so 79
// passes and 79.5 does not, even though the circle around (50, 40) leaves the image in both cases.
TEST(GeomPolar, Checks) {
  Handle h(make_param(ZRKPREPRO_FLAG_POLAR, 100, 100));
  PlaneU8 src(100, 80);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  Dst d(1, 600, 100);
  EXPECT_EQ(run_polar(h, &s, 50, 40, 20, 20, 0, 90, &d.img), ZRK_ERR_PARAM);  // equal radii
  EXPECT_EQ(run_polar(h, &s, 50, 40, 10, 79, 0, 90, &d.img), ZRK_OK);          // min - 1
  // The successful run has rewritten the size of d, so a new record is needed to show that a
  // refusal leaves 600 as it was.
  Dst e(1, 600, 100);
  EXPECT_EQ(run_polar(h, &s, 50, 40, 10, 79.5f, 0, 90, &e.img), ZRK_ERR_PARAM);
  EXPECT_EQ(e.img.width, 600);  // untouched on failure
  EXPECT_EQ(run_polar(h, &s, 50, 40, 10, 30, 0, 361, &e.img), ZRK_ERR_PARAM);
  // Radii 10 to 30 need 21 rows, more than the 10 available.
  Dst small(1, 10, 10);
  EXPECT_EQ(run_polar(h, &s, 50, 40, 10, 30, 0, 90, &small.img), ZRK_ERR_IMG_SIZE);
  ZRKPREPRO_POLAR_IN in = {&s, 50, 40, 10, 30, 0, 90};
  ZRKPREPRO_OP_OUT out = {&d.img};
  // The input holds a pointer and six floats, 32 bytes with 8-byte pointers, so a stated size of
  // 24 must be refused.
  EXPECT_EQ(zrkprepro_polar_unwrap(&in, 24, &out, 8, h.get()), ZRK_ERR_IO_SIZE);
}

// Calls the two implementations directly, without a handle, and compares them byte by byte.
// Interpolation kinds 1 and 4 must agree exactly; kind 2 may differ by one, with a separate rule
// for samples outside the image.
TEST(GeomPolar, PortableAndSseRoadsAgree) {
  ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Sse42);
  PlaneU8 src(160, 120);
  smooth(src);
  const ZRK_SIZE size = src.size();
  uint64_t table = 0;
  // Only the SSE entry takes a scratch area; its size depends on the image and is asked for once
  // for the cases below.
  ASSERT_EQ(zrkprepro_polar_mem_size(size, &table), ZRK_OK);
  std::vector<uint8_t> scratch((size_t)table);
  struct Case {
    const char* what;
    ZRKPREPRO_POLAR_PARAM p;
    bool inside;  // the sector's samples stay in the image
  } cases[] = {
      {"inside, full turn", {80, 60, 10, 50, -3.1415927f, 6.2831855f}, true},
      {"inside, quarter backwards", {70, 50, 5, 40, 0.5f, -1.5707964f}, true},
      {"leaves the right border", {140, 60, 5, 45, -1.0f, 2.0f}, false},
      {"pointing out of the left border", {3, 60, 20, 59, 2.44f, 1.4f}, false},
  };
  for (const Case& c : cases)
    for (int interp : {1, 2, 4})
      for (int order : {1, 2}) {
        // Direction and row order change together here, giving the pairs 1, 1 and 2, 2.
        // GridMatchesCvRemapOnEveryRoad also mixes them.
        const ZRKPREPRO_POLAR_OPT opt = {order == 2 ? 2 : 1, order, interp};
        const ZRK_SIZE o = polar_out_size(c.p);
        // Different start values, 7 and 9, so that an output byte neither side writes shows up as
        // a difference of 2, more than the tolerance.
        std::vector<uint8_t> a((size_t)o.width * o.height, 7), b(a.size(), 9);
        ZRK_SIZE oa = {0, 0}, ob = {0, 0};
        ASSERT_EQ(zrkprepro_polar_checked(src.data(), src.pitch(), size, &c.p, a.data(), &oa, &opt,
                                          a.size()),
                  ZRK_OK);
        ASSERT_EQ(zrkprepro_polar_checked_sse(src.data(), src.pitch(), size, &c.p, b.data(), &ob,
                                              &opt, b.size(), scratch.data(), scratch.size()),
                  ZRK_OK);
        ASSERT_EQ(oa.width, o.width);
        ASSERT_EQ(ob.width, o.width);
        ASSERT_EQ(ob.height, o.height);
        int differ = 0, zero_far = 0;
        for (size_t i = 0; i < a.size(); ++i) {
          const int d = abs(a[i] - b[i]);
          if (interp != 2 || c.inside) {
            // Other kinds share the sampler; bilinear differs by rounding only.
            if (d > (interp == 2 ? 1 : 0)) ++differ;
          } else if (d > 1) {
            // Outside the image the fixed-point road writes 0 where the
            // portable road repeats the border.
            if (b[i] == 0)
              ++zero_far;
            else
              ++differ;
          }
        }
        EXPECT_EQ(differ, 0) << c.what << " interp " << interp << " order " << order;
        if (interp == 2 && !c.inside) {
          // Requires that the cases marked as leaving the image really produce such zeros;
          // otherwise the exemption above would be untested.
          EXPECT_GT(zero_far, 0) << c.what << " order " << order;
        }
      }
  // Both fronts make the same checks.
  const ZRKPREPRO_POLAR_PARAM bad = {80, 60, 50, 10, 0, 1};
  const ZRKPREPRO_POLAR_OPT opt = {1, 1, 2};
  uint8_t d[16];
  ZRK_SIZE o;
  EXPECT_EQ(zrkprepro_polar_checked(src.data(), src.pitch(), size, &bad, d, &o, &opt, 16),
            ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_polar_checked_sse(src.data(), src.pitch(), size, &bad, d, &o, &opt, 16,
                                        scratch.data(), scratch.size()),
            ZRK_ERR_PARAM);
  const ZRKPREPRO_POLAR_PARAM good = {80, 60, 10, 50, 0, 1};
  // Valid parameters, but radii 10 to 50 give 41 rows, which cannot fit into 16 bytes.
  EXPECT_EQ(zrkprepro_polar_checked_sse(src.data(), src.pitch(), size, &good, d, &o, &opt, 16,
                                        scratch.data(), scratch.size()),
            ZRK_ERR_IMG_SIZE);
  EXPECT_EQ(zrkprepro_polar_checked(nullptr, src.pitch(), size, &good, d, &o, &opt, 16),
            ZRK_ERR_NULL);
}

// ---- operation 20 ------------------------------------------------------------------

int32_t run_crop(Handle& h, ZRK_IMAGE* src, float cx, float cy, float w, float hh, float angle,
                 float scale, float aspect, ZRK_IMAGE* dst) {
  // cx, cy is the centre of the rectangle, not its corner, and the angle is in degrees. The output
  // size follows from w and hh with scale and aspect.
  ZRKPREPRO_CROP_IN in = {src, cx, cy, w, hh, angle, scale, aspect};
  ZRKPREPRO_OP_OUT out = {dst};
  return zrkprepro_crop_rotated_rect(&in, sizeof(in), &out, sizeof(out), h.get());
}

TEST(GeomCrop, UprightAndRotatedCrops) {
  int n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  PlaneU8 src(200, 100);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  for (int li = 0; li < n; ++li) {
    zrk_test::ScopedCpuLevel cpu(levels[li]);
    Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_CROP, 200, 100));
    ASSERT_EQ(h.status(), ZRK_OK);
    {
      // An upright crop at scale 1 falls on whole pixels, so it must be an exact copy. Centre (60,
      // 30) less half of 100 x 40 gives the corner (10, 10) used in the reference.
      Dst d(1, 100, 40);
      ASSERT_EQ(run_crop(h, &s, 60, 30, 100, 40, 0, 1, 1, &d.img), ZRK_OK);
      EXPECT_TRUE(zrk_test::planes_equal(d.mat(), src.mat()(cv::Rect(10, 10, 100, 40))));
    }
    {  // 25 degrees against warpAffine on the crop's grid
      const float a = 25 * 0.017453292f, c = cosf(a), sn = sinf(a);
      const float cx = 100, cy = 50, w = 80, hh = 30;
      // The source position of output pixel (0, 0): the corner (-w / 2, -hh / 2) turned about the
      // centre. With c 0.906 and sn 0.423 it is 100 - 36.25 + 6.34 = 70.09 across and 50 - 16.90 -
      // 13.59 = 19.50 down.
      const float x0 = cx - c * w / 2 + sn * hh / 2, y0 = cy - sn * w / 2 - c * hh / 2;
      // The sine signs are the reverse of those in rotation_map: a positive angle here turns the
      // sampling box, while there it turns the picture.
      cv::Mat m = (cv::Mat_<double>(2, 3) << c, -sn, x0, sn, c, y0);
      cv::Mat want;
      // The turned box lies wholly inside the 200 x 100 source, so the border handling of OpenCV
      // does not enter the comparison.
      cv::warpAffine(src.mat(), want, m, cv::Size(80, 30), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
      Dst d(1, 80, 30);
      ASSERT_EQ(run_crop(h, &s, cx, cy, w, hh, 25, 1, 1, &d.img), ZRK_OK);
      EXPECT_LE(zrk_test::max_abs_diff(d.mat(), want), 1) << li;
    }
  }
}

TEST(GeomCrop, SizesFormatsAndChecks) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY | ZRKPREPRO_FLAG_CROP, 200, 100));
  PlaneU8 src(200, 100);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  {
    Dst d(1, 51, 21);
    // Halves round up: 101 * 0.5 = 50.5 gives 51 and 41 * 0.5 = 20.5 gives 21.
    ASSERT_EQ(run_crop(h, &s, 100, 50, 101, 41, 0, 0.5f, 1, &d.img), ZRK_OK);
    EXPECT_EQ(d.img.width, 51);
    EXPECT_EQ(d.img.height, 21);
    Dst a(1, 100, 20);
    // The aspect factor stretches the width alone: 50 becomes 100 while the height stays 20.
    ASSERT_EQ(run_crop(h, &s, 100, 50, 50, 20, 0, 1, 2, &a.img), ZRK_OK);
    EXPECT_EQ(a.img.width, 100);
    EXPECT_EQ(a.img.height, 20);
  }
  {  // border modes
    Dst d(1, 40, 20);
    // With the centre at x = 5 and a width of 40, column 0 samples x = -15, outside the source.
    // Row 10 is source row 50.
    ASSERT_EQ(run_crop(h, &s, 5, 50, 40, 20, 0, 1, 1, &d.img), ZRK_OK);
    EXPECT_EQ(d.mat().at<uint8_t>(10, 0), 0);
    h->params.crop.crop_border = 2;
    ASSERT_EQ(run_crop(h, &s, 5, 50, 40, 20, 0, 1, 1, &d.img), ZRK_OK);
    // Border mode 2 repeats the edge, so the same pixel now takes the value of source column 0.
    EXPECT_NEAR(d.mat().at<uint8_t>(10, 0), src.at(0, 50), 1);
    h->params.crop.crop_border = 1;
  }
  {
    Dst d(1, 40, 20);
    EXPECT_EQ(run_crop(h, &s, 100, 50, 40, 20, 180.0f, 1, 1, &d.img), ZRK_OK);
    EXPECT_EQ(run_crop(h, &s, 100, 50, 40, 20, 180.1f, 1, 1, &d.img), ZRK_ERR_PARAM);
    // A refused angle clears the size but leaves the format filled in.
    EXPECT_EQ(d.img.width, 0);
    EXPECT_EQ(d.img.format, 1);
    EXPECT_EQ(run_crop(h, &s, 100, 50, 40, 20, 0, 2, 1, &d.img), ZRK_ERR_IMG_SIZE);  // no room
    // The source area passes, a little more does not; 150.5 x 132.8 fits as
    // floats but rounds to a 151 x 133 crop, larger than the crop buffer.
    Dst big(1, 200, 100);
    EXPECT_EQ(run_crop(h, &s, 100, 50, 200, 100, 0, 1, 1, &big.img), ZRK_OK);
    Dst big2(1, 200, 100);
    EXPECT_EQ(run_crop(h, &s, 100, 50, 200, 100.01f, 0, 1, 1, &big2.img), ZRK_ERR_PARAM);
    // The destination does have room for 151 x 133, so the refusal can only come from the crop
    // itself. 150.5 * 132.8 = 19986 is below the source area of 20000, but 151 * 133 = 20083 is
    // above it.
    Dst big3(1, 151, 133);
    EXPECT_EQ(run_crop(h, &s, 100, 50, 150.5f, 132.8f, 0, 1, 1, &big3.img), ZRK_ERR_PARAM);
  }
  {  // 201 and 200 against the one-plane crop of each channel
    // The first two planes have pitches of their own, which catches an operation that steps them
    // all with the pitch of plane 0.
    PlaneU8 a(200, 100, 210), b(200, 100, 220), c(200, 100);
    a.randomize(1, 0, 255);
    b.randomize(2, 0, 255);
    c.randomize(3, 0, 255);
    ZRK_IMAGE s3 = image_of(ZRK_IMG_RGB_PLANAR, 200, 100, &a, &b, &c);
    PlaneU8 packed(600, 100);
    PlaneU8* ps[3] = {&a, &b, &c};
    // Interleaves the same three planes, so that the packed and the planar source hold identical
    // channels and share one reference.
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x)
        for (int k = 0; k < 3; ++k) packed.at(3 * x + k, y) = ps[k]->at(x, y);
    ZRK_IMAGE sp = image_of(ZRK_IMG_RGB_PACKED, 200, 100, &packed);
    Dst d3(ZRK_IMG_RGB_PLANAR, 30, 20, 1, 3), dp(ZRK_IMG_RGB_PACKED, 30, 20, 3);
    ASSERT_EQ(run_crop(h, &s3, 90, 40, 30, 20, 33, 1, 1, &d3.img), ZRK_OK);
    ASSERT_EQ(run_crop(h, &sp, 90, 40, 30, 20, 33, 1, 1, &dp.img), ZRK_OK);
    EXPECT_EQ(dp.img.pitch[0], 90);
    for (int k = 0; k < 3; ++k) {
      // The reference is the operation's own one-plane crop, so the comparison is exact although
      // the 33 degree angle interpolates.
      ZRK_IMAGE one = zrk_test::mono_image(*ps[k]);
      Dst d(1, 30, 20);
      ASSERT_EQ(run_crop(h, &one, 90, 40, 30, 20, 33, 1, 1, &d.img), ZRK_OK);
      EXPECT_TRUE(zrk_test::planes_equal(d3.mat(k), d.mat())) << k;
      cv::Mat ch(20, 30, CV_8U);
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x) ch.at<uint8_t>(y, x) = dp.img.plane[0][y * 90 + 3 * x + k];
      EXPECT_TRUE(zrk_test::planes_equal(ch, d.mat())) << k;
    }
  }
}

// The entries' own contracts: the crop buffer in front of the work holds the
// source area for the plain entries and only the crop for the _limited ones,
// and every pointer the operation always fills is checked.
TEST(GeomCrop, EntriesLayTheirCropBufferAndCheckTheirArguments) {
  PlaneU8 src(200, 100);
  smooth(src);
  const ZRK_SIZE size = {200, 100};
  const ZRKPREPRO_CROP_RECT rect = {100, 50, 40, 20, 0.3f, 1, 1};
  const ZRKPREPRO_CROP_OPT opt = {2, 1, 0};
  uint64_t resize = 0, crop_scratch = 0;
  zrkutil_resize_mem_size_u8(ZRK_SIZE{40, 20}, ZRK_SIZE{40, 20}, &resize);
  zrkcnn_crop_rotated_mem_size(size, &crop_scratch);
  // The larger of the two needs and not their sum: the crop and resize steps take turns in the
  // area behind the crop buffer.
  const uint64_t work = std::max(resize, crop_scratch);
  // 20096 is the source area of 20000 bytes rounded up to a multiple of 128 (157 * 128), just as
  // 896 is the 800 bytes of the crop rounded up (7 * 128).
  std::vector<uint8_t> scratch(20096 + work);
  PlaneU8 a(40, 20, 40, 0), b(40, 20, 40, 0);
  ZRK_SIZE oa = {0, 0}, ob = {0, 0};
  using Entry = int32_t (*)(const uint8_t*, int32_t, ZRK_SIZE, const ZRKPREPRO_CROP_RECT*,
                            uint8_t*, uint64_t, ZRK_SIZE*, const ZRKPREPRO_CROP_OPT*, void*,
                            uint64_t);
  auto run = [&](Entry e, PlaneU8& d, ZRK_SIZE* o, uint64_t bytes) {
    // Only the entry, the destination and the stated scratch size vary between runs. 800 is the
    // destination room, exactly 40 * 20.
    return e(src.data(), src.pitch(), size, &rect, d.data(), 800, o, &opt, scratch.data(), bytes);
  };
  // Room for the 40 x 20 crop buffer (896 bytes) and the work, not for the
  // 200 x 100 one (20096 bytes).
  EXPECT_EQ(run(zrkprepro_crop_u8_limited, a, &oa, 896 + work), ZRK_OK);
  // The same scratch size that satisfies the limited entry is refused here, because the plain
  // entry sets aside the source area first.
  EXPECT_EQ(run(zrkprepro_crop_u8, b, &ob, 896 + work), ZRK_ERR_PARAM);
  EXPECT_EQ(ob.width, 0);
  ASSERT_EQ(run(zrkprepro_crop_u8, b, &ob, 20096 + work), ZRK_OK);
  EXPECT_EQ(oa.width, 40);
  EXPECT_EQ(oa.height, 20);
  // How much the crop buffer reserves must not change the pixels.
  EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()));

  uint8_t* d = a.data();
  void* sc = scratch.data();
  const uint64_t n = scratch.size();
  EXPECT_EQ(zrkprepro_crop_u8(src.data(), src.pitch(), size, nullptr, d, 800, &oa, &opt, sc, n),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_crop_u8(src.data(), src.pitch(), size, &rect, d, 800, nullptr, &opt, sc, n),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_crop_u8(src.data(), src.pitch(), size, &rect, d, 800, &oa, nullptr, sc, n),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_crop_c3(src.data(), src.pitch(), size, &rect, d, 2400, &oa, &opt, sc, n),
            ZRK_ERR_PLANE_PITCH);  // rows of 3 bytes a pixel
  const uint8_t* const sp[3] = {src.data(), src.data(), src.data()};
  const int32_t pitches[3] = {src.pitch(), src.pitch(), src.pitch()};
  // The null pointer is in the middle, so a check of the first destination plane alone would not
  // find it.
  uint8_t* const dp[3] = {d, nullptr, d};
  const uint64_t rooms[3] = {800, 800, 800};
  EXPECT_EQ(zrkprepro_crop_planes3(sp, pitches, size, &rect, dp, rooms, &oa, &opt, sc, n),
            ZRK_ERR_NULL);
}

// ---- operation 24 --------------------------------------------------------------------

int32_t run_lens(Handle& h, ZRK_IMAGE* src, ZRK_RECT roi, ZRK_IMAGE* dst) {
  // Distortion and zoom are not part of the call; they are read from h->params.lens.
  ZRKPREPRO_OP_IN in = {src, roi.x, roi.y, roi.width, roi.height};
  ZRKPREPRO_OP_OUT out = {dst};
  return zrkprepro_lens_undistort(&in, sizeof(in), &out, sizeof(out), h.get());
}

TEST(GeomLens, NoDistortionReturnsTheRoi) {
  Handle h(make_param(ZRKPREPRO_FLAG_LENS, 120, 90));
  ASSERT_EQ(h.status(), ZRK_OK);
  PlaneU8 src(120, 90);
  src.randomize(11, 0, 255);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  const ZRK_RECT roi = {4, 6, 100, 80};
  Dst d(1, 100, 80);
  ASSERT_EQ(run_lens(h, &s, roi, &d.img), ZRK_OK);
  // Row 0 and column 0 included: the 16-bit map has a source there.
  EXPECT_TRUE(zrk_test::planes_equal(d.mat(), roi_mat(src, roi)));
}

// Rebuilds the fixed-point map from the same parameters and gives it to cv::remap, which tests the
// sampling separately from the lens formula. An error in the map itself would appear on both sides
// and go unnoticed here.
TEST(GeomLens, MapFedToCvRemapAgrees) {
  Handle h(make_param(ZRKPREPRO_FLAG_LENS, 160, 120));
  PlaneU8 src(160, 120);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  const ZRK_RECT roi = {10, 10, 140, 100};
  for (int32_t D : {2000, -2000, 300}) {
    for (int32_t Z : {0, 3000, -150}) {
      h->params.lens.distortion = D;
      h->params.lens.zoom = Z;
      Dst d(1, roi.width, roi.height);
      ASSERT_EQ(run_lens(h, &s, roi, &d.img), ZRK_OK);
      float k, q;
      // The handle stores zoom and distortion in hundredths, hence the 0.01. k and q are the
      // coefficients from which the map is built.
      zrkprepro_lens_model(Z * 0.01f, D * 0.01f, &k, &q);
      std::vector<uint16_t> xm(roi.width * roi.height), ym(xm.size());
      // Built for the ROI's size, so its positions count from the ROI corner. That is why the
      // reference samples roi_mat and not the whole source.
      zrkprepro_lens_map16_build(xm.data(), ym.data(), roi.width, roi.height, k, q);
      cv::Mat mx(roi.height, roi.width, CV_32F), my(roi.height, roi.width, CV_32F);
      for (size_t i = 0; i < xm.size(); ++i) {
        // 0xFFFF marks an output pixel without a source. Position -100 lies far outside the image,
        // so cv::remap returns its border value 0 there. Other entries are in sixteenths of a
        // pixel: 37 is column 2 and 5/16.
        const bool none = xm[i] == 0xFFFF;
        ((float*)mx.data)[i] = none ? -100.0f : xm[i] / 16.0f;
        ((float*)my.data)[i] = none ? -100.0f : ym[i] / 16.0f;
      }
      cv::Mat want;
      cv::remap(roi_mat(src, roi), want, mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
      // Samples in the last row or column are taken as they are, unblended.
      for (size_t i = 0; i < xm.size(); ++i)
        if (xm[i] != 0xFFFF && ((xm[i] >> 4) >= roi.width - 1 || (ym[i] >> 4) >= roi.height - 1))
          want.data[i] = roi_mat(src, roi).at<uint8_t>(ym[i] >> 4, xm[i] >> 4);
      cv::Mat diff;
      cv::absdiff(d.mat(), want, diff);
      cv::Point at;
      double mx_ = 0;
      cv::minMaxLoc(diff, nullptr, &mx_, nullptr, &at);
      EXPECT_LE(mx_, 1) << D << " " << Z << " at " << at.x << "," << at.y << " map "
                        << xm[at.y * roi.width + at.x] << "," << ym[at.y * roi.width + at.x];
    }
  }
}

// A road reads and writes its record's maps with its own entry width: a
// record laid for the other width is refused before anything is built, and
// so are missing parameters.
TEST(GeomLens, RoadsRefuseARecordOfTheOtherWidth) {
  const ZRK_SIZE size = {32, 24};
  uint64_t bytes = 0;
  ASSERT_EQ(zrkprepro_lens_map16_mem_size(size, &bytes), ZRK_OK);
  // The 128 extra bytes leave room for the alignment below, which can skip up to 127 of them.
  std::vector<uint8_t> area(bytes + 128);
  // Rounds the address up to a multiple of 128: one that ends in 0x10 moves on to 0x80, and one
  // already aligned stays.
  void* base = (void*)(((uintptr_t)area.data() + 127) & ~(uintptr_t)127);
  ZRKPREPRO_LENS_MAP* m = nullptr;
  ASSERT_EQ(zrkprepro_lens_map16_init(size, base, &m), ZRK_OK);
  PlaneU8 src(32, 24), dst(32, 24, 32, 0);
  smooth(src);
  const float zd[2] = {0.0f, 5.0f};
  EXPECT_EQ(zrkprepro_lens_u8_map32(src.data(), src.pitch(), dst.data(), 32, size, zd, m),
            ZRK_ERR_PARAM);
  // Still 0, so the refused call did not mark the map as built.
  EXPECT_EQ(m->valid, 0);
  EXPECT_EQ(zrkprepro_lens_u8_map16(src.data(), src.pitch(), dst.data(), 32, size, nullptr, m),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_lens_u8_map16(src.data(), src.pitch(), dst.data(), 32, size, zd, nullptr),
            ZRK_ERR_NULL);
  // The three refusals before it must leave the record usable: the matching road now builds the
  // map and marks it valid.
  ASSERT_EQ(zrkprepro_lens_u8_map16(src.data(), src.pitch(), dst.data(), 32, size, zd, m), ZRK_OK);
  EXPECT_EQ(m->valid, 1);
  EXPECT_EQ(m->width, 32);
}

// The mono result serves as the reference for the luma or channels of the other formats, which
// must use the same map and weights.
TEST(GeomLens, FormatsStayInsideTheirPlanes) {
  Handle h(make_param(ZRKPREPRO_FLAG_LENS, 64, 48));
  h->params.lens.distortion = 1500;
  const ZRK_RECT roi = {0, 0, 64, 48};
  PlaneU8 mono(64, 48);
  smooth(mono);
  ZRK_IMAGE sm = zrk_test::mono_image(mono);
  Dst ref(1, 64, 48);
  ASSERT_EQ(run_lens(h, &sm, roi, &ref.img), ZRK_OK);
  {  // 106 at the image's top-left corner, luma equal to the mono result
    // Rows have no padding and the chroma is a constant 77, so a byte read from the wrong position
    // or from luma shows in the output.
    PlaneU8 p(128, 48, 128, 0);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) p.at(2 * x, y) = mono.at(x, y), p.at(2 * x + 1, y) = 77;
    ZRK_IMAGE s = image_of(106, 64, 48, &p);
    Dst d(106, 64, 48, 2);
    ASSERT_EQ(run_lens(h, &s, roi, &d.img), ZRK_OK);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint8_t* px = d.img.plane[0] + y * 128 + 2 * x;
        ASSERT_EQ(px[0], ref.mat().at<uint8_t>(y, x));
        // Blending equal chroma bytes gives 77 again. The other allowed pair, 0 and 128, is a
        // pixel without a source; it cannot be confused with image content, since smooth never
        // goes below 60.
        ASSERT_TRUE(px[1] == 77 || (px[0] == 0 && px[1] == 128));
      }
  }
  {  // 102 and 200 (own pitches), each luma / plane equal to the mono result
    PlaneU8 y(64, 48, 64, 0), uv(64, 24, 64, 0);
    mono.mat().copyTo(y.mat());
    uv.fill(90);
    ZRK_IMAGE s = image_of(ZRK_IMG_NV12, 64, 48, &y, &uv);
    Dst d(ZRK_IMG_NV12, 64, 48, 1, 2);
    // The ROI ends exactly at the last column and row (10 + 54 = 64, 10 + 38 = 48), where a read
    // beyond the image would leave the planes.
    ASSERT_EQ(run_lens(h, &s, ZRK_RECT{10, 10, 64 - 10, 48 - 10}, &d.img), ZRK_OK);
    PlaneU8 a(64, 48, 80), b(64, 48, 64), c(64, 48, 100);
    mono.mat().copyTo(a.mat());
    mono.mat().copyTo(b.mat());
    mono.mat().copyTo(c.mat());
    ZRK_IMAGE s3 = image_of(ZRK_IMG_RGB_PLANAR, 64, 48, &a, &b, &c);
    Dst d3(ZRK_IMG_RGB_PLANAR, 64, 48, 1, 3);
    ASSERT_EQ(run_lens(h, &s3, roi, &d3.img), ZRK_OK);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(zrk_test::planes_equal(d3.mat(k), ref.mat())) << k;
  }
  {  // 201: each byte of a pixel with the same weights as the mono plane
    PlaneU8 pk(192, 48, 200);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int k = 0; k < 3; ++k) pk.at(3 * x + k, y) = mono.at(x, y);
    ZRK_IMAGE s = image_of(ZRK_IMG_RGB_PACKED, 64, 48, &pk);
    Dst d(ZRK_IMG_RGB_PACKED, 64, 48, 3);
    ASSERT_EQ(run_lens(h, &s, roi, &d.img), ZRK_OK);
    EXPECT_EQ(d.img.pitch[0], 192);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(d.img.plane[0][y * 192 + 3 * x + k], ref.mat().at<uint8_t>(y, x));
  }
  {  // errors: format 3, NULL plane 0 even with a bad ROI, too little room
    Dst d(1, 64, 48);
    // Copies the record only; the pixels are still those of mono.
    ZRK_IMAGE bad = sm;
    bad.format = 3;
    EXPECT_NE(run_lens(h, &bad, roi, &d.img), ZRK_OK);
    ZRK_IMAGE nd = d.img;
    nd.plane[0] = nullptr;
    // Both the ROI and the plane are wrong here, and the result shows that the plane is checked
    // first.
    EXPECT_EQ(run_lens(h, &sm, ZRK_RECT{0, 0, 0, 0}, &nd), ZRK_ERR_IMG_PLANE);
    Dst small(1, 64, 40);
    EXPECT_EQ(run_lens(h, &sm, roi, &small.img), ZRK_ERR_IMG_SIZE);
  }
}

// ---- operation 25 --------------------------------------------------------------------

int32_t run_remap(Handle& h, ZRK_IMAGE* src, const float* m, ZRK_IMAGE* dst) {
  ZRKPREPRO_REMAP_IN in;
  in.src = src;
  // Copies as many floats as the struct's array holds, so m has to point to at least that many.
  // The tests pass arrays of 18.
  memcpy(in.m, m, sizeof(in.m));
  ZRKPREPRO_OP_OUT out = {dst};
  return zrkprepro_remap_model(&in, sizeof(in), &out, sizeof(out), h.get());
}

TEST(GeomRemap, IdentityAndPerspective) {
  Handle h(make_param(ZRKPREPRO_FLAG_REMAP, 96, 64));
  ASSERT_EQ(h.status(), ZRK_OK);
  PlaneU8 src(96, 64);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  // In this layout the first nine values are the 3 x 3 matrix by rows, and elements 12 and 13 are
  // the output width and height.
  float m[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 96, 64};
  {
    Dst d(1, 96, 64);
    ASSERT_EQ(run_remap(h, &s, m, &d.img), ZRK_OK);
    EXPECT_TRUE(zrk_test::planes_equal(d.mat(), src.mat()));
    EXPECT_EQ(h->params.remap.model_pending, 0);
  }
  {  // variant 1 against warpPerspective of the same map counted from 0
    const float H[9] = {0.95f, 0.06f, 3.0f, -0.04f, 1.02f, 2.0f, 0.0004f, -0.0003f, 1.0f};
    memcpy(m, H, sizeof(H));
    Dst d(1, 96, 64);
    ASSERT_EQ(run_remap(h, &s, m, &d.img), ZRK_OK);
    cv::Mat Hm(3, 3, CV_64F);
    for (int i = 0; i < 9; ++i) Hm.at<double>(i / 3, i % 3) = H[i];
    // The model counts pixels from 1 and OpenCV from 0, so T adds one before H and Ti takes one
    // away after it. Pixel (0, 0) enters H as (1, 1), comes out near (4.01, 2.98) and becomes the
    // source position (3.01, 1.98).
    cv::Mat T = (cv::Mat_<double>(3, 3) << 1, 0, 1, 0, 1, 1, 0, 0, 1);
    cv::Mat Ti = (cv::Mat_<double>(3, 3) << 1, 0, -1, 0, 1, -1, 0, 0, 1);
    cv::Mat M = Ti * Hm * T, want;
    cv::warpPerspective(src.mat(), want, M, cv::Size(96, 64), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_CONSTANT, 0);
    int bad = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x) {
        const double w = M.at<double>(2, 0) * x + M.at<double>(2, 1) * y + M.at<double>(2, 2);
        const double sx = (M.at<double>(0, 0) * x + M.at<double>(0, 1) * y + M.at<double>(0, 2)) / w;
        const double sy = (M.at<double>(1, 0) * x + M.at<double>(1, 1) * y + M.at<double>(1, 2)) / w;
        // Samples within a hundredth of a pixel of the border, or outside it, are left out, as the
        // two may treat the edge differently.
        if (sx < 0.01 || sy < 0.01 || sx > 94.99 || sy > 62.99) continue;
        if (abs(d.mat().at<uint8_t>(y, x) - want.at<uint8_t>(y, x)) > 1) ++bad;
      }
    EXPECT_EQ(bad, 0);
  }
}

TEST(GeomRemap, LayoutsVariantsAndChecks) {
  Handle h(make_param(ZRKPREPRO_FLAG_REMAP, 96, 64));
  PlaneU8 src(96, 64);
  smooth(src);
  ZRK_IMAGE s = zrk_test::mono_image(src);
  Dst d(1, 96, 64);
  float a[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 96, 64};
  a[12] = 95.6f;  // rounds to the width, truncates below it
  EXPECT_EQ(run_remap(h, &s, a, &d.img), ZRK_ERR_PARAM);
  a[12] = 96;
  a[8] = -1;  // a valid mapping, refused in variant 1
  EXPECT_EQ(run_remap(h, &s, a, &d.img), ZRK_ERR_PARAM);
  a[8] = 1;
  h->params.remap.variant = 2;
  EXPECT_EQ(run_remap(h, &s, a, &d.img), ZRK_ERR_PARAM);  // centre (0, 0), k 0
  // Variant 2 needs a centre, held in elements 9 and 10; here it is the middle of the 96 x 64
  // image.
  a[9] = 48;
  a[10] = 32;
  EXPECT_EQ(run_remap(h, &s, a, &d.img), ZRK_OK);  // k 0: unchanged
  EXPECT_TRUE(zrk_test::planes_equal(d.mat(), src.mat()));
  h->params.remap.variant = 1;
  // The second layout puts a number in front: the matrix starts at element 1, the centre is in 10
  // and 11, and the size in 16 and 17. The leading 2.4 is accepted and 2.5 refused, as if it were
  // rounded to the nearest whole number.
  float b[18] = {2.4f, 1, 0, 0, 0, 1, 0, 0, 0, 1, 48, 32, 0, 0, 1, 0, 96, 64};
  EXPECT_EQ(run_remap(h, &s, b, &d.img), ZRK_OK);
  EXPECT_TRUE(zrk_test::planes_equal(d.mat(), src.mat()));
  b[0] = 2.5f;
  EXPECT_EQ(run_remap(h, &s, b, &d.img), ZRK_ERR_PARAM);
  Dst other(1, 96, 63);
  EXPECT_EQ(run_remap(h, &s, a, &other.img), ZRK_ERR_IMG_SIZE);
  {  // 200: own pitches; the destination of another format becomes 200
    PlaneU8 p0(96, 64, 100), p1(96, 64, 120), p2(96, 64);
    p0.randomize(1, 0, 255);
    p1.randomize(2, 0, 255);
    p2.randomize(3, 0, 255);
    ZRK_IMAGE s3 = image_of(ZRK_IMG_RGB_PLANAR, 96, 64, &p0, &p1, &p2);
    Dst d3(ZRK_IMG_RGB_PLANAR, 96, 64, 1, 3);
    ASSERT_EQ(run_remap(h, &s3, a, &d3.img), ZRK_OK);
    EXPECT_TRUE(zrk_test::planes_equal(d3.mat(1), p1.mat()));
    EXPECT_EQ(d3.img.pitch[2], 96);
  }
  {  // 106 and 102 identity: unchanged, reading only their planes
    PlaneU8 p(192, 64, 192, 0);
    p.randomize(4, 0, 255);
    ZRK_IMAGE s6 = image_of(106, 96, 64, &p);
    Dst d6(106, 96, 64, 2);
    ASSERT_EQ(run_remap(h, &s6, a, &d6.img), ZRK_OK);
    // The view is 192 bytes wide to include the chroma, which Dst::mat would cut off at 96.
    EXPECT_TRUE(zrk_test::planes_equal(cv::Mat(64, 192, CV_8U, d6.img.plane[0], 192), p.mat()));
    PlaneU8 y(96, 64, 96, 0), uv(96, 32, 96, 0);
    y.randomize(5, 0, 255);
    uv.randomize(6, 0, 255);
    ZRK_IMAGE s2 = image_of(ZRK_IMG_NV12, 96, 64, &y, &uv);
    Dst d2(ZRK_IMG_NV12, 96, 64, 1, 2);
    ASSERT_EQ(run_remap(h, &s2, a, &d2.img), ZRK_OK);
    EXPECT_TRUE(zrk_test::planes_equal(d2.mat(0), y.mat()));
    EXPECT_TRUE(zrk_test::planes_equal(cv::Mat(32, 96, CV_8U, d2.img.plane[1], 96), uv.mat()));
    // A mono destination cannot hold 3-byte pixels.
    PlaneU8 pk(288, 64);
    ZRK_IMAGE sp = image_of(ZRK_IMG_RGB_PACKED, 96, 64, &pk);
    Dst mono(1, 96, 64);
    // A packed row needs 288 bytes and this destination has 96.
    EXPECT_EQ(run_remap(h, &sp, a, &mono.img), ZRK_ERR_IMG_SIZE);
  }
}

// ---- format 106 through operations 3, 24 and 25 -------------------------------------
// Each operation on a packed 4:2:2 image against the same operation on its
// luma as a plain plane, and the chroma bytes worked out from the rules of
// each operation.

// A 106 image of w x h pixels: luma from a plane, chroma pairs seeded.
struct Packed422 {
  // A pair of pixels takes four bytes: luma, first chroma, luma, second chroma. The second chroma
  // of pixel 5 is thus at byte 4 * 2 + 1 + 2 = 11. img points into p, so the record must not
  // outlive this object.
  PlaneU8 p;
  ZRK_IMAGE img;
  Packed422(const PlaneU8& luma, uint32_t seed)
      : p(2 * luma.width(), luma.height(), 2 * luma.width() + 6) {
    // The random fill has to come first, as it also covers the luma bytes that the loop then
    // overwrites.
    p.randomize(seed, 0, 255);
    for (int y = 0; y < luma.height(); ++y)
      for (int x = 0; x < luma.width(); ++x) p.at(2 * x, y) = luma.at(x, y);
    img = image_of(ZRKPREPRO_IMG_PACKED422, luma.width(), luma.height(), &p);
  }
  // Chroma kind k (0 first, 1 second) of the pair holding pixel (x, y).
  uint8_t chroma(int x, int y, int k) const { return p.at(4 * (x >> 1) + 1 + 2 * k, y); }
};

uint8_t luma_at(const ZRK_IMAGE& d, int x, int y) { return d.plane[0][y * d.pitch[0] + 2 * x]; }
// Returns the chroma byte stored beside pixel x, which is the first kind for an even x and the
// second for an odd one.
uint8_t chroma_at(const ZRK_IMAGE& d, int x, int y) {
  return d.plane[0][y * d.pitch[0] + 2 * x + 1];
}

TEST(GeomPacked422, RotationMovesLumaAsAPlaneAndChromaWithItsPixels) {
  Handle h(make_param(ZRKPREPRO_FLAG_GEOMETRY, 64, 48));
  PlaneU8 luma(64, 48);
  luma.randomize(21, 0, 255);
  Packed422 src(luma, 22);
  ZRK_IMAGE mono = zrk_test::mono_image(luma);
  // x = 6 is even, so the ROI starts at a pair boundary. The sides are even too, which gives whole
  // pairs in the output after a quarter turn.
  const ZRK_RECT roi = {6, 3, 40, 30};
  for (int32_t angle : {9000, -9000, 18000, 0}) {
    h->params.geometry.rotate_angle = angle;
    const bool quarter = angle == 9000 || angle == -9000;
    const int ow = quarter ? roi.height : roi.width, oh = quarter ? roi.width : roi.height;
    Dst d(ZRKPREPRO_IMG_PACKED422, ow, oh, 2), m(1, ow, oh);
    ASSERT_EQ(run_rotate(h, &src.img, roi, &d.img), ZRK_OK) << angle;
    ASSERT_EQ(run_rotate(h, &mono, roi, &m.img), ZRK_OK) << angle;
    ASSERT_EQ(d.img.format, ZRKPREPRO_IMG_PACKED422);
    ASSERT_EQ(d.img.width, ow);
    ASSERT_EQ(d.img.pitch[0], 2 * ow);
    int bad = 0;
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        if (luma_at(d.img, x, y) != m.mat().at<uint8_t>(y, x)) ++bad;
        // The source pixel (ROI coordinates) this output pixel came from, and
        // whose chroma kind the output pixel carries.
        int sx, sy;
        // Inverse mapping from output to source. For the clockwise turn, output (0, 0) comes from
        // (0, 29), the bottom left corner of the 30-row ROI.
        switch (angle) {
          case 9000: sx = y, sy = roi.height - 1 - x; break;
          case -9000: sx = roi.width - 1 - y, sy = x; break;
          case 18000: sx = roi.width - 1 - x, sy = roi.height - 1 - y; break;
          default: sx = x, sy = y;
        }
        const int kind = x & 1;
        // Quarter turns take each chroma kind from the pixel that lands
        // there; the half turn keeps each pair's chroma in place, so kind k
        // comes from the source pair whatever the order of its lumas.
        const uint8_t want = src.chroma(roi.x + sx, roi.y + sy, kind);
        if (chroma_at(d.img, x, y) != want) ++bad;
      }
    EXPECT_EQ(bad, 0) << angle;
  }
}

TEST(GeomPacked422, LensUndistortionAgainstLumaAndChromaByHand) {
  Handle h(make_param(ZRKPREPRO_FLAG_LENS, 64, 48));
  PlaneU8 luma(64, 48);
  smooth(luma);
  Packed422 src(luma, 23);
  ZRK_IMAGE mono = zrk_test::mono_image(luma);
  const ZRK_RECT roi = {4, 3, 56, 42};
  for (int32_t D : {1500, -2500}) {
    h->params.lens.distortion = D;
    h->params.lens.zoom = 0;
    Dst d(ZRKPREPRO_IMG_PACKED422, roi.width, roi.height, 2), m(1, roi.width, roi.height);
    ASSERT_EQ(run_lens(h, &src.img, roi, &d.img), ZRK_OK);
    ASSERT_EQ(run_lens(h, &mono, roi, &m.img), ZRK_OK);
    ASSERT_EQ(d.img.pitch[0], 2 * roi.width);
    float k, q;
    zrkprepro_lens_model(0.0f, D * 0.01f, &k, &q);
    std::vector<uint16_t> xm(roi.width * roi.height), ym(xm.size());
    zrkprepro_lens_map16_build(xm.data(), ym.data(), roi.width, roi.height, k, q);
    int bad = 0, sourced = 0, unsourced = 0;
    for (int y = 0; y < roi.height; ++y)
      for (int x = 0; x < roi.width; ++x) {
        const size_t i = (size_t)y * roi.width + x;
        uint8_t want_l, want_c;
        if (xm[i] == 0xFFFF) {
          // Without a source the pixel is black: luma 0 and neutral chroma 128.
          ++unsourced;
          want_l = 0;
          want_c = 128;
        } else {
          ++sourced;
          want_l = m.mat().at<uint8_t>(y, x);
          // The chroma kind of the output pixel, from the sample's own pair,
          // blended along the rows only; the last row and column unblended.
          const int ix = xm[i] >> 4, iy = ym[i] >> 4, fy = ym[i] & 15;
          const uint8_t c0 = src.chroma(roi.x + ix, roi.y + iy, x & 1);
          if (ix >= roi.width - 1 || iy >= roi.height - 1) {
            want_c = c0;
          } else {
            const uint8_t c1 = src.chroma(roi.x + ix, roi.y + iy + 1, x & 1);
            // fy is the lower row's share in sixteenths. With c0 = 100, c1 = 140 and fy = 4 the
            // result is (560 + 1200) >> 4 = 110. The horizontal fraction is left out on purpose of
            // the rule above.
            want_c = (uint8_t)((c1 * fy + c0 * (16 - fy)) >> 4);
          }
        }
        if (luma_at(d.img, x, y) != want_l || chroma_at(d.img, x, y) != want_c) ++bad;
      }
    EXPECT_EQ(bad, 0) << D;
    EXPECT_GT(sourced, roi.width * roi.height / 2) << D;
    // Only the negative distortion is required to leave pixels without a source, so that the black
    // fill is exercised at least once.
    if (D < 0) {
      EXPECT_GT(unsourced, 0);
    }
  }
}

TEST(GeomPacked422, ModelRemapAgainstLumaAndChromaByHand) {
  Handle h(make_param(ZRKPREPRO_FLAG_REMAP, 64, 48));
  PlaneU8 luma(64, 48);
  smooth(luma);
  Packed422 src(luma, 24);
  ZRK_IMAGE mono = zrk_test::mono_image(luma);
  // A shift by (1.5, 0.25): fractions 64 / 128 across and 32 / 128 down.
  const float tx = 1.5f, ty = 0.25f;
  // A pure shift, so counting pixels from 1 or from 0 makes no difference and the source is simply
  // (x + 1.5, y + 0.25).
  const float a[18] = {1, 0, tx, 0, 1, ty, 0, 0, 1, 0, 0, 0, 64, 48};
  Dst d(1, 64, 48, 2), m(1, 64, 48);  // another format, rewritten to 106
  ASSERT_EQ(run_remap(h, &src.img, a, &d.img), ZRK_OK);
  ASSERT_EQ(run_remap(h, &mono, a, &m.img), ZRK_OK);
  ASSERT_EQ(d.img.format, ZRKPREPRO_IMG_PACKED422);
  ASSERT_EQ(d.img.pitch[0], 128);
  // Products of the column and row shares: 64 and 64 of 128 across, 96 and 32 of 128 down. They
  // add up to 16384, which is why the sum is shifted right by 14.
  const int w00 = 64 * 96, w01 = 64 * 96, w10 = 64 * 32, w11 = 64 * 32;
  int bad = 0, inside = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const int ix = x + 1, iy = y;  // trunc(x + 1.5), trunc(y + 0.25)
      uint8_t want_l, want_c;
      // The four samples need columns ix and ix + 1 and rows iy and iy + 1. At x = 62, ix is 63
      // and the right neighbour is missing, so the pixel is skipped. At x = 63, ix is 64, wholly
      // outside, and the fill is luma 16 with chroma 128, not the luma 0 of the lens operation.
      if (ix + 1 > 63 || iy + 1 > 47) {
        // Beyond the last column or on the last row: left to the edge rule.
        if (ix <= 63 && iy <= 47) continue;
        want_l = 16;
        want_c = 128;
      } else {
        ++inside;
        want_l = m.mat().at<uint8_t>(y, x);
        // Chroma of the output pixel's kind from the same kind at the two
        // source columns, with the luma weights.
        const int k = x & 1;
        // The two columns ix and ix + 1 may lie in the same pair, in which case both terms read
        // the same byte: for x = 1 they are columns 2 and 3, both in pair 1.
        const int sum = w00 * src.chroma(ix, iy, k) + w01 * src.chroma(ix + 1, iy, k) +
                        w10 * src.chroma(ix, iy + 1, k) + w11 * src.chroma(ix + 1, iy + 1, k);
        want_c = (uint8_t)(sum >> 14);
      }
      if (luma_at(d.img, x, y) != want_l || chroma_at(d.img, x, y) != want_c) ++bad;
    }
  EXPECT_EQ(bad, 0);
  // 62 columns and 47 rows have all four neighbours, 2914 pixels, which is above the 2700 asked
  // for.
  EXPECT_GT(inside, 60 * 45);
}

}  // namespace
