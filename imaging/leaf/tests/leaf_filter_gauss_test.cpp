// Gaussian kernel, 1-D passes and the separable 8-bit Gaussian.
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::GuardBuffer;
using zrk_test::Plane;

// Checks the kernel builder, the single row and column passes and the complete 8-bit filter, each
// against a different reference. Kernel taps are compared with hand-computed values. The passes
// are run with integer taps against an OpenCV separable filter, and the complete filter is run at
// each CPU level against the first level's output. In the pass tests the row pass fills a float
// plane that both column passes then read, so an error there shows up in all later comparisons.
TEST(LeafGauss, KernelTaps) {
  float k[4];
  ASSERT_EQ(zrkprepro_gauss_kernel_f32(k, 1, 0.7f), ZRK_OK);
  EXPECT_EQ(k[0], 1.0f);
  ASSERT_EQ(zrkprepro_gauss_kernel_f32(k, 3, 1.0f), ZRK_OK);
  // For sigma 1 the weights are exp(-0.5) = 0.607, 1 and 0.607, which sum to 2.213 and normalise
  // to 0.274, 0.452 and 0.274.
  EXPECT_NEAR(k[0], 0.274f, 1e-3);
  EXPECT_NEAR(k[1], 0.452f, 1e-3);
  // Mirrored taps must be equal bit for bit, hence no tolerance.
  EXPECT_EQ(k[0], k[2]);
  ASSERT_EQ(zrkprepro_gauss_kernel_f32(k, 4, 1.3f), ZRK_OK);
  EXPECT_EQ(k[0], k[3]);
  EXPECT_EQ(k[1], k[2]);
}

TEST(LeafGauss, RefusesZeroSigmaAndZeroTaps) {
  float k[3] = {9, 9, 9};
  // 1e-30 is positive and finite, but its square underflows to zero in float, so it has to be
  // refused like a zero sigma.
  for (float s : {0.0f, -1.0f, NAN, INFINITY, 1e-30f})
    EXPECT_EQ(zrkprepro_gauss_kernel_f32(k, 3, s), ZRK_ERR_PARAM) << s;
  EXPECT_EQ(zrkprepro_gauss_kernel_f32(k, 0, 1.0f), ZRK_ERR_PARAM);
  EXPECT_EQ(k[0], 9.0f);
  Plane<uint8_t> src(8, 8), dst(8, 8);
  dst.fill(3);
  std::vector<uint8_t> scratch(1024);
  EXPECT_EQ(zrkprepro_gauss_f32(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), 3,
                                0.0f, scratch.data()),
            ZRK_ERR_PARAM);
  // Nine taps do not fit a plane with sides of 8.
  EXPECT_EQ(zrkprepro_gauss_f32(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), 9,
                                1.0f, scratch.data()),
            ZRK_ERR_PARAM);
  EXPECT_EQ(cv::countNonZero(dst.mat() != 3), 0);
}

