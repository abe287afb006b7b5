// The first engine's region-proposal layers on the host back end against
// cv::dnn::NMSBoxes on the same candidates in the same run:
// - BM_RpnProposal: RpnProposal forward (selection of the pre_nms_top_n
//   6,000 best of 21,546 anchors, decode, sort, overlap table and walk);
// - BM_RpnDetect: RpnDetect forward in FPN mode (decode of every anchor,
//   stable sort, the square table over the 12,000 best and the walk).
// The peer suppresses the same candidates: with zero deltas every candidate
// is its anchor widened by one pixel right and down, clipped to the image,
// so the bench lists them from the anchor table. Counter ratio_vs_opencv:
// our time (whole forward) over OpenCV's (suppression only). Arguments:
// workers (0: all), load (zrk_bench::LoadedMode).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "libcnn/layers/proposal_base_layer.h"
#include "libcnn/net/cnn_registry.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

constexpr int A = 9, H = 38, W = 63, kStride = 16;
constexpr float kThresh = 0.7f;
constexpr int kPost = 300;

// One layer called through its registry entry, memory in owned blocks.
struct BenchLayer {
  cnn_layer_desc desc{};
  cnn_layer layer{};
  const cnn_layer_reg* reg = nullptr;
  std::string text;
  std::vector<std::vector<uint8_t>> mem;
  void* priv = nullptr;

  void grant(const mem_tab* tab, cnn_allocator* alloc) {
    for (int e = 0; e < 3; ++e) {
      mem.emplace_back((size_t)tab[e].size + 256);
      const uint64_t base = (reinterpret_cast<uint64_t>(mem.back().data()) + 127) / 128 * 128;
      alloc[e] = {base, base + tab[e].size, base};
    }
  }
  int32_t make(const char* type, const std::string& t, std::vector<cnn_blob*> in, int outs) {
    text = t;
    reg = cnn_registry_find(type);
    if (reg == nullptr) return 0;
    std::strncpy(desc.type, type, sizeof(desc.type) - 1);
    desc.hyperparams = text.c_str();
    desc.input_num = (int32_t)in.size();
    desc.output_num = outs;
    mem_tab tab[3]{};
    int32_t st = reg->get_model_memsize(desc.hyperparams, nullptr, &desc, tab);
    if (st != 1) return st;
    cnn_allocator alloc[3];
    grant(tab, alloc);
    st = reg->init_model(desc.hyperparams, nullptr, &desc, alloc, &desc.model_priv);
    if (st != 1) return st;
    layer.desc = &desc;
    layer.input_blobs_num = (int32_t)in.size();
    for (size_t i = 0; i < in.size(); ++i) layer.input_blobs[i] = in[i];
    layer.output_blobs_num = outs;
    st = reg->get_memsize(&layer, tab);
    if (st != 1) return st;
    grant(tab, alloc);
    return reg->create(&layer, alloc, &priv);
  }
  int32_t run() {
    reg->reshape(priv, &layer);
    return reg->forward(priv, &layer);
  }
};

cnn_blob blob4(int n, int c, int h, int w, void* dev, void* host = nullptr) {
  cnn_blob b{};
  b.ndims = 4;
  b.shape[0] = n, b.shape[1] = c, b.shape[2] = h, b.shape[3] = w, b.shape[4] = 1;
  b.type = CNN_DT_FLT32;
  b.gpu_data = dev;
  b.host_data = host;
  return b;
}

