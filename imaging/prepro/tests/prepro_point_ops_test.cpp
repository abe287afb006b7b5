// Point operations called directly with a live handle: arithmetic and
// histograms against OpenCV, contrast and binarisation rules, stretch, focus
// score, masked twins and the record checks.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_op_point.h"
#include "testkit/prepro_test_util.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using namespace zrkprepro;
using prepro_test::Handle;
using prepro_test::make_param;
using zrk_test::PlaneU8;

// Odd-sized rectangles below are chosen against these sides: a ROI reaching column 65 or a plane
// of 47 rows is just one step out of range.
constexpr int W = 64, H = 48;
// Every operation that the PointOps tests call is enabled in this one create record, so an error
// status there comes from the records or parameters under test and not from a feature left out.
constexpr uint32_t kFlags = ZRKPREPRO_FLAG_CONTRAST | ZRKPREPRO_FLAG_BINARIZE |
                            ZRKPREPRO_FLAG_IMAGE_ARITH | ZRKPREPRO_FLAG_HISTOGRAM |
                            ZRKPREPRO_FLAG_FOCUS_SCORE | ZRKPREPRO_FLAG_STRETCH;

// All point operations share this shape, which lets tables mix them. The out pointer is untyped
// because an image operation takes a ZRKPREPRO_OP_OUT there, a histogram takes 256 counters and a
// focus score takes one float; the size that follows must match the kind.
typedef int32_t (*Op)(const void*, uint64_t, void*, uint64_t, ZRKPREPRO_HANDLE*);

// Shared fixture: a live handle, three planes of the same size and the image records that refer to
// them. The records are built once and stay valid while tests refill the planes, since they refer
// to the plane's pixels and hold no copy. GoogleTest builds a new fixture for each test, so
// parameters changed in one test don't reach the next.
class PointOps : public ::testing::Test {
 protected:
  PointOps()
      : h_(make_param(kFlags, W, H)), src_(W, H), dst_(W, H), mask_(W, H) {
    // The random source makes a shifted or missed pixel show up. The value 77 in the destination
    // is a marker: the refusal tests look for it afterwards to prove that nothing was written.
    src_.randomize(1, 0, 255);
    dst_.fill(77);
    mask_.fill(0);
    src_img_ = zrk_test::mono_image(src_);
    dst_img_ = zrk_test::mono_image(dst_);
    mask_img_ = zrk_test::mono_image(mask_);
  }
  // The status is checked here and not in the constructor, because a fatal ASSERT returns from the
  // enclosing function and GoogleTest can't use it in a constructor. A failure here keeps the test
  // body from running on a bad handle.
  void SetUp() override { ASSERT_EQ(h_.status(), 0); }

  // This is the live block inside the handle, not a copy. A value set here stays in force for all
  // later calls in the same test, so tests that go through several cases must set or restore each
  // field they depend on.
  ZRKPREPRO_PARAMS& params() { return h_->params; }

  int32_t run(Op op, ZRK_RECT roi) {
    // The record is 24 bytes: one 8-byte pointer and four 4-byte integers. The tables further down
    // pass that size as a literal.
    ZRKPREPRO_OP_IN in = {&src_img_, roi.x, roi.y, roi.width, roi.height};
    ZRKPREPRO_OP_OUT out = {&dst_img_};
    return op(&in, sizeof(in), &out, sizeof(out), h_.get());
  }
  // The ROI still has to be given, but the masked operations work on the bounding box of the mask
  // when use_mask is 1. Tests pass a tiny ROI on purpose, so that an operation that used it would
  // fail the comparison.
  int32_t run_masked(Op op, ZRK_RECT roi, uint32_t use_mask = 1) {
    ZRKPREPRO_OP_IN_MASKED in = {&src_img_, roi.x, roi.y, roi.width, roi.height,
                                 &mask_img_, use_mask, 0};
    ZRKPREPRO_OP_OUT out = {&dst_img_};
    return op(&in, sizeof(in), &out, sizeof(out), h_.get());
  }
  // The returned matrix is a header over the plane's own memory. No pixels are copied, so it shows
  // later writes to the plane, and writing through it changes the plane.
  cv::Mat roi_of(PlaneU8& p, ZRK_RECT r) { return p.mat()(cv::Rect(r.x, r.y, r.width, r.height)); }
  // Pixels outside r equal the source.
  ::testing::AssertionResult outside_is_source(ZRK_RECT r) {
    // The ROI is half open: with x 5 and width 40, columns 5 to 44 are skipped and column 45 is
    // compared. The first differing pixel ends the scan and is named in the failure.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
        if (dst_.at(x, y) != src_.at(x, y))
          return ::testing::AssertionFailure() << "(" << x << ", " << y << ")";
      }
    return ::testing::AssertionSuccess();
  }
  // The two matrices must agree in size and type, or cv::absdiff throws. The count of non-zero
  // differences covers every pixel, so one wrong pixel is enough to fail.
  static ::testing::AssertionResult same(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat d;
    cv::absdiff(a, b, d);
    const int n = cv::countNonZero(d);
    if (n == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << n << " pixels differ";
  }

  Handle h_;
  PlaneU8 src_, dst_, mask_;
  ZRK_IMAGE src_img_, dst_img_, mask_img_;
};

// The offsets are odd, so rows start off any even address. The sides of 40 and 30 set the limits
// in the refusal tables: a window of 31 is too high for it and a window_w of 41 too wide.
const ZRK_RECT kRoi = {5, 7, 40, 30};

// ---- arithmetic ---------------------------------------------------------------------

TEST_F(PointOps, ArithmeticMatchesOpenCv) {
  PlaneU8 b(W, H);
  // A seed other than the source's 1 keeps the two operands different; with equal planes the
  // difference modes would give 0 everywhere and prove little.
  b.randomize(2, 0, 255);
  // Zeros in both sources for the logical modes.
  for (int x = 0; x < W; x += 3) src_.at(x, 10) = 0;
  // Row 10 lies inside kRoi. Multiples of 3 are zero in the first source and multiples of 2 in the
  // second, so column 6 has both zero, column 9 only the first and column 8 only the second.
  // Together with the remaining columns this gives the logical modes all four input pairs.
  for (int x = 0; x < W; x += 2) b.at(x, 10) = 0;
  ZRK_IMAGE b_img = zrk_test::mono_image(b);
  cv::Mat a = roi_of(src_, kRoi), bm = roi_of(b, kRoi);
  cv::Mat an, bn;
  // Modes 7 to 9 work on whether a pixel is non-zero, not on its bits. The comparison turns each
  // source into 0 or 255 first; a bitwise AND of the raw values 1 and 200 would be 0, while the
  // expected answer is 255.
  cv::compare(a, 0, an, cv::CMP_NE);
  cv::compare(bm, 0, bn, cv::CMP_NE);
  for (int mode = 1; mode <= 9; ++mode) {
    params().arith_mode = mode;
    // Without this refill the pixels outside the ROI would still hold the source from the previous
    // mode, and outside_is_source would pass even if the current mode wrote nothing there.
    dst_.fill(77);
    ZRKPREPRO_ARITH_IN in = {&src_img_, &b_img, kRoi.x, kRoi.y, kRoi.width, kRoi.height};
    ZRKPREPRO_OP_OUT out = {&dst_img_};
    ASSERT_EQ(zrkprepro_image_arith(&in, sizeof(in), &out, sizeof(out), h_.get()), 0) << mode;
    cv::Mat e;
    switch (mode) {
      // The OpenCV calls for modes 1 and 2 saturate to a byte, so 200 + 100 gives 255 and 10 - 20
      // gives 0. The operation must clamp in the same way.
      case 1: cv::add(a, bm, e); break;
      case 2: cv::subtract(a, bm, e); break;
      case 3: cv::absdiff(a, bm, e); break;
      case 4: e = cv::max(a, bm); break;
      case 5: e = cv::min(a, bm); break;
      case 6: {
        // The mean is worked out by hand because it must round down: 3 and 4 give 7 >> 1 = 3. The
        // operands are promoted to int before the addition, so 255 + 255 = 510 doesn't wrap.
        e = cv::Mat(a.size(), CV_8U);
        for (int y = 0; y < a.rows; ++y)
          for (int x = 0; x < a.cols; ++x)
            e.at<uint8_t>(y, x) = (uint8_t)((a.at<uint8_t>(y, x) + bm.at<uint8_t>(y, x)) >> 1);
        break;
      }
      case 7: cv::bitwise_and(an, bn, e); break;
      case 8: cv::bitwise_or(an, bn, e); break;
      case 9: cv::bitwise_xor(an, bn, e); break;
    }
    EXPECT_TRUE(same(roi_of(dst_, kRoi), e)) << "mode " << mode;
    // Outside the ROI the destination must take the first source, not the second and not its old
    // content.
    EXPECT_TRUE(outside_is_source(kRoi)) << "mode " << mode;
  }
}

TEST_F(PointOps, ArithmeticEdgeValuesAndInPlace) {
  PlaneU8 b(W, H);
  ZRK_IMAGE b_img = zrk_test::mono_image(b);
  // Each row gives a mode, the two operand values and the expected result. They cover clamping at
  // both ends (10 - 20, 200 + 100), rounding down (3 and 4 give 3) and logical results of exactly
  // 0 or 255 for operands that aren't.
  struct Case {
    int mode, a, b, d;
  } cases[] = {{2, 10, 20, 0}, {1, 200, 100, 255}, {6, 3, 4, 3},  {9, 7, 0, 255},
               {9, 7, 9, 0},   {7, 1, 200, 255}, {8, 0, 0, 0},   {3, 10, 250, 240}};
  for (const Case& c : cases) {
    // The source has to be filled again for every case, because the previous call wrote its result
    // over it.
    src_.fill((uint8_t)c.a);
    b.fill((uint8_t)c.b);
    params().arith_mode = c.mode;
    // dst is src_a itself.
    ZRKPREPRO_ARITH_IN in = {&src_img_, &b_img, 0, 0, W, H};
    // The output record names the first source, so each pixel is overwritten by its own result.
    // Both operands are constant, which is why checking a single pixel is enough.
    ZRKPREPRO_OP_OUT out = {&src_img_};
    ASSERT_EQ(zrkprepro_image_arith(&in, sizeof(in), &out, sizeof(out), h_.get()), 0);
    EXPECT_EQ(src_.at(3, 4), c.d) << c.mode << " " << c.a << " " << c.b;
  }
}

