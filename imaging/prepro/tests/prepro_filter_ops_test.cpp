// Filter operations 2 and 11: every mode against OpenCV references on every
// processor road, the ROI bands, the mask twin, the refusals.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "imaging/prepro/prepro_op_point.h"
#include "testkit/prepro_test_util.h"
#include "testkit/cpu_override.h"
#include "testkit/cpu_skip.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using prepro_test::Handle;
using prepro_test::make_param;
using zrk_test::CpuLevel;
using zrk_test::PlaneU8;
using zrk_test::ScopedCpuLevel;
using namespace zrkprepro;

// Until the memory plan sizes the filter's scratch, the remap flag gives
// block 1 room for these image sizes (12 w h bytes).
constexpr uint32_t kFlags = ZRKPREPRO_FLAG_FILTER | ZRKPREPRO_FLAG_REMAP;

// Gives the processor levels as a vector so tests can range over them. The braces order matters:
// all_cpu_levels writes the length into n, and n must hold it before the vector is built from the
// pointer range.
std::vector<CpuLevel> levels() {
  int n = 0;
  const CpuLevel* l = zrk_test::all_cpu_levels(&n);
  return std::vector<CpuLevel>(l, l + n);
}

// Writes the settings straight into the handle's parameter block, where they stay until the next
// call. The defaults therefore matter: setting a mode without thresholds puts high and low back to
// 0, so values left by an earlier Canny run cannot leak into a later one. Call it before run_op,
// which reads the block through the handle.
void set_filter(ZRKPREPRO_HANDLE* h, int32_t mode, int32_t kw = 3, int32_t kh = 3,
                int32_t smooth = 3, int32_t high = 0, int32_t low = 0) {
  ZRKPREPRO_FILTER_BLOCK& b = h->params.filter;
  b.mode = mode;
  b.kernel_w = kw;
  b.kernel_h = kh;
  b.smooth_size = smooth;
  b.high = high;
  b.low = low;
}

// Wraps both planes as mono images and sends them through the public operation with the ROI. The
// image headers live on this stack frame, which is enough because the call finishes before they go
// away. The status is returned unchecked, so callers can test successes and refusals alike.
int32_t run_op(ZRKPREPRO_HANDLE* h, PlaneU8& src, PlaneU8& dst, ZRK_RECT roi) {
  ZRK_IMAGE si = zrk_test::mono_image(src), di = zrk_test::mono_image(dst);
  ZRKPREPRO_OP_IN in = {&si, roi.x, roi.y, roi.width, roi.height};
  ZRKPREPRO_OP_OUT out = {&di};
  return zrkprepro_filter(&in, sizeof(in), &out, sizeof(out), h);
}

// The clone cuts the ROI off from its plane. OpenCV filters given a view into a larger matrix can
// read the neighbours outside the view, whereas the operation is expected to treat the ROI edge as
// the image edge; without the clone the border references would be wrong.
cv::Mat roi_of(PlaneU8& p, ZRK_RECT r) {
  return p.mat()(cv::Rect(r.x, r.y, r.width, r.height)).clone();
}

// Outside the ROI the destination equals the source.
::testing::AssertionResult bands_copied(PlaneU8& src, PlaneU8& dst, ZRK_RECT r) {
  // Both planes are copied, so the check can patch its copy without changing what the test
  // compares next.
  cv::Mat a = src.clone_mat(), b = dst.clone_mat();
  // Pastes the source's ROI over the filtered one in the copy. After that the inside agrees by
  // construction, and a difference found by planes_equal must lie outside the ROI.
  roi_of(src, r).copyTo(b(cv::Rect(r.x, r.y, r.width, r.height)));
  return zrk_test::planes_equal(a, b);
}

// GoogleTest builds a new fixture for each test, so settings and scratch contents do not pass from
// one test to another. The handle is sized for 96x80 images, which is also the limit the size
// refusals further down rely on.
struct FilterOps : ::testing::Test {
  FilterOps() : handle(make_param(kFlags, 96, 80)) {}
  // The status is checked here and not in the constructor because a fatal ASSERT returns from its
  // function, which a constructor does not allow, and because a failure here keeps the test body
  // from running on a broken handle.
  void SetUp() override { ASSERT_EQ(handle.status(), 0); }
  Handle handle;
};

// ---- box mean ------------------------------------------------------------------------

TEST_F(FilterOps, BoxMeanIsExactQuotientOfReflectedWindowOnEveryRoad) {
  PlaneU8 src(96, 80), dst(96, 80);
  src.randomize(11, 0, 255);
  const ZRK_RECT roi = {5, 7, 61, 43};
  // Besides odd sizes the list has even ones and the two extremes for this ROI: 61 is its full
  // width and 43 its full height, the largest windows the operation accepts here.
  const int ks[][2] = {{1, 1}, {2, 2}, {3, 3}, {5, 3}, {4, 7}, {15, 15}, {61, 2}, {9, 43}};
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    for (const auto& k : ks) {
      set_filter(handle.get(), kFilterBoxMean, k[0], k[1]);
      // Clearing the destination makes the later band check depend on this run; otherwise bands
      // copied by the run before would still be there and would pass.
      dst.fill(0);
      ASSERT_EQ(run_op(handle.get(), src, dst, roi), 0);
      cv::Mat sums, want;
      // Unnormalised 32-bit sums keep the reference exact. The default anchor is k / 2, so a
      // window of 2 covers x - 1 and x, and BORDER_REFLECT repeats the edge pixel itself. Both
      // choices are part of what the filter has to match.
      cv::boxFilter(roi_of(src, roi), sums, CV_32S, cv::Size(k[0], k[1]), cv::Point(-1, -1),
                    false, cv::BORDER_REFLECT);
      sums.convertTo(sums, CV_64F);
      want = sums / (double)(k[0] * k[1]);
      cv::Mat want8;
      // convertTo rounds to nearest, so the quotient is floored first. A 3x3 sum of 14 gives 14 /
      // 9 = 1.55, which must become 1 and not 2.
      want.forEach<double>([](double& v, const int*) { v = std::floor(v); });
      want.convertTo(want8, CV_8U);
      EXPECT_TRUE(zrk_test::planes_equal(roi_of(dst, roi), want8))
          << zrk_test::cpu_level_name(lv) << " " << k[0] << "x" << k[1];
      EXPECT_TRUE(bands_copied(src, dst, roi));
    }
  }
}

TEST_F(FilterOps, BoxMeanOnNarrowRoiAndFlatCornerCase) {
  PlaneU8 src(96, 80), dst(96, 80);
  src.randomize(12, 0, 255);
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    // The ROI ends at column 90 and its width runs through values just below, at and just above 8.
    // A kernel may not be wider than the ROI, so width 1 gets a kernel 1 wide and the others get
    // 3.
    for (int w : {1, 5, 7, 8, 9}) {
      const ZRK_RECT roi = {90 - w, 10, w, 30};
      set_filter(handle.get(), kFilterBoxMean, w >= 3 ? 3 : 1, 5);
      ASSERT_EQ(run_op(handle.get(), src, dst, roi), 0);
      cv::Mat sums;
      const int kw = w >= 3 ? 3 : 1;
      cv::boxFilter(roi_of(src, roi), sums, CV_32S, cv::Size(kw, 5), cv::Point(-1, -1), false,
                    cv::BORDER_REFLECT);
      cv::Mat want(sums.size(), CV_8U);
      // Integer division of the non-negative sums truncates, the same rounding down as the floor
      // in the test above. With kw 3 the divisor is 15, so a sum of 44 gives 2.
      for (int y = 0; y < sums.rows; ++y)
        for (int x = 0; x < sums.cols; ++x) want.at<uint8_t>(y, x) = sums.at<int>(y, x) / (kw * 5);
      EXPECT_TRUE(zrk_test::planes_equal(roi_of(dst, roi), want)) << "w " << w;
    }
    // A flat ROI keeps its value on every road.
    PlaneU8 flat(96, 80);
    // A flat plane is a sharp test of the division: 7x9 pixels of 77 sum to 4851, and 4851 / 63 is
    // exactly 77. A quotient that came out a hair low would be cut to 76.
    flat.fill(77);
    set_filter(handle.get(), kFilterBoxMean, 7, 9);
    ASSERT_EQ(run_op(handle.get(), flat, dst, ZRK_RECT{0, 0, 96, 80}), 0);
    EXPECT_EQ(cv::countNonZero(dst.mat() != 77), 0);
  }
}

// ---- median --------------------------------------------------------------------------

TEST_F(FilterOps, Median3MatchesReplicatedEdgeMedianOnEveryRoad) {
  PlaneU8 src(96, 80), dst(96, 80);
  src.randomize(13, 0, 255);
  const ZRK_RECT roi = {3, 4, 70, 50};
  set_filter(handle.get(), kFilterMedian, 3, 3);
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    ASSERT_EQ(run_op(handle.get(), src, dst, roi), 0);
    cv::Mat want;
    // The whole ROI is compared here, edge pixels included, because medianBlur repeats the border
    // pixels and the 3x3 median is expected to do the same on each level.
    cv::medianBlur(roi_of(src, roi), want, 3);
    EXPECT_TRUE(zrk_test::planes_equal(roi_of(dst, roi), want)) << zrk_test::cpu_level_name(lv);
    EXPECT_TRUE(bands_copied(src, dst, roi));
  }
}

