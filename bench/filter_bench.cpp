// Filter modes of the pre-processing library against their OpenCV peers on
// 1920x1080 and 4096x3000 planes, 1, 4 and 15 threads on both sides
// (cv::setNumThreads matched): box mean vs cv::blur, median vs cv::medianBlur,
// cascaded Gaussian vs cv::GaussianBlur with the cascade's taps and variance
// (cost only), edges vs cv::Canny (cost only). BM_Process_* time operation 2
// through ZRKPREPRO_Process on a handle created once with that many threads;
// the others time the plane routines. ratio_vs_opencv is our time over
// OpenCV's (below 1 we are faster). Every case but BM_GaussBox's (one thread
// on our side) also runs loaded (last argument; zrk_bench::LoadedMode:
// ratio_vs_1thread, opencv_vs_1thread, loadavg). ZRK_BENCH_BRIEF=1 keeps one
// small quiet case per benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/prepro_handle.h"
#include "imaging/prepro/prepro_op_filter.h"
#include "imaging/prepro/zrkprepro.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

using namespace zrkprepro;

struct Planes {
  cv::Mat src, dst, ref;
  std::vector<uint8_t> scratch;
  Planes(int w, int h) : src(h, w, CV_8U), dst(h, w, CV_8U), ref(h, w, CV_8U) {
    cv::Mat noise(h, w, CV_8U);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, src, cv::Size(7, 7), 2.0);
  }
};

// Planes by size index: 0 is 1920x1080, 1 is 4096x3000.
Planes& planes(int which) {
  static std::map<int, std::unique_ptr<Planes>> cache;
  auto& p = cache[which];
  if (!p) p = which == 0 ? std::make_unique<Planes>(1920, 1080) : std::make_unique<Planes>(4096, 3000);
  return *p;
}

void run(benchmark::State& state, zrk_bench::LoadedMode& mode, ZRKPREPRO_FILTER_PARAM p,
         const std::function<void(Planes&)>& peer) {
  mode.start(state);
  Planes& pl = planes((int)state.range(1));
  const int threads = (int)state.range(2);
  cv::setNumThreads(threads);
  p.thread_num = threads;
  p.pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
  const ZRK_SIZE size = {pl.src.cols, pl.src.rows};
  p.scratch_bytes = std::max<uint64_t>(filter_call_scratch(size, &p), 128);
  pl.scratch.assign((size_t)p.scratch_bytes, 0);
  int32_t status = 0;
  const zrk_bench::PairTimes t = zrk_bench::time_pair(
      state, "opencv",
      [&] {
        status |= zrkprepro_filter_plane(pl.src.data, (int32_t)pl.src.step, pl.dst.data,
                                         (int32_t)pl.dst.step, size, &p, pl.scratch.data());
      },
      [&] { peer(pl); });
  if (status != 0) state.SkipWithError("filter refused the parameters");
  mode.finish(state, "opencv", t);
}

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && v[0] == '1';
}

// Kernel sizes × {1920x1080, 4096x3000} × {1, 4, 15} threads × loads; brief:
// the first size on 1080p at 1 and 4 threads, quiet.
void Cases(benchmark::internal::Benchmark* b, std::initializer_list<int> sizes) {
  // Wall time decides the iteration count: the calling thread idles while
  // the pool works.
  b->ArgNames({"k", "image", "threads", "load"})->Unit(benchmark::kMillisecond)->UseRealTime();
  std::vector<std::vector<int64_t>> rows;
  if (brief()) {
    for (int threads : {1, 4}) rows.push_back({*sizes.begin(), 0, threads});
    zrk_bench::add_loaded(b, rows);
    b->MinTime(0.05);
    return;
  }
  for (int k : sizes)
    for (int image : {0, 1})
      for (int threads : {1, 4, 15}) rows.push_back({k, image, threads});
  zrk_bench::add_loaded(b, rows);
}

// Operation 2 over the whole plane with the handle's filter block set.
void run_process(benchmark::State& state, zrk_bench::LoadedMode& loaded, int32_t mode, int32_t kw,
                 int32_t kh, int32_t smooth, const std::function<void(Planes&)>& peer) {
  loaded.start(state);
  Planes& pl = planes((int)state.range(1));
  const zrk_bench::PairTimes t = zrk_bench::time_filter_process(
      state, pl.src, pl.dst, (int)state.range(2),
      [&](ZRKPREPRO_FILTER_BLOCK& b) {
        b.mode = mode;
        b.kernel_w = kw;
        b.kernel_h = kh;
        b.smooth_size = smooth;
      },
      [&] { peer(pl); });
  loaded.finish(state, "opencv", t);
}

// The cascade's taps and variance for smoothing size k, as OpenCV's kernel.
void gauss_peer(Planes& pl, int k) {
  const int n = gauss_box_n(k), taps = 3 * n + 1;
  cv::GaussianBlur(pl.src, pl.ref, cv::Size(taps | 1, taps | 1), std::sqrt(n * (n + 2) / 4.0));
}

