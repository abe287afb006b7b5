// Greedy suppression of axis-aligned boxes (stable score sort, then the
// overlap pass) against cv::dnn::NMSBoxes on the same boxes in the same run,
// both on one thread. Boxes gather around object centres the way a detection
// head proposes them, so most are suppressed. Our records are restored from a
// pristine copy before every pass (the pass sorts and marks them in place);
// that copy is part of our time. Counter ratio_vs_opencv: our time over
// OpenCV's (below 1 means we are faster). Arguments: boxes, objects, overlap
// threshold in percent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <vector>

#include "bench/bench_pair.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

struct Cand {  // the 36-byte candidate record of the anchor-based output layer
  float cx, cy, w, h, angle, objectness, class_prob, score;
  int32_t cls;
};

void BM_Nms(benchmark::State& state) {
  const int n = (int)state.range(0), objects = (int)state.range(1);
  const float thr = (float)state.range(2) / 100.f;
  std::mt19937 rng(4242);
  std::uniform_real_distribution<float> pos(0.f, 1.f), size(0.02f, 0.2f), jitter(-0.2f, 0.2f);
  std::vector<std::array<float, 4>> centres(objects);
  for (auto& c : centres) c = {pos(rng), pos(rng), size(rng), size(rng)};
  std::vector<Cand> pristine(n);
  std::vector<cv::Rect2d> rects(n);
  std::vector<float> scores(n);
  for (int i = 0; i < n; ++i) {
    const auto& c = centres[rng() % objects];
    // On a 1/4096 grid with even sizes: both sides see the same exact bounds.
    auto grid = [](float v, float step) { return std::round(v * 4096.f / step) * step / 4096.f; };
    const float w = grid(c[2] * (1 + jitter(rng)), 2), h = grid(c[3] * (1 + jitter(rng)), 2);
    const float cx = grid(c[0] + c[2] * jitter(rng) * 0.5f, 1);
    const float cy = grid(c[1] + c[3] * jitter(rng) * 0.5f, 1);
    const float s = 0.05f + 0.95f * (float)(i + 1) / (float)(n + 1);  // distinct
    pristine[i] = Cand{cx, cy, w, h, 0, 1, s, s, 0};
    rects[i] = cv::Rect2d(cx - w / 2, cy - h / 2, w, h);
    scores[i] = s;
  }
  std::shuffle(pristine.begin(), pristine.end(), rng);  // rects keep their own order

  ZRKCNN_NMS_DESC desc{};
  desc.stride = sizeof(Cand);
  desc.score_offset = offsetof(Cand, score);
  desc.class_offset = offsetof(Cand, cls);
  desc.corners_offset = -1;
  desc.area_offset = -1;
  desc.overlap = ZRKCNN_NMS_OVERLAP_BOX;
  desc.class_rule = ZRKCNN_NMS_CLASS_SAME;
  desc.keep_rule = ZRKCNN_NMS_KEEP_POSITIVE;
  desc.nms_threshold = thr;
  desc.confidence_threshold = 0.f;
  uint64_t bytes = 0;
  zrkcnn_score_sort_mem_size(n, &bytes);
  std::vector<uint64_t> scratch(bytes / 8 + 1);
  std::vector<Cand> work(n);
  cv::setNumThreads(1);

  int kept = 0;
  auto ours = [&] {
    memcpy(work.data(), pristine.data(), sizeof(Cand) * (size_t)n);
    if (zrkcnn_nms_records(work.data(), n, &desc, scratch.data(), bytes) != 0) {
      state.SkipWithError("suppression failed");
      return;
    }
    kept = 0;
    for (const Cand& c : work) kept += c.score > 0;
  };
  std::vector<int> keep;
  auto theirs = [&] { cv::dnn::NMSBoxes(rects, scores, 0.f, thr, keep); };
  ours();
  theirs();
  if (kept != (int)keep.size()) state.SkipWithError("kept counts differ");

  const int64_t iters = zrk_bench::time_pair(state, "opencv", ours, theirs).iterations;
  state.counters["kept"] = kept;
  state.SetItemsProcessed(iters * n);
}

BENCHMARK(BM_Nms)
    ->ArgNames({"boxes", "objects", "thr%"})
    ->Args({2000, 40, 45})
    ->Args({2000, 400, 45})
    ->Args({6000, 100, 45})
    ->Args({6000, 1000, 45})
    ->Args({6000, 100, 70})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