// Larger medians are compared only where the whole window fits, since the levels treat cut windows
// differently near the edge, as the test after this one shows.
TEST_F(FilterOps, OddMediansAgreeWithReferenceInsideTheRoi) {
  PlaneU8 src(96, 80), dst(96, 80);
  src.randomize(14, 0, 255);
  const ZRK_RECT roi = {0, 0, 96, 80};
  for (int k : {5, 7, 9, 15, 17}) {
    set_filter(handle.get(), kFilterMedian, k, k);
    cv::Mat ref;
    cv::Mat m = src.clone_mat();
    // Sizes up to 5 use OpenCV; larger ones are found by selection from the collected window.
    // Pixels nearer than k / 2 to the edge stay 0 in that reference and are left out of the
    // comparison.
    if (k <= 5) {
      cv::medianBlur(m, ref, k);
    } else {
      ref = cv::Mat(m.size(), CV_8U, cv::Scalar(0));
      for (int y = k / 2; y < m.rows - k / 2; ++y)
        for (int x = k / 2; x < m.cols - k / 2; ++x) {
          // For odd k, -k / 2 truncates toward zero, so k = 7 runs from -3 to 3 and collects 49
          // values. Element 24 after the partial sort has 24 values on either side and is the true
          // median.
          std::vector<uint8_t> v;
          for (int j = -k / 2; j <= k / 2; ++j)
            for (int i = -k / 2; i <= k / 2; ++i) v.push_back(m.at<uint8_t>(y + j, x + i));
          std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
          ref.at<uint8_t>(y, x) = v[v.size() / 2];
        }
    }
    // Leaves out k / 2 pixels on each side: for k = 5 the rectangle starts at 2,2 and is 92x76,
    // and for k = 17 it starts at 8,8 and is 80x64.
    const cv::Rect inner(k / 2, k / 2, 96 - 2 * (k / 2), 80 - 2 * (k / 2));
    for (CpuLevel lv : levels()) {
      ScopedCpuLevel cpu(lv);
      ASSERT_EQ(run_op(handle.get(), src, dst, roi), 0);
      EXPECT_TRUE(zrk_test::planes_equal(dst.mat()(inner), ref(inner)))
          << k << " " << zrk_test::cpu_level_name(lv);
    }
  }
}

// The roads differ where windows are cut or even-sized.
TEST_F(FilterOps, MedianRoadsDifferAsDocumented) {
  PlaneU8 src(16, 8), dst(16, 8);
  // Columns alternate between 10 and 11, so a 2x1 window inside the plane holds one of each, and
  // the result tells which way the mean of the two middle values is rounded.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) src.at(x, y) = (uint8_t)(x % 2 ? 11 : 10);
  set_filter(handle.get(), kFilterMedian, 2, 1);
  {
    // On this level the two values give (10 + 11 + 1) / 2 = 11. In the last column the right
    // neighbour is missing, and the remaining single value 11 is the result.
    ScopedCpuLevel cpu(CpuLevel::Scalar);
    ASSERT_EQ(run_op(handle.get(), src, dst, ZRK_RECT{0, 0, 16, 8}), 0);
    EXPECT_EQ(dst.at(0, 0), 11);  // upper mean of 10 and 11
    EXPECT_EQ(dst.at(15, 0), 11);  // last column: its own value
  }
  {
    // Here the two values give (10 + 11) / 2 = 10, one less than on the baseline. The levels may
    // not be unified in this case without changing this expectation.
    ScopedCpuLevel cpu(CpuLevel::Sse42);
    ASSERT_EQ(run_op(handle.get(), src, dst, ZRK_RECT{0, 0, 16, 8}), 0);
    EXPECT_EQ(dst.at(0, 0), 10);  // lower mean
    EXPECT_EQ(dst.at(15, 0), 11);
  }
  // 5x5 with the top row 200: full window with clamped rows on SSE4.2,
  // clipped window on the baseline.
  PlaneU8 s2(16, 8);
  // Only row 0 is bright, so the median at the top edge depends on how often that row is counted.
  s2.fill(0);
  for (int x = 0; x < 16; ++x) s2.at(x, 0) = 200;
  set_filter(handle.get(), kFilterMedian, 5, 5);
  {
    // At (2, 0) the window wants rows -2 to 2. Clamping turns them into 0, 0, 0, 1, 2, so 15 of
    // the 25 values are 200 and the median is 200.
    ScopedCpuLevel cpu(CpuLevel::Sse42);
    ASSERT_EQ(run_op(handle.get(), s2, dst, ZRK_RECT{0, 0, 16, 8}), 0);
    EXPECT_EQ(dst.at(2, 0), 200);
  }
  {
    // Clipping keeps rows 0, 1 and 2 once each. Only 5 of the 15 values are 200, so the median is
    // 0.
    ScopedCpuLevel cpu(CpuLevel::Scalar);
    ASSERT_EQ(run_op(handle.get(), s2, dst, ZRK_RECT{0, 0, 16, 8}), 0);
    EXPECT_EQ(dst.at(2, 0), 0);
  }
}

// Two handles that differ only in the thread argument, 4 against 1, run the same settings, and the
// complete planes must agree, copied bands included.
TEST(FilterOpsPool, PooledRunsEqualSingleThread) {
  Handle pooled(make_param(kFlags, 256, 200, 0, 4));
  Handle single(make_param(kFlags, 256, 200, 0, 1));
  ASSERT_EQ(pooled.status(), 0);
  ASSERT_EQ(single.status(), 0);
  // Proves that the first handle really owns a pool. Without this the test could compare one
  // single-threaded run with another and pass.
  ASSERT_NE(pooled->pool, nullptr);
  PlaneU8 src(256, 200), a(256, 200), b(256, 200);
  src.randomize(15, 0, 255);
  const ZRK_RECT roi = {3, 2, 250, 190};
  // Mode, width and height. The tall, wide and even kernels are there because a row band has to
  // read rows belonging to its neighbours, and the number of those rows grows with the kernel
  // height, up to 47 here.
  const int ks[][3] = {{kFilterMedian, 3, 3}, {kFilterMedian, 5, 5}, {kFilterMedian, 9, 7},
                       {kFilterMedian, 3, 16}, {kFilterBoxMean, 9, 9},
                       {kFilterBoxMean, 2, 2},  {kFilterBoxMean, 5, 47}, {kFilterBoxMean, 51, 3}};
  for (CpuLevel lv : {CpuLevel::Sse42, CpuLevel::Avx2Fma}) {
    ScopedCpuLevel cpu(lv);
    for (const auto& k : ks) {
      set_filter(pooled.get(), k[0], k[1], k[2]);
      set_filter(single.get(), k[0], k[1], k[2]);
      ASSERT_EQ(run_op(pooled.get(), src, a, roi), 0);
      ASSERT_EQ(run_op(single.get(), src, b, roi), 0);
      EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat())) << k[1] << "x" << k[2];
      // Agreement between the two handles would not reveal an error they share, so box means are
      // also checked against OpenCV. Medians are left out here because their edge pixels follow
      // rules that differ between levels.
      if (k[0] == kFilterBoxMean) {
        cv::Mat sums;
        cv::boxFilter(roi_of(src, roi), sums, CV_32S, cv::Size(k[1], k[2]), cv::Point(-1, -1),
                      false, cv::BORDER_REFLECT);
        cv::Mat want(sums.size(), CV_8U);
        for (int y = 0; y < sums.rows; ++y)
          for (int x = 0; x < sums.cols; ++x)
            want.at<uint8_t>(y, x) = (uint8_t)(sums.at<int>(y, x) / (k[1] * k[2]));
        EXPECT_TRUE(zrk_test::planes_equal(roi_of(a, roi), want)) << k[1] << "x" << k[2];
      }
    }
  }
}

// ---- Gaussian --------------------------------------------------------------------------

std::vector<double> cascade_taps(int n) {
  // Convolves three boxes of n + 1 ones, giving 3n + 1 integer taps that add up to (n + 1)^3. For
  // n = 1 the steps are 1 1, then 1 2 1, then 1 3 3 1, with sum 8.
  const int m = n + 1;
  std::vector<double> t(1, 1.0);
  for (int p = 0; p < 3; ++p) {
    // A full convolution of lengths a and m has a + m - 1 entries. The result goes into a new
    // vector because the old taps are still being read while it is filled.
    std::vector<double> u(t.size() + m - 1, 0.0);
    for (size_t i = 0; i < t.size(); ++i)
      for (int j = 0; j < m; ++j) u[i + j] += t[i];
    t = u;
  }
  return t;
}

// One pass of the interior formula over whole lines (rows when horizontal).
cv::Mat interior_pass(const cv::Mat& in8, int n, bool horizontal) {
  // Computes one direction with exact sums and then scales and truncates as the filter does. The
  // zero border makes results near the line ends too dark, so callers may compare only pixels
  // whose complete tap span lies inside the plane.
  const std::vector<double> taps = cascade_taps(n);
  const int L = (int)taps.size(), half = L / 2;
  // An odd n gives an even number of taps and no middle one. For n = 1 there are 4 taps and the
  // anchor is 1, so output x reads x - 1 to x + 2; for n = 2 there are 7 taps, the anchor is 3,
  // and the span is symmetric.
  const int anchor = (n % 2) ? half - 1 : half;
  cv::Mat k(1, L, CV_64F);
  for (int i = 0; i < L; ++i) k.at<double>(0, i) = taps[i];
  cv::Mat one = cv::Mat::ones(1, 1, CV_64F), sums;
  if (horizontal)
    cv::sepFilter2D(in8, sums, CV_64F, k, one, cv::Point(anchor, 0), 0, cv::BORDER_CONSTANT);
  else
    cv::sepFilter2D(in8, sums, CV_64F, one, k.t(), cv::Point(0, anchor), 0, cv::BORDER_CONSTANT);
  // The scale is a single-precision reciprocal and the product is truncated, not rounded. Doing
  // this in double precision or with rounding could change a result by one grey level, and the
  // comparison is byte for byte.
  const float inv = 1.0f / (float)((n + 1) * (n + 1) * (n + 1));
  cv::Mat out(in8.size(), CV_8U);
  for (int y = 0; y < sums.rows; ++y)
    for (int x = 0; x < sums.cols; ++x)
      out.at<uint8_t>(y, x) = (uint8_t)(int)((float)sums.at<double>(y, x) * inv);
  return out;
}

