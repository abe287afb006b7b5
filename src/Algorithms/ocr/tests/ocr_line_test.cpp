// The text-line crop against OpenCV's affine warp, and the line layout.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <opencv2/imgproc.hpp>

#include "src/Algorithms/include/tql_algo_status.h"
#include "src/Algorithms/ocr/ocr_line.h"
#include "testkit/ocr_test_image.h"
#include "testkit/plane.h"

namespace {

using ocr_test::mono_record;
using zrk_test::Plane;

// A smooth picture: OpenCV's warp places samples on a 1/32 pixel grid, which
// noise would turn into large differences.
void smooth(Plane<uint8_t>& p) {
  // The values stay within 128 - 110 = 18 and 128 + 110 = 238, so the cast to a byte never wraps
  // and adds no hard edges.
  for (int y = 0; y < p.height(); ++y)
    for (int x = 0; x < p.width(); ++x)
      p.at(x, y) = (uint8_t)lrint(128 + 60 * sin(x / 9.0) + 50 * cos(y / 7.0 + x / 13.0));
}

// What cv::warpAffine gives for the same rotated rectangle: destination pixel
// (i, j) sampled at corner 0 + i u + j v.
cv::Mat reference_crop(const cv::Mat& src, const float roi[5]) {
  // The angle is in degrees; u runs along the width and v along the height. Corner 0 is the centre
  // less half the width along u and half the height along v. For {90, 50, 80, 20, 90}, u is (0, 1)
  // and v is (-1, 0), which puts corner 0 at (100, 10).
  const double a = roi[4] * M_PI / 180.0;
  const double ux = cos(a), uy = sin(a), vx = -sin(a), vy = cos(a);
  const double c0x = roi[0] - roi[2] / 2.0 * ux - roi[3] / 2.0 * vx;
  const double c0y = roi[1] - roi[2] / 2.0 * uy - roi[3] / 2.0 * vy;
  cv::Mat m = (cv::Mat_<double>(2, 3) << ux, vx, c0x, uy, vy, c0y);
  // Sizes round half up, and the crop must do the same or the size checks fail: 120.3 x 24.6 gives
  // 120 x 25.
  const int ow = (int)trunc(roi[2] + 0.5), oh = (int)trunc(roi[3] + 0.5);
  cv::Mat dst;
  // The matrix already leads from destination to source. Without WARP_INVERSE_MAP OpenCV would
  // invert it first and sample other places.
  cv::warpAffine(src, dst, m, cv::Size(ow, oh), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  return dst;
}

TEST(OcrLine, CropMatchesWarpAffineWithinOneGreyLevel) {
  Plane<uint8_t> img(203, 117, 0, 13);
  smooth(img);
  ZRK_IMAGE im = mono_record(img);
  const cv::Mat src = img.clone_mat();
  const float rois[][5] = {
      {101.5f, 58.5f, 160.0f, 30.0f, 0.0f},    {100.0f, 60.0f, 120.3f, 24.6f, 17.5f},
      {90.0f, 50.0f, 80.0f, 20.0f, 90.0f},     {110.0f, 55.0f, 150.0f, 40.0f, -33.0f},
      {100.0f, 58.0f, 60.0f, 16.0f, 180.0f},   {20.0f, 15.0f, 70.0f, 40.0f, 45.0f},  // past the edge
  };
  for (const auto& roi : rois) {
    ZrkOcrLineScratch s;
    ASSERT_EQ(zrk_ocr_crop_line(&im, roi, &s), 0);
    const cv::Mat ref = reference_crop(src, roi);
    ASSERT_EQ(s.crop_size.width, ref.cols);
    ASSERT_EQ(s.crop_size.height, ref.rows);
    // Samples whose four neighbours lie on the image; beyond, the crop
    // repeats the nearest edge pixel where OpenCV blends clamped ones.
    const double a = roi[4] * M_PI / 180.0;
    // The same corner 0 as in reference_crop, with u and v written out. The last region has it at
    // about (9.4, -23.9), above the image, so part of that crop has no pixels beneath it.
    const double c0x = roi[0] - roi[2] / 2.0 * cos(a) + roi[3] / 2.0 * sin(a);
    const double c0y = roi[1] - roi[2] / 2.0 * sin(a) - roi[3] / 2.0 * cos(a);
    int worst = 0, compared = 0;
    for (int y = 0; y < ref.rows; ++y) {
      for (int x = 0; x < ref.cols; ++x) {
        const double px = c0x + x * cos(a) - y * sin(a), py = c0y + x * sin(a) + y * cos(a);
        // Linear sampling also reads the pixel to the right and the one below. On this 203-pixel
        // width the last position compared is 200.99, which keeps a margin for rounding on both
        // sides.
        if (px < 0.01 || py < 0.01 || px > img.width() - 2.01 || py > img.height() - 2.01) continue;
        ++compared;
        const int d = abs((int)s.crop[(size_t)y * ref.cols + x] - (int)ref.at<uint8_t>(y, x));
        worst = d > worst ? d : worst;
      }
    }
    EXPECT_LE(worst, 1) << "angle " << roi[4] << " size " << roi[2] << "x" << roi[3];
    // More than a third of the crop must have been compared; otherwise a region lying mostly off
    // the image could pass with worst still at 0.
    EXPECT_GT(compared, ref.rows * ref.cols / 3);
  }
}

TEST(OcrLine, ColourImagesAreReadAsTheirGreyValues) {
  const int w = 64, h = 40;
  // The packed plane is three times as wide because each pixel takes three neighbouring bytes, red
  // first.
  Plane<uint8_t> r(w, h), g(w, h), b(w, h), packed(3 * w, h), grey(w, h);
  r.randomize(1, 0, 255);
  g.randomize(2, 0, 255);
  b.randomize(3, 0, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      packed.at(3 * x, y) = r.at(x, y);
      packed.at(3 * x + 1, y) = g.at(x, y);
      packed.at(3 * x + 2, y) = b.at(x, y);
      // The expected picture uses the module's own grey formula, so this test checks how the
      // channels are read and not the weights.
      grey.at(x, y) = zrk_ocr_grey(r.at(x, y), g.at(x, y), b.at(x, y));
    }
  }
  ZRK_IMAGE mono = mono_record(grey);
  // Starting from the mono record keeps the image size; only format, pitches and plane pointers
  // change. Each plane gets its own pitch.
  ZRK_IMAGE planar = mono;
  planar.format = ZRK_IMG_RGB_PLANAR;
  planar.pitch[0] = r.pitch();
  planar.pitch[1] = g.pitch();
  planar.pitch[2] = b.pitch();
  planar.plane[0] = r.data();
  planar.plane[1] = g.data();
  planar.plane[2] = b.data();
  ZRK_IMAGE pk = mono;
  pk.format = ZRK_IMG_RGB_PACKED;
  pk.pitch[0] = packed.pitch();
  pk.plane[0] = packed.data();

  const float roi[5] = {30.0f, 20.0f, 50.0f, 12.0f, 12.0f};
  std::vector<uint8_t> want(ZRK_OCR_LINE_BYTES), got(ZRK_OCR_LINE_BYTES);
  // One scratch serves all three calls, so nothing left from an earlier crop may show in a later
  // one.
  ZrkOcrLineScratch s;
  ASSERT_EQ(zrk_ocr_prepare_line(&mono, roi, &s, want.data()), 0);
  for (ZRK_IMAGE* colour : {&planar, &pk}) {
    ASSERT_EQ(zrk_ocr_prepare_line(colour, roi, &s, got.data()), 0);
    // The match is exact, with no grey level of tolerance. Mixing the channels after interpolation
    // could round differently and break it.
    EXPECT_EQ(got, want) << "format " << colour->format;
  }
}

TEST(OcrLine, LineIsTheResizedCropInThreeEqualPlanes) {
  Plane<uint8_t> img(300, 80);
  smooth(img);
  ZRK_IMAGE im = mono_record(img);
  const float roi[5] = {150.0f, 40.0f, 200.0f, 50.0f, -8.0f};
  ZrkOcrLineScratch s;
  std::vector<uint8_t> line(ZRK_OCR_LINE_BYTES);
  ASSERT_EQ(zrk_ocr_prepare_line(&im, roi, &s, line.data()), 0);
  // 8192 bytes for each plane; the recogniser's three-channel line repeats the same grey plane.
  const size_t plane = 256 * 32;
  EXPECT_EQ(memcmp(line.data(), line.data() + plane, plane), 0);
  EXPECT_EQ(memcmp(line.data(), line.data() + 2 * plane, plane), 0);
  // Against OpenCV's linear resize of the same crop (a different tap rounding
  // is allowed one grey level).
  cv::Mat crop(s.crop_size.height, s.crop_size.width, CV_8UC1, s.crop.data());
  cv::Mat ref;
  // The 200 x 50 crop is stretched in width and shrunk in height, so both directions of scaling
  // are covered. The scratch still holds the crop after the line was prepared.
  cv::resize(crop, ref, cv::Size(256, 32), 0, 0, cv::INTER_LINEAR);
  int worst = 0;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 256; ++x)
      worst = std::max(worst, abs((int)line[(size_t)y * 256 + x] - (int)ref.at<uint8_t>(y, x)));
  EXPECT_LE(worst, 1);
}