TEST_F(PointOps, ArithmeticRefusals) {
  // The second plane is one row short, the smallest mismatch in size between the two sources.
  PlaneU8 b(W, H), small(W, H - 1);
  ZRK_IMAGE b_img = zrk_test::mono_image(b), small_img = zrk_test::mono_image(small);
  ZRKPREPRO_OP_OUT out = {&dst_img_};
  ZRKPREPRO_ARITH_IN in = {&src_img_, &b_img, 0, 0, W, H};
  for (int mode : {0, 10, -1}) {
    params().arith_mode = mode;
    EXPECT_EQ(zrkprepro_image_arith(&in, sizeof(in), &out, 8, h_.get()), ZRK_ERR_PARAM) << mode;
  }
  params().arith_mode = 1;
  // 24 bytes is the size of the plain input record. The arithmetic record has a second image
  // pointer and takes 32, so the shorter size must be refused; the next call keeps 32 and spoils
  // only the output size.
  EXPECT_EQ(zrkprepro_image_arith(&in, 24, &out, 8, h_.get()), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(zrkprepro_image_arith(&in, 32, &out, 16, h_.get()), ZRK_ERR_IO_SIZE);
  ZRKPREPRO_ARITH_IN bad = {&src_img_, &small_img, 0, 0, W, H};
  EXPECT_EQ(zrkprepro_image_arith(&bad, 32, &out, 8, h_.get()), ZRK_ERR_IMG_SIZE);
  // The ROI starts at column 1 and is 64 wide, so it ends at 65, one past the image.
  ZRKPREPRO_ARITH_IN roi = {&src_img_, &b_img, 1, 0, W, H};
  EXPECT_EQ(zrkprepro_image_arith(&roi, 32, &out, 8, h_.get()), ZRK_ERR_PARAM);
  // The plane is three times as wide so that the record, once its width is set back to W and its
  // format to packed RGB, describes rows that really hold three bytes a pixel. Only the format is
  // then wrong for the operation.
  PlaneU8 packed(3 * W, H);
  ZRK_IMAGE rgb = zrk_test::mono_image(packed);
  rgb.format = ZRK_IMG_RGB_PACKED;
  rgb.width = W;
  ZRKPREPRO_ARITH_IN colour = {&src_img_, &rgb, 0, 0, W, H};
  EXPECT_EQ(zrkprepro_image_arith(&colour, 32, &out, 8, h_.get()), ZRK_ERR_IMG_FORMAT);
  // All refusals above must come before the first write. One changed pixel would show that some
  // check ran too late.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(dst_.at(x, y), 77);
}

// ---- histograms -----------------------------------------------------------------------

std::vector<uint32_t> cv_hist(const cv::Mat& m, const cv::Mat& mask = cv::Mat()) {
  cv::Mat hist;
  const int channels[] = {0}, bins[] = {256};
  // The upper end of an OpenCV range is exclusive, so 256 is needed for value 255 to be counted.
  const float range[] = {0, 256};
  const float* ranges[] = {range};
  // An empty mask makes cv::calcHist count every pixel, so this helper serves both the plain and
  // the masked comparison.
  cv::calcHist(&m, 1, channels, mask, hist, 1, bins, ranges);
  std::vector<uint32_t> r(256);
  // OpenCV returns the counts as floats. They are exact up to 2^24, and these planes have only 64
  // x 48 = 3072 pixels, so the conversion loses nothing.
  for (int i = 0; i < 256; ++i) r[i] = (uint32_t)hist.at<float>(i);
  return r;
}

TEST_F(PointOps, HistogramMatchesCalcHist) {
  ZRKPREPRO_OP_IN in = {&src_img_, kRoi.x, kRoi.y, kRoi.width, kRoi.height};
  // The counters start at 99 to prove that the operation sets them and doesn't add to what is
  // there. The output size is in bytes: 256 counters of four bytes are 1024.
  std::vector<uint32_t> counts(256, 99);
  ASSERT_EQ(zrkprepro_histogram(&in, sizeof(in), counts.data(), 1024, h_.get()), 0);
  EXPECT_EQ(counts, cv_hist(roi_of(src_, kRoi)));

  // The same counters are used again without clearing. A total of 100 for 10 x 10 pixels shows
  // that the 1200 counts of the previous call are gone.
  ZRKPREPRO_OP_IN ten = {&src_img_, 2, 3, 10, 10};
  ASSERT_EQ(zrkprepro_histogram(&ten, sizeof(ten), counts.data(), 1024, h_.get()), 0);
  uint64_t total = 0;
  for (uint32_t c : counts) total += c;
  EXPECT_EQ(total, 100u);

  // 256 is the number of counters, not of bytes, and must be refused. A caller that mixes up the
  // two gets an error and not a partly filled table.
  EXPECT_EQ(zrkprepro_histogram(&in, sizeof(in), counts.data(), 256, h_.get()), ZRK_ERR_IO_SIZE);
  params().hist_kind = 2;
  EXPECT_EQ(zrkprepro_histogram(&in, sizeof(in), counts.data(), 1024, h_.get()),
            ZRK_ERR_PARAM);
}

TEST_F(PointOps, MaskedHistogramCountsOnlyMaskedPixels) {
  std::vector<uint32_t> counts(256);
  // Five set pixels in a 3 x 3 block.
  const int set[5][2] = {{10, 10}, {12, 10}, {11, 11}, {10, 12}, {12, 12}};
  for (auto& p : set) mask_.at(p[0], p[1]) = 1;
  // The record's ROI has one pixel and could give a total of 1 at most. The total of 5 shows that
  // the area comes from the mask's box, columns and rows 10 to 12, and that the four unset pixels
  // inside it aren't counted.
  ZRKPREPRO_OP_IN_MASKED in = {&src_img_, 0, 0, 1, 1, &mask_img_, 1, 0};
  ASSERT_EQ(zrkprepro_histogram_masked(&in, sizeof(in), counts.data(), 1024, h_.get()), 0);
  uint64_t total = 0;
  for (uint32_t c : counts) total += c;
  EXPECT_EQ(total, 5u);

  mask_.randomize(3, 0, 1);
  ASSERT_EQ(zrkprepro_histogram_masked(&in, sizeof(in), counts.data(), 1024, h_.get()), 0);
  EXPECT_EQ(counts, cv_hist(src_.mat(), mask_.mat()));

  // With use_mask 0 the mask image is still in the record but has no effect, and the ROI counts
  // again. It must therefore be widened from 1 x 1 to the whole image first.
  in.use_mask = 0;
  in.roi_w = W;
  in.roi_h = H;
  ASSERT_EQ(zrkprepro_histogram_masked(&in, sizeof(in), counts.data(), 1024, h_.get()), 0);
  EXPECT_EQ(counts, cv_hist(src_.mat()));
}

// Masks without a two-dimensional bounding box, for every masked twin.
TEST_F(PointOps, MasksWithoutAreaAreRefused) {
  // Each mask has a box that is empty or only one pixel wide or high: the row case spans 7 x 1 and
  // the column case 1 x 29. Two set pixels far apart aren't enough as long as they share a row or
  // a column.
  struct M {
    const char* name;
    std::vector<std::pair<int, int>> px;
  } masks[] = {{"empty", {}}, {"one pixel", {{5, 5}}}, {"one row", {{3, 5}, {9, 5}}},
               {"one column", {{4, 2}, {4, 30}}}};
  // These three write an image and fit run_masked. Histogram and focus score need other output
  // buffers and are called separately in the loop.
  Op ops[] = {zrkprepro_contrast_masked, zrkprepro_binarize_masked, zrkprepro_stretch_masked};
  for (const M& m : masks) {
    mask_.fill(0);
    for (auto& p : m.px) mask_.at(p.first, p.second) = 255;
    for (Op op : ops) EXPECT_EQ(run_masked(op, kRoi), ZRK_ERR_PARAM) << m.name;
    std::vector<uint32_t> counts(256);
    // The ROI covers the whole image and is valid, so the refusal can only come from the mask.
    ZRKPREPRO_OP_IN_MASKED in = {&src_img_, 0, 0, W, H, &mask_img_, 1, 0};
    EXPECT_EQ(zrkprepro_histogram_masked(&in, sizeof(in), counts.data(), 1024, h_.get()),
              ZRK_ERR_PARAM);
    float score = 1;
    EXPECT_EQ(zrkprepro_focus_score_masked(&in, sizeof(in), &score, 4, h_.get()),
              ZRK_ERR_PARAM);
  }
}

// ---- contrast -------------------------------------------------------------------------

TEST_F(PointOps, ContrastDefaultsReproduceTheSource) {
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  // The whole planes are compared, which checks the ROI under the default parameters and the copy
  // outside it at once.
  EXPECT_TRUE(same(dst_.mat(), src_.mat()));
}

// The gamma and gain tables applied through cv::LUT.
TEST_F(PointOps, GammaAndGainFollowTheirTables) {
  // The parameter is in tenths: 4 means an exponent of 0.4, 10 means 1.0 and 22 means 2.2. With 10
  // the table should give back its input, and with 0 each entry becomes 255.
  for (int gamma : {0, 4, 10, 22}) {
    params().contrast.mode = 3;
    params().contrast.gamma = gamma;
    ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
    cv::Mat lut(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) {
      // The table is built in single precision with the same constant for 1/255, because the
      // comparison is exact. A double-precision table could round to the neighbouring byte at a
      // value close to a half.
      float t = powf((float)v * 0.003921569f, gamma * 0.1f) * 255.0f;
      t = t < 0 ? 0 : (t > 255 ? 255 : t);
      // Adding 0.5 before the cast rounds to the nearest byte. The clamp above is needed first:
      // 255 becomes 255.5 and is cut to 255, while anything larger would overflow the byte.
      lut.at<uint8_t>(v) = (uint8_t)(int)(t + 0.5f);
    }
    cv::Mat e;
    cv::LUT(roi_of(src_, kRoi), lut, e);
    EXPECT_TRUE(same(roi_of(dst_, kRoi), e)) << gamma;
    EXPECT_TRUE(outside_is_source(kRoi));
  }
  params().contrast.mode = 3;
  params().contrast.gamma = 0;
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi) != 255), 0);  // powf(0, 0) is 1

  struct G {
    // The gain is in tenths above 1. Gain 5 with offset 10 takes 100 to 100 x 1.5 + 10 = 160, and
    // gain 12 with offset -40 takes it to 180. The last two rows drive the whole table to 0 and to
    // 255.
    int gain, offset;
  } gains[] = {{0, 0}, {5, 10}, {12, -40}, {0, -255}, {30, 255}};
  for (const G& g : gains) {
    params().contrast.mode = 4;
    params().contrast.lin_gain = g.gain;
    params().contrast.lin_offset = g.offset;
    ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
    cv::Mat lut(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) {
      const float t = (float)v * (1.0f + g.gain * 0.1f) + (float)g.offset;
      // The value is rounded half away from zero and only then clamped. Clamping in int is needed
      // because 255 x 4 + 255 = 1275 doesn't fit a byte.
      const int r = (int)(t < 0 ? t - 0.5f : t + 0.5f);
      lut.at<uint8_t>(v) = (uint8_t)std::min(255, std::max(0, r));
    }
    cv::Mat e;
    cv::LUT(roi_of(src_, kRoi), lut, e);
    EXPECT_TRUE(same(roi_of(dst_, kRoi), e)) << g.gain << " " << g.offset;
  }
}