TEST_F(FilterOps, CascadedGaussianInteriorMatchesIntegerTapsOnEveryRoad) {
  // Interior pixels are held against the integer-tap reference; border pixels have no such
  // reference and are only required to be the same on the different levels.
  PlaneU8 src(96, 80), dst(96, 80);
  src.randomize(16, 0, 255);
  const ZRK_RECT roi = {4, 3, 88, 71};
  for (int k : {2, 3, 6, 7, 10, 13, 30}) {
    const int n = gauss_box_n(k), half = (3 * n + 1) / 2;
    set_filter(handle.get(), kFilterGauss, 3, 3, k);
    // Rows are filtered first and columns second. The order is part of the expected result,
    // because the first pass truncates to 8 bits before the second one sums.
    cv::Mat want = interior_pass(interior_pass(roi_of(src, roi), n, true), n, false);
    // A margin of half on each side is enough although there are two passes: the horizontal pass
    // spoils only the outer columns and the vertical pass only the outer rows.
    const cv::Rect inner(half, half, roi.width - 2 * half, roi.height - 2 * half);
    cv::Mat first;
    for (CpuLevel lv : levels()) {
      ScopedCpuLevel cpu(lv);
      ASSERT_EQ(run_op(handle.get(), src, dst, roi), 0);
      cv::Mat got = roi_of(dst, roi);
      EXPECT_TRUE(zrk_test::planes_equal(got(inner), want(inner)))
          << "k " << k << " " << zrk_test::cpu_level_name(lv);
      // The first level's whole ROI becomes the yardstick for the levels after it, which extends
      // the check to the border pixels that the inner rectangle leaves out.
      if (first.empty()) first = got.clone();
      EXPECT_TRUE(zrk_test::planes_equal(got, first)) << "roads differ, k " << k;
      EXPECT_TRUE(bands_copied(src, dst, roi));
    }
  }
}

// The smoothing size is turned into a box parameter by gauss_box_n, and sizes 2 to 5 are expected
// to give identical planes. Size 1 must return the source unchanged.
TEST_F(FilterOps, GaussianSizesShareKernelsAndFlatInteriorStays) {
  PlaneU8 src(96, 80), dst(96, 80), ref(96, 80);
  src.randomize(17, 0, 255);
  const ZRK_RECT all = {0, 0, 96, 80};
  set_filter(handle.get(), kFilterGauss, 3, 3, 2);
  ASSERT_EQ(run_op(handle.get(), src, ref, all), 0);
  for (int k : {3, 4, 5}) {
    set_filter(handle.get(), kFilterGauss, 3, 3, k);
    ASSERT_EQ(run_op(handle.get(), src, dst, all), 0);
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), ref.mat())) << k;
  }
  set_filter(handle.get(), kFilterGauss, 3, 3, 1);
  ASSERT_EQ(run_op(handle.get(), src, dst, all), 0);
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), src.mat()));

  PlaneU8 flat(96, 80);
  flat.fill(143);
  for (int k : {3, 9, 40, 77}) {
    set_filter(handle.get(), kFilterGauss, 3, 3, k);
    ASSERT_EQ(run_op(handle.get(), flat, dst, all), 0);
    const int half = (3 * gauss_box_n(k) + 1) / 2;
    // A large kernel may leave no pixel whose whole span is inside. The rectangle would then have
    // no area or a negative size, so the size is skipped after its run has succeeded, and the
    // border bound below is skipped with it.
    if (96 - 2 * half <= 0 || 80 - 2 * half <= 0) continue;
    cv::Mat inner = dst.mat()(cv::Rect(half, half, 96 - 2 * half, 80 - 2 * half));
    EXPECT_EQ(cv::countNonZero(inner != 143), 0) << k;
    // Border pixels divide by a Gaussian estimate of the weight inside
    // (7.06 for the true 7 of the 4-tap kernel): a few grey levels off.
    EXPECT_LE(zrk_test::max_abs_diff(dst.mat(), flat.mat()), 4.0) << k;
  }
}

// The two roads of the cascade: the SSE4.2 one (vector row kernel, column
// pass in strips) writes the portable road's bytes, across both parities of
// n, ROIs narrower than the kernel, vector tails, strip boundaries and a row
// wider than the strip state, each road in exactly its own scratch.
TEST(GaussBoxRoads, SseRoadWritesThePortableBytes) {
  // The SSE4.2 function is called directly here, not chosen through the operation, so the test has
  // to stop on a processor without it.
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Sse42);
  struct Case {
    int w, h, k;
  } cases[] = {
      {2, 2, 2},    {3, 5, 3},     {5, 4, 4},    {7, 9, 7},    {15, 16, 6},   {16, 15, 9},
      {17, 23, 13}, {40, 33, 30},  {96, 80, 77}, {90, 81, 80}, {767, 9, 2},   {768, 7, 5},
      {769, 12, 3}, {1543, 6, 6},  {300, 64, 61}, {257, 70, 64}, {10000, 64, 61}};
  for (const Case& c : cases) {
    // The source pitch is w + 9 and the destination pitch w + 3, so code that mixes up pitch and
    // width, or the two pitches, writes its rows in the wrong place.
    PlaneU8 src(c.w, c.h, c.w + 9), a(c.w, c.h, c.w + 3), b(c.w, c.h, c.w + 3);
    src.randomize(900 + c.w + c.k, 0, 255);
    // A bright block reaching the corner drives border results past 255.
    for (int y = 0; y < std::min(c.h, 6); ++y)
      for (int x = 0; x < std::min(c.w, 6); ++x) src.at(x, y) = 255;
    const uint64_t pn = zrkprepro_gauss_box_scratch_size(c.w, c.k);
    const uint64_t sn = zrkprepro_gauss_box_sse_scratch_size(c.w, c.k);
    // Each road gets a buffer of exactly the size it asked for, so a sizing function that returns
    // too little shows up as an access past the guarded end and not as a quiet overrun.
    zrk_test::GuardBuffer ps((size_t)pn), ss((size_t)sn);
    zrkprepro_gauss_box(src.data(), src.pitch(), a.data(), a.pitch(), src.size(), c.k, ps.data());
    zrkprepro_gauss_box_sse(src.data(), src.pitch(), b.data(), b.pitch(), src.size(), c.k,
                            ss.data());
    EXPECT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()))
        << c.w << "x" << c.h << " k " << c.k << ": "
        << cv::countNonZero(a.mat() != b.mat()) << " bytes differ";
  }
  // The strip width: 768 columns for n = 1, never below 128.
  GAUSS_BOX_SSE_LAYOUT l = {};
  // The layout call places its pointers inside a block, so the block is sized by the matching size
  // function for the same width and smoothing size before the layout is taken.
  std::vector<uint8_t> block((size_t)zrkprepro_gauss_box_sse_scratch_size(4000, 3));
  zrkprepro_gauss_box_sse_layout(4000, 3, block.data(), &l);
  EXPECT_EQ(l.strip, 768);
  // Larger kernels need more state per column, so the strip shrinks as the kernel grows. Size 150
  // reaches the lower bound of 128.
  std::vector<uint8_t> wide((size_t)zrkprepro_gauss_box_sse_scratch_size(4000, 150));
  zrkprepro_gauss_box_sse_layout(4000, 150, wide.data(), &l);
  EXPECT_EQ(l.strip, 128);
  // A plane narrower than the bound simply uses its own width: 100 columns give a strip of 100,
  // not 128. The block made for 4000 columns is reused.
  zrkprepro_gauss_box_sse_layout(100, 3, block.data(), &l);
  EXPECT_EQ(l.strip, 100);
}

// Tap span: for odd n the kernel centre lies half a pixel after the output,
// so a line at x reaches outputs x - half .. x + half - 1; for even n it is
// centred. Both roads, both directions.
TEST(GaussBoxRoads, TapSpanFollowsTheParityOfN) {
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    for (int k : {2, 6, 9}) {
      // For n = 1, half is (3 + 1) / 2 = 2, so the line at 20 must reach outputs 18 to 21. For n =
      // 2, half is 3 and the span is 17 to 23.
      const int n = gauss_box_n(k), half = (3 * n + 1) / 2;
      const int lo = 20 - half, hi = (n & 1) ? 20 + half - 1 : 20 + half;
      for (bool vertical : {true, false}) {
        PlaneU8 src(41, 41), dst(41, 41);
        src.fill(0);
        // Draws one full line of 255 through the middle. Along the line the input is constant, so
        // only the pass across it spreads the value, and the profile through the centre shows that
        // pass alone.
        for (int i = 0; i < 41; ++i) {
          if (vertical)
            src.at(20, i) = 255;
          else
            src.at(i, 20) = 255;
        }
        // The loop runs the portable and the vector road with the same buffer, so it takes the
        // larger of the two needs.
        const uint64_t bytes = std::max(zrkprepro_gauss_box_scratch_size(41, k),
                                        zrkprepro_gauss_box_sse_scratch_size(41, k));
        std::vector<uint8_t> scratch((size_t)bytes);
        ZRKPREPRO_FILTER_PARAM p = {3, 3, k, 0, 0, kFilterGauss, 1, nullptr, bytes};
        ASSERT_EQ(zrkprepro_filter_plane(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                         src.size(), &p, scratch.data()),
                  0);
        for (int i = 0; i < 41; ++i) {
          // Reads the profile across the line. The outermost tap weighs 1 / (n + 1)^3, so 255
          // times it must stay at 1 or more to survive truncation: n = 1 leaves 31, but n = 6
          // would leave 0. Keep the sizes in this test small.
          const uint8_t v = vertical ? dst.at(i, 20) : dst.at(20, i);
          EXPECT_EQ(v != 0, i >= lo && i <= hi)
              << "k " << k << (vertical ? " column " : " row ") << i << " "
              << zrk_test::cpu_level_name(lv);
        }
      }
    }
  }
}

