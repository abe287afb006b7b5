// The first engine's two greedy suppressions against cv::dnn::NMSBoxes on the
// same boxes in the same run, one thread each:
// - BM_NmsBoxes: cnn_nms_boxes on centre-format boxes (exchange sort, then
//   the overlap pass), the arrays restored from a pristine copy each pass;
// - BM_NmsTableWalk: the proposal path on inclusive corners: stable score
//   sort, the triangular overlap table (host back end, one worker) and the
//   greedy walk over it.
// Boxes gather around object centres, so most are suppressed; scores are
// distinct. Counter ratio_vs_opencv: our time over OpenCV's (below 1: we are
// faster). Arguments: boxes, objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/nms_bench_scene.h"
#include "libcnn/layers_cuda/nms_table_walk.h"
#include "libcnn/layers_cuda/proposal_layer_cuda.h"
#include "libcnn/layers_cuda/ylout_box_nms.h"
#include "libcuda/qdev_workers.h"
#include "testkit/pool.h"

namespace {

constexpr float kThresh = 0.5f;

// Inclusive integer corners around `objects` centres, in a shuffled order;
// rects are the same boxes as Rect2d of width x2 - x1 + 1.
struct Scene {
  std::vector<float> corners, scores;
  std::vector<cv::Rect2d> rects;
  Scene(int n, int objects) {
    nms_bench_boxes(n, objects, rects, [this](float x1, float y1, float x2, float y2, float s) {
      corners.insert(corners.end(), {x1, y1, x2, y2});
      scores.push_back(s);
    });
  }
};

void BM_NmsBoxes(benchmark::State& state) {
  const int n = (int)state.range(0);
  const Scene scene(n, (int)state.range(1));
  // Centre format with the same extent as the inclusive rects.
  std::vector<float> boxes, classes((size_t)n, 0.0f);
  for (int i = 0; i < n; ++i) {
    const cv::Rect2d& r = scene.rects[(size_t)i];
    boxes.insert(boxes.end(), {(float)(r.x + r.width / 2), (float)(r.y + r.height / 2),
                               (float)r.width, (float)r.height});
  }
  std::vector<float> wb(boxes.size()), ws((size_t)n), wc((size_t)n);
  int kept = 0;
  auto ours = [&] {
    std::memcpy(wb.data(), boxes.data(), boxes.size() * 4);
    std::memcpy(ws.data(), scene.scores.data(), (size_t)n * 4);
    std::memcpy(wc.data(), classes.data(), (size_t)n * 4);
    kept = cnn_nms_boxes(wb.data(), ws.data(), wc.data(), kThresh, n, 1, 1);
  };
  std::vector<int> keep;
  cv::setNumThreads(1);
  auto theirs = [&] { cv::dnn::NMSBoxes(scene.rects, scene.scores, 0.f, kThresh, keep); };
  ours();
  theirs();
  if (kept != (int)keep.size()) state.SkipWithError("kept counts differ");
  const int64_t iters = zrk_bench::time_pair(state, "opencv", ours, theirs).iterations;
  state.counters["kept"] = kept;
  state.SetItemsProcessed(iters * n);
}

void BM_NmsTableWalk(benchmark::State& state) {
  const int n = (int)state.range(0);
  const Scene scene(n, (int)state.range(1));
  qdev::workers_scope scope(zrk_test::shared_pool(1));
  std::vector<float> wb(scene.corners.size()), ws((size_t)n);
  std::vector<char> scratch(cnn_proposal_sort_topk_scratch_bytes(n));
  std::vector<uint64_t> table((size_t)cnn_nms_table_words(n, CNN_NMS_TABLE_TRIANGULAR));
  std::vector<uint64_t> mask((size_t)(n + 63) / 64);
  std::vector<int32_t> keep_ours((size_t)n);
  cnn_blob blob{};
  blob.ndims = 4;
  blob.shape[0] = blob.shape[1] = 1, blob.shape[3] = 4;
  int kept = 0;
  bool failed = false;
  auto ours = [&] {
    std::memcpy(wb.data(), scene.corners.data(), wb.size() * 4);
    std::memcpy(ws.data(), scene.scores.data(), (size_t)n * 4);
    blob.shape[2] = n;
    blob.host_data = wb.data();
    int32_t count = 0;
    failed |= cnn_proposal_sort_topk(n, &blob, ws.data(), n, &count, scratch.data(),
                                     scratch.size()) != CNN_STATUS_OK;
    failed |= cnn_proposal_init_nms_table_cuda(count, kThresh, wb.data(), table.data(), nullptr) !=
              CNN_STATUS_OK;
    kept = cnn_nms_table_walk(table.data(), count, CNN_NMS_TABLE_TRIANGULAR, count, mask.data(),
                              keep_ours.data());
  };
  std::vector<int> keep;
  cv::setNumThreads(1);
  auto theirs = [&] { cv::dnn::NMSBoxes(scene.rects, scene.scores, 0.f, kThresh, keep); };
  ours();
  theirs();
  if (failed) state.SkipWithError("table path failed");
  if (kept != (int)keep.size()) state.SkipWithError("kept counts differ");
  const int64_t iters = zrk_bench::time_pair(state, "opencv", ours, theirs).iterations;
  state.counters["kept"] = kept;
  state.SetItemsProcessed(iters * n);
}

BENCHMARK(BM_NmsBoxes)
    ->ArgNames({"boxes", "objects"})
    ->Args({2000, 40})
    ->Args({2000, 400})
    ->Args({6000, 100})
    ->Args({6000, 1000})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_NmsTableWalk)
    ->ArgNames({"boxes", "objects"})
    ->Args({2000, 40})
    ->Args({2000, 400})
    ->Args({6000, 100})
    ->Args({6000, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
