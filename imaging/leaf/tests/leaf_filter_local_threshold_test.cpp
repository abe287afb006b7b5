// Local-mean threshold of float planes against window means taken by OpenCV
// over a reflected border (the box mean's border), in exact-size scratch.
#include <gtest/gtest.h>

#include <math.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::Plane;

// The scratch has exactly the reported size, so an overrun for any window k shows, although
// mem_size is given only the plane size. The source pitch counts elements, the destination pitch
// bytes.
void run(const Plane<float>& src, Plane<uint8_t>& dst, ZRK_SIZE k, float offset, int mode) {
  uint64_t bytes = 0;
  zrkprepro_local_mean_threshold_f32_mem_size(src.size(), &bytes);
  zrk_test::GuardBuffer scratch((size_t)bytes, 8);
  zrkprepro_local_mean_threshold_f32(src.data(), src.pitch(), dst.data(), dst.pitch_bytes(),
                                     src.size(), k, offset, mode, scratch.data());
}

// Window means: columns x - kw/2 .. x - kw/2 + kw - 1, rows likewise, the
// border reflected with the edge element repeated.
cv::Mat reference_means(Plane<float>& src, int kw, int kh) {
  cv::Mat d;
  src.mat().convertTo(d, CV_64F);
  cv::Mat padded;
  // Of the kw - 1 extra columns kw / 2 go in front and the rest behind, so the padded plane holds
  // one full window per source pixel: kw = 6 pads 3 and 2, and a width of 28 becomes 33.
  cv::copyMakeBorder(d, padded, kh / 2, kh - 1 - kh / 2, kw / 2, kw - 1 - kw / 2,
                     cv::BORDER_REFLECT);
  cv::Mat sums;
  cv::integral(padded, sums, CV_64F);
  cv::Mat means(src.height(), src.width(), CV_64F);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x) {
      // The integral has an extra zero row and column in front, and padded column x is source
      // column x - kw / 2, so the window of (x, y) lies between corners (x, y) and (x + kw, y +
      // kh).
      const double s = sums.at<double>(y + kh, x + kw) - sums.at<double>(y, x + kw) -
                       sums.at<double>(y + kh, x) + sums.at<double>(y, x);
      means.at<double>(y, x) = s / (kw * kh);
    }
  return means;
}

// The pitch is the source's, in elements, and at least w. The window must be from 1x1 up to the
// plane's own size; other values are refused.
struct Case {
  int w, h, pitch, kw, kh;
  float offset;
  int mode;
};

TEST(LocalMeanThresholdF32, MatchesReflectedWindowMeans) {
  const Case cases[] = {
      {28, 28, 28, 6, 6, 0.0f, 1},  {28, 28, 31, 6, 6, 0.0f, 0},  {12, 12, 12, 6, 6, 2.5f, 1},
      {17, 9, 20, 5, 3, -4.0f, 0},  {1, 1, 1, 1, 1, 0.0f, 1},     {7, 1, 9, 7, 1, 1.0f, 0},
      {1, 13, 3, 1, 13, 0.0f, 1},   {40, 23, 40, 40, 23, 0.0f, 0}, {9, 30, 12, 2, 8, 0.5f, 1},
  };
  uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch << " window "
                                    << c.kw << "x" << c.kh << " mode " << c.mode);
    Plane<float> src(c.w, c.h, c.pitch);
    src.randomize(seed++, 0.0, 255.0);
    Plane<uint8_t> dst(c.w, c.h, 0, 5);
    run(src, dst, ZRK_SIZE{c.kw, c.kh}, c.offset, c.mode);
    const cv::Mat means = reference_means(src, c.kw, c.kh);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const double v = src.at(x, y), m = means.at<double>(y, x);
        // Not negative where 255 is due: mode 0 wants v >= mean + offset, mode 1 wants v <= mean -
        // offset. With mean 100 and offset 2.5, mode 1 marks values up to 97.5.
        const double margin = c.mode == 0 ? v - (m + c.offset) : (m - c.offset) - v;
        // The 1x1 plane always ends here, its mean being the pixel itself; FlatWindowsCompareEqual
        // covers equality.
        if (fabs(margin) < 1e-9) continue;  // a tie decided by rounding
        ASSERT_EQ(dst.at(x, y), margin >= 0 ? 255 : 0) << "at " << x << "," << y;
      }
  }
}

// An element equal to the mean of its window counts in both modes; the
// offset then decides.
TEST(LocalMeanThresholdF32, FlatWindowsCompareEqual) {
  Plane<float> src(13, 11);
  // 137.3 has no exact binary form, so a mean formed from 36 copies can round; the pixel must
  // still count as equal to it.
  src.fill(137.3f);
  // A positive offset tightens both modes: at 0.25, mode 0 needs 137.55 and mode 1 at most 137.05,
  // so both give 0. At -0.25, mode 1 accepts up to 137.55.
  struct Flat {
    float offset;
    int mode;
    uint8_t want;
  } flats[] = {{0.0f, 0, 255}, {0.0f, 1, 255}, {0.25f, 0, 0}, {0.25f, 1, 0}, {-0.25f, 1, 255}};
  for (const Flat& f : flats) {
    Plane<uint8_t> dst(13, 11);
    run(src, dst, ZRK_SIZE{6, 6}, f.offset, f.mode);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 13; ++x)
        ASSERT_EQ(dst.at(x, y), f.want) << f.offset << " mode " << f.mode << " at " << x << "," << y;
  }
}