TEST_F(PointOps, ContrastModeRules) {
  auto& c = params().contrast;
  // Mean 100 of 0 and 200, factor 0.5: 50 and 150.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src_.at(x, y) = (x + y) % 2 ? 200 : 0;
  // The factor is a percentage around the mean of the ROI. An 8 x 8 checkerboard has as many 0s as
  // 200s, so the mean is exactly 100; then 100 - 100 x 0.5 = 50 and 100 + 100 x 0.5 = 150. An ROI
  // with an odd number of pixels would shift the mean.
  c.mode = 2;
  c.mean_factor = 50;
  ASSERT_EQ(run(zrkprepro_contrast, ZRK_RECT{0, 0, 8, 8}), 0);
  EXPECT_EQ(dst_.at(0, 0), 50);
  EXPECT_EQ(dst_.at(1, 0), 150);
  // At 100 percent every deviation from the mean is kept as it is, so the result must equal the
  // source without any rounding loss.
  c.mean_factor = 100;
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  EXPECT_TRUE(same(dst_.mat(), src_.mat()));

  // Mode 5 with the defaults on a flat region gives 128; a dead zone of 255
  // gives the offset everywhere.
  src_.randomize(4, 0, 255);
  // Only a corner patch is made flat and the rest stays random. The pixel checked at (5, 5) lies
  // inside the patch, and its own value of 60 must not show in the result.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) src_.at(x, y) = 60;
  c.mode = 5;
  ASSERT_EQ(run(zrkprepro_contrast, ZRK_RECT{0, 0, W, H}), 0);
  EXPECT_EQ(dst_.at(5, 5), 128);
  // Two bytes can't differ by more than 255, so with this dead zone every pixel counts as equal to
  // its surroundings and only the offset of 90 is left.
  c.dead_zone = 255;
  c.local_offset = 90;
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi) != 90), 0);
  // A window of one pixel copies the source, even though the dead zone of 255 and the offset of 90
  // are still set. The size rule therefore takes precedence over both.
  c.local_size = 1;
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  EXPECT_TRUE(same(dst_.mat(), src_.mat()));

  // Unsharp masking: amount 0 copies; against a brute-force box mean.
  c.mode = 1;
  c.sharp_amount = 0;
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  EXPECT_TRUE(same(dst_.mat(), src_.mat()));
  // The amount is a percentage: 150 is the factor 1.5 used in the reference below.
  c.sharp_amount = 150;
  c.sharp_size = 3;
  ASSERT_EQ(run(zrkprepro_contrast, kRoi), 0);
  cv::Mat r = roi_of(src_, kRoi), mean;
  cv::blur(r, mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_REPLICATE);
  int wrong = 0;
  for (int y = 0; y < r.rows; ++y)
    for (int x = 0; x < r.cols; ++x) {
      // The window is clamped to the ROI and not to the image. Pixels just outside the ROI must
      // not influence the result, so at the edge the nearest ROI pixel is repeated.
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += r.at<uint8_t>(std::min(r.rows - 1, std::max(0, y + dy)),
                               std::min(r.cols - 1, std::max(0, x + dx)));
      // The mean is cut to an integer before it is subtracted, and the final value is cut too, not
      // rounded. For a pixel of 100 and a window sum of 845 the mean is 93, the result 100 + 1.5 x
      // 7 = 110.5, and the byte 110.
      const float s = r.at<uint8_t>(y, x), m = (float)(sum / 9);
      float t = s + 1.5f * (s - m);
      t = t < 0 ? 0 : (t > 255 ? 255 : t);
      wrong += dst_.at(kRoi.x + x, kRoi.y + y) != (uint8_t)(int)t;
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(PointOps, ContrastParameterRefusalsLeaveTheDestination) {
  // Each entry spoils the default block through a small function. The lambdas capture nothing, so
  // they convert to plain function pointers. Most entries also set the mode, since a field has to
  // be tested under the mode that uses it.
  struct Bad {
    const char* name;
    void (*set)(ZRKPREPRO_CONTRAST_BLOCK&);
  } bad[] = {
      {"mode 6", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 6; }},
      {"mode -1", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = -1; }},
      {"sharp size above ROI", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 1; c.sharp_size = 31; }},
      {"sharp size 0", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 1; c.sharp_size = 0; }},
      {"sharp amount < 0", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 1; c.sharp_amount = -1; }},
      {"mean factor 0", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 2; c.mean_factor = 0; }},
      {"gamma < 0", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 3; c.gamma = -1; }},
      {"gain < 0", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 4; c.lin_gain = -1; }},
      {"offset 256", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 4; c.lin_offset = 256; }},
      {"offset -256", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 4; c.lin_offset = -256; }},
      {"local size 31", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 5; c.local_size = 31; }},
      {"local dir 4", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 5; c.local_dir = 4; }},
      {"local gain < 0", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 5; c.local_gain = -1; }},
      {"local offset 256", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 5; c.local_offset = 256; }},
      {"dead zone -1", [](ZRKPREPRO_CONTRAST_BLOCK& c) { c.mode = 5; c.dead_zone = -1; }},
  };
  // The defaults are saved before the loop and put back for each case, so that no bad value of an
  // earlier case can cause a later refusal.
  const ZRKPREPRO_CONTRAST_BLOCK defaults = params().contrast;
  for (const Bad& b : bad) {
    params().contrast = defaults;
    b.set(params().contrast);
    EXPECT_EQ(run(zrkprepro_contrast, kRoi), ZRK_ERR_PARAM) << b.name;
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(dst_.at(x, y), 77);
  // Plane level: a NULL scratch.
  ZRKPREPRO_CONTRAST_PARAM p;
  // The plane functions take a parameter record of their own, so the handle's block has to be
  // converted first.
  contrast_param_from_block(defaults, &p);
  EXPECT_EQ(zrkprepro_contrast_plane(src_.data(), src_.pitch(), dst_.data(), dst_.pitch(),
                                     src_.size(), &p, nullptr),
            ZRK_ERR_NULL);
  // A pitch of 3 is shorter than a row of 64 pixels. The destination pointer is passed as scratch
  // only to have something non-null, so that the pitch check decides.
  EXPECT_EQ(zrkprepro_contrast_plane(src_.data(), 3, dst_.data(), dst_.pitch(), src_.size(), &p,
                                     dst_.data()),
            ZRK_ERR_PLANE_PITCH);
  EXPECT_EQ(zrkprepro_contrast_plane(src_.data(), src_.pitch(), dst_.data(), dst_.pitch(),
                                     ZRK_SIZE{0, 4}, &p, dst_.data()),
            ZRK_ERR_PLANE_SIZE);
}

// Inside the mask's box the unmasked pixels and outside it every pixel keep
// the source; the record's ROI is ignored.
TEST_F(PointOps, MaskedContrastRestoresUnmaskedPixels) {
  params().contrast.mode = 3;
  params().contrast.gamma = 25;
  const ZRK_RECT box = {10, 8, 30, 20};
  // Set pixels have the value 9: any non-zero value selects a pixel, not just 1 or 255. The
  // pattern leaves about a third of the box unset, so the operation has to restore pixels between
  // processed ones.
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) mask_.at(x, y) = (x * 7 + y) % 3 ? 9 : 0;
  ASSERT_EQ(run_masked(zrkprepro_contrast_masked, ZRK_RECT{0, 0, 1, 1}), 0);
  int changed = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (mask_.at(x, y) == 0) {
        ASSERT_EQ(dst_.at(x, y), src_.at(x, y)) << x << " " << y;
      } else {
        // Gamma 25 means an exponent of 2.5. The formula repeats the single-precision steps, so
        // masked pixels can be compared exactly.
        const float t = powf(src_.at(x, y) * 0.003921569f, 2.5f) * 255.0f;
        ASSERT_EQ(dst_.at(x, y), (uint8_t)(int)(std::min(255.0f, t) + 0.5f));
        changed += dst_.at(x, y) != src_.at(x, y);
      }
    }
  // This guards against an operation that just copies the source. The box has 600 pixels and about
  // 400 are selected, so more than 100 changes are expected without depending on the exact random
  // values.
  EXPECT_GT(changed, 100);
}

// ---- binarisation -----------------------------------------------------------------------

TEST_F(PointOps, RangeMatchesInRange) {
  auto& b = params().binarize;
  b.method = 1;
  // Both limits are inclusive. A low above high selects the outside: {200, 50} sets pixels up to
  // 50 and from 200 on. {100, 99} leaves no gap between the two parts, so every pixel is set.
  struct R {
    int low, high;
  } ranges[] = {{128, 255}, {0, 0}, {40, 41}, {200, 50}, {100, 99}};
  for (const R& r : ranges) {
    b.low = r.low;
    b.high = r.high;
    ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
    cv::Mat e;
    if (r.low <= r.high) {
      cv::inRange(roi_of(src_, kRoi), r.low, r.high, e);
    } else {
      // The inverted case is built as the complement of the gap. For {200, 50} the gap is 51 to
      // 199; for {100, 99} it would run from 100 to 99, which cv::inRange finds empty, and the
      // inversion then sets everything.
      cv::inRange(roi_of(src_, kRoi), r.high + 1, r.low - 1, e);
      cv::bitwise_not(e, e);
    }
    EXPECT_TRUE(same(roi_of(dst_, kRoi), e)) << r.low << " " << r.high;
  }
  // The last range left method 1 in place, so only the negative limit can cause this refusal.
  b.low = -1;
  EXPECT_EQ(run(zrkprepro_binarize, kRoi), ZRK_ERR_PARAM);
}

TEST_F(PointOps, OtsuMatchesOpenCvOnEveryRoad) {
  // Two noisy populations, and a random image.
  PlaneU8 bi(W, H);
  // Values 0 to 40 stay in one half of the 8 x 8 tiles, and the other half moves to 150 to 190.
  // The sum can't exceed 190, so the byte doesn't wrap.
  bi.randomize(5, 0, 40);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if ((x / 8 + y / 8) % 2) bi.at(x, y) = (uint8_t)(bi.at(x, y) + 150);
  params().binarize.method = 4;
  int n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (PlaneU8* p : {&bi, &src_}) {
    cv::Mat out;
    // With THRESH_OTSU, OpenCV ignores the threshold argument of 0 and returns the one it found.
    // That return value is the reference here, not the output image.
    const double t = cv::threshold(p->mat(), out, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    for (int i = 0; i < n; ++i) {
      // The override lasts only for one pass of the loop. The same plane is measured at each
      // available CPU level and must give the same threshold at all of them.
      zrk_test::ScopedCpuLevel cpu(levels[i]);
      EXPECT_EQ(otsu_threshold(p->data(), p->pitch(), p->size()), (uint8_t)t) << i;
    }
  }
  // Two levels in equal parts: T = 50, set exactly on the 200 pixels.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src_.at(x, y) = x < W / 2 ? 50 : 200;
  ASSERT_EQ(run(zrkprepro_binarize, ZRK_RECT{0, 0, W, H}), 0);
  EXPECT_EQ(dst_.at(0, 0), 0);
  EXPECT_EQ(dst_.at(W - 1, 0), 255);
  // A single pixel of 1 in a black image needs a threshold of 0 and a test for strictly greater: 1
  // is set and the 0s are not. A test for greater or equal would set the whole image.
  src_.fill(0);
  src_.at(3, 3) = 1;
  ASSERT_EQ(run(zrkprepro_binarize, ZRK_RECT{0, 0, W, H}), 0);
  EXPECT_EQ(dst_.at(3, 3), 255);
}

TEST_F(PointOps, MinimumErrorThreshold) {
  params().binarize.method = 5;
  // The classes are deliberately unequal, 10 rows of 50 against 38 rows of 200, and both are
  // perfectly flat, so each has zero variance.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src_.at(x, y) = y < 10 ? 50 : 200;
  ASSERT_EQ(run(zrkprepro_binarize, ZRK_RECT{0, 0, W, H}), 0);
  EXPECT_EQ(dst_.at(0, 0), 0);
  EXPECT_EQ(dst_.at(0, 20), 255);
  // With a single grey value there is no second class. The call must still succeed and set
  // nothing.
  src_.fill(90);
  ASSERT_EQ(run(zrkprepro_binarize, ZRK_RECT{0, 0, W, H}), 0);
  EXPECT_EQ(cv::countNonZero(dst_.mat()), 0);
  // Two noisy populations: a threshold between them, within few rounds.
  PlaneU8 bi(W, H);
  bi.randomize(6, 0, 30);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (x >= W / 2) bi.at(x, y) = (uint8_t)(bi.at(x, y) + 180);
  const uint8_t t = min_error_threshold(bi.data(), bi.pitch(), bi.size());
  // A threshold of 30 still separates the lower class of 0 to 30 from the upper one, which starts
  // at 180. A threshold of 180 would already take in part of the upper class, hence the strict
  // bound.
  EXPECT_GE(t, 30);
  EXPECT_LT(t, 180);
  // Classes of very different spread: any result stays a byte, no hang.
  PlaneU8 odd(W, H);
  // Nearly all pixels share one value and three outliers make up the rest, so one class is almost
  // without spread. The result is dropped on purpose: the point is that the search comes to an
  // end.
  odd.fill(10);
  odd.at(0, 0) = 11;
  odd.at(1, 0) = 255;
  odd.at(2, 0) = 128;
  (void)min_error_threshold(odd.data(), odd.pitch(), odd.size());
}

TEST_F(PointOps, LocalThresholdsAndStroke) {
  auto& b = params().binarize;
  b.method = 2;
  // With a 1 x 1 window the mean is the pixel itself. A pixel equal to its mean is set, so the
  // whole ROI is; with the offset raised to 1, a pixel of 60 would have to reach 61, and none is
  // set.
  b.window_w = 1;
  b.window_h = 1;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi)), kRoi.width * kRoi.height);
  b.offset = 1;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi)), 0);
  // Comparison 2: set exactly where the pixel equals its 3 x 3 mean.
  b.offset = 0;
  b.comparison = 2;
  b.window_w = 3;
  b.window_h = 3;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  cv::Mat r = roi_of(src_, kRoi);
  int wrong = 0;
  for (int y = 0; y < r.rows; ++y)
    for (int x = 0; x < r.cols; ++x) {
      // As in the unsharp test, edge pixels of the ROI are repeated and the sum is divided without
      // rounding. Exact equality with the mean depends on this: a sum of 548 gives 60, where
      // rounding would give 61.
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += r.at<uint8_t>(std::min(r.rows - 1, std::max(0, y + dy)),
                               std::min(r.cols - 1, std::max(0, x + dx)));
      wrong += dst_.at(kRoi.x + x, kRoi.y + y) != (r.at<uint8_t>(y, x) == sum / 9 ? 255 : 0);
    }
  EXPECT_EQ(wrong, 0);
  // Gaussian mean with comparison 0 and a large negative offset: all set.
  b.method = 3;
  b.comparison = 0;
  // A mean is at most 255, so after the offset the limit is 0 or below and each pixel reaches it,
  // whatever the Gaussian weights are.
  b.offset = -255;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi)), kRoi.width * kRoi.height);
  b.gauss_sigma = 0;
  EXPECT_EQ(run(zrkprepro_binarize, kRoi), ZRK_ERR_PARAM);

  // Stroke: a window of 1 never fires; a bright line fires along columns.
  b.method = 6;
  // A window of one pixel holds nothing to compare the pixel with, so no contrast can arise.
  b.stroke_window = 1;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi)), 0);
  src_.fill(20);
  // The line is one pixel wide and runs through the full height. Five pixels across it hold one
  // 200 and four 20s, with a mean of 56, while five pixels along it are all 200.
  for (int y = 0; y < H; ++y) src_.at(30, y) = 200;
  b.stroke_window = 4;  // as 5
  b.stroke_dir = 1;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  // Column 30 lies inside the ROI, so exactly one pixel in each of its 30 rows may be set. A
  // larger count would mean that the dark neighbours fired too.
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi)), kRoi.height);
  EXPECT_EQ(dst_.at(30, 10), 255);
  b.stroke_dir = 2;  // the line is flat along its column
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi)), 0);
  // The other polarity looks for strokes darker than their surroundings, so the roles change: the
  // line drops out and the pixels beside it, 20 against a mean raised by the line, are set.
  b.stroke_polarity = 2;
  b.stroke_dir = 3;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(dst_.at(30, 10), 0);
  EXPECT_EQ(dst_.at(29, 10), 255);  // darker than its neighbourhood mean
}

