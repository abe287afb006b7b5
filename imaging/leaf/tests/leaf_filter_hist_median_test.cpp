// Histogram median (both count builds) against OpenCV and a sort of the
// clipped window; scratch sizes and band splits.
#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "testkit/cpu_override.h"
#include "testkit/guard_buffer.h"
#include "testkit/plane.h"
#include "testkit/pool.h"

namespace {

using zrk_test::CpuLevel;
using zrk_test::GuardBuffer;
using zrk_test::Plane;

// Runs two builds of the histogram median, with 8-bit and 16-bit counters, through one table of
// function pointers so that most tests can loop over both. A helper sizes the scratch and filters
// a plane in a single thread. Its output is compared with OpenCV, with a median sorted from the
// clipped window, or with the output of another CPU level, thread count or band split. The 8-bit
// build is skipped wherever a window side reaches 16.
typedef void (*SingleFn)(const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE, ZRK_SIZE, void*);
// The threaded form takes the pool first and the thread count just before the scratch, which must
// have been sized for that same count.
typedef void (*RunFn)(ZRKTHREAD_HANDLE, const uint8_t*, int32_t, uint8_t*, int32_t, ZRK_SIZE,
                      ZRK_SIZE, uint32_t, void*);
typedef void (*SizeFn)(ZRK_SIZE, uint64_t*, int32_t);

// One counter width with the three entry points that belong together: scratch from one build's
// size function does not fit the other build.
struct Build {
  const char* name;
  SizeFn size;
  SingleFn single;
  RunFn run;
};
// The order matters: tests below pick a build by index, 0 for 8-bit and 1 for 16-bit, and pair it
// with other arrays laid out the same way.
const Build kBuilds[] = {
    {"8-bit", zrkprepro_median_hist_mem_size, zrkprepro_median_hist_single,
     zrkprepro_median_large_run},
    {"16-bit", zrkprepro_median_hist16_mem_size, zrkprepro_median_hist16_single,
     zrkprepro_median_hist16_run}};

// The thread count sets how many workers' histograms the buffer can hold, so callers pass the
// count they later give to the run.
GuardBuffer scratch_for(const Build& b, ZRK_SIZE size, int32_t threads) {
  uint64_t bytes = 0;
  b.size(size, &bytes, threads);
  return GuardBuffer((size_t)bytes);
}

// Clipped window with the extra reach right and down; even counts round down.
uint8_t clipped_median_down(Plane<uint8_t>& p, int x, int y, int kw, int kh) {
  // A width of 4 gives rx = 1, so the window covers x - 1 to x + 2. Pixels outside the plane are
  // dropped rather than replicated, so border windows hold fewer values and can change parity.
  const int rx = (kw - 1) >> 1, ry = (kh - 1) >> 1;
  std::vector<uint8_t> v;
  for (int yy = std::max(0, y - ry); yy <= std::min(p.height() - 1, y - ry + kh - 1); ++yy)
    for (int xx = std::max(0, x - rx); xx <= std::min(p.width() - 1, x - rx + kw - 1); ++xx)
      v.push_back(p.at(xx, yy));
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  // The window contains its own pixel, so v is not empty. The two middle values are added as int,
  // so the sum cannot wrap at 255.
  return (n & 1) ? v[n / 2] : (uint8_t)((v[n / 2 - 1] + v[n / 2]) >> 1);
}

// Single-threaded reference run on whatever CPU level is in force at the call, so callers set the
// level first.
Plane<uint8_t> filter(const Build& b, Plane<uint8_t>& src, int kw, int kh) {
  Plane<uint8_t> dst(src.width(), src.height());
  GuardBuffer s = scratch_for(b, src.size(), 1);
  b.single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), ZRK_SIZE{kw, kh},
           s.data());
  return dst;
}