// The banded road (intermediate plane, row bands over the pool) writes the
// portable road's bytes on the SSE4.2 and AVX2 levels for every slot count
// and pool size 1 .. 15: tap
// routes for boxes up to 6 wide (k up to 17), the band-started recursion
// beyond, tiny and narrow planes, padded pitches, vector tails, and planes
// large enough to be split into many bands.
TEST(GaussBoxRoads, BandedRoadWritesThePortableBytes) {
  ZRK_SKIP_UNLESS_CPU(CpuLevel::Sse42);
  struct Case {
    int w, h;
    std::vector<int> ks;
  } cases[] = {
      {1, 1, {1}},           {2, 2, {2}},          {3, 5, {3}},           {7, 9, {7}},
      {17, 23, {5, 13}},     {16, 40, {9, 17}},    {33, 40, {18, 30}},    {96, 80, {61, 77, 80}},
      {800, 640, {3, 9, 18, 30, 61}}, {1031, 300, {2, 6, 13, 31}}, {300, 1031, {5, 17, 40}}};
  for (const Case& c : cases) {
    PlaneU8 src(c.w, c.h, c.w + 9), want(c.w, c.h, c.w + 3), got(c.w, c.h, c.w + 5);
    src.randomize(700 + c.w + c.h, 0, 255);
    for (int y = 0; y < std::min(c.h, 6); ++y)
      for (int x = 0; x < std::min(c.w, 6); ++x) src.at(x, y) = 255;
    for (int k : c.ks) {
      // The portable result depends on neither level nor worker count, so it is computed once per
      // size. The scratch is at least one byte, which gives the vector a real address even when
      // the need is 0.
      std::vector<uint8_t> ps((size_t)std::max<uint64_t>(zrkprepro_gauss_box_scratch_size(c.w, k), 1));
      zrkprepro_gauss_box(src.data(), src.pitch(), want.data(), want.pitch(), src.size(), k,
                          ps.data());
      for (CpuLevel lv : levels()) {
        // The baseline level is left out because its own road has just produced the reference.
        if (lv == CpuLevel::Scalar) continue;
        ScopedCpuLevel cpu(lv);
        for (int t = 1; t <= 15; ++t) {
          const uint64_t bytes = zrkprepro_gauss_box_sse_pool_scratch_size(src.size(), k, t);
          // UINT64_MAX is the size functions' answer for a request they refuse. It has to be
          // caught before the value is used as an allocation size.
          ASSERT_NE(bytes, UINT64_MAX);
          zrk_test::GuardBuffer scratch((size_t)std::max<uint64_t>(bytes, 1));
          // The same plane receives the result for many worker counts; clearing it keeps a row
          // that was not written from passing with the bytes of the run before.
          got.fill(0);
          // One worker is passed as a null pool, so the calling thread does the work. The count is
          // given separately, and the scratch above was sized for that same count.
          zrkprepro_gauss_box_sse_pool(t > 1 ? zrk_test::shared_pool(t) : nullptr, t, src.data(),
                                       src.pitch(), got.data(), got.pitch(), src.size(), k,
                                       scratch.data());
          ASSERT_TRUE(zrk_test::planes_equal(got.mat(), want.mat()))
              << c.w << "x" << c.h << " k " << k << " threads " << t << " "
              << zrk_test::cpu_level_name(lv) << ": "
              << cv::countNonZero(got.mat() != want.mat()) << " bytes differ";
        }
      }
    }
  }
}

// Through the operation: handles of 1 to 15 threads give one handle's bytes.
TEST(FilterOpsPool, GaussianEqualsSingleThreadForEveryThreadCount) {
  // The plane is large enough to be worth dividing among workers, and the ROI starts at an odd
  // position so that band borders do not coincide with the image origin.
  const int w = 700, h = 520;
  Handle single(make_param(kFlags, w, h, 0, 1));
  ASSERT_EQ(single.status(), 0);
  PlaneU8 src(w, h), a(w, h), b(w, h);
  src.randomize(77, 0, 255);
  const ZRK_RECT roi = {5, 3, 689, 511};
  for (int t = 2; t <= 15; ++t) {
    Handle pooled(make_param(kFlags, w, h, 0, t));
    ASSERT_EQ(pooled.status(), 0);
    // The handles are built before the level is forced, so a run must follow the level in force
    // when it is called, not one fixed when the handle was made.
    for (CpuLevel lv : levels()) {
      ScopedCpuLevel cpu(lv);
      for (int k : {3, 9, 31}) {
        set_filter(pooled.get(), kFilterGauss, 3, 3, k);
        set_filter(single.get(), kFilterGauss, 3, 3, k);
        ASSERT_EQ(run_op(pooled.get(), src, a, roi), 0);
        // The single-thread result is computed again for each level and size, so a mismatch points
        // to the division among workers and not to a difference between levels.
        ASSERT_EQ(run_op(single.get(), src, b, roi), 0);
        ASSERT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()))
            << "k " << k << " threads " << t << " " << zrk_test::cpu_level_name(lv);
      }
    }
  }
}

// ---- Sobel and edges -----------------------------------------------------------------------

TEST(FilterSobel, MatchesReferenceInsideAndZeroFrame) {
  // The 16-bit and float variants write 0 into the one-pixel frame, whereas OpenCV extends the
  // image there. Interior and frame are therefore checked separately.
  PlaneU8 src(40, 30);
  src.randomize(18, 0, 255);
  zrk_test::Plane<int16_t> gx(40, 30, 40, 0), gy(40, 30, 40, 0);
  // The output pitch counts elements, not bytes: 40 means 40 values of int16_t per row.
  zrkprepro_sobel_x_s16(src.data(), src.pitch(), gx.data(), 40, ZRK_SIZE{40, 30});
  zrkprepro_sobel_y_s16(src.data(), src.pitch(), gy.data(), 40, ZRK_SIZE{40, 30});
  cv::Mat rx, ry;
  cv::Sobel(src.clone_mat(), rx, CV_16S, 1, 0, 3);
  cv::Sobel(src.clone_mat(), ry, CV_16S, 0, 1, 3);
  const cv::Rect inner(1, 1, 38, 28);
  EXPECT_TRUE(zrk_test::planes_equal(gx.mat()(inner), rx(inner)));
  EXPECT_TRUE(zrk_test::planes_equal(gy.mat()(inner), ry(inner)));
  // The mask is 1 on the frame and 0 inside. ANDed with the 0 or 255 of a comparison it keeps just
  // the frame pixels that are not zero, of which there must be none.
  cv::Mat frame = cv::Mat::ones(30, 40, CV_8U);
  frame(inner).setTo(0);
  EXPECT_EQ(cv::countNonZero((gx.mat() != 0) & frame), 0);
  EXPECT_EQ(cv::countNonZero((gy.mat() != 0) & frame), 0);

  zrk_test::Plane<float> f(40, 30, 40, 0), fx(40, 30, 40, 0);
  // Writing through the matrix header reaches the plane's memory because size and type already
  // match; with another type OpenCV would allocate a new matrix and the plane would stay empty.
  src.clone_mat().convertTo(f.mat(), CV_32F);
  zrkprepro_sobel_x_f32(f.data(), 40, fx.data(), 40, ZRK_SIZE{40, 30});
  cv::Mat rxf;
  // Sobel sums of 8-bit pixels reach at most 1020 in magnitude, which float holds exactly, so the
  // float result can be compared for equality.
  rx.convertTo(rxf, CV_32F);
  EXPECT_TRUE(zrk_test::planes_equal(fx.mat()(inner), rxf(inner)));
}

// Fraction of the pixels set in a that have a set pixel of b within one pixel.
double near_fraction(const cv::Mat& a, const cv::Mat& b) {
  // Growing b by one pixel in each direction and ANDing it with a counts the pixels of a that have
  // a neighbour in b. The measure works one way only, so callers ask for it in both directions. An
  // empty a gives 1.0, so the caller must first make sure that there are edges.
  cv::Mat grown;
  cv::dilate(b, grown, cv::Mat::ones(3, 3, CV_8U));
  const int total = cv::countNonZero(a);
  return total == 0 ? 1.0 : (double)cv::countNonZero(a & grown) / total;
}

TEST_F(FilterOps, CannyAgreesLooselyWithReference) {
  PlaneU8 src(96, 80), dst(96, 80);
  cv::Mat m(80, 96, CV_8U, cv::Scalar(40));
  cv::circle(m, cv::Point(40, 40), 22, cv::Scalar(200), -1);
  cv::rectangle(m, cv::Rect(62, 10, 25, 55), cv::Scalar(120), -1);
  cv::GaussianBlur(m, m, cv::Size(5, 5), 1.2);
  m.copyTo(src.mat());
  const ZRK_RECT all = {0, 0, 96, 80};
  // The arguments are high 120 and then low 50, whereas cv::Canny below takes the low threshold
  // first.
  set_filter(handle.get(), kFilterCanny, 3, 3, 3, 120, 50);
  cv::Mat first;
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    ASSERT_EQ(run_op(handle.get(), src, dst, all), 0);
    // The levels must agree byte for byte among themselves; the looser one-pixel tolerance applies
    // only to the comparison with OpenCV.
    if (first.empty()) first = dst.clone_mat();
    EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), first));
  }
  cv::Mat ref;
  // Both use the raw 3x3 Sobel with the L2 norm; the reference marks the
  // outer frame too, which the edge filter never does.
  cv::Canny(m, ref, 50, 120, 3, true);
  ref(cv::Rect(0, 0, 96, 1)).setTo(0);
  ref(cv::Rect(0, 79, 96, 1)).setTo(0);
  ref(cv::Rect(0, 0, 1, 80)).setTo(0);
  ref(cv::Rect(95, 0, 1, 80)).setTo(0);
  cv::Mat got = dst.clone_mat();
  EXPECT_GT(cv::countNonZero(got), 100);
  // The two directions catch different errors: the first falls when the filter marks edges that
  // the reference lacks, the second when it misses some.
  EXPECT_GE(near_fraction(got, ref), 0.95);
  EXPECT_GE(near_fraction(ref, got), 0.95);
  EXPECT_EQ(cv::countNonZero((got != 0) & (got != 255)), 0);
}