// Heads with zero deltas and distinct shuffled scores; the candidates of
// the best `top` anchors as Rect2d, best first.
struct Scene {
  std::vector<float> scores, deltas, info = {H * (float)kStride, W * (float)kStride, 1.0f};
  std::vector<cv::Rect2d> rects;
  std::vector<float> rect_scores;
  explicit Scene(int top) {
    const int HW = H * W, n = A * HW;
    scores.assign((size_t)2 * A * HW, 0.0f);
    deltas.assign((size_t)4 * A * HW, 0.0f);
    std::vector<float> s((size_t)n);
    for (int i = 0; i < n; ++i) s[(size_t)i] = 0.01f + 0.98f * (float)(i + 1) / (float)(n + 1);
    std::mt19937 rng(17);
    std::shuffle(s.begin(), s.end(), rng);
    std::copy(s.begin(), s.end(), scores.begin() + (size_t)A * HW);
    anchor_table t{};
    const float r[] = {0.5f, 1.0f, 2.0f}, sc[] = {8.0f, 16.0f, 32.0f};
    generate_anchors(16, kStride, kStride, r, 3, sc, 3, &t);
    std::vector<int> order((size_t)n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return s[(size_t)a] > s[(size_t)b]; });
    const float xmax = info[1] - 1, ymax = info[0] - 1;
    for (int k = 0; k < top && k < n; ++k) {
      const int i = order[(size_t)k], a = i / HW, p = i % HW;
      const float sx = (float)(p % W * kStride), sy = (float)(p / W * kStride);
      const float x1 = std::max(0.0f, std::min(t.boxes[a][0] + sx, xmax));
      const float y1 = std::max(0.0f, std::min(t.boxes[a][1] + sy, ymax));
      const float x2 = std::max(0.0f, std::min(t.boxes[a][2] + sx + 1, xmax));
      const float y2 = std::max(0.0f, std::min(t.boxes[a][3] + sy + 1, ymax));
      rects.emplace_back(x1, y1, x2 - x1 + 1, y2 - y1 + 1);
      rect_scores.push_back(s[(size_t)i]);
    }
  }
};

void run_pair(benchmark::State& state, zrk_bench::LoadedMode& mode, const char* type,
              const std::string& text, int top) {
  mode.start(state);
  const int threads = state.range(0) > 0 ? (int)state.range(0) : ZRKTHREAD_GetProcessorCount();
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  cv::setNumThreads(threads);
  Scene scene(top);
  cnn_blob s = blob4(1, 2 * A, H, W, scene.scores.data());
  cnn_blob d = blob4(1, 4 * A, H, W, scene.deltas.data());
  cnn_blob info = blob4(1, 3, 1, 1, scene.info.data(), scene.info.data());
  BenchLayer l;
  if (l.make(type, text, {&s, &d, &info}, 1) != 1) {
    state.SkipWithError("layer could not be made");
    return;
  }
  int32_t st = 1;
  auto ours = [&] { st = l.run(); };
  std::vector<int> keep;
  auto theirs = [&] { cv::dnn::NMSBoxes(scene.rects, scene.rect_scores, 0.f, kThresh, keep); };
  ours();
  theirs();
  if (st != 1) state.SkipWithError("forward failed");
  if (l.layer.output_blobs[0].shape[0] != std::min<int>((int)keep.size(), kPost))
    state.SkipWithError("kept counts differ");
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  mode.finish(state, "opencv", pair);
  const int64_t iters = pair.iterations;
  state.counters["kept"] = l.layer.output_blobs[0].shape[0];
  state.SetItemsProcessed(iters * A * H * W);
}

zrk_bench::LoadedMode g_proposal_mode(0, 1), g_detect_mode(0, 1);

void BM_RpnProposal(benchmark::State& state) {
  // The threshold of the selection is the 6,000th best score: the candidates
  // are exactly the 6,000 best anchors.
  run_pair(state, g_proposal_mode, "RpnProposal",
           "stride:16,anchor_scales:8,16,32,min_size:0,pre_nms_top_n:6000,post_nms_top_n:300,"
           "nms_thresh:0.7",
           6000);
}

void BM_RpnDetect(benchmark::State& state) {
  run_pair(state, g_detect_mode, "RpnDetect",
           "stride:16,min_size:1,pre_nms_top_n:12000,post_nms_top_n:300,nms_thresh:0.7,"
           "fpn_rpn_on:1",
           12000);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"workers", "load"});
  zrk_bench::add_loaded(b, {{1}, {0}});
}

BENCHMARK(BM_RpnProposal)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RpnDetect)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
