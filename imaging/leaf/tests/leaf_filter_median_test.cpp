// 3x3, 5x5, 7x7 and window medians against OpenCV and a sort of the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "testkit/cpu_override.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::Plane;

// Median of the window clipped to the plane, even counts rounded up.
uint8_t clipped_median_up(Plane<uint8_t>& p, int x0, int y0, int x1, int y1) {
  std::vector<uint8_t> v;
  for (int y = std::max(0, y0); y <= std::min(p.height() - 1, y1); ++y)
    for (int x = std::max(0, x0); x <= std::min(p.width() - 1, x1); ++x) v.push_back(p.at(x, y));
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return (n & 1) ? v[n / 2] : (uint8_t)((v[n / 2 - 1] + v[n / 2] + 1) >> 1);
}

typedef void (*SingleFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE);
typedef void (*RunFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                      uint32_t);

TEST(LeafMedian3, MatchesOpenCvOnEveryRoad) {
  const int sizes[][2] = {{3, 3}, {2, 2}, {16, 5}, {17, 4}, {18, 9}, {31, 7}, {33, 3},
                          {34, 11}, {35, 6}, {100, 41}, {257, 19}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const auto& s : sizes) {
    Plane<uint8_t> src(s[0], s[1]);
    src.randomize(s[0] * 7 + s[1], 0, 255);
    cv::Mat want;
    cv::medianBlur(src.clone_mat(), want, 3);
    for (int i = 0; i < n; ++i) {
      zrk_test::ScopedCpuLevel level(levels[i]);
      Plane<uint8_t> dst(s[0], s[1]);
      zrkprepro_median3_single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
      EXPECT_EQ(cv::norm(dst.mat(), want, cv::NORM_INF), 0.0)
          << s[0] << "x" << s[1] << " " << zrk_test::cpu_level_name(levels[i]);
    }
  }
}

// Rows go in pairs and columns in chunks of a few hundred: odd and even
// heights, widths around the chunk ends and the vector width, wide pitches,
// and planes of few values (ties everywhere).
TEST(LeafMedian3, RowPairsAndColumnChunksOnEveryRoad) {
  const int sizes[][3] = {{511, 5, 0},  {512, 2, 0},  {513, 1, 0},   {514, 3, 600},
                          {515, 8, 0},  {1026, 7, 0}, {1029, 4, 1100}, {1600, 9, 0},
                          {1, 6, 0},    {2, 7, 3},    {34, 1, 0},    {66, 5, 0}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const auto& s : sizes)
    for (int values : {256, 3}) {
      Plane<uint8_t> src(s[0], s[1], s[2]);
      src.randomize(s[0] * 3 + s[1] + values, 0, values - 1);
      cv::Mat want;
      cv::medianBlur(src.clone_mat(), want, 3);
      for (int i = 0; i < n; ++i) {
        zrk_test::ScopedCpuLevel level(levels[i]);
        Plane<uint8_t> dst(s[0], s[1], s[2] ? s[2] + 5 : 0);
        zrkprepro_median3_single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
        EXPECT_EQ(cv::norm(dst.mat(), want, cv::NORM_INF), 0.0)
            << s[0] << "x" << s[1] << " values " << values << " "
            << zrk_test::cpu_level_name(levels[i]);
      }
    }
}

TEST(LeafMedian3, CornerWindows) {
  Plane<uint8_t> src(6, 6), dst(6, 6);
  src.fill(200);
  src.at(0, 0) = 10;
  zrkprepro_median3_single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  EXPECT_EQ(dst.at(0, 0), 200);
  src.at(1, 0) = 10;
  zrkprepro_median3_single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  EXPECT_EQ(dst.at(0, 0), 10);
}

// Middle columns see clamped rows (what OpenCV's replicated border gives
// there); border columns the clipped window's median rounded up.
void check_k(int r, SingleFn fn, int w, int h, uint32_t seed, CpuLevel lvl, int lo = 0,
             int hi = 255) {
  const int k = 2 * r + 1;
  Plane<uint8_t> src(w, h), dst(w, h);
  src.randomize(seed, lo, hi);
  cv::Mat want;
  cv::medianBlur(src.clone_mat(), want, k);
  fn(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int exp = (x >= r && x < w - r) ? want.at<uint8_t>(y, x)
                                            : clipped_median_up(src, x - r, y - r, x + r, y + r);
      ASSERT_EQ(dst.at(x, y), exp) << k << "x" << k << " plane " << w << "x" << h << " at " << x
                                   << "," << y << " " << zrk_test::cpu_level_name(lvl);
    }
}

TEST(LeafMedian57, MatchOpenCvInsideAndClippedWindowsAtTheSides) {
  const int sizes[][2] = {{5, 5}, {7, 7}, {17, 8}, {18, 9}, {19, 7}, {36, 10},
                          {38, 12}, {39, 7}, {40, 8}, {77, 23},
                          // interiors past one 256-column chunk, the last
                          // chunk full, short of a vector, and one column
                          {548, 7}, {263, 6}, {261, 9}, {1000, 5}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int i = 0; i < n; ++i) {
    zrk_test::ScopedCpuLevel level(levels[i]);
    for (const auto& s : sizes) {
      if (s[0] >= 5 && s[1] >= 5) check_k(2, zrkprepro_median5_single, s[0], s[1], s[0] + 3 * s[1], levels[i]);
      if (s[0] >= 7 && s[1] >= 7) check_k(3, zrkprepro_median7_single, s[0], s[1], s[0] + 5 * s[1], levels[i]);
    }
  }
}

