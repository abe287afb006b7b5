// Letterbox to a float net input (the pool form, road from the processor)
// against the OpenCV sequence that does the same: cv::resize to the scaled
// size, copyMakeBorder with the fill value, cv::dnn::blobFromImage to float.
// Same planes, same run, cv::setNumThreads matched to our thread count and
// our pool holding that many workers. Counter
// ratio_vs_opencv: our time per image over OpenCV's (below 1: we are faster).
// Our resize uses the linear filter widened on shrinking (every source pixel
// contributes); cv::INTER_LINEAR samples two taps, so it does less work.
// Arguments: source width, height, destination side, threads, load
// (zrk_bench::LoadedMode: ratio_vs_1thread, opencv_vs_1thread, loadavg).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"
#include "zrkcnn/core/input_prep.h"

#include "bench/bench_pair.h"

namespace {

constexpr int kMaxThreads = 15;
constexpr float kFill = 114.0f;


zrk_bench::LoadedMode g_letterboxf32_mode(3, 4);

void BM_LetterboxF32(benchmark::State& state) {
  g_letterboxf32_mode.start(state);
  const int sw = (int)state.range(0), sh = (int)state.range(1), side = (int)state.range(2);
  const int threads = (int)state.range(3);
  const ZRK_SIZE ss{sw, sh}, ds{side, side};

  cv::Mat src(sh, sw, CV_8UC1);
  cv::randu(src, 0, 256);
  cv::Mat dst(side, side, CV_32FC1);
  uint64_t bytes = 0;
  if (zrkcnn_letterbox_mem_size_checked(ss, ds, &bytes) != 0) {
    state.SkipWithError("memory size");
    return;
  }
  void* work = aligned_alloc(128, (size_t)bytes);
  ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
  ZRKCNN_PREP_SCALE scale{};

  // The scaled size and band as the letterbox places them.
  zrkcnn_plane_letterbox_st(src.data, (int32_t)src.step, ss, dst.ptr<float>(), side, ds, &scale,
                            kFill, work);
  const bool width_limits = (float)side / (float)sh >= (float)side / (float)sw;
  const int scaled_w = width_limits ? side : (int)((float)sw * scale.x_scale + 0.5f);
  const int scaled_h = width_limits ? (int)((float)sh * scale.y_scale + 0.5f) : side;
  cv::Mat resized, bordered, peer;
  cv::setNumThreads(threads);

  auto ours = [&] {
    zrkcnn_plane_letterbox(src.data, (int32_t)src.step, ss, dst.ptr<float>(), side, ds, &scale,
                           kFill, work, threads, pool);
  };
  auto theirs = [&] {
    cv::resize(src, resized, cv::Size(scaled_w, scaled_h), 0, 0, cv::INTER_LINEAR);
    cv::copyMakeBorder(resized, bordered, 0, side - scaled_h, 0, side - scaled_w,
                       cv::BORDER_CONSTANT, cv::Scalar(kFill));
    peer = cv::dnn::blobFromImage(bordered, 1.0, cv::Size(), cv::Scalar(), false, false, CV_32F);
  };
  ours();
  theirs();

  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_letterboxf32_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.SetItemsProcessed(n * (int64_t)side * side);
  free(work);
}

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && v[0] == '1';
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "side", "threads", "load"});
  std::vector<std::vector<int64_t>> rows;
  for (int threads : {1, 4, kMaxThreads}) {
    if (brief() && threads == kMaxThreads) continue;
    rows.push_back({1920, 1080, 640, threads});
    if (!brief()) rows.push_back({4096, 3000, 640, threads});
  }
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_LetterboxF32)
    ->Apply(Cases)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
