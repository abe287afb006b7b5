#pragma once
// A network forward right after an OpenCV call on OpenCV's own pool, the way
// a host prepares its picture with OpenCV and then runs the engine: that
// pool's threads still spin for a while when the forward starts.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/bench_pair.h"

namespace zrk_bench {

// A 1280 x 720 BGR picture to normalised floats, its rows cut over
// cv::parallel_for_ (on cv::setNumThreads's threads).
class OpenCvCall {
 public:
  OpenCvCall() : picture_(720, 1280, CV_8UC3), out_(720, 1280 * 3, CV_32F) {
    cv::randu(picture_, 0, 256);
  }
  void operator()() {
    cv::parallel_for_(cv::Range(0, picture_.rows), [this](const cv::Range& r) {
      for (int y = r.start; y < r.end; ++y) {
        const uint8_t* s = picture_.ptr<uint8_t>(y);
        float* d = out_.ptr<float>(y);
        for (int x = 0; x < picture_.cols * 3; ++x) d[x] = ((float)s[x] - 117.0f) * 0.017f;
      }
    });
  }

 private:
  cv::Mat picture_, out_;
};

// Times `forward` over the benchmark loop, each call right after the OpenCV
// call, and reports forward_ms and opencv_ms (each per call) and, through
// `mode`, ratio_vs_1thread and opencv_vs_1thread of the forward and the
// call, with the load average.
template <class Forward>
void time_after_opencv(benchmark::State& state, LoadedMode* mode, Forward&& forward) {
  using Clock = std::chrono::steady_clock;
  OpenCvCall call;
  settle();
  double forward_s = 0, call_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    call();
    const auto t1 = Clock::now();
    forward();
    benchmark::ClobberMemory();
    forward_s += std::chrono::duration<double>(Clock::now() - t1).count();
    call_s += std::chrono::duration<double>(t1 - t0).count();
  }
  const int64_t n = state.iterations() > 0 ? state.iterations() : 1;
  state.counters["forward_ms"] = 1e3 * forward_s / (double)n;
  state.counters["opencv_ms"] = 1e3 * call_s / (double)n;
  mode->finish(state, "opencv", n, forward_s / (double)n, call_s / (double)n);
}

// How many threads the OpenCV call before each forward runs on.
enum OpenCvThreads {
  kOpenCvDefault = 0,   // OpenCV's own default (every processor) for both counts
  kOpenCvLikeOurs = 1,  // as many as the forward's workers
  kOpenCvNone = 2       // no call: the forwards alone, for the part that is ours
};

// Two forwards of one net, one with `fewer` workers and one with `more`,
// timed in turn within each loop pass, each right after the OpenCV call on
// the threads `opencv` names (or none); the order flips every pass. Both
// then see the same machine at the same moments, so their ratio holds where
// the load drifts between cases. Reports fewer_ms and more_ms (medians of
// the passes), more_vs_fewer (below 1: more workers are faster) and the
// load average.
template <class Fewer, class More>
void time_counts_after_opencv(benchmark::State& state, int opencv, int fewer, Fewer&& run_fewer,
                              int more, More&& run_more) {
  using Clock = std::chrono::steady_clock;
  OpenCvCall call;
  std::vector<double> a, b;
  cv::setNumThreads(-1);
  const int opencv_default = cv::getNumThreads();
  const auto after_call = [&](int threads, auto&& forward) {
    const int want = opencv == kOpenCvLikeOurs ? threads : opencv_default;
    if (cv::getNumThreads() != want) cv::setNumThreads(want);
    if (opencv != kOpenCvNone) call();
    const auto t0 = Clock::now();
    forward();
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  // Each net's first forward lays its buffers; each count's first OpenCV call
  // starts its threads.
  after_call(fewer, run_fewer);
  after_call(more, run_more);
  settle();
  bool flip = false;
  for (auto _ : state) {
    if (flip) {
      b.push_back(after_call(more, run_more));
      a.push_back(after_call(fewer, run_fewer));
    } else {
      a.push_back(after_call(fewer, run_fewer));
      b.push_back(after_call(more, run_more));
    }
    flip = !flip;
  }
  const auto median = [](std::vector<double>* v) {
    if (v->empty()) return 0.0;
    std::nth_element(v->begin(), v->begin() + (ptrdiff_t)(v->size() / 2), v->end());
    return (*v)[v->size() / 2];
  };
  const double ma = median(&a), mb = median(&b);
  state.counters["fewer_ms"] = ma;
  state.counters["more_ms"] = mb;
  state.counters["more_vs_fewer"] = ma > 0 ? mb / ma : 0;
  state.counters["loadavg"] = load_average();
}

// The paired cases' rows: {hw, fewer, more, opencv} for 4 against 8 and 8
// against the processor count, after OpenCV on its default threads, on as
// many as ours and with no call, at every kept load level (the last
// argument).
inline void add_count_pairs(benchmark::internal::Benchmark* b, int hw) {
  b->ArgNames({"hw", "fewer", "more", "opencv", "load"});
  if (brief_run()) {
    b->Iterations(2)->Args({hw, 1, 2, kOpenCvDefault, 0});
    return;
  }
  b->Iterations(100)->Repetitions(3)->ReportAggregatesOnly(true);
  const std::vector<int> t = thread_counts();
  std::vector<std::vector<int64_t>> rows;
  for (int opencv : {kOpenCvDefault, kOpenCvLikeOurs, kOpenCvNone})
    for (size_t i = 1; i + 1 < t.size(); ++i) rows.push_back({hw, t[i], t[i + 1], opencv});
  add_loaded(b, rows);
}

}  // namespace zrk_bench