TEST(LeafHistMedian, OddSquaresMatchOpenCvInside) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (int k : {9, 11, 15, 17, 25}) {
    Plane<uint8_t> src(61, 47);
    src.randomize(k, 0, 255);
    cv::Mat want;
    cv::medianBlur(src.clone_mat(), want, k);
    const int r = k / 2;
    for (const Build& b : kBuilds) {
      // Byte counters hold the 15 x 15 = 225 pixels of the largest allowed square, but 16 x 16 =
      // 256 would overflow them.
      if (b.size == zrkprepro_median_hist_mem_size && k >= 16) continue;
      for (int i = 0; i < n; ++i) {
        zrk_test::ScopedCpuLevel level(levels[i]);
        Plane<uint8_t> dst = filter(b, src, k, k);
        // OpenCV replicates the border while this filter clips its window, so only pixels whose
        // whole window lies inside the plane can agree. For k = 25 that leaves 37 x 23 pixels of
        // the 61 x 47 plane.
        cv::Rect in(r, r, src.width() - 2 * r, src.height() - 2 * r);
        EXPECT_EQ(cv::norm(dst.mat()(in), want(in), cv::NORM_INF), 0.0)
            << b.name << " " << k << " " << zrk_test::cpu_level_name(levels[i]);
      }
    }
  }
}

TEST(LeafHistMedian, EveryPixelIsTheClippedWindowMedian) {
  // The list mixes odd and even sides, single rows and columns, and 29 x 23, which covers the
  // whole first plane. Windows larger than a plane are skipped for it.
  const int windows[][2] = {{1, 1}, {2, 2}, {4, 3}, {3, 5}, {5, 4}, {4, 4}, {6, 2},
                            {16, 3}, {3, 17}, {16, 16}, {13, 1}, {1, 9}, {29, 23}, {12, 12}};
  const int sizes[][2] = {{29, 23}, {16, 17}, {40, 31}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const auto& s : sizes)
    for (const auto& k : windows) {
      if (k[0] > s[0] || k[1] > s[1]) continue;
      Plane<uint8_t> src(s[0], s[1]);
      // Narrow value ranges put both middle values in neighbouring groups.
      src.randomize(s[0] * 3 + k[0] * 5 + k[1], k[0] % 2 ? 0 : 8, k[0] % 2 ? 255 : 40);
      for (const Build& b : kBuilds) {
        if (b.size == zrkprepro_median_hist_mem_size && (k[0] >= 16 || k[1] >= 16)) continue;
        for (int i = 0; i < n; i += n - 1) {  // lowest and highest road
          zrk_test::ScopedCpuLevel level(levels[i]);
          Plane<uint8_t> dst = filter(b, src, k[0], k[1]);
          for (int y = 0; y < s[1]; ++y)
            for (int x = 0; x < s[0]; ++x)
              ASSERT_EQ(dst.at(x, y), clipped_median_down(src, x, y, k[0], k[1]))
                  << b.name << " window " << k[0] << "x" << k[1] << " plane " << s[0] << "x"
                  << s[1] << " at " << x << "," << y;
          // With a single level the step n - 1 is 0, and the loop would not end without this
          // break.
          if (n == 1) break;
        }
      }
    }
}

