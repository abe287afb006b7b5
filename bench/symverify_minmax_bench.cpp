// Grading grey maximum and minimum filters against cv::dilate / cv::erode with
// a rectangular element of the same size and anchor ((k - 1) >> 1 both ways;
// OpenCV's default border never wins, like ours), square windows 3, 15, 54
// and 93 on 585 x 585 and 1280 x 1024 planes, one thread each (OpenCV set to
// one thread for the call). ratio_vs_opencv is our time over OpenCV's (below
// 1 we are faster); ours_ms and opencv_ms are the times per call. Three
// repetitions, aggregates only (read the medians). ZRK_BENCH_BRIEF=1
// (scripts/bench.sh --brief) keeps the dilation on 585 x 585 with windows 3
// and 93, one repetition.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "grading/analysis/symverify_minmax.h"

namespace {

bool brief() {
  const char* v = getenv("ZRK_BENCH_BRIEF");
  return v && *v && strcmp(v, "0") != 0;
}

struct Case {
  bool erode;
  int w, h, k;
  bool checked = false;
};

struct Planes {
  cv::Mat src, ours, theirs, element;
  std::vector<uint8_t> scratch;
};

void run_case(benchmark::State& state, Case& c) {
  Planes p;
  p.src.create(c.h, c.w, CV_8UC1);
  cv::randu(p.src, 0, 256);
  p.ours.create(c.h, c.w, CV_8UC1);
  p.theirs.create(c.h, c.w, CV_8UC1);
  p.element = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(c.k, c.k));
  const cv::Point anchor((c.k - 1) >> 1, (c.k - 1) >> 1);
  const ZRK_SIZE size{c.w, c.h}, ksize{c.k, c.k};
  uint64_t bytes = 0;
  symverify_minmax_buf_size(size, ksize, &bytes);
  p.scratch.resize((size_t)bytes);
  auto ours = [&] {
    if (c.erode)
      symverify_grey_erode(p.src.data, (int32_t)p.src.step, p.ours.data, (int32_t)p.ours.step,
                           size, ksize, p.scratch.data());
    else
      symverify_grey_dilate(p.src.data, (int32_t)p.src.step, p.ours.data, (int32_t)p.ours.step,
                            size, ksize, p.scratch.data());
  };
  auto theirs = [&] {
    if (c.erode)
      cv::erode(p.src, p.theirs, p.element, anchor);
    else
      cv::dilate(p.src, p.theirs, p.element, anchor);
  };
  const int cv_threads = cv::getNumThreads();
  cv::setNumThreads(1);
  if (!c.checked) {
    // Both must compute the same plane, or the ratio means nothing.
    ours();
    theirs();
    if (cv::norm(p.ours, p.theirs, cv::NORM_INF) != 0) {
      cv::setNumThreads(cv_threads);
      state.SkipWithError("results differ from OpenCV's");
      return;
    }
    c.checked = true;
  }
  const zrk_bench::PairTimes t = zrk_bench::time_pair(state, "opencv", ours, theirs);
  cv::setNumThreads(cv_threads);
  state.counters["ours_ms"] = t.iterations ? 1e3 * t.ours_s / (double)t.iterations : 0;
  state.SetBytesProcessed(state.iterations() * (int64_t)c.w * c.h);
}

int register_all() {
  const bool quick = brief();
  const int reps = quick ? 1 : 3;
  static std::vector<std::unique_ptr<Case>> cases;
  const int shapes[][2] = {{585, 585}, {1280, 1024}};
  for (bool erode : {false, true})
    for (const auto& s : shapes)
      for (int k : {3, 15, 54, 93}) {
        if (quick && (erode || s[0] != 585 || (k != 3 && k != 93))) continue;
        cases.push_back(std::make_unique<Case>(Case{erode, s[0], s[1], k}));
        Case* c = cases.back().get();
        const std::string name = std::string(erode ? "erode" : "dilate") + "/" +
                                 std::to_string(s[0]) + "x" + std::to_string(s[1]) + "/k:" +
                                 std::to_string(k);
        auto* b = benchmark::RegisterBenchmark(name.c_str(),
                                               [c](benchmark::State& st) { run_case(st, *c); })
                      ->Unit(benchmark::kMillisecond)
                      ->UseRealTime()
                      ->Repetitions(reps);
        if (reps > 1) b->ReportAggregatesOnly(true);
      }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