TEST_F(PointOps, BinarizeOutsideModesAndMask) {
  auto& b = params().binarize;
  b.method = 1;
  // For the plain operation, mode 2 leaves the destination outside the ROI as it was, mode 1
  // copies the source there and mode 0 clears it. The mode 2 run comes first, while the marker 77
  // is still in place.
  b.outside_mode = 2;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(dst_.at(0, 0), 77);
  b.outside_mode = 1;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_TRUE(outside_is_source(kRoi));
  b.outside_mode = 0;
  ASSERT_EQ(run(zrkprepro_binarize, kRoi), 0);
  EXPECT_EQ(dst_.at(0, 0), 0);

  const ZRK_RECT box = {10, 8, 30, 20};
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) mask_.at(x, y) = (x + y) % 4 ? 1 : 0;
  for (int mode : {1, 0, 2}) {
    b.outside_mode = mode;
    dst_.fill(77);
    ASSERT_EQ(run_masked(zrkprepro_binarize_masked, ZRK_RECT{0, 0, 2, 2}), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t s = src_.at(x, y);
        // In the masked twin the outside mode also governs unset pixels inside the box. Mode 2
        // doesn't keep the old content here: the expected value is 0, as in mode 0, so the marker
        // 77 must be gone everywhere. Selected pixels follow the default range, which starts at
        // 128.
        const uint8_t e = mask_.at(x, y) ? (s >= 128 ? 255 : 0) : (mode == 1 ? s : 0);
        ASSERT_EQ(dst_.at(x, y), e) << mode << " " << x << " " << y;
      }
  }
}

TEST_F(PointOps, BinarizeParameterRefusals) {
  // The limits come from kRoi: window_w 41 exceeds its width of 40, and the square windows of 31
  // exceed its height of 30. The other entries step just outside the valid range of one field.
  struct Bad {
    const char* name;
    void (*set)(ZRKPREPRO_BINARIZE_BLOCK&);
  } bad[] = {
      {"method 0", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 0; }},
      {"method 7", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 7; }},
      {"high 256", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.high = 256; }},
      {"window above ROI", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 2; b.window_w = 41; }},
      {"window height 0", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 2; b.window_h = 0; }},
      {"comparison 4", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 2; b.comparison = 4; }},
      {"offset 256", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 3; b.offset = 256; }},
      {"gauss window 31", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 3; b.gauss_window = 31; }},
      {"sigma < 0", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 3; b.gauss_sigma = -1; }},
      {"stroke dir 0", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 6; b.stroke_dir = 0; }},
      {"contrast 255", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 6; b.stroke_contrast = 255; }},
      {"polarity 3", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 6; b.stroke_polarity = 3; }},
      {"stroke window 31", [](ZRKPREPRO_BINARIZE_BLOCK& b) { b.method = 6; b.stroke_window = 31; }},
  };
  const ZRKPREPRO_BINARIZE_BLOCK defaults = params().binarize;
  for (const Bad& b : bad) {
    // Restoring the block also brings back the default method, which the entries that set no
    // method of their own rely on.
    params().binarize = defaults;
    b.set(params().binarize);
    EXPECT_EQ(run(zrkprepro_binarize, kRoi), ZRK_ERR_PARAM) << b.name;
  }
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(dst_.at(x, y), 77);
}

// ---- stretch --------------------------------------------------------------------------

// The plane cores called directly with the destination on the source: the
// modes that write before they read refuse, the pixel-by-pixel ones give
// what they give into another plane.
TEST_F(PointOps, PlaneCoresInPlace) {
  std::vector<uint8_t> scratch(1 << 16);
  const ZRK_SIZE sz = src_.size();
  // Each case wraps one plane function in a common signature: source, destination, size, mask and
  // scratch. The flag tells whether the function must refuse when the destination is the source
  // itself.
  struct Case {
    const char* name;
    bool refused;
    int32_t (*run)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, const uint8_t*, void*);
  } const cases[] = {
      {"contrast, unsharp", true, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp,
                                      ZRK_SIZE z, const uint8_t*, void* w) {
         // The record is zeroed first, so fields not named are 0. Values here are already scaled:
         // a sharp_amount of 1.5 corresponds to 150 in the handle's block, and a gamma of 0.5 to
         // 5.
         ZRKPREPRO_CONTRAST_PARAM p = {};
         p.mode = 1, p.sharp_size = 3, p.sharp_amount = 1.5f;
         return zrkprepro_contrast_plane(s, sp, d, dp, z, &p, w);
       }},
      {"contrast, local", true, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp,
                                    ZRK_SIZE z, const uint8_t*, void* w) {
         ZRKPREPRO_CONTRAST_PARAM p = {};
         p.mode = 5, p.local_dir = 3, p.local_size = 5, p.local_offset = 128;
         return zrkprepro_contrast_plane(s, sp, d, dp, z, &p, w);
       }},
      {"contrast, gamma", false, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp,
                                     ZRK_SIZE z, const uint8_t*, void* w) {
         ZRKPREPRO_CONTRAST_PARAM p = {};
         p.mode = 3, p.gamma = 0.5f;
         return zrkprepro_contrast_plane(s, sp, d, dp, z, &p, w);
       }},
      {"binarisation, stroke", true, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp,
                                         ZRK_SIZE z, const uint8_t*, void* w) {
         ZRKPREPRO_BINARIZE_PARAM p = {};
         p.method = 6, p.stroke_dir = 3, p.stroke_window = 3, p.stroke_contrast = 10;
         p.stroke_polarity = 1;
         return zrkprepro_binarize_roi(s, sp, d, dp, z, &p, w);
       }},
      {"binarisation, box mean", false, [](const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp,
                                            ZRK_SIZE z, const uint8_t*, void* w) {
         ZRKPREPRO_BINARIZE_PARAM p = {};
         p.method = 2, p.window_w = 5, p.window_h = 3;
         return zrkprepro_binarize_roi(s, sp, d, dp, z, &p, w);
       }},
      {"masked stretch, percentile", true, [](const uint8_t* s, int32_t sp, uint8_t* d,
                                               int32_t dp, ZRK_SIZE z, const uint8_t* m, void*) {
         // The last field is the mode; it is the only difference from the equalisation case below.
         // The source pitch also serves as the mask pitch, which holds because all planes in this
         // test share it.
         ZRKPREPRO_STRETCH_PARAM p = {15, 8, 0.1f, 0.1f, 10, 250, 2};
         return zrkprepro_stretch_plane_masked(s, sp, m, sp, d, dp, z, &p);
       }},
      {"masked stretch, equalisation", false, [](const uint8_t* s, int32_t sp, uint8_t* d,
                                                  int32_t dp, ZRK_SIZE z, const uint8_t* m, void*) {
         ZRKPREPRO_STRETCH_PARAM p = {15, 8, 0.1f, 0.1f, 10, 250, 1};
         return zrkprepro_stretch_plane_masked(s, sp, m, sp, d, dp, z, &p);
       }},
  };
  for (int y = 5; y < 40; ++y)
    for (int x = 4; x < 50; ++x) mask_.at(x, y) = (uint8_t)((x + y) % 3 != 0);
  for (const Case& c : cases) {
    // Both planes take the source's pitch, so the in-place call and the call into a separate plane
    // differ in nothing but the destination.
    PlaneU8 apart(W, H, src_.pitch()), onto(W, H, src_.pitch());
    apart.fill(0);
    src_.mat().copyTo(onto.mat());
    // The run into a separate plane must succeed first. It proves that the parameters are valid,
    // so a later refusal can only be due to the overlap, and it supplies the reference for the
    // modes that accept it.
    ASSERT_EQ(c.run(src_.data(), src_.pitch(), apart.data(), apart.pitch(), sz, mask_.data(),
                    scratch.data()),
              0)
        << c.name;
    const int32_t got = c.run(onto.data(), onto.pitch(), onto.data(), onto.pitch(), sz,
                              mask_.data(), scratch.data());
    if (c.refused) {
      EXPECT_EQ(got, ZRK_ERR_PARAM) << c.name;
      // Refusing isn't enough: the plane is both input and output, so a partial write would
      // destroy the caller's image.
      EXPECT_TRUE(same(onto.mat(), src_.mat())) << c.name << ": written";
    } else {
      EXPECT_EQ(got, 0) << c.name;
      EXPECT_TRUE(same(onto.mat(), apart.mat())) << c.name;
    }
  }
}

