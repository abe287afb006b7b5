// Gradient magnitude, automatic thresholds and hysteresis.
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"
#include "testkit/plane.h"

namespace {

using zrk_test::Plane;

TEST(LeafEdges, MagnitudeOfSobelDerivatives) {
  Plane<uint8_t> img(40, 30);
  img.randomize(9, 0, 255);
  cv::Mat gx, gy;
  cv::Sobel(img.clone_mat(), gx, CV_16S, 1, 0, 3);
  cv::Sobel(img.clone_mat(), gy, CV_16S, 0, 1, 3);
  std::vector<uint16_t> mag(40 * 30);
  zrkprepro_grad_to_u16(gx.ptr<int16_t>(), (int32_t)(gx.step / 2), gy.ptr<int16_t>(),
                        (int32_t)(gy.step / 2), mag.data(), ZRK_SIZE{40, 30});
  for (int y = 1; y < 29; ++y)
    for (int x = 1; x < 39; ++x) {
      const int a = gx.at<int16_t>(y, x), b = gy.at<int16_t>(y, x);
      ASSERT_EQ(mag[y * 40 + x], (uint16_t)(int)(sqrtf((float)(a * a + b * b)) + 0.5f));
    }
  const int16_t pairs[][3] = {{3, 4, 5}, {1, 1, 1}, {2, 2, 3}, {-1020, -1020, 1442}};
  for (const auto& p : pairs) {
    uint16_t m = 0;
    zrkprepro_grad_to_u16(&p[0], 1, &p[1], 1, &m, ZRK_SIZE{1, 1});
    EXPECT_EQ(m, (uint16_t)p[2]);
  }
}

TEST(LeafEdges, MaxAndHistogram) {
  Plane<int16_t> p(19, 5);
  p.randomize(1, -30000, 1000);
  p.at(17, 3) = 1234;
  int16_t m = 0;
  zrkprepro_max_s16(p.data(), p.pitch(), p.size(), &m);
  EXPECT_EQ(m, 1234);
  zrkprepro_max_s16(p.data(), p.pitch(), ZRK_SIZE{19, 0}, &m);
  EXPECT_EQ(m, -32768);
  std::vector<int16_t> v = {0, 1, 50, 99, 100, 100};
  std::vector<uint32_t> c(11, 77);
  ASSERT_EQ(zrkprepro_mag_hist(v.data(), ZRK_SIZE{6, 1}, c.data(), 11, 100), ZRK_OK);
  EXPECT_EQ(c[0], 2u);
  EXPECT_EQ(c[5], 1u);
  EXPECT_EQ(c[10], 3u);
  EXPECT_EQ(zrkprepro_mag_hist(v.data(), ZRK_SIZE{6, 1}, c.data(), 11, 0), ZRK_ERR_PARAM);
  // Negative values would index before the counters.
  std::vector<int16_t> neg = {-5, 3};
  ASSERT_EQ(zrkprepro_mag_hist(neg.data(), ZRK_SIZE{2, 1}, c.data(), 4, 3), ZRK_OK);
  EXPECT_EQ(c[0] + c[1] + c[2] + c[3], 1u);
}

TEST(LeafEdges, AutomaticThresholds) {
  uint32_t counts[64];
  uint16_t lo = 9, hi = 9;
  std::vector<uint16_t> flat(12 * 7, 0);
  zrkprepro_edge_auto_thresholds(flat.data(), ZRK_SIZE{12, 7}, 0.7f, 0.4f, &lo, &hi, counts);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  std::vector<uint16_t> same(12 * 7, 37);
  zrkprepro_edge_auto_thresholds(same.data(), ZRK_SIZE{12, 7}, 0.7f, 0.4f, &lo, &hi, counts);
  EXPECT_EQ(hi, 37);
  EXPECT_EQ(lo, (uint16_t)(int)(37 * 0.4f + 0.5f));
  // 100 values 0 .. 99 (m = 99): 70 % lie in bins up to 44.
  std::vector<uint16_t> ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = (uint16_t)i;
  zrkprepro_edge_auto_thresholds(ramp.data(), ZRK_SIZE{10, 10}, 0.7f, 0.4f, &lo, &hi, counts);
  int k = 64, run = 0;
  for (int b = 0; b < 64; ++b) {
    run += (int)counts[b];
    if (run > 70) {
      k = b;
      break;
    }
  }
  EXPECT_EQ(hi, ((k + 1) * 99 + 32) >> 6);
  EXPECT_EQ(lo, (uint16_t)(int)(hi * 0.4f + 0.5f));
}

TEST(LeafEdges, HysteresisKeepsWeakChainsTouchingStrong) {
  // 0 none, 1 weak, 2 strong; border cleared.
  const int w = 10, h = 7;
  const int32_t init[h][w] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 2, 0, 0, 0, 0, 0, 1, 1, 0},
      {0, 0, 1, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 1, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  std::vector<int32_t> lab(w * h);
  int weak = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      lab[y * w + x] = init[y][x];
      weak += init[y][x] == 1;
    }
  zrkprepro_edge_hysteresis(lab.data(), ZRK_SIZE{w, h}, weak);
  // The diagonal chain from (1, 1) down to (6, 5), one generation per ring.
  EXPECT_EQ(lab[2 * w + 2], 3);
  EXPECT_EQ(lab[3 * w + 3], 4);
  EXPECT_EQ(lab[3 * w + 4], 5);
  EXPECT_EQ(lab[4 * w + 5], 6);
  EXPECT_EQ(lab[5 * w + 6], 7);
  // The chain at the top right and the lone pixel have no strong pixel.
  EXPECT_EQ(lab[1 * w + 7], 1);
  EXPECT_EQ(lab[2 * w + 8], 1);
  EXPECT_EQ(lab[5 * w + 1], 1);
  std::vector<int32_t> copy = lab;
  zrkprepro_edge_hysteresis(lab.data(), ZRK_SIZE{w, h}, 0);
  EXPECT_EQ(lab, copy);
}

}  // namespace