TEST_F(FilterOps, CannyExactCases) {
  PlaneU8 src(32, 24), dst(32, 24);
  const ZRK_RECT all = {0, 0, 32, 24};
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) src.at(x, y) = x < 16 ? 0 : 200;
  // A vertical step: one line on the left column beside it, frame zero.
  set_filter(handle.get(), kFilterCanny, 3, 3, 3, 200, 100);
  ASSERT_EQ(run_op(handle.get(), src, dst, all), 0);
  // Columns 15 and 16 both have magnitude 4 * 200 = 800. A pixel must be at least equal to its
  // neighbour along the gradient and strictly above the one behind it, so 15 passes with 800 >=
  // 800 and 800 > 0, and 16 fails on 800 > 800. One column remains.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      EXPECT_EQ(dst.at(x, y), (x == 15 && y > 0 && y < 23) ? 255 : 0) << x << "," << y;
  // Equal thresholds: nothing.
  set_filter(handle.get(), kFilterCanny, 3, 3, 3, 100, 100);
  // The step's magnitude of 800 is far above 100, so the empty result comes from the rule for
  // equal thresholds and not from weak gradients.
  ASSERT_EQ(run_op(handle.get(), src, dst, all), 0);
  EXPECT_EQ(cv::countNonZero(dst.mat()), 0);
  // Flat with automatic thresholds: nothing.
  PlaneU8 flat(32, 24);
  flat.fill(90);
  // Both thresholds at 0 ask for automatic ones. The setting remains in the handle and also serves
  // the run on the step image below.
  set_filter(handle.get(), kFilterCanny, 3, 3, 3, 0, 0);
  ASSERT_EQ(run_op(handle.get(), flat, dst, all), 0);
  EXPECT_EQ(cv::countNonZero(dst.mat()), 0);
  // Automatic thresholds on the step find it.
  ASSERT_EQ(run_op(handle.get(), src, dst, all), 0);
  EXPECT_GT(cv::countNonZero(dst.mat()), 0);
}

TEST(FilterCanny, WeakChainFollowsStrongAndIsolatedWeakDrops) {
  // Gradients and magnitudes laid by hand: a horizontal ridge in row 2 whose
  // first pixel is strong, and an isolated weak ridge in row 6.
  const int w = 12, h = 9;
  // The labels start as zeros, and the three arrays use the width as pitch, so y * w + x addresses
  // them alike.
  std::vector<int16_t> gx(w * h, 0), gy(w * h, 0);
  std::vector<uint16_t> mag(w * h, 0);
  std::vector<int32_t> labels(w * h, 0);
  auto put = [&](int x, int y, int v) {
    gy[y * w + x] = (int16_t)v;
    mag[y * w + x] = (uint16_t)v;
  };
  // With gx = 0 the gradient is vertical and the neighbours compared lie in the rows above and
  // below, which are 0, so each pixel of the ridge survives. Pixel 1 has 100, above the high
  // threshold of 90; the others have 50, between 30 and 90.
  for (int x = 1; x < 11; ++x) put(x, 2, x == 1 ? 100 : 50);
  for (int x = 3; x < 8; ++x) put(x, 6, 50);
  const int weak = zrkprepro_canny_nms(gx.data(), w, gy.data(), w, mag.data(), labels.data(),
                             ZRK_SIZE{w, h}, 90, 30);
  // Nine weak pixels in row 2 (x = 2 to 10) and five in row 6 (x = 3 to 7). The strong one is not
  // counted.
  EXPECT_EQ(weak, 9 + 5);
  EXPECT_EQ(labels[2 * w + 1], 2);
  // Takes the labels in place together with the weak count from the suppression, so it has to run
  // after it on the same array.
  zrkprepro_edge_hysteresis(labels.data(), ZRK_SIZE{w, h}, weak);
  // Weak pixels linked to a strong one end with a label of 2 or more. Which value they get is left
  // open; the final edge test needs only labels above 1.
  for (int x = 1; x < 11; ++x) EXPECT_GE(labels[2 * w + x], 2) << x;
  for (int x = 3; x < 8; ++x) EXPECT_EQ(labels[6 * w + x], 1) << x;
}

// The edge filter as first built, pixel by pixel: Sobel sums, magnitudes, the eight
// suppression cases, hysteresis by repeated passes. Every road and band split must
// give its bytes.
struct EdgeReference {
  int w, h;
  std::vector<int16_t> gx, gy;
  std::vector<uint16_t> mag;
  // Labels: 0 is no edge, 1 a weak pixel not yet linked, 2 a strong one, and higher values are
  // weak pixels linked to it, growing by one with each pass away from the strong pixel.
  std::vector<int32_t> lab;
  // Counts the pixels that the last suppress call labelled 1. The linking passes do not lower it;
  // they use it only to tell whether there is anything to link.
  int weak = 0;

  // Builds gradients and magnitudes, stored without padding whatever the source pitch. A width and
  // height of 0 read nothing, which lets a test start from a null source and fill the arrays by
  // hand.
  EdgeReference(const uint8_t* src, int pitch, int w_, int h_) : w(w_), h(h_) {
    gx.assign((size_t)w * h, 0);
    gy.assign((size_t)w * h, 0);
    mag.assign((size_t)w * h, 0);
    lab.assign((size_t)w * h, 0);
    auto s = [&](int x, int y) { return (int)src[(size_t)y * pitch + x]; };
    // The outer frame is skipped and keeps its zeros, because the 3x3 sums need a neighbour on
    // each side. A plane 1 or 2 pixels wide or high has no interior and stays zero throughout.
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        gx[(size_t)y * w + x] = (int16_t)(2 * s(x + 1, y) + s(x + 1, y - 1) + s(x + 1, y + 1) -
                                          s(x - 1, y - 1) - 2 * s(x - 1, y) - s(x - 1, y + 1));
        gy[(size_t)y * w + x] = (int16_t)(2 * s(x, y + 1) + s(x - 1, y + 1) + s(x + 1, y + 1) -
                                          s(x - 1, y - 1) - 2 * s(x, y - 1) - s(x + 1, y - 1));
      }
    // Rounds to nearest by adding 0.5 and truncating. Even 1020 on both axes gives a root of about
    // 1442.5, just under the half, and thus 1442, well inside 16 bits.
    for (size_t i = 0; i < mag.size(); ++i)
      mag[i] = (uint16_t)(int)(sqrtf((float)(gx[i] * gx[i] + gy[i] * gy[i])) + 0.5f);
  }

  // Thins the edges and labels them from gx, gy and mag. The labels and the count are reset first,
  // so one object can be used for several threshold pairs.
  void suppress(int high, int low) {
    weak = 0;
    std::fill(lab.begin(), lab.end(), 0);
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const int a = gx[(size_t)y * w + x], b = gy[(size_t)y * w + x];
        // Magnitude of a neighbour given by its offset. Offsets of one step stay inside the plane
        // because x and y run over the interior only.
        auto M = [&](int dx, int dy) { return (float)mag[(size_t)(y + dy) * w + x + dx]; };
        int f[4], k[4];
        float r;
        // Stores the two neighbours in front along the gradient and the two behind, in each pair
        // the axis neighbour first and the diagonal one second. r is the smaller component over
        // the larger, between 0 and 1; the conditions below keep the divisor from being 0.
        auto set = [&](bool ba, int f0x, int f0y, int f1x, int f1y, int b0x, int b0y, int b1x,
                       int b1y) {
          r = ba ? fabsf((float)b / (float)a) : fabsf((float)a / (float)b);
          f[0] = f0x, f[1] = f0y, f[2] = f1x, f[3] = f1y;
          k[0] = b0x, k[1] = b0y, k[2] = b1x, k[3] = b1y;
        };
        const bool rba = true, rab = false;
        // The chain picks the octant of the gradient, with y growing downward. For a = 3 and b =
        // -1 the first case applies: r = 1/3, in front are the right and upper-right pixels,
        // behind the left and lower-left ones. The comparisons decide which case gets a tie
        // between the axes, and a gradient of 0, 0 matches none and leaves the pixel unlabelled.
        if (b <= 0 && a > -b) set(rba, 1, 0, 1, -1, -1, 0, -1, 1);
        else if (b >= 0 && a < -b) set(rba, -1, 0, -1, 1, 1, 0, 1, -1);
        else if (a > 0 && -b >= a) set(rab, 0, -1, 1, -1, 0, 1, -1, 1);
        else if (a < 0 && a >= -b) set(rab, 0, 1, -1, 1, 0, -1, 1, -1);
        else if (a <= 0 && a > b) set(rab, 0, -1, -1, -1, 0, 1, 1, 1);
        else if (a >= 0 && a < b) set(rab, 0, 1, 1, 1, 0, -1, -1, -1);
        else if (b < 0 && a <= b) set(rba, -1, 0, -1, -1, 1, 0, 1, 1);
        else if (b > 0 && a >= b) set(rba, 1, 0, 1, 1, -1, 0, -1, -1);
        else continue;
        // Estimates the magnitude where the gradient line crosses the neighbouring row or column.
        // With r = 1/3 it takes two thirds of the axis neighbour and one third of the diagonal
        // one; r = 1 takes the diagonal alone.
        const float F = (1.0f - r) * M(f[0], f[1]) + r * M(f[2], f[3]);
        const float B = (1.0f - r) * M(k[0], k[1]) + r * M(k[2], k[3]);
        const int m = mag[(size_t)y * w + x];
        // The comparison is loose in front and strict behind. On a plateau of equal magnitudes
        // this keeps one pixel instead of several or none; making both sides loose would give
        // double lines, and both strict would lose the edge.
        if (!((float)m >= F && (float)m > B)) continue;
        int32_t& l = lab[(size_t)y * w + x];
        // The high threshold is tested first, so a strong pixel is not counted as weak. Survivors
        // below the low threshold keep label 0 and cannot link a chain.
        if (m >= high) l = 2;
        else if (m >= low) l = 1, ++weak;
      }
  }

  // 0 / 255 edges of the whole plane; both thresholds 0 choose them from the magnitudes.
  std::vector<uint8_t> edges(int high, int low) {
    // Automatic thresholds come from the library's own function, so this class is a reference for
    // the steps after the choice. The function gets counts as room for its 64 counters.
    if (high == 0 && low == 0) {
      uint16_t lo = 0, hi = 0;
      uint32_t counts[64];
      zrkprepro_edge_auto_thresholds(mag.data(), ZRK_SIZE{w, h}, 0.7f, 0.4f, &lo, &hi, counts);
      high = hi, low = lo;
    }
    std::vector<uint8_t> out((size_t)w * h, 0);
    // Equal thresholds give an empty result whatever the gradients are, and automatic ones that
    // come out equal end here too.
    if (low == high) return out;
    suppress(high, low);
    // Pass g looks at pixels labelled g and gives their weak neighbours g + 1, so links spread by
    // one ring per pass. A strong pixel followed by nine weak ones in a row ends with labels 2, 3,
    // 4 up to 11. A pass that changes nothing ends the loop.
    for (int g = 2; weak > 0; ++g) {
      bool changed = false;
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
          // Pixels labelled during this pass carry g + 1 and wait for the next one. Labels above 0
          // lie in the interior, so the 3x3 neighbourhood stays inside the plane.
          if (lab[(size_t)y * w + x] != g) continue;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (lab[(size_t)(y + dy) * w + x + dx] == 1)
                lab[(size_t)(y + dy) * w + x + dx] = g + 1, changed = true;
        }
      if (!changed) break;
    }
    // Weak pixels that were not linked still have label 1 and are dropped here.
    for (size_t i = 0; i < out.size(); ++i) out[i] = lab[i] > 1 ? 255 : 0;
    return out;
  }
};