// Many equal values (the ranks across sorted columns then tie), planes
// smaller than the window, chunk edges, and planes tall enough for the
// border columns to go a vector of rows at a time (one group, a group and a
// shifted last one, planes exactly the window wide). The widest plane gives
// the 0/1 range some 200000 windows, where a selection network that drops a
// needed comparison shows first.
TEST(LeafMedian57, TiesAndTinyPlanesOnEveryRoad) {
  const int sizes[][2] = {{1, 1}, {2, 3}, {4, 6}, {6, 4}, {8, 3}, {9, 9}, {40, 8}, {263, 7},
                          {548, 9}, {5, 40}, {7, 45}, {45, 70}, {13, 38}, {70, 23}, {1003, 203}};
  const int ranges[][2] = {{0, 1}, {100, 103}, {0, 255}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int i = 0; i < n; ++i) {
    zrk_test::ScopedCpuLevel level(levels[i]);
    for (const auto& s : sizes)
      for (const auto& v : ranges) {
        check_k(2, zrkprepro_median5_single, s[0], s[1], s[0] * 7 + v[1], levels[i], v[0], v[1]);
        check_k(3, zrkprepro_median7_single, s[0], s[1], s[1] * 5 + v[1], levels[i], v[0], v[1]);
      }
  }
}

TEST(LeafMedian57, BorderExamples) {
  // Row 0 of 255s over rows of 0s: the middle column (2, 0) counts row 0
  // three times, the clipped corner window holds three 255s and six 0s.
  Plane<uint8_t> src(9, 9), dst(9, 9);
  src.fill(0);
  for (int x = 0; x < 9; ++x) src.at(x, 0) = 255;
  zrkprepro_median5_single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size());
  EXPECT_EQ(dst.at(2, 0), 255);
  EXPECT_EQ(dst.at(0, 0), 0);
}

TEST(LeafMedianWindow, MedianRule) {
  struct Case {
    int w, h;
    std::vector<uint8_t> px;
    int want;
  };
  std::vector<Case> cases = {{1, 1, {42}, 42}, {2, 1, {0, 255}, 128}, {4, 1, {10, 20, 30, 41}, 25},
                             {2, 1, {7, 8}, 8}};
  // 81 pixels (counting path): forty 0s, one 100, forty 255s.
  Case big{9, 9, std::vector<uint8_t>(81, 0), 100};
  for (int i = 41; i < 81; ++i) big.px[i] = 255;
  big.px[40] = 100;
  cases.push_back(big);
  for (const Case& c : cases) {
    Plane<uint8_t> p(c.w, c.h, c.w + 5);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) p.at(x, y) = c.px[y * c.w + x];
    uint8_t out = 0;
    zrkprepro_median_window(p.data(), p.pitch(), p.size(), &out);
    EXPECT_EQ(out, c.want) << c.w << "x" << c.h;
  }
}

TEST(LeafMedianWindow, SortAndCountPathsAgreeWithASort) {
  const int sizes[][2] = {{8, 8}, {5, 13}, {4, 3}, {1, 7}, {16, 16}, {3, 22}};
  for (const auto& s : sizes) {
    for (uint32_t seed = 0; seed < 20; ++seed) {
      Plane<uint8_t> p(s[0], s[1]);
      p.randomize(seed, seed % 2 ? 0 : 100, seed % 2 ? 255 : 110);
      uint8_t out = 0;
      zrkprepro_median_window(p.data(), p.pitch(), p.size(), &out);
      ASSERT_EQ(out, clipped_median_up(p, 0, 0, s[0] - 1, s[1] - 1)) << s[0] << "x" << s[1];
    }
  }
}

TEST(LeafMedianBands, EverySplitGivesTheSingleThreadOutput) {
  struct Filter {
    SingleFn single;
    RunFn run;
  };
  const Filter filters[] = {{zrkprepro_median3_single, zrkprepro_median3_run},
                            {zrkprepro_median5_single, zrkprepro_median5_run},
                            {zrkprepro_median7_single, zrkprepro_median7_run}};
  // Small planes stay on the calling thread; the largest splits for every
  // filter (the 3x3 in two bands, the 7x7 in up to 15); 1031x257 gives the
  // 3x3 bands that start on an odd row.
  const int sizes[][2] = {{40, 11}, {23, 7}, {64, 30}, {701, 400}, {1031, 257}};
  for (uint32_t threads = 1; threads <= 15; ++threads) {
    zrk_test::Pool pool((int32_t)threads);
    ASSERT_NE(pool.get(), nullptr);
    for (const Filter& f : filters)
      for (const auto& s : sizes) {
        Plane<uint8_t> src(s[0], s[1]), a(s[0], s[1]), b(s[0], s[1]);
        src.randomize(threads * 11 + s[0], 0, 255);
        f.single(src.data(), src.pitch(), a.data(), a.pitch(), src.size());
        f.run(pool.get(), src.data(), src.pitch(), b.data(), b.pitch(), src.size(), threads);
        ASSERT_TRUE(zrk_test::planes_equal(a.mat(), b.mat())) << threads << " threads " << s[0] << "x" << s[1];
      }
  }
}

}  // namespace
