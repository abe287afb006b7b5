// Edges (filter mode 5, thresholds 150 / 50, 3x3 aperture) against cv::Canny with the
// same thresholds, aperture and L2 magnitude, on 1920x1080 and 4096x3000 photograph-like
// planes, 1, 4 and 15 threads on both sides (cv::setNumThreads matched).
// BM_CannyProcess times operation 2 through ZRKPREPRO_Process on a handle created once
// with that many threads, as a user calls it; BM_CannyKernel times the plane routine on
// a pool of that many workers. ratio_vs_opencv is our time over OpenCV's (below 1 we are
// faster). Quiet and loaded (last argument; zrk_bench::LoadedMode:
// ratio_vs_1thread, opencv_vs_1thread, loadavg). The full run repeats each case
// 10 times (see the median rows); ZRK_BENCH_BRIEF=1 keeps 1080p at 1 and 4
// threads, quiet, once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/prepro_handle.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "imaging/prepro/zrkprepro.h"
#include "testkit/pool.h"

namespace {

using namespace zrkprepro;

constexpr int kHigh = 150, kLow = 50;

// Smoothed noise for texture, with shapes for long edges.
struct Planes {
  cv::Mat src, dst, ref;
  Planes(int w, int h) : src(h, w, CV_8U), dst(h, w, CV_8U), ref(h, w, CV_8U) {
    cv::Mat noise(h, w, CV_8U);
    cv::setRNGSeed(7);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, src, cv::Size(7, 7), 2.0);
    for (int i = 0; i < 40; ++i) {
      const cv::Point c((i * 7919) % w, (i * 104729) % h);
      cv::circle(src, c, 20 + (i * 37) % (h / 6), cv::Scalar((i * 53) % 256), i % 3 ? 2 : -1);
      cv::rectangle(src, cv::Rect(c.x / 2, c.y / 2, 30 + i * 5, 20 + i * 3), cv::Scalar((i * 91) % 256), 3);
    }
    cv::GaussianBlur(src, src, cv::Size(3, 3), 0.8);
  }
};

Planes& planes(int which) {
  static std::map<int, std::unique_ptr<Planes>> cache;
  auto& p = cache[which];
  if (!p) p = which == 0 ? std::make_unique<Planes>(1920, 1080) : std::make_unique<Planes>(4096, 3000);
  return *p;
}

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && v[0] == '1';
}

void Cases(benchmark::internal::Benchmark* b) {
  // Wall time: the work runs on the pool, not on the timing thread.
  b->ArgNames({"image", "threads", "load"})->Unit(benchmark::kMillisecond)->UseRealTime();
  if (brief()) {
    zrk_bench::add_loaded(b, {{0, 1}, {0, 4}});
    return;
  }
  b->Repetitions(10);
  std::vector<std::vector<int64_t>> rows;
  for (int image : {0, 1})
    for (int threads : {1, 4, 15}) rows.push_back({image, threads});
  zrk_bench::add_loaded(b, rows);
}

void peer(Planes& pl) { cv::Canny(pl.src, pl.ref, kLow, kHigh, 3, true); }

zrk_bench::LoadedMode g_process_mode(1, 2), g_kernel_mode(1, 2);

void BM_CannyProcess(benchmark::State& state) {
  g_process_mode.start(state);
  Planes& pl = planes((int)state.range(0));
  const zrk_bench::PairTimes t = zrk_bench::time_filter_process(
      state, pl.src, pl.dst, (int)state.range(1),
      [](ZRKPREPRO_FILTER_BLOCK& b) {
        b.mode = kFilterCanny;
        b.kernel_w = b.kernel_h = b.smooth_size = 3;
        b.high = kHigh;
        b.low = kLow;
      },
      [&] { peer(pl); });
  g_process_mode.finish(state, "opencv", t);
}

void BM_CannyKernel(benchmark::State& state) {
  g_kernel_mode.start(state);
  Planes& pl = planes((int)state.range(0));
  const int threads = (int)state.range(1);
  cv::setNumThreads(threads);
  const ZRK_SIZE size = {pl.src.cols, pl.src.rows};
  std::vector<uint8_t> scratch((size_t)canny_filter_scratch_size(size));
  ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
  const zrk_bench::PairTimes t = zrk_bench::time_pair(
      state, "opencv",
      [&] {
        zrkprepro_canny_pooled(pool, threads, pl.src.data, (int32_t)pl.src.step, pl.dst.data,
                               (int32_t)pl.dst.step, size, kHigh, kLow, scratch.data());
      },
      [&] { peer(pl); });
  g_kernel_mode.finish(state, "opencv", t);
}

BENCHMARK(BM_CannyProcess)->Apply(Cases);
BENCHMARK(BM_CannyKernel)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