// The parity specialisations and the 16-bit build's row passes: the odd
// ones serve only an odd area (full windows by the odd rule, border windows
// of either parity) and write nothing otherwise; fill, top, middle and
// bottom passes called one after another give the whole-plane result.
TEST(LeafHistMedian, ParityRunsAndRowPassesGiveTheClippedMedian) {
  // The windows cover odd and even areas, sides beyond the 8-bit limit, a window as tall as its
  // plane (5 x 9), one as large as its plane (12 x 10) and the trivial 1 x 1.
  const struct {
    int w, h, kw, kh;
  } cases[] = {{23, 17, 3, 5}, {23, 17, 4, 3}, {30, 20, 3, 17}, {30, 20, 16, 3},
               {19, 9, 5, 9},  {12, 10, 12, 10}, {21, 18, 1, 1}};
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  for (const auto& c : cases) {
    Plane<uint8_t> src(c.w, c.h);
    src.randomize(c.w * 7 + c.kh, 0, 255);
    Plane<uint8_t> want(c.w, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) want.at(x, y) = clipped_median_down(src, x, y, c.kw, c.kh);
    // The area is odd only when both sides are odd.
    const bool odd = (c.kw * c.kh) & 1;
    const ZRK_SIZE k = {c.kw, c.kh};
    // The index encodes the choice: r / 2 is the build in kBuilds and r & 1 marks the odd variant.
    const SingleFn runs[4] = {zrkprepro_median_hist_single_even, zrkprepro_median_hist_single_odd,
                              zrkprepro_median_hist16_single_even,
                              zrkprepro_median_hist16_single_odd};
    for (int i = 0; i < n; ++i) {
      zrk_test::ScopedCpuLevel level(levels[i]);
      for (int r = 0; r < 4; ++r) {
        if (r < 2 && (c.kw >= 16 || c.kh >= 16)) continue;  // 8-bit counts: sides below 16
        GuardBuffer s = scratch_for(kBuilds[r / 2], src.size(), 1);
        Plane<uint8_t> dst(c.w, c.h);
        // A known fill makes any write by a run that should decline visible.
        dst.fill(7);
        runs[r](src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), k, s.data());
        // The even runs are expected to give the right median for odd areas too; only an odd run
        // with an even area has to leave the plane alone.
        if ((r & 1) && !odd)
          EXPECT_EQ(cv::countNonZero(dst.mat() != 7), 0) << "odd run, even area, case " << c.kw;
        else
          EXPECT_EQ(cv::norm(dst.mat(), want.mat(), cv::NORM_INF), 0.0)
              << "run " << r << " " << c.kw << "x" << c.kh << " "
              << zrk_test::cpu_level_name(levels[i]);
      }
      // The 16-bit passes by hand over histograms filled with rows 0 .. rb - 1.
      const int ry = (c.kh - 1) >> 1, rb = c.kh - 1 - ry;
      // Counters are kept per column: 16 coarse ones for the high four bits of a value and 256
      // fine ones for the value itself.
      std::vector<uint16_t> coarse(16 * c.w, 0), fine(256 * c.w, 0);
      for (int y = 0; y < rb; ++y)
        for (int x = 0; x < c.w; ++x) {
          const int v = src.at(x, y);
          // Coarse counters of one column lie side by side, while fine counters are grouped by
          // high bits first and by column second. With c.w = 23, value 37 in column 2 has high
          // part 2 and low part 5, so it counts in coarse[34] and in fine[(2 * 23 + 2) * 16 + 5] =
          // fine[773].
          coarse[16 * x + (v >> 4)]++;
          fine[((v >> 4) * c.w + x) * 16 + (v & 15)]++;
        }
      // The three passes share this state and both histograms, each continuing where the previous
      // one stopped, so they must run in the order top, middle, bottom.
      ZRKPREPRO_MEDIAN_WINDOW window;
      Plane<uint8_t> dst(c.w, c.h);
      // The window of row 0 reaches down to row rb, but only rows 0 to rb - 1 are counted so far,
      // so this pass has to add row rb itself.
      zrkprepro_median_hist16_top_rows(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                       src.size(), k, coarse.data(), fine.data(), &window);
      if (odd)
        zrkprepro_median_hist16_middle_rows_odd(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                                src.size(), k, coarse.data(), fine.data(),
                                                &window);
      else
        zrkprepro_median_hist16_middle_rows_even(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                                 src.size(), k, coarse.data(), fine.data(),
                                                 &window);
      zrkprepro_median_hist16_bottom_rows(src.data(), src.pitch(), dst.data(), dst.pitch(),
                                          src.size(), k, coarse.data(), fine.data(), &window);
      EXPECT_EQ(cv::norm(dst.mat(), want.mat(), cv::NORM_INF), 0.0)
          << "passes " << c.kw << "x" << c.kh << " " << zrk_test::cpu_level_name(levels[i]);
    }
  }
}

TEST(LeafHistMedian, EvenCountAcrossGroupsRoundsDown) {
  Plane<uint8_t> src(2, 1), dst(2, 1);
  src.at(0, 0) = 15;
  src.at(1, 0) = 16;
  for (const Build& b : kBuilds) {
    // Pixel 0 sees both values, which lie in different groups of 16: (15 + 16) >> 1 = 15.
    Plane<uint8_t> d = filter(b, src, 2, 1);
    EXPECT_EQ(d.at(0, 0), 15) << b.name;
  }
}

