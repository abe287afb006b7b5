// 2-D decoding image kernels against OpenCV, one thread (the routines run on
// the caller's thread; OpenCV is held to one thread as well):
//   warp         code2d_warp_perspective vs cv::warpPerspective, 1022 x 1022 output
//   morph kind 1 vs cv::erode, kind 2 vs cv::dilate (3 x 3, replicate), 750 x 750
//   local mean   code2d_binarize_local_mean (window 42) vs cv::adaptiveThreshold
//                (box mean, block 43, C 3), 750 x 750
// ratio_vs_opencv is our time over OpenCV's (below 1 we are faster).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "bench/bench_pair.h"
#include "codereader/code2d/code2d_binarize.h"
#include "codereader/code2d/code2d_homography.h"
#include "codereader/code2d/code2d_morph.h"

namespace {

// Times three image kernels, each against the OpenCV call that does the matching work on the same
// synthetic picture. The picture is a smooth sine pattern plus noise of -10 to 10 from a fixed
// seed, so every run sees the same pixels, all between 38 and 218. Each case prepares its
// transform, output and scratch memory first and leaves only the two kernel calls inside the timed
// lambdas. The outputs are not compared.
cv::Mat test_image(int w, int h) {
  cv::Mat img(h, w, CV_8U);
  std::mt19937 rng(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(
          128 + 80 * std::sin(x / 9.0) * std::cos(y / 13.0) + (int)(rng() % 21) - 10);
  return img;
}

void BM_WarpPerspective(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat src = test_image(1300, 1200);
  Code2dQuad dq, sq{{{140, 90}, {1210, 160}, {100, 1100}, {1180, 1050}}};
  code2d_inner_quad({1022, 1022}, 7, &dq);
  CodeHomography m;
  code2d_compute_homography(&dq, &sq, &m, nullptr);
  cv::Point2f d[4], s[4];
  for (int k = 0; k < 4; ++k) {
    d[k] = cv::Point2f((float)dq.p[k].x, (float)dq.p[k].y);
    s[k] = cv::Point2f((float)sq.p[k].x, (float)sq.p[k].y);
  }
  // Computed from output corners to source corners. WARP_INVERSE_MAP below tells OpenCV to use the
  // matrix as it stands; without that flag it would invert H first and sample along the wrong
  // mapping.
  const cv::Mat H = cv::getPerspectiveTransform(d, s);
  std::vector<uint8_t> out(1022 * 1022);
  cv::Mat ref;
  zrk_bench::time_pair(
      state, "opencv",
      [&] { code2d_warp_perspective(src.data, (int)src.step, {src.cols, src.rows}, &m, {1022, 1022}, out.data()); },
      [&] {
        cv::warpPerspective(src, ref, H, cv::Size(1022, 1022),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
      });
}

void BM_Morphology(benchmark::State& state) {
  cv::setNumThreads(1);
  const int kind = (int)state.range(0);
  const cv::Mat src = test_image(750, 750);
  int64_t bytes = 0;
  // The scratch size is asked for the same 750 x 750 that the timed call passes; the two have to
  // change together.
  code2d_morph_scratch_bytes(750, 750, &bytes);
  std::vector<uint8_t> scratch((size_t)bytes), out(750 * 750);
  uint32_t word = 0;
  CodeRecgTraceWord tr{&word};
  const cv::Mat k = cv::Mat::ones(3, 3, CV_8U);
  cv::Mat ref;
  zrk_bench::time_pair(
      state, "opencv",
      [&] { code2d_morphology(src.data, (int)src.step, {750, 750}, out.data(), scratch.data(), kind, &tr); },
      [&] {
        // Anchor (-1, -1) means the kernel centre. Any kind other than 1 takes the dilate branch,
        // so a new Arg value needs its own branch here.
        if (kind == 1) cv::erode(src, ref, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
        else cv::dilate(src, ref, k, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
      });
}

void BM_BinarizeLocalMean(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat src = test_image(750, 750);
  std::vector<uint8_t> out(750 * 750);
  // One 32-bit entry per image column, so the length follows the image width.
  std::vector<uint32_t> cols(750);
  cv::Mat ref;
  zrk_bench::time_pair(
      state, "opencv",
      [&] { code2d_binarize_local_mean(src.data, (int)src.step, {750, 750}, out.data(), 42, cols.data()); },
      [&] {
        // OpenCV accepts only odd block sizes, hence 43 beside our window of 42. With the inverted
        // mode and maximum 1, dark pixels become 1: for a local mean of 100 the threshold is 97,
        // so 97 gives 1 and 98 gives 0.
        cv::adaptiveThreshold(src, ref, 1, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 43, 3);
      });
}

}  // namespace

BENCHMARK(BM_WarpPerspective)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Morphology)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinarizeLocalMean)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
