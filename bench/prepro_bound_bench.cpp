// Memory bounds of the one-thread median 3x3 and 8-bit shrinking: each case
// times our routine, its OpenCV peer and a memcpy that moves as many bytes as
// the routine must (every source byte read once, every destination byte
// written once), the same number of times in one run. Counters: opencv_ms,
// memcpy_ms, ratio_vs_opencv, ratio_vs_memcpy (our time over memcpy's: near 1
// the routine runs at the copy's speed), and bound_vs_opencv (memcpy's time
// over OpenCV's: the lowest ratio a routine that moves these bytes reaches).
// Median: 1920x1080 and 4096x3000 through the filter plane call (side 3).
// Shrinking (the AVX2 road, no pool): linear halving of 1080p and 4096x3000,
// cubic halving of 1080p, and linear and cubic 4096x3000 to 640x469.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "imaging/prepro/prepro_op_filter.h"
#include "imaging/prepro/zrkprepro.h"
#include "support/cpu/zrk_cpu.h"
#include "support/resize/zrk_resize.h"

namespace {

using namespace zrkprepro;
using Clock = std::chrono::steady_clock;

// Times `ours` over the benchmark loop, then `opencv` and `copy` as many
// times each, and sets the counters.
template <class Ours, class Peer, class Copy>
void time_three(benchmark::State& state, Ours&& ours, Peer&& opencv, Copy&& copy) {
  const auto t0 = Clock::now();
  for (auto _ : state) {
    ours();
    benchmark::ClobberMemory();
  }
  const double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
  const int64_t n = state.iterations();
  auto timed = [n](auto&& fn) {
    const auto t = Clock::now();
    for (int64_t i = 0; i < n; ++i) {
      fn();
      benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  const double cv_s = timed(opencv), copy_s = timed(copy);
  state.counters["opencv_ms"] = n ? 1e3 * cv_s / (double)n : 0;
  state.counters["memcpy_ms"] = n ? 1e3 * copy_s / (double)n : 0;
  state.counters["ratio_vs_opencv"] = cv_s > 0 ? ours_s / cv_s : 0;
  state.counters["ratio_vs_memcpy"] = copy_s > 0 ? ours_s / copy_s : 0;
  state.counters["bound_vs_opencv"] = cv_s > 0 ? copy_s / cv_s : 0;
}

const int kSizes[][2] = {{1920, 1080}, {4096, 3000}};

// Blurred noise, so the median's data-dependent paths see an image.
cv::Mat source(int w, int h) {
  cv::Mat noise(h, w, CV_8U), src;
  cv::setRNGSeed(5);
  cv::randu(noise, 0, 256);
  cv::GaussianBlur(noise, src, cv::Size(7, 7), 2.0);
  return src;
}

void BM_BoundMedian3(benchmark::State& state) {
  const int* wh = kSizes[state.range(0)];
  cv::setNumThreads(1);
  const cv::Mat src = source(wh[0], wh[1]);
  cv::Mat dst(src.size(), CV_8U), ref, copy(src.size(), CV_8U);
  ZRKPREPRO_FILTER_PARAM p{3, 3, 3, 0, 0, kFilterMedian, 1, nullptr, 0};
  const ZRK_SIZE size = {src.cols, src.rows};
  p.scratch_bytes = std::max<uint64_t>(filter_call_scratch(size, &p), 128);
  std::vector<uint8_t> scratch((size_t)p.scratch_bytes);
  int32_t status = ZRK_OK;
  auto ours = [&] {
    status |= zrkprepro_filter_plane(src.data, (int32_t)src.step, dst.data, (int32_t)dst.step,
                                     size, &p, scratch.data());
  };
  ours();
  cv::medianBlur(src, ref, 3);
  if (status != ZRK_OK) return state.SkipWithError("filter refused the parameters");
  const size_t bytes = src.total();
  time_three(
      state, ours, [&] { cv::medianBlur(src, ref, 3); },
      [&] { memcpy(copy.data, src.data, bytes); });
  if (status != ZRK_OK) state.SkipWithError("filter failed inside the timing");
}
BENCHMARK(BM_BoundMedian3)
    ->ArgNames({"size"})
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Args: source width, height, destination width, height, filter.
void BM_BoundShrink(benchmark::State& state) {
  const int sw = (int)state.range(0), sh = (int)state.range(1);
  const int dw = (int)state.range(2), dh = (int)state.range(3);
  const int type = (int)state.range(4);
  int32_t avx = 0;
  zrkutil_avx_level(&avx);
  if (avx < 2) return state.SkipWithError("processor lacks AVX2");
  cv::setNumThreads(1);
  const ZRK_SIZE ss{sw, sh}, ds{dw, dh};
  cv::Mat src(sh, sw, CV_8U), dst(dh, dw, CV_8U), ref;
  cv::setRNGSeed(9);
  cv::randu(src, 0, 256);
  uint64_t work_bytes = 0;
  zrkutil_resize_mem_size_u8(ss, ds, &work_bytes);
  std::vector<uint8_t> work((size_t)work_bytes);
  // Half of what is read plus written, copied: the same bytes moved.
  const size_t half = (src.total() + dst.total()) / 2;
  std::vector<uint8_t> from(half, 1), to(half);
  const int inter = type == ZRK_RESIZE_CUBIC ? cv::INTER_CUBIC : cv::INTER_LINEAR;
  time_three(
      state,
      [&] {
        zrkutil_resize_u8_avx_mt(src.data, (int32_t)src.step, ss, dst.data, (int32_t)dst.step, ds,
                                 type, work.data(), 1, nullptr);
      },
      [&] { cv::resize(src, ref, cv::Size(dw, dh), 0, 0, inter); },
      [&] { memcpy(to.data(), from.data(), half); });
}
BENCHMARK(BM_BoundShrink)
    ->ArgNames({"sw", "sh", "dw", "dh", "type"})
    ->Args({1920, 1080, 960, 540, ZRK_RESIZE_LINEAR})
    ->Args({4096, 3000, 2048, 1500, ZRK_RESIZE_LINEAR})
    ->Args({4096, 3000, 640, 469, ZRK_RESIZE_LINEAR})
    ->Args({1920, 1080, 960, 540, ZRK_RESIZE_CUBIC})
    ->Args({4096, 3000, 640, 469, ZRK_RESIZE_CUBIC})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
