// Binary morphology (operation 6) through ZRKPREPRO_Process against grey
// morphology (operation 5) on the same 0/1 image, one handle created once
// with both operations, both at the handle's thread count; and against
// cv::dilate / cv::erode on the same thread count (cv::setNumThreads).
// Counters: ratio_vs_grey (our time over the grey operation's: the aim is at
// most 1), grey_ms, ratio_vs_opencv, opencv_ms; ratio_vs_1thread,
// opencv_vs_1thread and loadavg (zrk_bench::LoadedMode). Each case first
// checks that the three results give the same set.
//
// Full run: {1080p, 4096x3000} x {rect, cross, profile} x {3, 7, 15, 31, 51}
// x {dilate, erode, open} x threads {1, 4, 15} x loads {quiet, half, full},
// 10 repetitions (medians). ZRK_BENCH_BRIEF=1 keeps 1080p, rect and profile,
// 3 and 15, one thread, quiet, one repetition.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "bench/bench_pair.h"
#include "bench/prepro_handle.h"
#include "imaging/prepro/zrkprepro.h"

namespace {

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && *v && strcmp(v, "0") != 0;
}

// Blobs: a blurred noise plane thresholded to 0/1.
cv::Mat binary_source(int w, int h) {
  cv::Mat noise(h, w, CV_8U), blur;
  cv::setRNGSeed(7);
  cv::randu(noise, 0, 256);
  cv::GaussianBlur(noise, blur, cv::Size(9, 9), 3.0);
  return (blur > 128) & 1;
}

using zrk_bench::mono;

const int kSizes[][2] = {{1920, 1080}, {4096, 3000}};
const char* const kShapeNames[] = {"rect", "profile", "cross"};
const char* const kModeNames[] = {"", "dilate", "erode", "open"};
const int kCvShapes[] = {cv::MORPH_RECT, cv::MORPH_ELLIPSE, cv::MORPH_CROSS};

zrk_bench::LoadedMode g_binary_mode(4, 5);

// Args: size index, shape, side, mode, threads, load.
void BM_BinaryMorph(benchmark::State& state) {
  g_binary_mode.start(state);
  const int* wh = kSizes[state.range(0)];
  const int shape = (int)state.range(1), k = (int)state.range(2), mode = (int)state.range(3);
  const int threads = (int)state.range(4);
  cv::setNumThreads(threads);
  zrk_bench::PreproHandle h(ZRKPREPRO_FLAG_GREY_MORPH | ZRKPREPRO_FLAG_BINARY_MORPH,
                           (uint32_t)threads, wh[0], wh[1]);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  const ZRKPREPRO_MORPH_BLOCK block = {(k - 1) / 2, (k - 1) / 2, k, k, 1, shape, mode};
  h.get()->params.binary_morph = block;
  h.get()->params.grey_morph = block;
  const cv::Mat src = binary_source(wh[0], wh[1]);
  cv::Mat ours(src.size(), CV_8U), grey(src.size(), CV_8U), ref;
  ZRK_IMAGE s = mono(src), d = mono(ours), g = mono(grey);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, wh[0], wh[1]};
  ZRKPREPRO_OP_OUT out_b = {&d}, out_g = {&g};
  auto binary = [&] {
    return ZRKPREPRO_Process(h.get(), ZRKPREPRO_OP_BINARY_MORPH, &in, sizeof(in), &out_b,
                             sizeof(out_b));
  };
  auto grey_op = [&] {
    return ZRKPREPRO_Process(h.get(), ZRKPREPRO_OP_GREY_MORPH, &in, sizeof(in), &out_g,
                             sizeof(out_g));
  };
  // The profile element differs from OpenCV's ellipse: OpenCV is timed with
  // its own element of the same size, and compared only for rect and cross.
  const cv::Mat element = cv::getStructuringElement(kCvShapes[shape], cv::Size(k, k));
  auto opencv = [&] {
    if (mode == 1)
      cv::dilate(src, ref, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else if (mode == 2)
      cv::erode(src, ref, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else
      cv::morphologyEx(src, ref, cv::MORPH_OPEN, element, cv::Point(-1, -1), 1,
                       cv::BORDER_REPLICATE);
  };
  if (binary() != ZRK_OK || grey_op() != ZRK_OK)
    return state.SkipWithError("operation refused the case");
  opencv();
  if (cv::countNonZero(ours != grey) != 0 ||
      (shape != 1 && k % 2 == 1 && cv::countNonZero(ours != ref) != 0))
    return state.SkipWithError("results differ");
  int32_t status = ZRK_OK;
  const zrk_bench::PairTimes t = zrk_bench::time_pair(
      state, "grey", [&] { status |= binary(); }, [&] { status |= grey_op(); });
  if (status != ZRK_OK) return state.SkipWithError("operation failed inside the timing");
  // OpenCV as many times again, after the pair.
  const auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < t.iterations; ++i) {
    opencv();
    benchmark::ClobberMemory();
  }
  const double cv_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ratio_vs_opencv"] = cv_s > 0 ? t.ours_s / cv_s : 0;
  state.counters["opencv_ms"] = t.iterations ? 1e3 * cv_s / (double)t.iterations : 0;
  const double calls = (double)std::max<int64_t>(t.iterations, 1);
  g_binary_mode.finish(state, "opencv", t.iterations, t.ours_s / calls, cv_s / calls);
  state.SetLabel(std::string(kShapeNames[shape]) + " " + kModeNames[mode]);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "shape", "k", "mode", "threads", "load"})->Unit(benchmark::kMillisecond);
  const bool short_run = brief();
  std::vector<std::vector<int64_t>> rows;
  for (int size : {0, 1}) {
    if (short_run && size) continue;
    for (int shape : {0, 1, 2}) {
      if (short_run && shape == 2) continue;
      for (int k : {3, 7, 15, 31, 51}) {
        if (short_run && k != 3 && k != 15) continue;
        for (int mode : {1, 2, 3})
          for (int threads : {1, 4, 15}) {
            if (short_run && (threads != 1 || mode == 3)) continue;
            rows.push_back({size, shape, k, mode, threads});
          }
      }
    }
  }
  zrk_bench::add_loaded(b, rows);
  if (!short_run) b->Repetitions(10)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_BinaryMorph)->Apply(Cases);