// A 6 x 6 window covers columns x - 3 .. x + 2: a dark column at x = 3 lies in
// the windows of columns 1 .. 6 (and by reflection of column 0 neither).
TEST(LocalMeanThresholdF32, WindowPlacementAndReflection) {
  Plane<float> src(12, 6);
  src.fill(100.0f);
  // The column is dark in every row, so a window holding it averages (5 * 100 + 40) / 6 = 90
  // whatever its row, and checking row 2 is enough.
  for (int y = 0; y < 6; ++y) src.at(3, y) = 40.0f;
  Plane<uint8_t> dst(12, 6);
  run(src, dst, ZRK_SIZE{6, 6}, 0.0f, 0);  // 255 where not below the mean
  // Column 0's window is columns 2 1 0 0 1 2 after reflection: flat.
  const uint8_t want[12] = {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  for (int x = 0; x < 12; ++x) EXPECT_EQ(dst.at(x, 2), want[x]) << x;
  // Column 1's window reaches x = 3: the mean drops below 100.
  uint64_t bytes = 0;
  zrkprepro_local_mean_threshold_f32_mem_size(src.size(), &bytes);
  zrk_test::GuardBuffer scratch((size_t)bytes, 8);
  Plane<uint8_t> inv(12, 6);
  zrkprepro_local_mean_threshold_f32(src.data(), src.pitch(), inv.data(), inv.pitch_bytes(),
                                     src.size(), ZRK_SIZE{6, 6}, 0.0f, 1, scratch.data());
  // Mode 0 gives 255 for a pixel of 100 whether its mean is 90 or 100. Mode 1 tells these apart,
  // so the zeros here pin the window's extent.
  const uint8_t want_inv[12] = {255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  for (int x = 0; x < 12; ++x) EXPECT_EQ(inv.at(x, 2), want_inv[x]) << x;
}

TEST(LocalMeanThresholdF32, RefusalsWriteNothing) {
  Plane<float> src(8, 8);
  src.fill(10.0f);
  uint64_t bytes = 0;
  zrkprepro_local_mean_threshold_f32_mem_size(src.size(), &bytes);
  zrk_test::GuardBuffer scratch((size_t)bytes, 8);
  // The rows spoil a valid call (window 6x6, pitches 8, mode 1): window too large or zero, pitch
  // below the width, unknown mode, empty plane, null scratch. The 0xA5 fill is neither 0 nor 255,
  // so a written pixel shows.
  struct Bad {
    ZRK_SIZE size;
    ZRK_SIZE k;
    int src_pitch, dst_pitch, mode;
    bool scratch;
  } bads[] = {
      {{8, 8}, {9, 6}, 8, 8, 1, true},  {{8, 8}, {6, 9}, 8, 8, 1, true},
      {{8, 8}, {0, 6}, 8, 8, 1, true},  {{8, 8}, {6, 0}, 8, 8, 1, true},
      {{8, 8}, {6, 6}, 7, 8, 1, true},  {{8, 8}, {6, 6}, 8, 7, 1, true},
      {{8, 8}, {6, 6}, 8, 8, 2, true},  {{8, 8}, {6, 6}, 8, 8, -1, true},
      {{0, 8}, {1, 1}, 8, 8, 1, true},  {{8, 8}, {6, 6}, 8, 8, 1, false},
  };
  for (const Bad& b : bads) {
    Plane<uint8_t> dst(8, 8, 8);
    dst.fill(0xA5);
    zrkprepro_local_mean_threshold_f32(src.data(), b.src_pitch, dst.data(), b.dst_pitch, b.size,
                                       b.k, 0.0f, b.mode, b.scratch ? scratch.data() : nullptr);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.at(x, y), 0xA5);
  }
  uint64_t sizes[3] = {1, 1, 1};
  zrkprepro_local_mean_threshold_f32_mem_size(ZRK_SIZE{28, 28}, &sizes[0]);
  zrkprepro_local_mean_threshold_f32_mem_size(ZRK_SIZE{1, 1}, &sizes[1]);
  zrkprepro_local_mean_threshold_f32_mem_size(ZRK_SIZE{-3, 5}, &sizes[2]);
  // 6272 is 28 * 28 * 8, already a multiple of 128; the 8 bytes of a 1x1 plane round up to 128. A
  // negative size must overwrite the initial 1 with 0.
  EXPECT_EQ(sizes[0], 6272u);
  EXPECT_EQ(sizes[1], 128u);
  EXPECT_EQ(sizes[2], 0u);
}

}  // namespace