TEST_F(PointOps, StretchModes) {
  // Mode 1 maps each value to its cumulative share. With half the pixels at 10 and half at 20, the
  // 10s reach 0.5 x 255 = 127.5, cut to 127, and the 20s reach 255.
  auto& s = params().stretch;
  // Mode 1: two values in equal numbers give 127 and 255.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src_.at(x, y) = x % 2 ? 20 : 10;
  s.mode = 1;
  ASSERT_EQ(run(zrkprepro_stretch, kRoi), 0);
  // The ROI starts at the odd column 5, which holds 20, so the first pixel is 255 and the next is
  // 127. The condition keeps the check right if kRoi is moved.
  EXPECT_EQ(dst_.at(kRoi.x, kRoi.y), kRoi.x % 2 ? 255 : 127);
  EXPECT_EQ(dst_.at(kRoi.x + 1, kRoi.y), kRoi.x % 2 ? 127 : 255);
  EXPECT_TRUE(outside_is_source(kRoi));

  // Mode 3 on a flat ROI keeps the source; with deviation 0 a varied ROI
  // becomes the target mean.
  src_.fill(60);
  // A flat ROI has a deviation of 0, which can't be scaled to a target. The operation keeps the
  // source instead of dividing by zero.
  s.mode = 3;
  ASSERT_EQ(run(zrkprepro_stretch, kRoi), 0);
  EXPECT_TRUE(same(dst_.mat(), src_.mat()));
  src_.randomize(7, 0, 255);
  // The targets are in hundredths, so 12800 means a mean of 128. A target deviation of 0 pulls
  // every pixel onto that mean.
  s.target_mean = 12800;
  s.target_sdev = 0;
  ASSERT_EQ(run(zrkprepro_stretch, kRoi), 0);
  EXPECT_EQ(cv::countNonZero(roi_of(dst_, kRoi) != 128), 0);

  // Mode 2 with both fractions 0 maps the extremes onto the outputs.
  s.mode = 2;
  s.low_fraction = 0;
  s.high_fraction = 0;
  // The values run from 50 to 150. Pixel (0, 0) holds the lowest, and (63, 37) has a sum of 100
  // and holds the highest, so the two checks below hit both ends of the mapping.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src_.at(x, y) = (uint8_t)(50 + (x + y) % 101);
  ASSERT_EQ(run(zrkprepro_stretch, ZRK_RECT{0, 0, W, H}), 0);
  EXPECT_EQ(dst_.at(0, 0), 10);     // 50 -> 10.00
  EXPECT_EQ(dst_.at(63, 37), 250);  // 150 -> 250.00
  // One grey value with fractions 0: a steep but finite gain.
  src_.fill(100);
  // Lower and upper limit fall on the same value here. Only the status is checked, since the
  // output depends on how the gain is bounded.
  ASSERT_EQ(run(zrkprepro_stretch, kRoi), 0);

  s.mode = 4;
  EXPECT_EQ(run(zrkprepro_stretch, kRoi), ZRK_ERR_PARAM);
}

TEST_F(PointOps, StretchLimits) {
  uint32_t c[256] = {0};
  // All counts sit in one bin, and a fraction of 0.1 cuts 50 of the 500. The limits land a tenth
  // into the step on either side: 99 + 0.1 = 99.1 and 101 - 0.1 = 100.9.
  c[100] = 500;
  float lo = 0, hi = 0;
  zrkprepro_stretch_limits(c, 0.1f, 0.1f, &lo, &hi);
  EXPECT_NEAR(lo, 99.1f, 1e-4);
  EXPECT_NEAR(hi, 100.9f, 1e-4);
  // Without a cut both limits are exactly 100, not 99 and 101. This is the case of equal limits
  // that the stretch of a one-value image has to cope with.
  zrkprepro_stretch_limits(c, 0.0f, 0.0f, &lo, &hi);
  EXPECT_EQ(lo, 100.0f);
  EXPECT_EQ(hi, 100.0f);
}

TEST_F(PointOps, StretchPitchAndMask) {
  // The destination has a pitch of 84 against the source's 64. Stretch insists on equal pitches
  // even for a ROI of one pixel.
  PlaneU8 wide(W, H, W + 20);
  ZRK_IMAGE wide_img = zrk_test::mono_image(wide);
  ZRKPREPRO_OP_IN in = {&src_img_, 0, 0, 1, 1};
  ZRKPREPRO_OP_OUT out = {&wide_img};
  EXPECT_EQ(zrkprepro_stretch(&in, sizeof(in), &out, sizeof(out), h_.get()), ZRK_ERR_IMG_PITCH);

  const ZRK_RECT box = {10, 8, 30, 20};
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) mask_.at(x, y) = (x + 2 * y) % 5 ? 1 : 0;
  for (int mode = 1; mode <= 3; ++mode) {
    params().stretch.mode = mode;
    dst_.fill(77);
    ASSERT_EQ(run_masked(zrkprepro_stretch_masked, ZRK_RECT{0, 0, 1, 1}), 0) << mode;
    int changed = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Unset pixels must hold the source both inside the box and outside it. The marker 77 from
        // the refill would show any pixel that was left unwritten.
        if (mask_.at(x, y) == 0)
          ASSERT_EQ(dst_.at(x, y), src_.at(x, y)) << mode << " " << x << " " << y;
        else
          changed += dst_.at(x, y) != src_.at(x, y);
      }
    EXPECT_GT(changed, 0) << mode;
  }
}

// ---- focus score -------------------------------------------------------------------------

TEST_F(PointOps, FocusScore) {
  // The score starts at -1, so a result of 0 proves that the operation wrote it. The method stays
  // set in the handle afterwards, and each call replaces it.
  auto score = [&](int method, ZRK_RECT r, int32_t* st) {
    params().focus.method = method;
    ZRKPREPRO_OP_IN in = {&src_img_, r.x, r.y, r.width, r.height};
    float v = -1;
    *st = zrkprepro_focus_score(&in, sizeof(in), &v, 4, h_.get());
    return v;
  };
  int32_t st;
  const ZRK_RECT all = {0, 0, W, H};
  src_.fill(120);
  EXPECT_EQ(score(1, all, &st), 0.0f);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(score(2, all, &st), 0.0f);
  // A black image has neither contrast nor brightness. The comparison with 0 also fails on NaN, so
  // it catches a division by an empty sum.
  src_.fill(0);
  EXPECT_EQ(score(2, all, &st), 0.0f);
  // A one-pixel checkerboard decimates to a flat image.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) src_.at(x, y) = (x + y) % 2 ? 255 : 0;
  EXPECT_EQ(score(1, all, &st), 0.0f);
  EXPECT_EQ(score(2, all, &st), 0.0f);
  // Noise is sharp; its blurred copy less so.
  src_.randomize(8, 0, 255);
  const float sharp = score(1, all, &st);
  EXPECT_GT(sharp, 50.0f);
  const float energy = score(2, all, &st);
  EXPECT_GT(energy, 0.0f);
  EXPECT_LE(energy, 100.0f);
  cv::Mat blurred;
  cv::GaussianBlur(src_.mat(), blurred, cv::Size(9, 9), 3.0);
  // The blurred image has the same size and type as the plane, so copyTo writes into the plane's
  // own memory and src_img_ still refers to the right pixels.
  blurred.copyTo(src_.mat());
  EXPECT_LT(score(1, all, &st), sharp);

  // A ROI seven pixels wide is below the minimum of eight. The refusal still sets the score to 0
  // instead of leaving the caller's value of -1.
  EXPECT_EQ(score(1, ZRK_RECT{0, 0, 7, 20}, &st), 0.0f);
  EXPECT_EQ(st, ZRK_ERR_PARAM);
  params().focus.p = 33;
  EXPECT_EQ(score(1, all, &st), 0.0f);
  EXPECT_EQ(st, ZRK_ERR_PARAM);
  // The parameter goes back to a valid value so that the next refusal can only come from method 3.
  params().focus.p = 0;
  EXPECT_EQ(score(3, all, &st), 0.0f);
  EXPECT_EQ(st, ZRK_ERR_PARAM);
  // An 8-pixel ROI leaves the Sobel no inner pixel: a defined 0.
  EXPECT_EQ(score(2, ZRK_RECT{0, 0, 8, 8}, &st), 0.0f);
  // The smallest allowed ROI has nothing to measure, and that counts as success: callers must not
  // take a score of 0 for an error.
  EXPECT_EQ(st, 0);
}

TEST_F(PointOps, MaskedFocusUsesOnlyTheMaskedPart) {
  // Noise in the mask's box, flat elsewhere; the record's ROI is ignored.
  src_.fill(100);
  PlaneU8 noise(W, H);
  noise.randomize(9, 0, 255);
  const ZRK_RECT box = {8, 8, 40, 32};
  for (int y = box.y; y < box.y + box.height; ++y)
    for (int x = box.x; x < box.x + box.width; ++x) {
      // Noise is copied only into the box; everything around it stays at 100. The scores can
      // therefore be positive only if the box is really used.
      src_.at(x, y) = noise.at(x, y);
      // 16 is 2^4, so a product of eight such values is 2^32, which becomes 0 in 32 bits. Code
      // that combines neighbouring mask values by multiplying them would lose every pixel here,
      // while a mask of 1s would hide it.
      mask_.at(x, y) = 16;  // products of eight 16s wrap a 32-bit word
    }
  for (int method : {1, 2}) {
    params().focus.method = method;
    // The record's ROI covers the flat corner in front of the box, which would give a score of 0.
    ZRKPREPRO_OP_IN_MASKED in = {&src_img_, 0, 0, 8, 8, &mask_img_, 1, 0};
    float masked = -1, plain = -1;
    ASSERT_EQ(zrkprepro_focus_score_masked(&in, sizeof(in), &masked, 4, h_.get()), 0);
    ZRKPREPRO_OP_IN pin = {&src_img_, box.x, box.y, box.width, box.height};
    ASSERT_EQ(zrkprepro_focus_score(&pin, sizeof(pin), &plain, 4, h_.get()), 0);
    EXPECT_GT(masked, 0.0f) << method;
    EXPECT_NEAR(masked, plain, 1e-3) << method;  // the whole box is masked
  }
}

// ---- records ------------------------------------------------------------------------------

