// Box mean: exact quotients of reflected-border window sums on every road.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::Plane;

// Window sums by OpenCV (BORDER_REFLECT repeats the edge pixel), then the
// truncated quotient.
cv::Mat reference(Plane<uint8_t>& src, int kw, int kh) {
  cv::Mat sums;
  cv::boxFilter(src.mat(), sums, CV_32S, cv::Size(kw, kh), cv::Point(kw >> 1, kh >> 1), false,
                cv::BORDER_REFLECT);
  cv::Mat out(sums.rows, sums.cols, CV_8U);
  for (int y = 0; y < sums.rows; ++y)
    for (int x = 0; x < sums.cols; ++x) out.at<uint8_t>(y, x) = (uint8_t)(sums.at<int>(y, x) / (kw * kh));
  return out;
}

int32_t run_box(Plane<uint8_t>& src, Plane<uint8_t>& dst, int kw, int kh) {
  uint64_t bytes = 0;
  zrkprepro_box_mean_mem_size(src.size(), ZRK_SIZE{kw, kh}, &bytes);
  zrk_test::GuardBuffer scratch((size_t)bytes);
  return zrkprepro_box_mean(src.data(), src.pitch_bytes(), dst.data(), dst.pitch_bytes(),
                            src.size(), ZRK_SIZE{kw, kh}, scratch.data());
}

struct BoxCase {
  int w, h, kw, kh;
};

TEST(LeafBoxMean, MatchesExactWindowMeanOnEveryRoad) {
  const BoxCase cases[] = {{8, 5, 3, 3},   {9, 9, 2, 2},   {15, 7, 5, 5},  {16, 12, 6, 3},
                           {17, 20, 11, 13}, {33, 9, 1, 9}, {40, 30, 40, 30}, {64, 48, 7, 1},
                           {71, 35, 21, 35}, {130, 140, 9, 129}, {300, 20, 51, 3},
                           {1031, 7, 15, 5},  {515, 9, 6, 9}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const BoxCase& c : cases) {
    Plane<uint8_t> src(c.w, c.h);
    src.randomize(c.w * 131 + c.h, 0, 255);
    const cv::Mat want = reference(src, c.kw, c.kh);
    for (int i = 0; i < n; ++i) {
      zrk_test::ScopedCpuLevel level(levels[i]);
      Plane<uint8_t> dst(c.w, c.h);
      ASSERT_EQ(run_box(src, dst, c.kw, c.kh), ZRK_OK);
      EXPECT_EQ(cv::norm(dst.mat(), want, cv::NORM_INF), 0.0)
          << c.w << "x" << c.h << " k " << c.kw << "x" << c.kh << " "
          << zrk_test::cpu_level_name(levels[i]);
    }
  }
}

// The contrast and binarisation operations admit any ROI at least as wide as
// the window, so every width is served, vector-step widths and their
// neighbours included, on a pitch wider than the plane.
TEST(LeafBoxMean, EveryWidthFromOneOnEveryRoad) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int w = 1; w <= 17; ++w) {
    Plane<uint8_t> src(w, 11, w + 13);
    src.randomize(700 + w, 0, 255);
    const int kws[] = {1, 2, (w + 1) / 2, w};
    for (int kw : kws) {
      if (kw > w) continue;
      for (int kh : {1, 4, 11}) {
        const cv::Mat want = reference(src, kw, kh);
        for (int i = 0; i < n; ++i) {
          zrk_test::ScopedCpuLevel level(levels[i]);
          Plane<uint8_t> dst(w, 11, w + 5);
          ASSERT_EQ(run_box(src, dst, kw, kh), ZRK_OK) << w;
          EXPECT_EQ(cv::norm(dst.mat(), want, cv::NORM_INF), 0.0)
              << "w " << w << " k " << kw << "x" << kh << " "
              << zrk_test::cpu_level_name(levels[i]);
        }
      }
    }
  }
}