// Grey dilation and erosion (operation 5, rect) on a grey plane against
// cv::dilate / cv::erode, one thread, across the sides where the specialised
// kernels give way to the running passes. Args: size index, side, mode.
// One thread: no loaded cases, and none left running from before.
void BM_GreySides(benchmark::State& state) {
  zrk_bench::quiet();
  const int* wh = kSizes[state.range(0)];
  const int k = (int)state.range(1), mode = (int)state.range(2);
  cv::setNumThreads(1);
  zrk_bench::PreproHandle h(ZRKPREPRO_FLAG_GREY_MORPH, 1, wh[0], wh[1]);
  if (h.status() != ZRK_OK) return state.SkipWithError("create failed");
  h.get()->params.grey_morph = {(k - 1) / 2, (k - 1) / 2, k, k, 1, 0, mode};
  cv::Mat src(wh[1], wh[0], CV_8U), ours(src.size(), CV_8U), ref;
  cv::setRNGSeed(11);
  cv::randu(src, 0, 256);
  ZRK_IMAGE s = mono(src), d = mono(ours);
  ZRKPREPRO_OP_IN in = {&s, 0, 0, wh[0], wh[1]};
  ZRKPREPRO_OP_OUT out = {&d};
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k));
  auto opencv = [&] {
    if (mode == 1)
      cv::dilate(src, ref, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
    else
      cv::erode(src, ref, element, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  };
  int32_t status =
      ZRKPREPRO_Process(h.get(), ZRKPREPRO_OP_GREY_MORPH, &in, sizeof(in), &out, sizeof(out));
  opencv();
  if (status != ZRK_OK) return state.SkipWithError("operation refused the case");
  if (cv::countNonZero(ours != ref) != 0) return state.SkipWithError("results differ");
  zrk_bench::time_pair(
      state, "opencv",
      [&] {
        status |= ZRKPREPRO_Process(h.get(), ZRKPREPRO_OP_GREY_MORPH, &in, sizeof(in), &out,
                                    sizeof(out));
      },
      opencv);
  if (status != ZRK_OK) return state.SkipWithError("operation failed inside the timing");
  state.SetLabel(kModeNames[mode]);
}
BENCHMARK(BM_GreySides)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "k", "mode"})->Unit(benchmark::kMillisecond)->UseRealTime();
  for (int size : {0, 1}) {
    if (brief() && size) continue;
    for (int k : {7, 11, 13, 15, 17, 31, 51})
      for (int mode : {1, 2}) {
        if (brief() && (mode == 2 || (k != 13 && k != 15))) continue;
        b->Args({size, k, mode});
      }
  }
});

}  // namespace

BENCHMARK_MAIN();
