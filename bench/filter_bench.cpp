// Filter modes of the pre-processing library against their OpenCV peers on a
// 1920x1080 plane, one thread on both sides: box mean vs cv::blur, median vs
// cv::medianBlur, cascaded Gaussian vs cv::GaussianBlur, edges vs cv::Canny.
// ratio_vs_opencv is our time over OpenCV's (below 1 we are faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/bench_pair.h"
#include "imaging/prepro/prepro_op_filter.h"

namespace {

using namespace zrkprepro;

constexpr int kW = 1920, kH = 1080;

struct Planes {
  cv::Mat src, dst, ref;
  std::vector<uint8_t> scratch;
  Planes() : src(kH, kW, CV_8U), dst(kH, kW, CV_8U), ref(kH, kW, CV_8U) {
    cv::Mat noise(kH, kW, CV_8U);
    cv::randu(noise, 0, 256);
    cv::GaussianBlur(noise, src, cv::Size(7, 7), 2.0);
  }
};

Planes& planes() {
  static Planes p;
  return p;
}

void run(benchmark::State& state, FILTER_PARAM p, const std::function<void()>& peer) {
  Planes& pl = planes();
  cv::setNumThreads(1);
  const ZRK_SIZE size = {kW, kH};
  const uint64_t need = std::max<uint64_t>(filter_call_scratch(size, &p), 128);
  pl.scratch.assign((size_t)need, 0);
  int32_t status = 0;
  zrk_bench::time_pair(
      state, "opencv",
      [&] {
        status |= filter_plane(pl.src.data, (int32_t)pl.src.step, pl.dst.data,
                               (int32_t)pl.dst.step, size, &p, pl.scratch.data(), need);
      },
      peer);
  if (status != 0) state.SkipWithError("filter refused the parameters");
}

void BM_BoxMean(benchmark::State& state) {
  const int k = (int)state.range(0);
  run(state, FILTER_PARAM{k, k, 3, 0, 0, kFilterBoxMean, 1, nullptr}, [k] {
    Planes& pl = planes();
    cv::blur(pl.src, pl.ref, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT);
  });
}
BENCHMARK(BM_BoxMean)->Arg(3)->Arg(5)->Arg(15)->Arg(51)->Unit(benchmark::kMillisecond);

void BM_Median(benchmark::State& state) {
  const int k = (int)state.range(0);
  run(state, FILTER_PARAM{k, k, 3, 0, 0, kFilterMedian, 1, nullptr}, [k] {
    Planes& pl = planes();
    cv::medianBlur(pl.src, pl.ref, k);
  });
}
BENCHMARK(BM_Median)->Arg(3)->Arg(5)->Arg(7)->Arg(15)->Unit(benchmark::kMillisecond);

void BM_GaussBox(benchmark::State& state) {
  const int k = (int)state.range(0);
  run(state, FILTER_PARAM{3, 3, k, 0, 0, kFilterGauss, 1, nullptr}, [k] {
    Planes& pl = planes();
    const int n = gauss_box_n(k), taps = 3 * n + 1;
    const double sigma = std::sqrt(n * (n + 2) / 4.0);
    cv::GaussianBlur(pl.src, pl.ref, cv::Size(taps | 1, taps | 1), sigma);
  });
}
BENCHMARK(BM_GaussBox)->Arg(3)->Arg(9)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_Canny(benchmark::State& state) {
  run(state, FILTER_PARAM{3, 3, 3, 120, 50, kFilterCanny, 1, nullptr}, [] {
    Planes& pl = planes();
    cv::Canny(pl.src, pl.ref, 50, 120, 3, true);
  });
}
BENCHMARK(BM_Canny)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