// The pool route: row bands each start their column sums from their own
// first row, so any split gives the single-thread bytes.
TEST(LeafBoxMean, PooledBandsEqualTheReference) {
  ZRKTHREAD_HANDLE pool = zrk_test::shared_pool(4);
  ASSERT_NE(pool, nullptr);
  // With 4 threads and kh = 9, 35 rows stay on the calling thread, 36 split.
  EXPECT_EQ(zrkprepro_box_mean_pooled(ZRK_SIZE{40, 35}, ZRK_SIZE{3, 9}, 4, pool), 0);
  EXPECT_EQ(zrkprepro_box_mean_pooled(ZRK_SIZE{40, 36}, ZRK_SIZE{3, 9}, 4, pool), 1);
  EXPECT_EQ(zrkprepro_box_mean_pooled(ZRK_SIZE{8, 36}, ZRK_SIZE{3, 9}, 4, pool), 0);
  EXPECT_EQ(zrkprepro_box_mean_pooled(ZRK_SIZE{40, 36}, ZRK_SIZE{3, 9}, 4, nullptr), 0);
  // A pool with more workers than the rows set aside for them.
  EXPECT_EQ(zrkprepro_box_mean_pooled(ZRK_SIZE{40, 36}, ZRK_SIZE{3, 9}, 3, pool), 0);
  const BoxCase cases[] = {{40, 36, 3, 9}, {9, 50, 2, 2}, {61, 45, 61, 11}, {100, 64, 6, 16}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const BoxCase& c : cases) {
    Plane<uint8_t> src(c.w, c.h);
    src.randomize(c.w + 31 * c.h, 0, 255);
    const cv::Mat want = reference(src, c.kw, c.kh);
    uint64_t bytes = 0;
    zrkprepro_box_mean_sse_mem_size(src.size(), ZRK_SIZE{c.kw, c.kh}, 4, &bytes);
    for (int i = 0; i < n; ++i) {
      zrk_test::ScopedCpuLevel level(levels[i]);
      zrk_test::GuardBuffer scratch((size_t)bytes, 4);
      Plane<uint8_t> dst(c.w, c.h);
      zrkprepro_box_mean_sse(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
                             ZRK_SIZE{c.kw, c.kh}, scratch.data(), 4, pool);
      EXPECT_EQ(cv::norm(dst.mat(), want, cv::NORM_INF), 0.0)
          << c.w << "x" << c.h << " k " << c.kw << "x" << c.kh << " "
          << zrk_test::cpu_level_name(levels[i]);
    }
  }
  // A band body given a worker index without a row of its own writes nothing.
  Plane<uint8_t> src(40, 36), dst(40, 36);
  src.randomize(5, 0, 255);
  dst.fill(3);
  std::vector<uint32_t> rows(4096);
  ZRKPREPRO_BOX_JOB job = {src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
                           ZRK_SIZE{3, 9}, 27, 2, rows.data()};
  zrkprepro_box_mean_rows(&job, 0, 36, 2);
  zrkprepro_box_mean_rows(&job, 0, 36, -1);
  EXPECT_EQ(cv::countNonZero(dst.mat() != 3), 0);
  zrkprepro_box_mean_rows(&job, 9, 9, 1);
  const cv::Mat want = reference(src, 3, 9);
  EXPECT_EQ(cv::norm(dst.mat()(cv::Rect(0, 9, 40, 9)), want(cv::Rect(0, 9, 40, 9)), cv::NORM_INF),
            0.0);
  EXPECT_EQ(cv::countNonZero(dst.mat()(cv::Rect(0, 0, 40, 9)) != 3), 0);
}

TEST(LeafBoxMean, FlatPlaneKeepsItsLevel) {
  // An estimated reciprocal would give v - 1 here.
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int v : {1, 3, 7, 90, 200, 255}) {
    for (int k : {3, 7, 11, 49}) {
      Plane<uint8_t> src(50, 50), dst(50, 50);
      src.fill((uint8_t)v);
      for (int i = 0; i < n; ++i) {
        zrk_test::ScopedCpuLevel level(levels[i]);
        ASSERT_EQ(run_box(src, dst, k, k), ZRK_OK);
        EXPECT_EQ(cv::countNonZero(dst.mat() != v), 0) << v << " k " << k;
      }
    }
  }
}