TEST_F(PointOps, BadRecordsTable) {
  // These records are correct except where their name or field says otherwise, so that each table
  // row has one reason to be refused.
  ZRKPREPRO_OP_IN plain = {&src_img_, 0, 0, W, H};
  ZRKPREPRO_OP_IN_MASKED masked = {&src_img_, 0, 0, W, H, &mask_img_, 2, 0};
  ZRKPREPRO_OP_OUT out = {&dst_img_};
  uint32_t counts[256];
  float score;
  PlaneU8 tiny(7, 7);
  // Seven pixels a side is one below the minimum image size of eight, while the ROI fits the image
  // exactly.
  ZRK_IMAGE tiny_img = zrk_test::mono_image(tiny);
  ZRKPREPRO_OP_IN small = {&tiny_img, 0, 0, 7, 7};
  PlaneU8 packed(3 * W, H);
  ZRK_IMAGE rgb = zrk_test::mono_image(packed);
  rgb.format = ZRK_IMG_RGB_PACKED;
  rgb.width = W;
  ZRKPREPRO_OP_IN colour = {&rgb, 0, 0, W, H};
  // The ROI starts at column 60 and is 5 wide, so it ends at 65 and passes the edge by one pixel.
  ZRKPREPRO_OP_IN off = {&src_img_, W - 4, 0, 5, 4};
  ZRKPREPRO_OP_IN empty = {&src_img_, 0, 0, 0, 4};
  // Sizes are given as literals: 24 for the plain record, 40 for the masked one, 8 for an image
  // output, 1024 for a histogram and 4 for a score. Several rows pass the size that belongs to
  // another kind of record.
  struct Case {
    const char* name;
    Op op;
    const void* in;
    uint64_t in_size;
    void* out;
    uint64_t out_size;
    int32_t status;
  } cases[] = {
      {"contrast in 40", zrkprepro_contrast, &plain, 40, &out, 8, ZRK_ERR_IO_SIZE},
      {"contrast masked in 24", zrkprepro_contrast_masked, &plain, 24, &out, 8, ZRK_ERR_IO_SIZE},
      {"binarize out 4", zrkprepro_binarize, &plain, 24, &out, 4, ZRK_ERR_IO_SIZE},
      {"histogram out 8", zrkprepro_histogram, &plain, 24, counts, 8, ZRK_ERR_IO_SIZE},
      {"focus out 8", zrkprepro_focus_score, &plain, 24, &score, 8, ZRK_ERR_IO_SIZE},
      {"stretch in 32", zrkprepro_stretch, &plain, 32, &out, 8, ZRK_ERR_IO_SIZE},
      {"use_mask 2 contrast", zrkprepro_contrast_masked, &masked, 40, &out, 8, ZRK_ERR_PARAM},
      {"use_mask 2 binarize", zrkprepro_binarize_masked, &masked, 40, &out, 8, ZRK_ERR_PARAM},
      {"use_mask 2 histogram", zrkprepro_histogram_masked, &masked, 40, counts, 1024,
       ZRK_ERR_PARAM},
      {"use_mask 2 focus", zrkprepro_focus_score_masked, &masked, 40, &score, 4, ZRK_ERR_PARAM},
      {"use_mask 2 stretch", zrkprepro_stretch_masked, &masked, 40, &out, 8, ZRK_ERR_PARAM},
      {"image 7x7 contrast", zrkprepro_contrast, &small, 24, &out, 8, ZRK_ERR_IMG_SIZE},
      {"image 7x7 histogram", zrkprepro_histogram, &small, 24, counts, 1024, ZRK_ERR_IMG_SIZE},
      {"format 201 binarize", zrkprepro_binarize, &colour, 24, &out, 8, ZRK_ERR_IMG_FORMAT},
      {"format 201 focus", zrkprepro_focus_score, &colour, 24, &score, 4, ZRK_ERR_IMG_FORMAT},
      {"ROI past the edge", zrkprepro_contrast, &off, 24, &out, 8, ZRK_ERR_PARAM},
      {"empty ROI", zrkprepro_binarize, &empty, 24, &out, 8, ZRK_ERR_PARAM},
      {"empty ROI histogram", zrkprepro_histogram, &empty, 24, counts, 1024, ZRK_ERR_PARAM},
      {"ROI past the edge stretch", zrkprepro_stretch, &off, 24, &out, 8, ZRK_ERR_PARAM},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.op(c.in, c.in_size, c.out, c.out_size, h_.get()), c.status) << c.name;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(dst_.at(x, y), 77);
}

// The ROI limit of the create record applies to every operation.
TEST(PointOpsLimit, RoiLimit) {
  ZRKPREPRO_CREATE_PARAM p = make_param(kFlags, W, H);
  // The limit applies to the ROI and not to the image, which stays at 64 x 48.
  p.roi_limit_on = 1;
  p.roi_limit_w = 16;
  p.roi_limit_h = 16;
  p.roi_size2_w = 16;
  p.roi_size2_h = 16;
  Handle h(p);
  ASSERT_EQ(h.status(), 0);
  PlaneU8 src(W, H), dst(W, H);
  src.randomize(3, 0, 255);
  ZRK_IMAGE si = zrk_test::mono_image(src), di = zrk_test::mono_image(dst);
  ZRKPREPRO_OP_OUT out = {&di};
  // The limit is inclusive: 16 is accepted and 17 refused, although both fit the image with room
  // to spare.
  ZRKPREPRO_OP_IN ok = {&si, 0, 0, 16, 16}, big = {&si, 0, 0, 17, 16};
  EXPECT_EQ(zrkprepro_contrast(&ok, 24, &out, 8, h.get()), 0);
  EXPECT_EQ(zrkprepro_contrast(&big, 24, &out, 8, h.get()), ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_binarize(&big, 24, &out, 8, h.get()), ZRK_ERR_PARAM);
  ZRKPREPRO_ARITH_IN a = {&si, &si, 0, 0, 17, 16};
  EXPECT_EQ(zrkprepro_image_arith(&a, 32, &out, 8, h.get()), ZRK_ERR_PARAM);
}

}  // namespace

// ---- gradient pipeline ----------------------------------------------------------------------

namespace {

TEST(GradientPipeline, LayoutCombineAndSobel) {
  void *w1, *w2;
  float *sm, *gx, *gy;
  uint64_t total = 0, leaf = 0;
  // This is only an aligned address from which offsets are measured. The layout function hands out
  // pointers and the test compares them without following any.
  alignas(128) static uint8_t base[128];
  zrkprepro_gradient_scratch_layout(&w1, &w2, &sm, &gx, &gy, ZRK_SIZE{100, 50}, ZRK_SIZE{3, 3},
                                    base, &total);
  // A plane of 100 x 50 floats takes 20000 bytes, rounded up to 20096, the next multiple of 128.
  // The work area takes two such blocks and the three planes one each: 5 x 20096 = 100480.
  EXPECT_EQ(total, 100480u);
  EXPECT_EQ((uint8_t*)gx - base, 40192);
  EXPECT_EQ((uint8_t*)gy - base, 40192 + 20096);
  EXPECT_EQ((uint8_t*)sm - base, 40192 + 2 * 20096);
  zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{100, 50}, ZRK_SIZE{3, 3}, &leaf);
  // The size query and the layout must agree. Callers allocate by the first, and the pipeline
  // places its planes by the second.
  EXPECT_EQ(leaf, total);
  ZRKPREPRO_F32_LAYOUT l;
  zrkprepro_f32_pipeline_layout(&l, ZRK_SIZE{100, 50}, ZRK_SIZE{3, 3}, base, &total);
  EXPECT_EQ(total, 100480u);
  EXPECT_EQ(l.work, (void*)base);
  EXPECT_EQ(l.p1, gx);
  EXPECT_EQ(l.p2, gy);
  EXPECT_EQ(l.p3, sm);
  // A tiny plane with a big kernel: max(P, K) and max(M, P) take the other side.
  zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{2, 2}, ZRK_SIZE{64, 9}, &leaf);
  EXPECT_EQ(leaf, 2u * 256 + 2u * 128 + 2u * 640);
  // Kernels below 3 x 3 still leave line buffers for the 3 x 3 maximum of
  // modes 2 and 3: n = 30 gives 2 x round128(4 x 36), not 2 x round128(4 x 32).
  zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{30, 2}, ZRK_SIZE{1, 1}, &leaf);
  // The 30 x 2 plane takes 240 bytes, rounded to 256. A line of 36 floats has 144 bytes and also
  // rounds to 256, while one of 32 floats has exactly 128 and would stay there, leaving each line
  // buffer half as large.
  EXPECT_EQ(leaf, 2u * 256 + 2u * 256 + 512);
  // Four bytes for each of (2^31 - 1)^2 samples stays just below 2^64, but the sum of several
  // planes passes it. The size must stick at the maximum; a wrapped sum would look like a small,
  // valid request.
  zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{INT32_MAX, INT32_MAX}, ZRK_SIZE{3, 3}, &leaf);
  EXPECT_EQ(leaf, UINT64_MAX);  // 4 w h alone fits, the total does not

  float a[2] = {3, 0}, b[2] = {-4, 0}, o[2] = {-1, -1};
  // Mode 0 is a quarter of the magnitude: 3 and -4 give 5 x 0.25 = 1.25. It needs no neighbouring
  // rows, so the last two pointers may be null here.
  zrkprepro_gradient_combine(a, b, o, 2, ZRK_SIZE{2, 1}, 0, nullptr, nullptr);
  EXPECT_EQ(o[0], 1.25f);
  EXPECT_EQ(o[1], 0.0f);

  // The pipeline against a brute-force Sobel, source with a wider pitch.
  const int w = 37, h = 21, sp = 41;
  // Pitches are counted in floats, not bytes: 41 for a width of 37 leaves four extra samples a
  // row, which would disturb the result if they were read as pixels.
  std::vector<float> src(sp * h), dst(w * h, -1);
  for (int i = 0; i < sp * h; ++i) src[i] = (float)((i * 7919) % 256);
  uint64_t bytes = 0;
  zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{w, h}, ZRK_SIZE{3, 3}, &bytes);
  std::vector<uint8_t> scratch(bytes + 128);
  // The pipeline is given a scratch address that is a multiple of 128, which a vector doesn't
  // promise. The buffer is 128 bytes larger, so rounding the start up by at most 127 still leaves
  // the full size.
  void* s = (void*)(((uintptr_t)scratch.data() + 127) & ~(uintptr_t)127);
  ASSERT_EQ(zrkprepro_f32_pipeline(src.data(), sp, dst.data(), w, ZRK_SIZE{w, h}, ZRK_SIZE{3, 3},
                                   0, s),
            0);
  auto p = [&](int x, int y) { return src[y * sp + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The outermost pixels have no complete 3 x 3 neighbourhood and are expected to be 0, not an
      // extrapolated gradient.
      float e = 0;
      if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
        const float sx = (p(x + 1, y - 1) - p(x - 1, y - 1)) + 2 * (p(x + 1, y) - p(x - 1, y)) +
                         (p(x + 1, y + 1) - p(x - 1, y + 1));
        const float sy = (p(x - 1, y + 1) - p(x - 1, y - 1)) + 2 * (p(x, y + 1) - p(x, y - 1)) +
                         (p(x + 1, y + 1) - p(x + 1, y - 1));
        // Exact comparison is possible because the samples are integers up to 255. Each gradient
        // is at most 1020, and the sum of squares at most 2080800, below 2^24, so a float holds it
        // exactly and only the square root rounds.
        e = sqrtf(sx * sx + sy * sy) * 0.25f;
      }
      ASSERT_EQ(dst[y * w + x], e) << x << " " << y;
    }
}


// ---- the pipeline's combining modes against a double-precision reference -----------

// Replicated-border Gaussian of n taps along x (dx 1) or y (dx 0).
std::vector<double> ref_gauss(const std::vector<double>& in, int w, int h, int k, bool rows) {
  if (k <= 3) return in;
  // The Gaussian has two taps fewer than the kernel side, since the 3 x 3 Sobel after it adds two
  // pixels of reach. Side 5 gives 3 taps and radius 1, side 7 gives 5 taps and radius 2.
  const int n = k - 2, r = (n - 1) / 2;
  // Sigma grows with the side: 0.3333 for 5 and 0.6666 for 7. It is computed in float and then
  // widened, so that the reference starts from the same rounded value as single-precision code.
  const double sigma = (double)(float)((float)((k - 3) >> 1) * 0.3333f);
  std::vector<double> tap(n);
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += tap[i] = exp(-(i - r) * (i - r) / (2 * sigma * sigma));
  // The taps are scaled to a sum of 1, so a constant area keeps its value after smoothing.
  for (double& t : tap) t /= sum;
  std::vector<double> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double v = 0;
      for (int i = 0; i < n; ++i) {
        // Positions beyond the edge use the nearest valid pixel, in the one direction being
        // filtered; the other coordinate stays as it is.
        const int xx = rows ? std::min(std::max(x + i - r, 0), w - 1) : x;
        const int yy = rows ? y : std::min(std::max(y + i - r, 0), h - 1);
        v += tap[i] * in[yy * w + xx];
      }
      out[y * w + x] = v;
    }
  return out;
}

// The destination of every combining mode, in doubles, with the keep test of
// modes 2 and 3 made strict (|v| equals its 3 x 3 maximum) or tolerant
// (within `tie` of it): smoothing rounds in floats, so near ties may go
// either way.
struct RefPlanes {
  // Signed gradients without the factor 0.25, which ref_accepts applies. The sign is kept because
  // modes 4 and 5 return it.
  std::vector<double> gx, gy;
};