// Integer taps keep every float sum exact, so the two passes must equal a
// double-precision separable filter followed by truncation to 8 bits.
TEST(LeafGauss, IntegerTapsMatchSeparableFilterOnEveryRoad) {
  // The taps are not normalised, so results exceed 255 and wrap: {1, 2, 1} on a flat 255 area
  // gives 255 * 16 = 4080, stored as 240. The largest sum, 255 * 256 = 65280, is still exact in
  // float. The lopsided seven-tap kernel exposes a pass that applies its taps in reverse.
  const std::vector<std::vector<float>> kernels = {
      {1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {2, 1, 0, 1, 2, 1, 3}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}};
  const int sizes[][2] = {{11, 11}, {16, 13}, {37, 29}, {300, 12}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const auto& kern : kernels)
    for (const auto& s : sizes) {
      // An even kernel reaches one pixel further right and down: 4 taps give r = 1, so offsets run
      // from -1 to 2. The anchor passed to OpenCV has to be this r, as its default would be 2.
      const int taps = (int)kern.size(), r = (taps - 1) >> 1;
      Plane<uint8_t> src(s[0], s[1]);
      src.randomize(taps * 13 + s[0], 0, 255);
      cv::Mat kd(1, taps, CV_64F);
      for (int j = 0; j < taps; ++j) kd.at<double>(0, j) = kern[j];
      cv::Mat ref;
      cv::sepFilter2D(src.clone_mat(), ref, CV_64F, kd, kd, cv::Point(r, r), 0,
                      cv::BORDER_REPLICATE);
      cv::Mat want(ref.size(), CV_8U);
      for (int y = 0; y < ref.rows; ++y)
        for (int x = 0; x < ref.cols; ++x)
          want.at<uint8_t>(y, x) = (uint8_t)((int32_t)ref.at<double>(y, x) & 0xFF);
      for (int i = 0; i < n; ++i) {
        zrk_test::ScopedCpuLevel level(levels[i]);
        Plane<float> mid(s[0], s[1]);
        Plane<uint8_t> dst(s[0], s[1]);
        zrkprepro_conv_rows_u8_f32(src.data(), src.pitch(), mid.data(), mid.pitch(), src.size(),
                                   kern.data(), taps);
        zrkprepro_conv_cols_f32_u8(mid.data(), mid.pitch(), dst.data(), dst.pitch(), src.size(),
                                   kern.data(), taps);
        EXPECT_EQ(cv::norm(dst.mat(), want, cv::NORM_INF), 0.0)
            << taps << " taps " << s[0] << "x" << s[1] << " " << zrk_test::cpu_level_name(levels[i]);
        // Float-to-float passes give the same sums.
        Plane<float> f2(s[0], s[1]), f3(s[0], s[1]);
        zrkprepro_conv_cols_f32(mid.data(), mid.pitch(), f2.data(), f2.pitch(), src.size(),
                                kern.data(), taps);
        Plane<float> srcf(s[0], s[1]);
        src.mat().convertTo(srcf.mat(), CV_32F);
        // The same pixels as float input must reproduce the row sums of the 8-bit pass exactly.
        zrkprepro_conv_rows_f32(srcf.data(), srcf.pitch(), f3.data(), f3.pitch(), src.size(),
                                kern.data(), taps);
        EXPECT_EQ(cv::norm(f3.mat(), mid.mat(), cv::NORM_INF), 0.0);
        cv::Mat ref32;
        ref.convertTo(ref32, CV_32F);
        EXPECT_EQ(cv::norm(f2.mat(), ref32, cv::NORM_INF), 0.0);
      }
    }
}

// Real Gaussian taps: every road gives the same bytes as the portable one,
// which follows the fixed tap order.
TEST(LeafGauss, RoadsAgreeAndBordersReplicate) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  Plane<uint8_t> src(45, 33);
  src.randomize(3, 0, 255);
  for (int taps : {3, 4, 7, 15}) {
    uint64_t bytes = 0;
    zrkprepro_gauss_f32_mem_size(src.size(), taps, &bytes);
    GuardBuffer scratch((size_t)bytes, 4);
    std::vector<Plane<uint8_t>> outs;
    for (int i = 0; i < n; ++i) {
      zrk_test::ScopedCpuLevel level(levels[i]);
      outs.emplace_back(45, 33);
      ASSERT_EQ(zrkprepro_gauss_f32(src.data(), src.pitch(), outs.back().data(),
                                    outs.back().pitch(), src.size(), taps, 1.5f, scratch.data()),
                ZRK_OK);
    }
    for (int i = 1; i < n; ++i) EXPECT_TRUE(zrk_test::planes_equal(outs[0].mat(), outs[i].mat()));
  }
  // First column 255, the rest 0, n = 3, sigma = 1.
  Plane<uint8_t> edge(10, 6), out(10, 6);
  edge.fill(0);
  for (int y = 0; y < 6; ++y) edge.at(0, y) = 255;
  uint64_t bytes = 0;
  zrkprepro_gauss_f32_mem_size(edge.size(), 3, &bytes);
  EXPECT_EQ(bytes, 256u + 128u);
  GuardBuffer scratch((size_t)bytes, 4);
  ASSERT_EQ(zrkprepro_gauss_f32(edge.data(), edge.pitch(), out.data(), out.pitch(), edge.size(), 3,
                                1.0f, scratch.data()),
            ZRK_OK);
  for (int y = 0; y < 6; ++y) {
    // Replication puts another 255 left of column 0, giving (0.274 + 0.452) * 255 = 185. Column 1
    // sees only its left tap, 0.274 * 255 = 69.9, and column 2 sees none. The columns are
    // constant, so the vertical pass changes nothing.
    EXPECT_NEAR(out.at(0, y), 185, 1);
    EXPECT_NEAR(out.at(1, y), 69, 1);
    EXPECT_EQ(out.at(2, y), 0);
  }
  // n = 1 copies.
  ASSERT_EQ(zrkprepro_gauss_f32(src.data(), src.pitch(), out.data(), out.pitch(), ZRK_SIZE{10, 6},
                                1, 2.0f, scratch.data()),
            ZRK_OK);
  EXPECT_TRUE(zrk_test::planes_equal(out.mat(), src.mat()(cv::Rect(0, 0, 10, 6))));
}

}  // namespace