TEST(LeafBoxMean, ReflectedEdgeColumn) {
  Plane<uint8_t> src(12, 4), dst(12, 4);
  src.fill(0);
  for (int y = 0; y < 4; ++y) src.at(0, y) = 90;
  ASSERT_EQ(run_box(src, dst, 3, 3), ZRK_OK);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(dst.at(0, y), 60);
    EXPECT_EQ(dst.at(1, y), 30);
    EXPECT_EQ(dst.at(2, y), 0);
  }
}

TEST(LeafBoxMean, RefusesKernelsItCannotServe) {
  Plane<uint8_t> src(10, 10), dst(10, 10);
  src.fill(5);
  dst.fill(77);
  const ZRK_SIZE bad[] = {{0, 3}, {3, 0}, {11, 3}, {3, 11}, {-1, 3}};
  std::vector<uint32_t> scratch(64);
  for (const ZRK_SIZE& k : bad)
    EXPECT_EQ(zrkprepro_box_mean(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), k,
                                 scratch.data()),
              ZRK_ERR_PARAM);
  EXPECT_EQ(zrkprepro_box_mean_core(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
                                    ZRK_SIZE{3, 3}, 0, scratch.data()),
            ZRK_ERR_PARAM);
  EXPECT_EQ(cv::countNonZero(dst.mat() != 77), 0);
}

TEST(LeafBoxMean, RefusesWindowsWhoseSumCouldOverflow) {
  // 2902 x 2902 pixels of 255 would sum past 2^31.
  Plane<uint8_t> src(2902, 2902, 2902, 0), dst(8, 1);
  std::vector<uint32_t> scratch(8 + 2 * 1451 + 2902);
  EXPECT_EQ(zrkprepro_box_mean(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
                               ZRK_SIZE{2902, 2902}, scratch.data()),
            ZRK_ERR_PARAM);
}

TEST(LeafBoxMean, RowPassesAgree) {
  // Column sums with their border entries, as the band driver hands them over.
  const int w = 37;
  for (int kw : {1, 2, 5, 6, 13}) {
    const int rw = kw >> 1;
    std::vector<uint32_t> sums(2 * rw + w);
    for (size_t i = 0; i < sums.size(); ++i) sums[i] = (uint32_t)((i * 977) % 3000);
    const int area = kw * 12;
    std::vector<uint8_t> a(w), b(w);
    zrkprepro_box_row_narrow(sums.data(), a.data(), w, kw, area);
    zrkprepro_box_row_wide(sums.data(), b.data(), w, kw, area);
    for (int x = 0; x < w; ++x) {
      uint32_t s = 0;
      for (int j = 0; j < kw; ++j) s += sums[x + j];
      ASSERT_EQ(a[x], s / area) << kw << " x " << x;
      ASSERT_EQ(b[x], s / area) << kw << " x " << x;
    }
  }
}

// Both ends of every quotient's range (q area and q area + area - 1) for
// areas on both sides of where the vector roads stop dividing by a rounded
// reciprocal, on every road.
TEST(LeafBoxMean, QuotientsAtBothEndsOfEveryRange) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  std::vector<int32_t> areas;
  for (int32_t a = 1; a <= 600; ++a) areas.push_back(a);
  for (int32_t a = 601; a < 16300; a += 97) areas.push_back(a);
  for (int32_t a = 16300; a <= 16400; ++a) areas.push_back(a);
  for (int32_t a : {29127, 65535, 65536, 1000003, 8421504}) areas.push_back(a);
  const int w = 512;
  std::vector<uint32_t> sums(w);
  std::vector<uint8_t> out(w);
  for (int i = 0; i < n; ++i) {
    zrk_test::ScopedCpuLevel level(levels[i]);
    for (int32_t area : areas) {
      // Window sums of pixels reach 255 area at most.
      for (int x = 0; x < w; ++x)
        sums[x] = std::min((uint32_t)(x >> 1) * area + (x & 1 ? area - 1 : 0), 255u * area);
      zrkprepro_box_row_wide(sums.data(), out.data(), w, 1, area);
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(out[x], x >> 1) << "area " << area << " sum " << sums[x] << " "
                                  << zrk_test::cpu_level_name(levels[i]);
    }
  }
}

}  // namespace