// Photograph-like planes: smoothed noise with shapes (long weak ridges that wander
// across row bands), and raw noise (edges everywhere).
void edge_fixture(PlaneU8& p, uint32_t seed, bool smooth) {
  // The seed makes the noise repeatable, so a failing case can be run again with the same pixels.
  p.randomize(seed, 0, 255);
  if (!smooth) return;
  cv::Mat m = p.clone_mat();
  // With an empty kernel size OpenCV derives the size from the sigma of 2.0, so the same call
  // works for tiny and large planes.
  cv::GaussianBlur(m, m, cv::Size(0, 0), 2.0);
  // The radius is a third of the height but at least 1, which keeps the circle valid on planes
  // only a few rows high.
  cv::circle(m, cv::Point(p.width() / 3, p.height() / 2), std::max(p.height() / 3, 1),
             cv::Scalar(180), 2);
  cv::line(m, cv::Point(0, 0), cv::Point(p.width() - 1, p.height() - 1), cv::Scalar(70), 1);
  m.copyTo(p.mat());
}

::testing::AssertionResult edges_equal(const std::vector<uint8_t>& want, const uint8_t* got,
                                       int pitch, int w, int h) {
  // The expected edges are packed at width w while the result has its own pitch. The scan stops at
  // the first difference in row order, which often points straight at a band border or a vector
  // tail.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (got[(size_t)y * pitch + x] != want[(size_t)y * w + x])
        return ::testing::AssertionFailure()
               << "first difference at " << x << "," << y << " of " << w << "x" << h;
  return ::testing::AssertionSuccess();
}

// Every road and every worker count 1 .. 15 writes the first build's edges: tiny planes,
// odd widths around the vector steps, padded pitches, and planes large enough to be cut
// into row bands; given and automatic thresholds.
TEST(FilterCanny, EdgesMatchTheFirstBuildOnEveryRoadAndWorkerCount) {
  const struct {
    int w, h;
    bool smooth;
  } cases[] = {{3, 3, false},    {4, 3, true},    {3, 7, false},    {5, 5, true},
               {10, 4, false},   {17, 13, true},  {18, 9, false},   {33, 21, true},
               {63, 47, false},  {701, 389, true}, {701, 389, false}, {1031, 263, true}};
  // High and low. A low threshold of 0 turns each survivor below the high one into a weak pixel,
  // the heaviest load for the linking; 0 and 0 choose the thresholds automatically.
  const int thresholds[][2] = {{150, 50}, {40, 10}, {90, 0}, {0, 0}};
  for (const auto& c : cases) {
    PlaneU8 src(c.w, c.h, c.w + 13), dst(c.w, c.h, c.w + 3);
    edge_fixture(src, 300u + (uint32_t)(c.w * 7 + c.h), c.smooth);
    // Gradients and magnitudes are computed once per plane and reused for the threshold pairs,
    // because edges() resets the labels itself.
    EdgeReference ref(src.data(), src.pitch(), c.w, c.h);
    // One scratch block, sized from the plane alone, has to serve each worker count up to 15.
    zrk_test::GuardBuffer scratch((size_t)canny_filter_scratch_size(src.size()), 128);
    // The two 701x389 planes have 272689 pixels and the 1031x263 one 271153, so these three count
    // as big; the next smaller plane has 2961.
    const bool big = (int64_t)c.w * c.h > 200000;
    for (const auto& t : thresholds) {
      if (big && t[1] == 0 && t[0] != 0) continue;  // low 0 is covered on the small planes
      const std::vector<uint8_t> want = ref.edges(t[0], t[1]);
      for (CpuLevel lv : levels()) {
        ScopedCpuLevel cpu(lv);
        // The step is worked out from the current n: big planes run the counts from 1 to 15, while
        // small ones go 1, 2, 9 and then leave the loop at 16.
        for (int n = 1; n <= 15; n += (big || n == 1) ? 1 : 7) {
          // 7 is neither of the two values an edge plane may hold, so a pixel that was not written
          // is reported.
          dst.fill(7);
          zrkprepro_canny_pooled(n > 1 ? zrk_test::shared_pool(n) : nullptr, n, src.data(),
                                 src.pitch(), dst.data(), dst.pitch(), src.size(), t[0], t[1],
                                 scratch.data());
          ASSERT_TRUE(edges_equal(want, dst.data(), dst.pitch(), c.w, c.h))
              << "thresholds " << t[0] << "/" << t[1] << ", " << n << " workers, "
              << zrk_test::cpu_level_name(lv);
        }
      }
    }
  }
}

// The suppression's labels and weak count on every road against the table, on
// gradients full of the cases' boundaries: ties |gx| = |gy| of both signs, zeros on
// either axis, and the largest Sobel values.
TEST(FilterCanny, SuppressionLabelsMatchTheTableOnEveryRoad) {
  for (int w : {3, 4, 5, 9, 10, 12, 17, 18, 40}) {
    const int h = 7;
    // Starts from an empty object and lays the arrays by hand, because real images rarely produce
    // the ties and extreme values wanted here.
    EdgeReference ref(nullptr, 0, 0, 0);
    ref.w = w, ref.h = h;
    ref.gx.assign((size_t)w * h, 0);
    ref.gy.assign((size_t)w * h, 0);
    ref.mag.assign((size_t)w * h, 0);
    ref.lab.assign((size_t)w * h, 0);
    uint32_t seed = 4242u + (uint32_t)w;
    // A small generator with a fixed seed per width, so the data are the same in each run. The low
    // bits of such a generator repeat quickly, hence the shift by 10 before the remainder.
    auto next = [&](int n) {
      seed = seed * 1103515245u + 12345u;
      return (int)((seed >> 10) % (uint32_t)n);
    };
    const int16_t big[] = {1020, -1020, 0, 1, -1, 3, -3};
    for (size_t i = 0; i < ref.gx.size(); ++i) {
      // Kind 0 takes gx from the special values, kind 1 makes gy equal to plus or minus gx, kind 3
      // takes gy from the special values, and kind 2 leaves both between -4 and 4.
      const int kind = next(4);
      int16_t a = kind == 0 ? big[next(7)] : (int16_t)(next(9) - 4);
      int16_t b = kind == 1 ? (next(2) ? a : (int16_t)-a) : (int16_t)(next(9) - 4);
      if (kind == 3) b = big[next(7)];
      ref.gx[i] = a, ref.gy[i] = b;
      // Magnitudes from 0 to 39 are drawn apart from the gradients. The small range makes equal
      // neighbours frequent, which exercises the loose and strict comparisons.
      ref.mag[i] = (uint16_t)next(40);
    }
    // 30 and 10 give strong, weak and dropped pixels; with 20 and 0 no survivor is dropped; with
    // 1443 and 1 none is strong, since magnitudes end at 39.
    for (const auto& t : {std::pair<int, int>{30, 10}, {20, 0}, {1443, 1}}) {
      ref.suppress(t.first, t.second);
      for (CpuLevel lv : levels()) {
        ScopedCpuLevel cpu(lv);
        // -5 is no valid label. As the vectors are compared whole, the function must also write
        // the zeros of the frame, where the gradients laid above are not zero.
        std::vector<int32_t> got((size_t)w * h, -5);
        const int weak = zrkprepro_canny_nms(ref.gx.data(), w, ref.gy.data(), w, ref.mag.data(),
                                             got.data(), ZRK_SIZE{w, h}, t.first, t.second);
        ASSERT_EQ(got, ref.lab) << "w " << w << " " << zrk_test::cpu_level_name(lv);
        ASSERT_EQ(weak, ref.weak) << "w " << w << " " << zrk_test::cpu_level_name(lv);
      }
    }
  }
}