// Computes what the pipeline should have before combining: both smoothing passes, then the two
// Sobel planes. The source pitch is removed on the way in, so everything after works on rows of
// exactly w.
RefPlanes ref_gradients(const std::vector<float>& src, int sp, int w, int h, ZRK_SIZE k) {
  std::vector<double> in(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[y * w + x] = src[y * sp + x];
  // Rows take their taps from kw, columns from kh.
  const std::vector<double> sm = ref_gauss(ref_gauss(in, w, h, k.width, true), w, h, k.height,
                                           false);
  RefPlanes r{std::vector<double>(w * h, 0.0), std::vector<double>(w * h, 0.0)};
  auto p = [&](int x, int y) { return sm[y * w + x]; };
  // Only inner pixels are filled and the border keeps its 0. With a height of 2 the loop never
  // runs and both planes stay 0.
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      r.gx[y * w + x] = (p(x + 1, y - 1) + 2 * p(x + 1, y) + p(x + 1, y + 1)) -
                        (p(x - 1, y - 1) + 2 * p(x - 1, y) + p(x - 1, y + 1));
      r.gy[y * w + x] = (p(x - 1, y + 1) + 2 * p(x, y + 1) + p(x + 1, y + 1)) -
                        (p(x - 1, y - 1) + 2 * p(x, y - 1) + p(x + 1, y - 1));
    }
  return r;
}

double max3(const std::vector<double>& a, int w, int h, int x, int y) {
  double m = -INFINITY;
  // The window is clipped at the image edge instead of repeating pixels. It includes the centre,
  // so the maximum is never below the pixel's own magnitude, and an equal value means that the
  // pixel is a local maximum.
  for (int j = std::max(y - 1, 0); j <= std::min(y + 1, h - 1); ++j)
    for (int i = std::max(x - 1, 0); i <= std::min(x + 1, w - 1); ++i) m = std::max(m, fabs(a[j * w + i]));
  return m;
}

// True when `got` is one of the values the mode may give at (x, y).
bool ref_accepts(const RefPlanes& r, int w, int h, int x, int y, int mode, double tie, float got) {
  const double ax = fabs(r.gx[y * w + x]), ay = fabs(r.gy[y * w + x]);
  // The tolerance covers float rounding in proportion to the value, but no less than 1e-6. With
  // smoothing, the tie margin is added, since errors from the taps carry through to the sum.
  const double tol = 1e-6 * std::max(1.0, fabs((double)got)) + tie;
  auto near = [&](double want) { return fabs((double)got - want) <= tol; };
  switch (mode) {
    case 1:
      return near((ax + ay) * 0.25);
    case 2:
    case 3: {
      const double mx = max3(r.gx, w, h, x, y), my = max3(r.gy, w, h, x, y);
      // Each plane's value is kept, dropped, or (near a tie) either.
      const bool kx_sure = ax == mx, ky_sure = ay == my;
      // Without a margin this is the same as the sure test, so exactly one choice is left for each
      // plane. With a margin, a value just below the maximum may be kept or dropped.
      const bool kx_may = ax >= mx - tie, ky_may = ay >= my - tie;
      for (int kx = 0; kx < 2; ++kx)
        for (int ky = 0; ky < 2; ++ky) {
          // Keeping is skipped when the value is clearly below the maximum. Dropping is skipped
          // only when the value is the maximum and no margin is in use; under smoothing, float
          // rounding may have lifted a neighbour above it.
          if ((kx == 1 && !kx_may) || (kx == 0 && kx_sure && tie == 0)) continue;
          if ((ky == 1 && !ky_may) || (ky == 0 && ky_sure && tie == 0)) continue;
          const double vx = kx ? ax : 0, vy = ky ? ay : 0;
          // Mode 2 adds what is left of both planes and mode 3 takes the larger. One matching
          // combination is enough to accept the pixel.
          if (near((mode == 2 ? vx + vy : std::max(vx, vy)) * 0.25)) return true;
        }
      return false;
    }
    case 4:
      // The sign is kept here and in mode 5, so the result can be negative, unlike in the other
      // modes.
      return near(r.gx[y * w + x] * 0.25);
    case 5:
      return near(r.gy[y * w + x] * 0.25);
    default:
      return near(sqrt(ax * ax + ay * ay) * 0.25);
  }
}

TEST(GradientPipeline, EveryModeAgainstADoubleReferenceOnEveryRoad) {
  // The sizes include awkward ones: 64 x 3 has a single inner row, 30 x 2 has none and must come
  // out all 0, and the 7 x 5 kernel would show width and height being swapped.
  struct Case {
    int w, h;
    ZRK_SIZE kernel;
  } const cases[] = {
      {37, 21, {3, 3}}, {9, 8, {3, 3}}, {64, 3, {3, 3}}, {30, 2, {1, 1}},
      {40, 33, {5, 5}}, {26, 19, {7, 5}},
  };
  int n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int li = 0; li < n; ++li) {
    zrk_test::ScopedCpuLevel road(levels[li]);
    for (const Case& c : cases) {
      // Source and destination get different pitches, so using one in place of the other would be
      // noticed.
      const int sp = c.w + 5, dp = c.w + 3;
      std::vector<float> src(sp * c.h);
      uint32_t seed = (uint32_t)(c.w * 131 + c.h);
      // The state wraps in 32 bits, and its top eight bits give an integer sample from 0 to 255.
      // The sequence depends only on the size, so every CPU level sees the same input.
      for (float& v : src) v = (float)((seed = seed * 1664525u + 1013904223u) >> 24);
      const RefPlanes ref = ref_gradients(src, sp, c.w, c.h, c.kernel);
      // Integer samples through copies and Sobel sums stay exact in floats.
      const double tie = c.kernel.width > 3 || c.kernel.height > 3 ? 2e-3 : 0.0;
      uint64_t bytes = 0;
      zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{c.w, c.h}, c.kernel, &bytes);
      for (int mode = 0; mode <= 5; ++mode) {
        // The scratch is exactly the promised size, before a guard page.
        zrk_test::GuardBuffer scratch((size_t)bytes, 128);
        std::vector<float> dst(dp * c.h, -7.0f);
        ASSERT_EQ(zrkprepro_f32_pipeline(src.data(), sp, dst.data(), dp, ZRK_SIZE{c.w, c.h},
                                         c.kernel, mode, scratch.data()),
                  ZRK_OK);
        int bad = 0;
        for (int y = 0; y < c.h; ++y) {
          for (int x = 0; x < c.w; ++x)
            if (!ref_accepts(ref, c.w, c.h, x, y, mode, tie, dst[y * dp + x])) ++bad;
          // The three extra floats of each row belong to the caller. Code that writes whole
          // vectors at the end of a row would overwrite the marker.
          for (int x = c.w; x < dp; ++x) ASSERT_EQ(dst[y * dp + x], -7.0f);  // past the row
        }
        EXPECT_EQ(bad, 0) << zrk_test::cpu_level_name(levels[li]) << " " << c.w << "x" << c.h
                          << " kernel " << c.kernel.width << "x" << c.kernel.height << " mode "
                          << mode;
      }
    }
  }
}

TEST(GradientPipeline, ModesOutsideTheContractAreRefused) {
  const int w = 16, h = 12;
  std::vector<float> src(w * h, 3.0f), dst(w * h, -7.0f);
  uint64_t bytes = 0;
  zrkprepro_f32_pipeline_mem_size(ZRK_SIZE{w, h}, ZRK_SIZE{3, 3}, &bytes);
  zrk_test::GuardBuffer scratch((size_t)bytes, 128);
  for (int mode : {-1, 6, 100})
    EXPECT_EQ(zrkprepro_f32_pipeline(src.data(), w, dst.data(), w, ZRK_SIZE{w, h},
                                     ZRK_SIZE{3, 3}, mode, scratch.data()),
              ZRK_ERR_PARAM)
        << mode;
  // A kernel side of 4 has no Gaussian.
  EXPECT_EQ(zrkprepro_f32_pipeline(src.data(), w, dst.data(), w, ZRK_SIZE{w, h}, ZRK_SIZE{4, 4}, 0,
                                   scratch.data()),
            ZRK_ERR_PARAM);
  // Every refused call above used this destination, so one scan shows that none of them began to
  // write.
  for (float v : dst) ASSERT_EQ(v, -7.0f);
  EXPECT_EQ(zrkprepro_f32_pipeline(src.data(), w, dst.data(), w, ZRK_SIZE{w, h}, ZRK_SIZE{3, 3}, 0,
                                   nullptr),
            ZRK_ERR_NULL);
}

// ---- template statistics -------------------------------------------------------------------

class TemplateStats : public ::testing::Test {
 protected:
  // Block 1 of the contrast plan holds the gradient of ROIs up to about 16 x 16.
  TemplateStats()
      : h_(make_param(ZRKPREPRO_FLAG_TEMPLATE | ZRKPREPRO_FLAG_CONTRAST, W, H)), src_(W, H),
        mask_(W, H), mean_(W, H), lower_(W, H), upper_(W, H) {
    src_.fill(0);
    mask_.fill(0);
    si_ = zrk_test::mono_image(src_);
    mi_ = zrk_test::mono_image(mask_);
    meani_ = zrk_test::mono_image(mean_);
    loi_ = zrk_test::mono_image(lower_);
    upi_ = zrk_test::mono_image(upper_);
  }
  void SetUp() override {
    ASSERT_EQ(h_.status(), 0);
    // The state record must be laid before the first call. RecordRefusals clears it again and
    // shows that the operation then returns ZRK_ERR_NULL.
    ASSERT_EQ(zrkprepro_template_state_init(ZRK_SIZE{W, H}, h_->template_state, h_->scratch,
                                  &h_->template_state),
              0);
  }
  int32_t call(uint32_t mode, ZRK_RECT roi, uint32_t want = 1, uint32_t use_mask = 0) {
    // The mask image is always in the record and use_mask decides whether it counts. The want
    // argument fills both of the last two fields, so mean and band are requested together.
    ZRKPREPRO_TEMPLATE_IN in = {&si_,  roi.x,    roi.y, roi.width, roi.height,
                                &mi_,  mode,     use_mask, want,  want};
    // The output record is set afresh for each call. A model size of 12345 can't be mistaken for a
    // result, so a call that didn't write the field would show.
    out_ = ZRKPREPRO_TEMPLATE_OUT{nullptr, 12345, &meani_, &loi_, &upi_};
    return zrkprepro_template_stats(&in, sizeof(in), &out_, sizeof(out_), h_.get());
  }
  // The model belongs to the handle and lives as long as it does. Tests look into it to check
  // values that the output images round away.
  ZRKPREPRO_TEMPLATE_MODEL* model() {
    return static_cast<ZRKPREPRO_TEMPLATE_MODEL*>(h_->template_model);
  }

  Handle h_;
  PlaneU8 src_, mask_, mean_, lower_, upper_;
  ZRK_IMAGE si_, mi_, meani_, loi_, upi_;
  ZRKPREPRO_TEMPLATE_OUT out_;
};

const ZRK_RECT kT = {10, 6, 16, 12};

TEST_F(TemplateStats, FinishWithoutImages) {
  // The old content of 9 proves that finishing without any training image clears the mean. The
  // call still succeeds and reports a model size of 0.
  mean_.fill(9);
  ASSERT_EQ(call(2, kT), 0);
  EXPECT_EQ(out_.model, h_->template_model);
  EXPECT_EQ(out_.model_size, 0u);
  EXPECT_EQ(cv::countNonZero(mean_.mat()) + cv::countNonZero(lower_.mat()) +
                cv::countNonZero(upper_.mat()),
            0);
  uint64_t bytes = 0;
  ASSERT_EQ(zrkprepro_template_model_mem_size(ZRK_SIZE{640, 480}, &bytes), 0);
  EXPECT_EQ(bytes, 3993664u);
}