TEST(OcrLine, RefusesUnusableImagesAndRegions) {
  Plane<uint8_t> img(64, 32);
  img.fill(9);
  const float good[5] = {32.0f, 16.0f, 40.0f, 10.0f, 0.0f};
  // Each case spoils one thing and keeps the rest usable, so the status can be traced to it. A
  // width of 0.49 gives trunc(0.99) = 0, and the huge crop would need 1e10 pixels, more than 32
  // bits can count.
  struct Case {
    const char* what;
    int32_t format;
    float roi[5];
    int32_t status;
  } cases[] = {
      {"format 100", ZRK_IMG_YUV420, {32, 16, 40, 10, 0}, TQL_ALGO_ST_FORMAT},
      {"format 202", ZRK_IMG_RGBA_PLANAR, {32, 16, 40, 10, 0}, TQL_ALGO_ST_FORMAT},
      {"width rounds to 0", ZRK_IMG_MONO8, {32, 16, 0.49f, 10, 0}, TQL_ALGO_ST_ROI},
      {"negative height", ZRK_IMG_MONO8, {32, 16, 40, -3, 0}, TQL_ALGO_ST_ROI},
      {"NaN angle", ZRK_IMG_MONO8, {32, 16, 40, 10, NAN}, TQL_ALGO_ST_ROI},
      {"infinite centre", ZRK_IMG_MONO8, {INFINITY, 16, 40, 10, 0}, TQL_ALGO_ST_ROI},
      {"huge crop", ZRK_IMG_MONO8, {32, 16, 1e5f, 1e5f, 0}, TQL_ALGO_ST_ROI},
  };
  for (const Case& c : cases) {
    // A new record and scratch for each case keep one refusal from affecting the next.
    ZRK_IMAGE im = mono_record(img);
    im.format = c.format;
    ZrkOcrLineScratch s;
    EXPECT_EQ(zrk_ocr_crop_line(&im, c.roi, &s), c.status) << c.what;
  }
  ZRK_IMAGE im = mono_record(img);
  im.plane[0] = nullptr;
  ZrkOcrLineScratch s;
  // The region is good here, so the refusal comes from the missing plane. Only failure is
  // required, not a particular status.
  EXPECT_NE(zrk_ocr_crop_line(&im, good, &s), 0);
  EXPECT_EQ(zrk_ocr_crop_line(nullptr, good, &s), TQL_ALGO_ST_NULL);
}

}  // namespace