void BM_Process_Gauss(benchmark::State& state) {
  const int k = (int)state.range(0);
  static zrk_bench::LoadedMode mode(2, 3);
  run_process(state, mode, kFilterGauss, 3, 3, k, [k](Planes& pl) { gauss_peer(pl, k); });
}
void BM_Process_BoxMean(benchmark::State& state) {
  const int k = (int)state.range(0);
  static zrk_bench::LoadedMode mode(2, 3);
  run_process(state, mode, kFilterBoxMean, k, k, 3, [k](Planes& pl) {
    cv::blur(pl.src, pl.ref, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT);
  });
}
void BM_Process_Median(benchmark::State& state) {
  const int k = (int)state.range(0);
  static zrk_bench::LoadedMode mode(2, 3);
  run_process(state, mode, kFilterMedian, k, k, 3,
              [k](Planes& pl) { cv::medianBlur(pl.src, pl.ref, k); });
}
BENCHMARK(BM_Process_Gauss)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, {3, 5, 9, 31}); });
BENCHMARK(BM_Process_BoxMean)->Apply([](benchmark::internal::Benchmark* b) {
  Cases(b, {3, 5, 9, 15, 31, 51});
});
BENCHMARK(BM_Process_Median)->Apply([](benchmark::internal::Benchmark* b) {
  Cases(b, {3, 5, 7, 9, 15, 25, 51});
});

void BM_BoxMean(benchmark::State& state) {
  const int k = (int)state.range(0);
  static zrk_bench::LoadedMode mode(2, 3);
  run(state, mode, ZRKPREPRO_FILTER_PARAM{k, k, 3, 0, 0, kFilterBoxMean, 1, nullptr, 0}, [k](Planes& pl) {
    cv::blur(pl.src, pl.ref, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT);
  });
}
BENCHMARK(BM_BoxMean)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, {3, 5, 15, 51}); });

void BM_Median(benchmark::State& state) {
  const int k = (int)state.range(0);
  static zrk_bench::LoadedMode mode(2, 3);
  run(state, mode, ZRKPREPRO_FILTER_PARAM{k, k, 3, 0, 0, kFilterMedian, 1, nullptr, 0},
      [k](Planes& pl) { cv::medianBlur(pl.src, pl.ref, k); });
}
BENCHMARK(BM_Median)->Apply([](benchmark::internal::Benchmark* b) {
  Cases(b, {3, 5, 7, 9, 15, 25, 51});
});

// Both roads of the cascade (road 0 portable, 1 SSE4.2) against
// cv::GaussianBlur with the cascade's taps and variance. Ours runs on the
// calling thread: no loaded cases, and none left running from before.
void BM_GaussBox(benchmark::State& state) {
  zrk_bench::quiet();
  const int k = (int)state.range(0);
  Planes& pl = planes((int)state.range(1));
  cv::setNumThreads((int)state.range(2));
  const bool sse = state.range(3) != 0;
  const ZRK_SIZE size = {pl.src.cols, pl.src.rows};
  const uint64_t need = sse ? zrkprepro_gauss_box_sse_scratch_size(size.width, k)
                            : zrkprepro_gauss_box_scratch_size(size.width, k);
  pl.scratch.assign((size_t)std::max<uint64_t>(need, 128), 0);
  zrk_bench::time_pair(
      state, "opencv",
      [&] {
        if (sse)
          zrkprepro_gauss_box_sse(pl.src.data, (int32_t)pl.src.step, pl.dst.data,
                                  (int32_t)pl.dst.step, size, k, pl.scratch.data());
        else
          zrkprepro_gauss_box(pl.src.data, (int32_t)pl.src.step, pl.dst.data,
                              (int32_t)pl.dst.step, size, k, pl.scratch.data());
      },
      [&] { gauss_peer(pl, k); });
}
BENCHMARK(BM_GaussBox)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"k", "image", "threads", "road"})->Unit(benchmark::kMillisecond)->UseRealTime();
  if (brief()) {
    b->Args({3, 0, 1, 1});
    b->MinTime(0.05);
    return;
  }
  for (int k : {3, 9, 30})
    for (int image : {0, 1})
      for (int threads : {1, 15})
        for (int road : {0, 1}) b->Args({k, image, threads, road});
});

void BM_Canny(benchmark::State& state) {
  static zrk_bench::LoadedMode mode(2, 3);
  run(state, mode, ZRKPREPRO_FILTER_PARAM{3, 3, 3, 120, 50, kFilterCanny, 1, nullptr, 0},
      [](Planes& pl) { cv::Canny(pl.src, pl.ref, 50, 120, 3, true); });
}
BENCHMARK(BM_Canny)->Apply([](benchmark::internal::Benchmark* b) { Cases(b, {3}); });

}  // namespace

BENCHMARK_MAIN();