TEST_F(TemplateStats, TwoImagesGiveMeanAndBand) {
  src_.fill(100);
  ASSERT_EQ(call(1, kT), 0);
  EXPECT_EQ(out_.model_size, model()->total_size);
  // One image in training: the band stays 0, the mean is the image.
  EXPECT_EQ(lower_.at(kT.x, kT.y), 0);
  EXPECT_EQ(mean_.at(kT.x, kT.y), 100);
  src_.fill(110);
  ASSERT_EQ(call(1, kT), 0);
  // The band during training is saved before the finish overwrites the planes. With two images the
  // two must already agree.
  const uint8_t train_lo = lower_.at(kT.x + 3, kT.y + 3), train_hi = upper_.at(kT.x + 3, kT.y + 3);
  ASSERT_EQ(call(2, kT), 0);
  EXPECT_EQ(mean_.at(kT.x + 3, kT.y + 3), 105);
  // The mean of 100 and 110 is 105 and the deviation 5. The lower bound is 105 - (0.3 x 5 + 10) +
  // 0.5 = 94 and the upper 105 + 5 + 10 + 0.5 = 120.5, cut to 120.
  EXPECT_EQ(lower_.at(kT.x + 3, kT.y + 3), 94);
  EXPECT_EQ(upper_.at(kT.x + 3, kT.y + 3), 120);
  EXPECT_EQ(train_lo, 94);
  EXPECT_EQ(train_hi, 120);
  EXPECT_EQ(mean_.at(kT.x - 1, kT.y), 0);  // outside the ROI
  // After the finish this plane holds the deviation itself: the square root of (25 + 25) / 2 is 5.
  // It is indexed by image coordinates with the image width as pitch.
  EXPECT_EQ(model()->sumsq_plane[model()->image_w * (kT.y + 2) + kT.x + 2], 5.0);

  // A new series after the finish starts a new model.
  src_.fill(50);
  ASSERT_EQ(call(1, kT), 0);
  src_.fill(70);
  ASSERT_EQ(call(1, kT), 0);
  ASSERT_EQ(call(2, kT), 0);
  // Only 50 and 70 count. If the first series were still in the model, the mean of all four images
  // would be 82.5.
  EXPECT_EQ(mean_.at(kT.x, kT.y), 60);
}

TEST_F(TemplateStats, OneImageDeviationIsAQuarterSobel) {
  src_.randomize(11, 40, 200);
  ASSERT_EQ(call(1, kT), 0);
  ASSERT_EQ(call(2, kT), 0);
  for (int y = 0; y < kT.height; ++y)
    for (int x = 0; x < kT.width; ++x) {
      const int ix = kT.x + x, iy = kT.y + y;
      const int v = src_.at(ix, iy);
      // A single image has no deviation, so a quarter of the Sobel magnitude takes its place. It
      // is computed within the ROI alone: pixels on the ROI's own border get 0, although the image
      // goes on beyond them.
      double d = 0;
      if (x > 0 && y > 0 && x < kT.width - 1 && y < kT.height - 1) {
        auto p = [&](int dx, int dy) { return (float)src_.at(ix + dx, iy + dy); };
        const float gx = (p(1, -1) - p(-1, -1)) + 2 * (p(1, 0) - p(-1, 0)) + (p(1, 1) - p(-1, 1));
        const float gy = (p(-1, 1) - p(-1, -1)) + 2 * (p(0, 1) - p(0, -1)) + (p(1, 1) - p(1, -1));
        d = sqrtf(gx * gx + gy * gy) * 0.25f;
      }
      ASSERT_EQ(mean_.at(ix, iy), v);
      ASSERT_EQ(model()->sumsq_plane[model()->image_w * iy + ix], d);
      // The deviation counts in full upwards and with 0.3 downwards, and both sides have a margin
      // of 10. For a pixel of 100 and d of 20 the bounds are 130 and 100 - 16 + 0.5 = 84.5, cut to
      // 84. Both ends are clamped to a byte before the cast.
      const double up = d + 10 + v + 0.5, lo = v - (0.3 * d + 10) + 0.5;
      ASSERT_EQ(upper_.at(ix, iy), up >= 255 ? 255 : (int)up) << x << " " << y;
      ASSERT_EQ(lower_.at(ix, iy), lo <= 0 ? 0 : (int)lo) << x << " " << y;
    }
}

TEST_F(TemplateStats, RoiPositionSizeAndMask) {
  src_.fill(100);
  ASSERT_EQ(call(1, kT), 0);
  // The first image fixes the ROI size of the series. A ROI one column wider is refused, and the
  // model must stay usable, as the next calls show.
  EXPECT_EQ(call(1, ZRK_RECT{kT.x, kT.y, kT.width + 1, kT.height}), ZRK_ERR_PARAM);
  // Same size at another position: its pixels go into the model's ROI.
  for (int y = 0; y < kT.height; ++y)
    for (int x = 0; x < kT.width; ++x) src_.at(30 + x, 20 + y) = 120;
  ASSERT_EQ(call(1, ZRK_RECT{30, 20, kT.width, kT.height}), 0);
  ASSERT_EQ(call(2, ZRK_RECT{30, 20, kT.width, kT.height}), 0);
  // The image at the new position is matched pixel by pixel with the first one, so the mean is
  // (100 + 120) / 2. The result is written at the ROI given in the finishing call.
  EXPECT_EQ(mean_.at(30, 20), 110);

  // A mask on the first image: outside it everything is 0.
  ASSERT_EQ(call(3, kT), 0);
  // The mask's box is 30 x 20 and reaches beyond kT, which is only 16 x 12. The checks below cover
  // the whole box, so the ROI of the record must have been replaced by it.
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 35; ++x) mask_.at(x, y) = (x + y) % 3 ? 255 : 0;
  src_.fill(100);
  ASSERT_EQ(call(1, kT, 1, 1), 0);
  src_.fill(110);
  ASSERT_EQ(call(1, kT, 1, 1), 0);
  ASSERT_EQ(call(2, kT, 1, 1), 0);
  for (int y = 5; y < 25; ++y)
    for (int x = 5; x < 35; ++x) {
      const bool on = mask_.at(x, y) != 0;
      ASSERT_EQ(mean_.at(x, y), on ? 105 : 0);
      ASSERT_EQ(lower_.at(x, y), on ? 94 : 0);
      ASSERT_EQ(upper_.at(x, y), on ? 120 : 0);
    }

  // Refused masks and pitches.
  mask_.fill(0);
  EXPECT_EQ(call(1, kT, 1, 1), ZRK_ERR_PARAM);
  // All set pixels share row 4, so the box has no height to work with and is refused like the
  // empty mask before it.
  for (int x = 3; x < 20; ++x) mask_.at(x, 4) = 1;
  EXPECT_EQ(call(1, kT, 1, 1), ZRK_ERR_PARAM);
  mask_.at(3, 5) = 1;
  PlaneU8 wide(W, H, W + 9);
  wide.fill(0);
  // Two rows are set so that the box has an area. The pitch of 73 against 64 is then the only
  // reason left to refuse.
  for (int x = 3; x < 20; ++x) wide.at(x, 4) = wide.at(x, 9) = 1;
  ZRK_IMAGE saved = mi_;
  mi_ = zrk_test::mono_image(wide);
  EXPECT_EQ(call(3, kT, 0, 1), ZRK_ERR_PLANE_PITCH);
  mi_ = saved;
}

TEST_F(TemplateStats, RecordRefusals) {
  ZRKPREPRO_TEMPLATE_IN in = {&si_, 0, 0, 16, 16, &mi_, 1, 0, 0, 0};
  ZRKPREPRO_TEMPLATE_OUT out = {nullptr, 0, &meani_, &loi_, &upi_};
  // The input record takes 48 bytes and the output record 40. Each call spoils one of the sizes
  // and keeps the other correct.
  EXPECT_EQ(zrkprepro_template_stats(&in, 40, &out, 40, h_.get()), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(zrkprepro_template_stats(&in, 48, &out, 48, h_.get()), ZRK_ERR_IO_SIZE);
  struct Bad {
    const char* name;
    void (*set)(ZRKPREPRO_TEMPLATE_IN&);
    int32_t status;
  } bad[] = {
      {"mode 0", [](ZRKPREPRO_TEMPLATE_IN& r) { r.mode = 0; }, ZRK_ERR_PARAM},
      {"mode 4", [](ZRKPREPRO_TEMPLATE_IN& r) { r.mode = 4; }, ZRK_ERR_PARAM},
      {"use_mask 2", [](ZRKPREPRO_TEMPLATE_IN& r) { r.use_mask = 2; }, ZRK_ERR_PARAM},
      {"want_mean 2", [](ZRKPREPRO_TEMPLATE_IN& r) { r.want_mean = 2; }, ZRK_ERR_PARAM},
      {"ROI outside", [](ZRKPREPRO_TEMPLATE_IN& r) { r.roi_x = W - 8; }, ZRK_ERR_PARAM},
      {"empty ROI", [](ZRKPREPRO_TEMPLATE_IN& r) { r.roi_w = 0; }, ZRK_ERR_PARAM},
  };
  for (const Bad& b : bad) {
    // Each case works on its own copy, so the bad fields don't add up. Column 56 plus 16 is 72,
    // past the 64 of the image, in the ROI case.
    ZRKPREPRO_TEMPLATE_IN r = in;
    b.set(r);
    EXPECT_EQ(zrkprepro_template_stats(&r, 48, &out, 40, h_.get()), b.status) << b.name;
  }
  PlaneU8 other(W - 1, H);
  ZRK_IMAGE oi = zrk_test::mono_image(other);
  ZRKPREPRO_TEMPLATE_OUT bad_mean = {nullptr, 0, &oi, &loi_, &upi_};
  // The mean image must be requested for its size to matter; the record above was built with that
  // field at 0.
  in.want_mean = 1;
  EXPECT_EQ(zrkprepro_template_stats(&in, 48, &bad_mean, 40, h_.get()), ZRK_ERR_IMG_SIZE);
  // A state record that was never laid.
  memset(h_->template_state, 0, sizeof(ZRKPREPRO_TEMPLATE_STATE));
  EXPECT_EQ(zrkprepro_template_stats(&in, 48, &out, 40, h_.get()), ZRK_ERR_NULL);
}

}  // namespace

namespace {

// Local-mean methods refuse rather than run past a scratch block that the
// plan did not size for them.
TEST(PointOpsScratch, LocalMeanBeyondThePlanIsRefused) {
  Handle h(make_param(ZRKPREPRO_FLAG_BINARIZE, W, H));
  ASSERT_EQ(h.status(), 0);
  PlaneU8 src(W, H), dst(W, H);
  src.randomize(12, 0, 255);
  ZRK_IMAGE si = zrk_test::mono_image(src), di = zrk_test::mono_image(dst);
  ZRKPREPRO_OP_IN in = {&si, 0, 0, W, H};
  ZRKPREPRO_OP_OUT out = {&di};
  const uint64_t cap = scratch_capacity(h.get());
  for (int method : {2, 3}) {
    // The method is set in the handle after creation, so the scratch block was planned before this
    // choice was known.
    h->params.binarize.method = method;
    ZRKPREPRO_BINARIZE_PARAM p;
    binarize_param_from_block(h->params.binarize, &p);
    // The expected status is derived from the size the method needs and the capacity the handle
    // reports. The test therefore holds whichever way the comparison falls for the current plan,
    // and what it pins down is that a need above the capacity is refused.
    const int32_t expect = binarize_scratch_size(&p, ZRK_SIZE{W, H}) > cap ? ZRK_ERR_PARAM : 0;
    EXPECT_EQ(zrkprepro_binarize(&in, 24, &out, 8, h.get()), expect) << method;
  }
}

}  // namespace