// Sobel sums on every road against the reference, frame zero, odd widths, padded
// pitches.
TEST(FilterSobel, SameOnEveryRoad) {
  // Widths 1 and 2 have no interior, so the whole output must be 0. The others lie around
  // multiples of 8 and 16, where vector loops hand over to their tails.
  for (int w : {1, 2, 3, 8, 9, 10, 16, 17, 18, 33, 70}) {
    const int h = 6;
    PlaneU8 src(w, h, w + 11);
    src.randomize(55u + (uint32_t)w, 0, 255);
    // Row 2 alternates between 0 and 255. Weighted 1 2 1 it gives 510 at each inner column, a
    // large contribution to gy in the rows above and below it.
    for (int x = 0; x < w; ++x) src.at(x, 2) = (x & 1) ? 255 : 0;
    EdgeReference ref(src.data(), src.pitch(), w, h);
    for (CpuLevel lv : levels()) {
      ScopedCpuLevel cpu(lv);
      // The output rows are two values wider than the plane, and 99 marks places that were not
      // written; the frame in particular must be set to 0, not skipped.
      std::vector<int16_t> gx((size_t)(w + 2) * h, 99), gy((size_t)(w + 2) * h, 99);
      zrkprepro_sobel_x_s16(src.data(), src.pitch(), gx.data(), w + 2, src.size());
      zrkprepro_sobel_y_s16(src.data(), src.pitch(), gy.data(), w + 2, src.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(gx[(size_t)y * (w + 2) + x], ref.gx[(size_t)y * w + x])
              << x << "," << y << " w " << w << " " << zrk_test::cpu_level_name(lv);
          ASSERT_EQ(gy[(size_t)y * (w + 2) + x], ref.gy[(size_t)y * w + x])
              << x << "," << y << " w " << w << " " << zrk_test::cpu_level_name(lv);
        }
    }
  }
}

// Through the operation: handles of 1 to 15 threads write the same edges in a ROI.
TEST(FilterOpsPool, CannyEqualsSingleThreadForEveryThreadCount) {
  const int w = 720, h = 420;
  Handle single(make_param(kFlags, w, h, 0, 1));
  ASSERT_EQ(single.status(), 0);
  PlaneU8 src(w, h), a(w, h), b(w, h);
  edge_fixture(src, 99, true);
  const ZRK_RECT roi = {7, 5, 701, 397};
  set_filter(single.get(), kFilterCanny, 3, 3, 3, 150, 50);
  ASSERT_EQ(run_op(single.get(), src, b, roi), 0);
  // The reference starts at the ROI's first pixel, row 5 and column 7, and treats the ROI as a
  // plane of its own. The expected zero frame is therefore the ROI's border, not the image's.
  EdgeReference ref(src.data() + 5 * src.pitch() + 7, src.pitch(), roi.width, roi.height);
  ASSERT_TRUE(edges_equal(ref.edges(150, 50), b.data() + 5 * b.pitch() + 7, b.pitch(),
                          roi.width, roi.height));
  // The single-thread plane b was checked against the reference above, so equality with b ties the
  // pooled runs to it too, on whatever level they run.
  for (int t = 2; t <= 15; ++t) {
    Handle pooled(make_param(kFlags, w, h, 0, t));
    ASSERT_EQ(pooled.status(), 0);
    set_filter(pooled.get(), kFilterCanny, 3, 3, 3, 150, 50);
    for (CpuLevel lv : levels()) {
      ScopedCpuLevel cpu(lv);
      ASSERT_EQ(run_op(pooled.get(), src, a, roi), 0);
      ASSERT_TRUE(zrk_test::planes_equal(a.mat(), b.mat()))
          << "threads " << t << " " << zrk_test::cpu_level_name(lv);
    }
  }
}

// ---- inversion, masked twin ---------------------------------------------------------------

TEST_F(FilterOps, InvertTwiceGivesSourceAndWholeRoiHasNoBands) {
  PlaneU8 src(96, 80), a(96, 80), b(96, 80);
  src.randomize(19, 0, 255);
  set_filter(handle.get(), kFilterInvert);
  // The ROI takes the full height, so there are bands to copy on its left and right but none above
  // or below.
  const ZRK_RECT roi = {10, 0, 50, 80};
  ASSERT_EQ(run_op(handle.get(), src, a, roi), 0);
  EXPECT_EQ(a.at(10, 0), 255 - src.at(10, 0));
  EXPECT_TRUE(bands_copied(src, a, roi));
  // The second run reads the first one's output. Its bands are already the source's, so inverting
  // the ROI again must bring back the complete source plane.
  ASSERT_EQ(run_op(handle.get(), a, b, roi), 0);
  EXPECT_TRUE(zrk_test::planes_equal(b.mat(), src.mat()));
}

struct MaskedCase {
  ZRKPREPRO_OP_IN_MASKED in;
  ZRK_IMAGE si, di, mi;
  ZRKPREPRO_OP_OUT out;
};

TEST_F(FilterOps, MaskedTwinFiltersBoundingBoxAndRestoresUnmaskedPixels) {
  PlaneU8 src(96, 80), dst(96, 80), mask(96, 80), plain(96, 80);
  src.randomize(20, 0, 255);
  // The blocks use 1 and 255 to show that a pixel counts as set when it is not zero.
  mask.fill(0);
  // Two blocks with a gap between them.
  for (int y = 10; y < 30; ++y)
    for (int x = 5; x < 25; ++x) mask.at(x, y) = 1;
  for (int y = 20; y < 50; ++y)
    for (int x = 40; x < 70; ++x) mask.at(x, y) = 255;
  // The smallest rectangle around both blocks: columns 5 to 69 and rows 10 to 49, which gives
  // 65x40.
  const ZRK_RECT box = {5, 10, 65, 40};
  set_filter(handle.get(), kFilterBoxMean, 5, 5);
  // The same filter over that rectangle without a mask supplies the expected values for the masked
  // pixels.
  ASSERT_EQ(run_op(handle.get(), src, plain, box), 0);

  ZRK_IMAGE si = zrk_test::mono_image(src), di = zrk_test::mono_image(dst),
            mi = zrk_test::mono_image(mask);
  // The record's own ROI is set to a 1x1 corner, different from the box, so the result can only be
  // right if the rectangle is taken from the mask.
  ZRKPREPRO_OP_IN_MASKED in = {&si, 0, 0, 1, 1, &mi, 1, 0};
  ZRKPREPRO_OP_OUT out = {&di};
  ASSERT_EQ(zrkprepro_filter_masked(&in, sizeof(in), &out, sizeof(out), handle.get()), 0);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 96; ++x) {
      // Masked pixels take the plain result, so their 5x5 windows do include neighbours outside
      // the mask. The gap between the blocks lies inside the box and must come out as source.
      const uint8_t want = mask.at(x, y) ? plain.at(x, y) : src.at(x, y);
      ASSERT_EQ(dst.at(x, y), want) << x << "," << y;
    }

  // use_mask 0: the record's ROI, the mask not looked at.
  in.use_mask = 0;
  // The mask pointer is null here, so with use_mask 0 it must not be followed.
  in.mask = nullptr;
  in.roi_x = box.x, in.roi_y = box.y, in.roi_w = box.width, in.roi_h = box.height;
  ASSERT_EQ(zrkprepro_filter_masked(&in, sizeof(in), &out, sizeof(out), handle.get()), 0);
  EXPECT_TRUE(zrk_test::planes_equal(dst.mat(), plain.mat()));

  // Set pixels in one row, one column, or none.
  in.mask = &mi;
  in.use_mask = 1;
  // A row 40 wide, a single column and an empty mask. A box only one pixel wide or high is refused
  // like an empty one, and the destination must keep its 3s.
  const ZRK_RECT lines[] = {{3, 7, 40, 1}, {50, 2, 1, 30}, {0, 0, 0, 0}};
  for (const ZRK_RECT& l : lines) {
    mask.fill(0);
    for (int y = l.y; y < l.y + l.height; ++y)
      for (int x = l.x; x < l.x + l.width; ++x) mask.at(x, y) = 9;
    dst.fill(3);
    EXPECT_EQ(zrkprepro_filter_masked(&in, sizeof(in), &out, sizeof(out), handle.get()), ZRK_ERR_PARAM);
    EXPECT_EQ(cv::countNonZero(dst.mat() != 3), 0);
  }
  in.use_mask = 2;
  // The source is null as well, yet the expected code is the one for a bad parameter, so the
  // selector has to be refused without reading the source image.
  in.src = nullptr;
  EXPECT_EQ(zrkprepro_filter_masked(&in, sizeof(in), &out, sizeof(out), handle.get()), ZRK_ERR_PARAM);
}

// ---- refusals ---------------------------------------------------------------------------------

