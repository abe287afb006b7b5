#pragma once
// A network forward right after an OpenCV call on OpenCV's own pool, the way
// a host prepares its picture with OpenCV and then runs the engine: that
// pool's threads still spin for a while when the forward starts.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>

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

}  // namespace zrk_bench