TEST(LeafHistMedian, ScratchSizes) {
  uint64_t a = 0, b = 0;
  zrkprepro_median_hist_mem_size(ZRK_SIZE{20, 10}, &a, 1);
  zrkprepro_median_hist16_mem_size(ZRK_SIZE{20, 10}, &b, 1);
  // The 20 columns need 16 + 256 counters each, 5440 in all. The 8-bit build asks for 64 bytes
  // more than that, and the 16-bit build for exactly two bytes per counter, 10880.
  EXPECT_EQ(a, 5504u);
  EXPECT_EQ(b, 10880u);
  zrkprepro_median_hist_mem_size(ZRK_SIZE{20, 10}, &a, 3);
  zrkprepro_median_hist16_mem_size(ZRK_SIZE{20, 10}, &b, 3);
  // Three threads take 3 * 5440 + 64, so the extra 64 bytes are counted once and not per thread.
  // The 16-bit size simply triples.
  EXPECT_EQ(a, 16384u);
  EXPECT_EQ(b, 32640u);
  zrkprepro_median_hist_mem_size(ZRK_SIZE{20, 10}, &a, 0);
  // A thread count of 0 is sized like 1.
  EXPECT_EQ(a, 5504u);
  // Column counts of 16 bits cannot hold a taller plane's columns.
  zrkprepro_median_hist16_mem_size(ZRK_SIZE{4, 70000}, &b, 1);
  // The largest value signals a refusal, so a caller has to test for it before allocating.
  EXPECT_EQ(b, UINT64_MAX);
}

TEST(LeafHistMedian, RefusedWindowsWriteNothing) {
  Plane<uint8_t> src(20, 20), dst(20, 20);
  src.randomize(1, 0, 255);
  dst.fill(7);
  // Each entry breaks one limit only: a zero width or height, or a side one pixel longer than the
  // plane's 20.
  const ZRK_SIZE bad[] = {{0, 3}, {3, 0}, {21, 3}, {3, 21}};
  for (const Build& b : kBuilds) {
    GuardBuffer s = scratch_for(b, src.size(), 1);
    for (const ZRK_SIZE& k : bad)
      b.single(src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(), k, s.data());
  }
  EXPECT_EQ(cv::countNonZero(dst.mat() != 7), 0);
}

TEST(LeafHistMedian, EveryBandSplitGivesTheSingleThreadOutput) {
  // The three-row plane gets up to 15 threads, far more than it has rows, and the last window is
  // as tall as its plane, so each band there depends on rows belonging to other bands.
  const int cases[][4] = {{23, 11, 4, 3}, {30, 3, 5, 3}, {41, 29, 16, 5}, {19, 17, 6, 17}};
  for (int32_t threads = 1; threads <= 15; ++threads) {
    zrk_test::Pool pool(threads);
    ASSERT_NE(pool.get(), nullptr);
    for (const auto& c : cases)
      for (const Build& b : kBuilds) {
        if (b.size == zrkprepro_median_hist_mem_size && (c[2] >= 16 || c[3] >= 16)) continue;
        Plane<uint8_t> src(c[0], c[1]), dst(c[0], c[1]);
        src.randomize(threads * 17 + c[2], 0, 255);
        // The reference comes from the same build in a single thread, so a difference points to
        // the band split and not to the median itself.
        Plane<uint8_t> want = filter(b, src, c[2], c[3]);
        GuardBuffer s = scratch_for(b, src.size(), threads);
        b.run(pool.get(), src.data(), src.pitch(), dst.data(), dst.pitch(), src.size(),
              ZRK_SIZE{c[2], c[3]}, (uint32_t)threads, s.data());
        ASSERT_TRUE(zrk_test::planes_equal(want.mat(), dst.mat()))
            << b.name << " " << threads << " threads, window " << c[2] << "x" << c[3];
      }
  }
}

TEST(LeafHistMedian, PoolWiderThanTheScratchRunsInOneThread) {
  // Eight workers but scratch slots for two: no band may share a slot.
  zrk_test::Pool pool(8);
  Plane<uint8_t> src(33, 40), dst(33, 40);
  src.randomize(5, 0, 255);
  Plane<uint8_t> want = filter(kBuilds[0], src, 5, 7);
  // Both the scratch and the thread count passed below say 2 while the pool has 8 workers. Workers
  // sharing a slot would mix their counts and change the output.
  GuardBuffer s = scratch_for(kBuilds[0], src.size(), 2);
  zrkprepro_median_large_run(pool.get(), src.data(), src.pitch(), dst.data(), dst.pitch(),
                             src.size(), ZRK_SIZE{5, 7}, 2, s.data());
  EXPECT_TRUE(zrk_test::planes_equal(want.mat(), dst.mat()));
}

}  // namespace

