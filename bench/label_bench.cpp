// Run-based region labelling, with the area and bounding box of every region,
// against cv::connectedComponentsWithStats on the same mask in the same run
// (both on one thread). Counter ratio_vs_opencv: our time over OpenCV's (below
// 1 means we are faster). Arguments: width, height, connectivity, blur size of
// the noise that is thresholded into blobs (density about 0.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "support/label/zrk_label.h"

#include "bench/bench_pair.h"

namespace {


cv::Mat blob_mask(int w, int h, int blur, double density) {
  cv::Mat noise(h, w, CV_32F);
  cv::RNG rng(12345);
  rng.fill(noise, cv::RNG::UNIFORM, 0.f, 1.f);
  if (blur > 1) cv::blur(noise, noise, cv::Size(blur, blur));
  std::vector<float> v(noise.begin<float>(), noise.end<float>());
  std::nth_element(v.begin(), v.begin() + (size_t)((1 - density) * v.size()), v.end());
  const float t = v[(size_t)((1 - density) * v.size())];
  cv::Mat mask = noise >= t;  // 0 / 255
  return mask;
}

void BM_LabelRegions(benchmark::State& state) {
  const int w = (int)state.range(0), h = (int)state.range(1);
  const int conn = (int)state.range(2), blur = (int)state.range(3);
  const ZRK_SIZE size{w, h};
  cv::Mat mask = blob_mask(w, h, blur, 0.3);
  uint64_t block_bytes = 0, table_bytes = 0;
  zrkutil_label_block_size(size, conn, &block_bytes);
  zrkutil_label_table_size(size, conn, &table_bytes);
  std::vector<uint64_t> block(block_bytes / 8 + 16), table(table_bytes / 8 + 16);
  cv::setNumThreads(1);
  int32_t regions = 0;
  int64_t checksum = 0;

  auto ours = [&] {
    ZRK_LABEL_HEADER* hdr = nullptr;
    if (zrkutil_label_regions(mask.data, (int32_t)mask.step, size, block.data(), table.data(), conn,
                              &hdr) != 0) {
      state.SkipWithError("labelling failed");
      return;
    }
    zrkutil_region_count(hdr, &regions);
    for (int32_t i = 0; i < regions; ++i) {
      ZRK_REGION_HANDLE r;
      ZRK_RECT b;
      int64_t area;
      zrkutil_region_handle(hdr, i, &r);
      zrkutil_region_bounds_area(r, &area, &b);
      checksum += area + b.width;
    }
  };
  cv::Mat labels, stats, centroids;
  int peer_regions = 0;
  auto theirs = [&] {
    peer_regions = cv::connectedComponentsWithStats(mask, labels, stats, centroids, conn, CV_32S) - 1;
  };
  ours();
  theirs();
  if (regions != peer_regions) state.SkipWithError("region counts differ");

  const int64_t n = zrk_bench::time_pair(state, "opencv", ours, theirs).iterations;
  benchmark::DoNotOptimize(checksum);
  state.counters["regions"] = regions;
  state.SetItemsProcessed(n * (int64_t)w * h);
}

BENCHMARK(BM_LabelRegions)
    ->ArgNames({"w", "h", "conn", "blur"})
    ->Args({1920, 1080, 8, 9})
    ->Args({1920, 1080, 4, 9})
    ->Args({1920, 1080, 8, 3})
    ->Args({1920, 1080, 4, 3})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