TEST_F(FilterOps, BadRecordsAreRefusedBeforeAnyWrite) {
  PlaneU8 src(96, 80), dst(96, 80), small(90, 80), big(100, 90);
  src.randomize(21, 0, 255);
  struct Case {
    const char* what;
    int32_t mode, kw, kh, smooth, high, low;
    ZRK_RECT roi;
    int32_t want;
  } cases[] = {
      {"mode 0", 0, 3, 3, 3, 0, 0, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"mode 6", 6, 3, 3, 3, 0, 0, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"kernel w 0", kFilterMedian, 0, 3, 3, 0, 0, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"kernel h 0", kFilterBoxMean, 3, 0, 3, 0, 0, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"kernel wider than roi", kFilterBoxMean, 11, 3, 3, 0, 0, {0, 0, 10, 80}, ZRK_ERR_PARAM},
      {"kernel taller than roi", kFilterMedian, 3, 11, 3, 0, 0, {0, 0, 96, 10}, ZRK_ERR_PARAM},
      {"smooth 0", kFilterGauss, 3, 3, 0, 0, 0, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"smooth above roi", kFilterGauss, 3, 3, 11, 0, 0, {0, 0, 96, 10}, ZRK_ERR_PARAM},
      {"canny low above high", kFilterCanny, 3, 3, 3, 5, 10, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"canny low below 0", kFilterCanny, 3, 3, 3, 5, -1, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"canny high above 255", kFilterCanny, 3, 3, 3, 256, 1, {0, 0, 96, 80}, ZRK_ERR_PARAM},
      {"canny 2 wide", kFilterCanny, 3, 3, 3, 20, 10, {0, 0, 2, 80}, ZRK_ERR_PLANE_SIZE},
      {"roi outside", kFilterInvert, 3, 3, 3, 0, 0, {90, 0, 7, 80}, ZRK_ERR_PARAM},
      {"roi empty", kFilterInvert, 3, 3, 3, 0, 0, {0, 0, 0, 80}, ZRK_ERR_PARAM},
      {"roi negative", kFilterInvert, 3, 3, 3, 0, 0, {-1, 0, 5, 5}, ZRK_ERR_PARAM},
  };
  // The destination is filled with 7 before each record, so a check that came after the first
  // write would show. The two-pixel-wide Canny ROI has its own code, apart from the general
  // parameter error.
  for (const Case& c : cases) {
    set_filter(handle.get(), c.mode, c.kw, c.kh, c.smooth, c.high, c.low);
    dst.fill(7);
    EXPECT_EQ(run_op(handle.get(), src, dst, c.roi), c.want) << c.what;
    EXPECT_EQ(cv::countNonZero(dst.mat() != 7), 0) << c.what;
  }

  // From here the settings are valid, so the refusals that follow can come only from the records
  // and the images.
  set_filter(handle.get(), kFilterInvert);
  ZRK_IMAGE si = zrk_test::mono_image(src), di = zrk_test::mono_image(dst);
  ZRKPREPRO_OP_IN in = {&si, 0, 0, 96, 80};
  ZRKPREPRO_OP_OUT out = {&di};
  // The byte counts act as a check that caller and library mean the same record. The third call
  // passes the plain record where the masked one is due, and its smaller size gives it away.
  EXPECT_EQ(zrkprepro_filter(&in, 23, &out, sizeof(out), handle.get()), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(zrkprepro_filter(&in, sizeof(in), &out, 16, handle.get()), ZRK_ERR_IO_SIZE);
  EXPECT_EQ(zrkprepro_filter_masked(&in, sizeof(in), &out, sizeof(out), handle.get()), ZRK_ERR_IO_SIZE);
  // The plane has 3 * 96 bytes per row, so the image can truthfully say it is 96 packed RGB pixels
  // wide. Only the format differs from the mono source, not the size.
  PlaneU8 packed(3 * 96, 80);
  ZRK_IMAGE rgb = zrk_test::mono_image(packed);
  rgb.format = ZRK_IMG_RGB_PACKED;
  rgb.width = 96;
  out.dst = &rgb;
  EXPECT_EQ(zrkprepro_filter(&in, sizeof(in), &out, sizeof(out), handle.get()), ZRK_ERR_IMG_FORMAT);
  // The destination is 90 wide and the source 96, so the two images do not match each other.
  ZRK_IMAGE other = zrk_test::mono_image(small);
  out.dst = &other;
  EXPECT_EQ(zrkprepro_filter(&in, sizeof(in), &out, sizeof(out), handle.get()), ZRK_ERR_IMG_SIZE);
  // Source and destination agree at 100x90 and the ROI would fit, but the handle was made for
  // 96x80, and that limit is what refuses them.
  ZRK_IMAGE large = zrk_test::mono_image(big), large2 = large;
  in.src = &large;
  out.dst = &large2;
  EXPECT_EQ(zrkprepro_filter(&in, sizeof(in), &out, sizeof(out), handle.get()), ZRK_ERR_IMG_SIZE);

  // In place is refused where windows would read written pixels.
  set_filter(handle.get(), kFilterMedian, 3, 3);
  EXPECT_EQ(run_op(handle.get(), src, src, ZRK_RECT{0, 0, 96, 80}), ZRK_ERR_PARAM);
  set_filter(handle.get(), kFilterInvert);
  // The inversion below overwrites its source, so the old pixels are kept here for the comparison.
  cv::Mat before = src.clone_mat();
  EXPECT_EQ(run_op(handle.get(), src, src, ZRK_RECT{0, 0, 96, 80}), 0);
  EXPECT_EQ(src.at(3, 3), 255 - before.at<uint8_t>(3, 3));
}

TEST(FilterPlane, ChecksArgumentsAndScratchNeed) {
  PlaneU8 src(40, 30), dst(40, 30);
  src.randomize(22, 0, 255);
  ZRKPREPRO_FILTER_PARAM p = {3, 3, 3, 0, 0, kFilterCanny, 1, nullptr, 0};
  const ZRK_SIZE size = {40, 30};
  // The need depends on mode and sizes, so it is asked for after those fields are filled in and
  // then stored in the same record, where the filter checks it.
  p.scratch_bytes = filter_call_scratch(size, &p);
  zrk_test::GuardBuffer scratch((size_t)p.scratch_bytes, 128);
  uint8_t* s = scratch.data();
  EXPECT_EQ(zrkprepro_filter_plane(nullptr, 40, dst.data(), dst.pitch(), size, &p, s),
            ZRK_ERR_NULL);
  EXPECT_EQ(zrkprepro_filter_plane(src.data(), 40, dst.data(), dst.pitch(), size, nullptr, s),
            ZRK_ERR_NULL);
  // A pitch of 39 is one less than the width of 40, so rows would overlap.
  EXPECT_EQ(zrkprepro_filter_plane(src.data(), 39, dst.data(), dst.pitch(), size, &p, s),
            ZRK_ERR_PLANE_PITCH);
  EXPECT_EQ(zrkprepro_filter_plane(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                   ZRK_SIZE{0, 30}, &p, s),
            ZRK_ERR_PARAM);
  // One byte less than the need must be refused up front by its count; the block itself has its
  // full size.
  ZRKPREPRO_FILTER_PARAM short_scratch = p;
  short_scratch.scratch_bytes = p.scratch_bytes - 1;
  EXPECT_EQ(zrkprepro_filter_plane(src.data(), src.pitch(), dst.data(), dst.pitch(), size,
                                   &short_scratch, s),
            ZRK_ERR_PARAM);
  // Exactly the need, ending at a guard page, on every mode.
  const ZRKPREPRO_FILTER_PARAM modes[] = {{3, 3, 30, 0, 0, kFilterGauss, 1, nullptr, 0},
                                          {9, 5, 3, 0, 0, kFilterMedian, 1, nullptr, 0},
                                          {17, 30, 3, 0, 0, kFilterMedian, 1, nullptr, 0},
                                          {40, 30, 3, 0, 0, kFilterBoxMean, 1, nullptr, 0},
                                          {3, 3, 3, 60, 20, kFilterCanny, 1, nullptr, 0}};
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    // The record is copied, so the scratch size can be filled in for this level without changing
    // the table.
    for (ZRKPREPRO_FILTER_PARAM q : modes) {
      // The need is asked for while the level is forced, because the roads of a mode may use
      // different amounts. The minimum of 1 covers modes that need none.
      q.scratch_bytes = std::max<uint64_t>(filter_call_scratch(size, &q), 1);
      zrk_test::GuardBuffer block((size_t)q.scratch_bytes, 128);
      EXPECT_EQ(zrkprepro_filter_plane(src.data(), src.pitch(), dst.data(), dst.pitch(), size, &q,
                                       block.data()),
                0)
          << q.mode;
    }
  }
  // The plan's size covers the largest mode for the kernel limits, on both
  // roads of the Gaussian.
  ZRKPREPRO_FILTER_PARAM g = {3, 3, kFilterKernelLimit, 0, 0, kFilterGauss, 1, nullptr, 0};
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    EXPECT_GE(zrkprepro_filter_scratch_size(ZRK_SIZE{64, 64}, ZRK_SIZE{51, 51}, 4),
              filter_call_scratch(ZRK_SIZE{64, 64}, &g));
  }
  // An empty plane has no valid size, and the function answers with the largest value instead of
  // 0, so the answer cannot be taken for a small need.
  EXPECT_EQ(zrkprepro_filter_scratch_size(ZRK_SIZE{0, 64}, ZRK_SIZE{51, 51}, 1), UINT64_MAX);
}

// Planes without padding end at a guard page: a ROI in the last rows and
// columns reads and writes nothing past them on any mode.
TEST_F(FilterOps, GuardPagesAfterTightPlanes) {
  PlaneU8 src(96, 80, 96, 0), dst(96, 80, 96, 0);
  src.randomize(23, 0, 255);
  // 60 + 36 = 96 and 50 + 30 = 80, so the ROI touches the last column and the last row, right
  // where the memory ends.
  const ZRK_RECT roi = {60, 50, 36, 30};
  // Mode, kernel width, kernel height and smoothing size. The 36x30 box mean is as large as the
  // ROI, and Canny runs with both thresholds at 0, which adds the automatic choice.
  const int32_t modes[][4] = {{kFilterGauss, 3, 3, 13},  {kFilterMedian, 3, 3, 3},
                              {kFilterMedian, 7, 7, 3},  {kFilterMedian, 11, 4, 3},
                              {kFilterMedian, 20, 3, 3}, {kFilterBoxMean, 36, 30, 3},
                              {kFilterInvert, 3, 3, 3},  {kFilterCanny, 3, 3, 3}};
  for (CpuLevel lv : levels()) {
    ScopedCpuLevel cpu(lv);
    for (const auto& m : modes) {
      set_filter(handle.get(), m[0], m[1], m[2], m[3]);
      EXPECT_EQ(run_op(handle.get(), src, dst, roi), 0) << m[0];
      EXPECT_TRUE(bands_copied(src, dst, roi));
    }
    // The smallest ROIs the modes take, in the last corner.
    const struct {
      int32_t mode, kw, kh, smooth;
      ZRK_RECT roi;
    } tiny[] = {{kFilterGauss, 3, 3, 2, {94, 78, 2, 2}},  {kFilterMedian, 1, 2, 3, {95, 78, 1, 2}},
                {kFilterBoxMean, 1, 1, 3, {95, 79, 1, 1}}, {kFilterCanny, 3, 3, 3, {93, 77, 3, 3}},
                {kFilterMedian, 2, 2, 3, {94, 78, 2, 2}}};
    // 40 and 20 keep Canny on fixed thresholds here. Its ROI is 3x3 because a width of 2 is
    // refused, while the other modes go down to two pixels or one.
    for (const auto& t : tiny) {
      set_filter(handle.get(), t.mode, t.kw, t.kh, t.smooth, 40, 20);
      EXPECT_EQ(run_op(handle.get(), src, dst, t.roi), 0) << t.mode;
      // The run before left filtered pixels in a larger part of this corner, so the check also
      // shows that pixels now outside the ROI are written again from the source.
      EXPECT_TRUE(bands_copied(src, dst, t.roi));
    }
  }
}

}  // namespace