// Every forced road and every band split gives the portable road's bytes on
// a padded plane of odd width, for every odd square window up to 51; the
// portable road itself is checked against the sorted window for a few.
TEST(LeafHistMedian, EveryRoadAndSplitGivesThePortableOutputForOddWindows) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  Plane<uint8_t> src(131, 97, 150);
  for (int k = 3; k <= 51; k += 2) {
    // Narrow ranges keep the median on a group edge (values 120 .. 136).
    src.randomize(k, k % 4 == 1 ? 120 : 0, k % 4 == 1 ? 136 : 255);
    for (const Build& b : kBuilds) {
      if (b.size == zrkprepro_median_hist_mem_size && k >= 16) continue;
      // The lambda limits the forced level to this one call, so the baseline comes from the first
      // level and the loop below can force its own.
      Plane<uint8_t> want = [&] {
        zrk_test::ScopedCpuLevel level(levels[0]);
        return filter(b, src, k, k);
      }();
      // Sorting a window for each pixel is slow, so only 7, which both builds accept, and 51, the
      // largest window, are checked this way, on every third row. The other sizes rely on
      // comparison with this baseline.
      if (k == 7 || k == 51) {
        for (int y = 0; y < src.height(); y += 3)
          for (int x = 0; x < src.width(); ++x)
            ASSERT_EQ(want.at(x, y), clipped_median_down(src, x, y, k, k))
                << b.name << " k " << k << " at " << x << "," << y;
      }
      for (int i = 1; i < n; ++i) {
        zrk_test::ScopedCpuLevel level(levels[i]);
        Plane<uint8_t> dst = filter(b, src, k, k);
        ASSERT_TRUE(zrk_test::planes_equal(want.mat(), dst.mat()))
            << b.name << " k " << k << " " << zrk_test::cpu_level_name(levels[i]);
      }
    }
  }
  // A plane large enough for the runs to split it (up to 4 bands of k rows
  // or more).
  Plane<uint8_t> big(401, 203, 409);
  for (int k : {3, 9, 17, 51}) {
    big.randomize(k * 3, 0, 255);
    for (const Build& b : kBuilds) {
      if (b.size == zrkprepro_median_hist_mem_size && k >= 16) continue;
      Plane<uint8_t> want = filter(b, big, k, k);
      for (int32_t threads = 2; threads <= 15; ++threads) {
        Plane<uint8_t> dst(big.width(), big.height());
        GuardBuffer s = scratch_for(b, big.size(), threads);
        // No level is forced here, so the bands and the reference both run on the default one.
        b.run(zrk_test::shared_pool(threads), big.data(), big.pitch(), dst.data(), dst.pitch(),
              big.size(), ZRK_SIZE{k, k}, (uint32_t)threads, s.data());
        ASSERT_TRUE(zrk_test::planes_equal(want.mat(), dst.mat()))
            << b.name << " k " << k << " " << threads << " threads";
      }
    }
  }
}

