// 8-bit resize (the AVX pool road the engine calls) against cv::resize on the
// same planes, in the same run, cv::setNumThreads matched to our thread count
// and our pool holding that many workers. Counter ratio_vs_opencv: our time
// per image over OpenCV's (below 1 means we are faster). Filters: linear
// against INTER_LINEAR, cubic against INTER_CUBIC, Lanczos-3 against
// INTER_LANCZOS4 (the nearest OpenCV offers), box against INTER_AREA. When
// shrinking, our filters widen with the factor (every source pixel counts)
// while OpenCV's linear and cubic keep 2 and 4 taps.
// Arguments: source width, height, destination width, height, filter, threads,
// load (zrk_bench::LoadedMode: ratio_vs_1thread, opencv_vs_1thread, loadavg).
// BM_ResizeU8Sse times the SSE4.2 road (forced, skipped without SSE4.2) on the
// linear cases against the same OpenCV call.
// ZRK_BENCH_BRIEF=1 keeps linear halving and doubling of 1080p at 1 and 4
// threads, quiet.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/cpu/zrk_cpu.h"
#include "support/resize/zrk_resize.h"
#include "support/thread/zrk_thread.h"

#include "bench/bench_pair.h"
#include "testkit/pool.h"

namespace {

int interpolation_of(int type) {
  switch (type) {
    case ZRK_RESIZE_BOX: return cv::INTER_AREA;
    case ZRK_RESIZE_CUBIC: return cv::INTER_CUBIC;
    case ZRK_RESIZE_LANCZOS3: return cv::INTER_LANCZOS4;
    default: return cv::INTER_LINEAR;
  }
}

using PooledResize = void (*)(const uint8_t*, int32_t, ZRK_SIZE, uint8_t*, int32_t, ZRK_SIZE,
                              int32_t, void*, int32_t, ZRKTHREAD_HANDLE);

void run_case(benchmark::State& state, zrk_bench::LoadedMode& mode, PooledResize fn) {
  mode.start(state);
  const int sw = (int)state.range(0), sh = (int)state.range(1);
  const int dw = (int)state.range(2), dh = (int)state.range(3);
  const int type = (int)state.range(4);
  const int threads = (int)state.range(5);
  const ZRK_SIZE ss{sw, sh}, ds{dw, dh};

  cv::Mat src(sh, sw, CV_8UC1), dst(dh, dw, CV_8UC1), peer;
  cv::randu(src, 0, 256);
  uint64_t bytes = 0;
  zrkutil_resize_mem_size_u8(ss, ds, &bytes);
  std::vector<uint8_t> work(bytes);
  ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
  cv::setNumThreads(threads);

  auto ours = [&] {
    fn(src.data, (int32_t)src.step, ss, dst.data, (int32_t)dst.step, ds, type, work.data(),
       threads, pool);
  };
  auto theirs = [&] {
    cv::resize(src, peer, cv::Size(dw, dh), 0, 0, interpolation_of(type));
  };
  ours();
  theirs();

  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.SetItemsProcessed(n * (int64_t)dw * dh);
}

zrk_bench::LoadedMode g_avx_mode(5, 6), g_sse_mode(5, 6);

void BM_ResizeU8(benchmark::State& state) { run_case(state, g_avx_mode, zrkutil_resize_u8_avx_mt); }

void BM_ResizeU8Sse(benchmark::State& state) {
  int32_t level = 0;
  zrkutil_sse_level(&level);
  if (level < 6) {
    state.SkipWithError("processor lacks SSE4.2");
    return;
  }
  run_case(state, g_sse_mode, zrkutil_resize_u8_sse_mt);
}

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && v[0] == '1';
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"sw", "sh", "dw", "dh", "type", "threads", "load"});
  std::vector<std::vector<int64_t>> rows;
  if (brief()) {
    for (int threads : {1, 4}) {
      rows.push_back({1920, 1080, 960, 540, ZRK_RESIZE_LINEAR, threads});
      rows.push_back({1920, 1080, 3840, 2160, ZRK_RESIZE_LINEAR, threads});
    }
    zrk_bench::add_loaded(b, rows);
    return;
  }
  struct Sizes {
    int sw, sh, dw, dh;
  };
  const Sizes sizes[] = {{1920, 1080, 960, 540},  {1920, 1080, 640, 360},
                         {1920, 1080, 3840, 2160}, {4096, 3000, 2048, 1500},
                         {4096, 3000, 640, 469},  {4096, 3000, 8192, 6000}};
  for (const auto& s : sizes)
    for (int type : {ZRK_RESIZE_LINEAR, ZRK_RESIZE_CUBIC, ZRK_RESIZE_LANCZOS3, ZRK_RESIZE_BOX})
      for (int threads : {1, 4, 15}) rows.push_back({s.sw, s.sh, s.dw, s.dh, type, threads});
  zrk_bench::add_loaded(b, rows);
}

void SseCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"sw", "sh", "dw", "dh", "type", "threads", "load"});
  std::vector<std::vector<int64_t>> rows;
  const int sizes[][4] = {{1920, 1080, 960, 540},
                          {1920, 1080, 640, 360},
                          {1920, 1080, 3840, 2160},
                          {4096, 3000, 2048, 1500}};
  for (const auto& s : sizes)
    for (int threads : brief() ? std::vector<int>{1} : std::vector<int>{1, 4, 15})
      rows.push_back({s[0], s[1], s[2], s[3], ZRK_RESIZE_LINEAR, threads});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_ResizeU8)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.1);
BENCHMARK(BM_ResizeU8Sse)
    ->Apply(SseCases)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.1);

}  // namespace

BENCHMARK_MAIN();
