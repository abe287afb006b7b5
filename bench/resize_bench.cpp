// 8-bit resize (AVX pool road) against cv::resize on the same planes, in the
// same run. Counter ratio_vs_opencv: our time per image over OpenCV's (below 1
// means we are faster). Arguments: width, height, filter type (2 linear,
// 1 box), destination scale in percent, threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "support/resize/zrk_resize.h"
#include "support/thread/zrk_thread.h"

#include "bench/bench_pair.h"
#include "testkit/pool.h"

namespace {

constexpr int kMaxThreads = 15;


void BM_ResizeU8(benchmark::State& state) {
  const int sw = (int)state.range(0), sh = (int)state.range(1);
  const int type = (int)state.range(2);
  const int dw = (int)(sw * state.range(3) / 100), dh = (int)(sh * state.range(3) / 100);
  const int threads = (int)state.range(4);
  const ZRK_SIZE ss{sw, sh}, ds{dw, dh};

  cv::Mat src(sh, sw, CV_8UC1), dst(dh, dw, CV_8UC1), peer;
  cv::randu(src, 0, 256);
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(ss, ds, &bytes);
  std::vector<uint8_t> work(bytes);
  ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(kMaxThreads) : nullptr;
  const int interpolation = type == ZRK_RESIZE_BOX ? cv::INTER_AREA : cv::INTER_LINEAR;
  cv::setNumThreads(threads);

  auto ours = [&] {
    zrkutil_resize_u8_avx_mt(src.data, (int32_t)src.step, ss, dst.data, (int32_t)dst.step, ds,
                             type, work.data(), threads, pool);
  };
  auto theirs = [&] { cv::resize(src, peer, cv::Size(dw, dh), 0, 0, interpolation); };
  ours();
  theirs();

  const int64_t n = zrk_bench::time_pair(state, "opencv", ours, theirs).iterations;
  state.SetItemsProcessed(n * (int64_t)dw * dh);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "type", "pct", "threads"});
  for (auto wh : {std::pair<int, int>{1920, 1080}, {4096, 3000}})
    for (int threads : {1, kMaxThreads}) {
      b->Args({wh.first, wh.second, ZRK_RESIZE_LINEAR, 50, threads});
      b->Args({wh.first, wh.second, ZRK_RESIZE_LINEAR, 150, threads});
      b->Args({wh.first, wh.second, ZRK_RESIZE_BOX, 50, threads});
    }
}

BENCHMARK(BM_ResizeU8)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