// Band bodies called directly, over splits of every band height (also
// shorter than the window), each band in its own worker's slot.
TEST(LeafHistMedian, BandBodiesOverEverySplit) {
  // The arguments are the job, the first row, the number of rows and the worker whose scratch slot
  // is used.
  typedef void (*BandFn)(void*, int32_t, int32_t, int32_t);
  // Same order as kBuilds, because bi indexes both.
  const BandFn bands[] = {zrkprepro_median_hist_band, zrkprepro_median_hist16_band};
  const int cases[][4] = {{23, 17, 4, 3}, {30, 9, 5, 7}, {41, 29, 9, 9}};
  for (const auto& c : cases)
    for (int bi = 0; bi < 2; ++bi) {
      const Build& b = kBuilds[bi];
      Plane<uint8_t> src(c[0], c[1]);
      src.randomize(c[0] + c[2], 0, 255);
      Plane<uint8_t> want = filter(b, src, c[2], c[3]);
      const int32_t slots = 3;
      // Heights run from one row per band up to a single band for the whole plane.
      for (int32_t rows = 1; rows <= c[1]; ++rows) {
        Plane<uint8_t> dst(c[0], c[1]);
        GuardBuffer s = scratch_for(b, src.size(), slots);
        // The slot count in the job has to match the count the scratch was sized for, since the
        // worker index selects a part of that buffer.
        ZRKPREPRO_MEDIAN_JOB job = {(uint32_t)slots, src.pitch(), dst.pitch(), src.size(),
                                    ZRK_SIZE{c[2], c[3]}, src.data(), dst.data(), s.data()};
        // The last band is passed the full row count even if it runs past the plane: 17 rows in
        // bands of 5 end with first = 15, so the body has to stop at the last row. From the fourth
        // band on a slot is reused and still holds old counts, which must not leak into the new
        // band.
        for (int32_t first = 0, i = 0; first < c[1]; first += rows, ++i)
          bands[bi](&job, first, rows, i % slots);
        ASSERT_TRUE(zrk_test::planes_equal(want.mat(), dst.mat()))
            << b.name << " " << c[0] << "x" << c[1] << " window " << c[2] << "x" << c[3]
            << " bands of " << rows;
      }
    }
}

// Planes of one to a few pixels, every window they admit, every road.
TEST(LeafHistMedian, TinyPlanesOnEveryRoad) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  const int sizes[][2] = {{1, 1}, {2, 1}, {1, 3}, {3, 2}, {5, 5}, {7, 3}};
  for (const auto& s : sizes) {
    Plane<uint8_t> src(s[0], s[1]);
    src.randomize(s[0] * 11 + s[1], 0, 255);
    // No side exceeds 7, so the 8-bit build needs no exclusion here.
    for (int kw = 1; kw <= s[0]; ++kw)
      for (int kh = 1; kh <= s[1]; ++kh)
        for (const Build& b : kBuilds)
          for (int i = 0; i < n; ++i) {
            zrk_test::ScopedCpuLevel level(levels[i]);
            Plane<uint8_t> dst = filter(b, src, kw, kh);
            for (int y = 0; y < s[1]; ++y)
              for (int x = 0; x < s[0]; ++x)
                ASSERT_EQ(dst.at(x, y), clipped_median_down(src, x, y, kw, kh))
                    << b.name << " plane " << s[0] << "x" << s[1] << " window " << kw << "x"
                    << kh << " at " << x << "," << y << " " << zrk_test::cpu_level_name(levels[i]);
          }
  }
}

// Windows of more than 65535 pixels count in 32 bits: odd and even areas,
// every road alike, sampled pixels against the sorted window.
TEST(LeafHistMedian, WindowsBeyondSixteenBitCounts) {
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  Plane<uint8_t> src(263, 259);
  src.randomize(3, 100, 140);
  // Only the 16-bit build accepts sides this long.
  const Build& b = kBuilds[1];
  // The areas are 66049 and 65792, one odd and one even, both just above 65535.
  for (const auto& k : {ZRK_SIZE{257, 257}, ZRK_SIZE{256, 257}}) {
    Plane<uint8_t> want = [&] {
      zrk_test::ScopedCpuLevel level(levels[0]);
      return filter(b, src, k.width, k.height);
    }();
    // Full windows occur only near the centre, as at x = 131, y = 128; the other samples have
    // clipped windows. Each full one means sorting about 66000 values, hence the small sample.
    for (int y : {0, 1, 128, 129, 200, 258})
      for (int x : {0, 5, 127, 131, 260, 262})
        ASSERT_EQ(want.at(x, y), clipped_median_down(src, x, y, k.width, k.height))
            << k.width << "x" << k.height << " at " << x << "," << y;
    for (int i = 1; i < n; ++i) {
      zrk_test::ScopedCpuLevel level(levels[i]);
      Plane<uint8_t> dst = filter(b, src, k.width, k.height);
      ASSERT_TRUE(zrk_test::planes_equal(want.mat(), dst.mat()))
          << k.width << "x" << k.height << " " << zrk_test::cpu_level_name(levels[i]);
    }
  }
}
