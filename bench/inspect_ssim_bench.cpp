// The inspection module's similarity map against the same sequence in OpenCV
// (squares and products, five cv::GaussianBlur calls with the 5-tap, sigma 1.5
// window and replicated borders, then the SSIM formula), 1920 x 1080, one
// thread. ratio_vs_opencv is our time over OpenCV's (below 1 we are faster).
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/bench_pair.h"
#include "zrkcnn/tasks/inspect/zrkcnn_inspect.h"

namespace {

// A diagonal ramp plus noise of 0 to 39, wrapped at 256: x 200, y 20 and noise 30 give 270, stored
// as 14. A seed always gives the same plane.
cv::Mat grey(int w, int h, uint32_t seed) {
  cv::Mat m(h, w, CV_8U);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) m.at<uint8_t>(y, x) = (uint8_t)((x + 2 * y + (int)(rng() % 40)) & 255);
  return m;
}

void opencv_ssim(const cv::Mat& x8, const cv::Mat& y8, cv::Mat& map) {
  cv::Mat x, y;
  // Float first: on 8-bit planes mul() would saturate the products at 255.
  x8.convertTo(x, CV_32F);
  y8.convertTo(y, CV_32F);
  const cv::Size k(5, 5);
  cv::Mat mx, my, exx, eyy, exy;
  cv::GaussianBlur(x, mx, k, 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::GaussianBlur(y, my, k, 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::GaussianBlur(x.mul(x), exx, k, 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::GaussianBlur(y.mul(y), eyy, k, 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::GaussianBlur(x.mul(y), exy, k, 1.5, 1.5, cv::BORDER_REPLICATE);
  // Variances and covariance come as the blurred product minus the product of the blurred means.
  const cv::Mat mxy = mx.mul(my), mx2 = mx.mul(mx), my2 = my.mul(my);
  const cv::Mat num = (2 * (exy - mxy) + 58.5225f).mul(2 * mxy + 6.5f);
  // The added constants keep the divisor above zero on flat black areas, where num equals den and
  // the map is 1.
  const cv::Mat den = ((exx - mx2) + (eyy - my2) + 58.5225f).mul(mx2 + my2 + 6.5f);
  cv::divide(num, den, map);
  // Negative covariance can make the quotient negative; the map keeps 0 to 1.
  cv::min(cv::max(map, 0.0f), 1.0f, map);
}

void BM_SsimMap(benchmark::State& state) {
  cv::setNumThreads(1);
  const int w = 1920, h = 1080;
  // Same ramp, different noise. A newly allocated cv::Mat has no row padding, which matters
  // because the map call below gets no pitch.
  const cv::Mat x = grey(w, h, 1), y = grey(w, h, 2);
  const size_t n = (size_t)w * h;
  std::vector<uint16_t> sq[3];
  std::vector<float> f[5];
  for (auto& v : sq) v.assign(n, 0);
  for (auto& v : f) v.assign(n, 0);
  uint64_t bytes = 0;
  ZRKCNN_INSPECT_GaussMemSize(ZRK_SIZE{w, h}, 5, &bytes);
  std::vector<uint8_t> scratch(bytes);
  // Holds bare pointers into the vectors above, which must not be resized while it is used.
  const ZRKCNN_INSPECT_SSIM_WORK work{sq[0].data(), sq[1].data(), sq[2].data(), f[0].data(),
                                      f[1].data(),  f[2].data(),  f[3].data(),  f[4].data(),
                                      scratch.data()};
  std::vector<float> map(n);
  const ZRK_SIZE size{w, h};
  // Keeps its buffer between calls; opencv_ssim's intermediate planes are allocated anew in each.
  cv::Mat ref;
  zrk_bench::time_pair(
      state, "opencv",
      [&] { ZRKCNN_INSPECT_SsimMap(x.data, y.data, map.data(), &size, &work); },
      [&] { opencv_ssim(x, y, ref); });
}
BENCHMARK(BM_SsimMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
