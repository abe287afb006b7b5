// Gradient magnitude, automatic thresholds and hysteresis.
#include <gtest/gtest.h>
#include <math.h>

#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"
#include "testkit/plane.h"

namespace {

using zrk_test::Plane;

std::vector<zrk_test::CpuLevel> edge_levels() {
  int n = 0;
  const zrk_test::CpuLevel* l = zrk_test::all_cpu_levels(&n);
  return std::vector<zrk_test::CpuLevel>(l, l + n);
}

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

// Every road against the scalar formula, on lengths around the vector steps and on the
// extremes: -32768 twice squares to 2^31.
TEST(LeafEdges, MagnitudeIsTheSameOnEveryRoad) {
  const int16_t extremes[] = {-32768, 32767, -32767, 0, 1, -1, 1020, -1020};
  for (int n : {1, 7, 8, 9, 15, 16, 17, 31, 33, 70}) {
    const int h = 3, pitch = n + 5;
    std::vector<int16_t> gx((size_t)pitch * h), gy((size_t)pitch * h);
    uint32_t seed = 12345u + (uint32_t)n;
    for (size_t i = 0; i < gx.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const bool wide = (seed >> 30) == 0;
      gx[i] = wide ? extremes[(seed >> 8) % 8] : (int16_t)((int)((seed >> 8) % 2041) - 1020);
      seed = seed * 1103515245u + 12345u;
      gy[i] = wide ? extremes[(seed >> 8) % 8] : (int16_t)((int)((seed >> 8) % 2041) - 1020);
    }
    gx[0] = gy[0] = -32768;
    std::vector<uint16_t> want((size_t)n * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < n; ++x) {
        const int64_t a = gx[(size_t)y * pitch + x], b = gy[(size_t)y * pitch + x];
        want[(size_t)y * n + x] = (uint16_t)(int32_t)(sqrtf((float)(a * a + b * b)) + 0.5f);
      }
    for (zrk_test::CpuLevel lv : edge_levels()) {
      zrk_test::ScopedCpuLevel cpu(lv);
      std::vector<uint16_t> got((size_t)n * h, 0xBEEF);
      zrkprepro_grad_to_u16(gx.data(), pitch, gy.data(), pitch, got.data(), ZRK_SIZE{n, h});
      ASSERT_EQ(got, want) << "n " << n << " " << zrk_test::cpu_level_name(lv);
    }
  }
}

// The growth as repeated passes: every inner pixel labelled v turns its weak
// neighbours into v + 1, until a pass changes nothing.
void hysteresis_by_passes(std::vector<int32_t>& lab, int w, int h) {
  for (int g = 2;; ++g) {
    bool changed = false;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        if (lab[(size_t)y * w + x] != g) continue;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int32_t& n = lab[(size_t)(y + dy) * w + x + dx];
            if (n == 1) {
              n = g + 1;
              changed = true;
            }
          }
      }
    if (!changed) return;
  }
}

std::vector<int32_t> random_labels(int w, int h, uint32_t seed, int weak_per_16, bool frame) {
  std::vector<int32_t> lab((size_t)w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int r = (int)((seed >> 12) % 64);
      int32_t v = r < 1 ? 2 : r < 1 + weak_per_16 * 4 ? 1 : 0;
      if (!frame && (x == 0 || y == 0 || x == w - 1 || y == h - 1)) v = 0;
      lab[(size_t)y * w + x] = v;
    }
  return lab;
}

// The one-sweep growth gives the passes' labels, generation numbers included, on
// sparse and dense planes, weak pixels on the frame (promoted, never growing), and
// planes too small to have inner pixels.
TEST(LeafEdges, HysteresisGivesThePassesLabels) {
  const struct {
    int w, h, weak_per_16;
  } cases[] = {{1, 1, 8}, {2, 5, 8}, {3, 3, 8}, {4, 3, 10}, {9, 7, 6},
               {31, 17, 5}, {64, 48, 9}, {101, 77, 11}, {257, 33, 12}};
  for (const auto& c : cases)
    for (bool frame : {false, true}) {
      std::vector<int32_t> want = random_labels(c.w, c.h, 77u + (uint32_t)c.w, c.weak_per_16, frame);
      std::vector<int32_t> got = want;
      hysteresis_by_passes(want, c.w, c.h);
      zrkprepro_edge_hysteresis(got.data(), ZRK_SIZE{c.w, c.h}, 1);
      ASSERT_EQ(got, want) << c.w << "x" << c.h << (frame ? " frame" : "");
    }
}

// Bands grown side by side and then joined at their seams promote the same pixels as
// one growth over the plane: chains that cross one or several seams, bands of one
// row, and a band split that leaves the frame rows alone in a band.
TEST(LeafEdges, BandsAndSeamsPromoteThePlanesSet) {
  const int w = 53, h = 61;
  for (int weak : {6, 10, 13}) {
    const std::vector<int32_t> init = random_labels(w, h, 900u + (uint32_t)weak, weak, false);
    std::vector<int32_t> whole = init;
    zrkprepro_edge_hysteresis(whole.data(), ZRK_SIZE{w, h}, 1);
    const std::vector<std::vector<int32_t>> splits = {
        {0, 61}, {0, 30, 61}, {0, 1, 2, 3, 60, 61}, {0, 7, 8, 20, 33, 34, 50, 61},
        {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 61}};
    for (const auto& st : splits) {
      std::vector<int32_t> lab = init;
      const int bands = (int)st.size() - 1;
      for (int i = 0; i < bands; ++i)
        zrkprepro_edge_hysteresis_band(lab.data(), ZRK_SIZE{w, h}, st[i], st[i + 1]);
      zrkprepro_edge_hysteresis_seams(lab.data(), ZRK_SIZE{w, h}, st.data(), bands);
      for (size_t i = 0; i < lab.size(); ++i)
        ASSERT_EQ(lab[i] > 1, whole[i] > 1) << "pixel " << i << ", " << bands << " bands";
    }
  }
}

}  // namespace
