// The first engine's YoloOutput layer (through its registry entry, host back
// end) on a 3-anchor, 80-class, 80 x 80 head with about 5,000 boxes over the
// threshold, against cv::dnn::NMSBoxes on the same decoded boxes in the same
// run. Ours includes the decode of all 19,200 boxes and the suppression
// across classes; OpenCV's only the suppression. cv::setNumThreads matches
// our worker count. Counter ratio_vs_opencv: our time over OpenCV's (below
// 1: we are faster). Arguments: workers (0: every processor, the engine's
// default), load (zrk_bench::LoadedMode).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/cnn_conv_bench_rig.h"
#include "libcnn/net/cnn_registry.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

// Builds one synthetic detection head and, in the same pass, the list of boxes that should clear
// the threshold, then times the layer and OpenCV on them in pairs. Scene supplies both inputs;
// YoloLayer takes the registry entry through its size queries, memory grants, model set-up and
// creation, in that order. The benchmark runs each side once untimed, compares how many boxes they
// keep, and only then measures. The layer's blobs point straight into Scene's vectors, so the
// scene has to outlive the runs.
constexpr int kA = 3, kC = 80, kS = 80, kE = kC + 5;
// The thresholds, class count and anchor count appear again as literals in yolo_text(), so a
// change here has to be made there too. kE is 85: four box values, one objectness and 80 classes,
// which makes 3 x 85 = 255 channels.
constexpr float kImg = 640.0f, kConf = 0.5f, kNms = 0.45f;
const float kAnchors[2 * kA] = {0.02f, 0.03f, 0.04f, 0.05f, 0.06f, 0.05f};

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// The head, and the boxes over the threshold as OpenCV gets them.
struct Scene {
  std::vector<float> head, info = {kImg, kImg, 1.0f, 0.0f};
  std::vector<cv::Rect2d> rects;
  std::vector<float> scores;
  Scene() {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> cls(0, kC - 1);
    const size_t hw = (size_t)kS * kS;
    head.assign((size_t)kA * kE * hw, 0.0f);
    for (int a = 0; a < kA; ++a)
      for (size_t p = 0; p < hw; ++p) {
        // v addresses channel 0 of anchor a at cell p, and the channels lie hw = 6,400 floats
        // apart, so v[j * hw] is channel j of that box. For a = 1, p = 5 the offset is 85 x 6,400
        // + 5 = 544,005.
        float* v = head.data() + (size_t)a * kE * hw + p;
        for (int j = 0; j < kE; ++j) v[j * hw] = u(rng);
        // About 26 % of 19,200 boxes, near 5,000, get an objectness logit between 3 and 5 (sigmoid
        // above 0.95). The others get -6, about 0.0025, far below kConf.
        const bool pass = rng() % 100 < 26;
        v[4 * hw] = pass ? 4.0f + u(rng) : -6.0f;
        const int c = cls(rng);
        v[(5 + c) * hw] = 12.0f;
        // Score as the layer forms it: objectness x softmax of the best class.
        float sum = 0.0f;
        // Subtracting the top logit, 12, leaves the softmax unchanged and makes the best class
        // contribute exactly 1. The other 79 logits are at most 1, so together they add no more
        // than about 0.0013 and hardly lower the score.
        for (int k = 0; k < kC; ++k) sum += std::exp(v[(5 + k) * hw] - 12.0f);
        const float score = sigmoid(v[4 * hw]) / sum;
        if (!(score > kConf)) continue;
        // Cells run row by row: p = 85 is column 5, row 1. Boxes stay in fractions of the image,
        // which is enough for suppression because an overlap ratio does not change with scale.
        const float cx = (sigmoid(v[0]) + (float)(p % kS)) / kS;
        const float cy = (sigmoid(v[hw]) + (float)(p / kS)) / kS;
        const float w = std::exp(v[2 * hw]) * kAnchors[2 * a];
        const float h = std::exp(v[3 * hw]) * kAnchors[2 * a + 1];
        rects.emplace_back(cx - w / 2, cy - h / 2, w, h);
        scores.push_back(score);
      }
  }
};

std::string yolo_text() {
  std::string t =
      "nms_thresh:0.45,conf_thresh:0.5,num_classes:80,num_anchors:3,absolute:0,"
      "nms_mod:1,anchors:";
  // The separator is left out before the first value, which follows "anchors:" directly.
  // std::to_string writes six decimals (0.02 becomes 0.020000), so finer anchor values would reach
  // the layer rounded.
  for (int i = 0; i < 2 * kA; ++i) t += (i ? "," : "") + std::to_string(kAnchors[i]);
  return t;
}

// One YoloOutput layer in 128-aligned blocks of the sizes its queries report.
struct YoloLayer {
  const cnn_layer_reg* reg = nullptr;
  cnn_layer_desc desc{};
  cnn_layer layer{};
  cnn_blob info{}, map{};
  // Growing the outer vector moves the inner ones without moving their heap buffers, so addresses
  // granted earlier stay valid when later blocks are added.
  std::vector<std::vector<uint8_t>> mem;
  void* priv = nullptr;
  // Kept as a member because desc.hyperparams points into it. The struct also holds pointers to
  // its own desc, info and map, so it must not be copied or moved once built.
  std::string text = yolo_text();
  int32_t status = 0;

  void grant(const mem_tab* tab, cnn_allocator* alloc) {
    for (int e = 0; e < 3; ++e) {
      mem.emplace_back((size_t)tab[e].size + 256);
      // Rounds up to a multiple of 128: address 1000 becomes 1024. That costs at most 127 of the
      // 256 spare bytes, so the reported size still fits behind base.
      const uint64_t base = (reinterpret_cast<uint64_t>(mem.back().data()) + 127) / 128 * 128;
      alloc[e] = {base, base + tab[e].size, base};
    }
  }
  bool build(Scene& s, cuda_handle* ctx) {
    reg = cnn_registry_find("YoloOutput");
    if (reg == nullptr) return false;
    std::strncpy(desc.type, "YoloOutput", sizeof(desc.type) - 1);
    desc.hyperparams = text.c_str();
    desc.input_num = 2;
    desc.output_num = 1;
    mem_tab mt[3]{};
    cnn_allocator alloc[3];
    if (reg->get_model_memsize(desc.hyperparams, nullptr, &desc, mt) != 1) return false;
    grant(mt, alloc);
    void* model = nullptr;
    if (reg->init_model(desc.hyperparams, nullptr, &desc, alloc, &model) != 1) return false;
    // Has to be set before the layer's own size query and create, which get the model only through
    // layer.desc.
    desc.model_priv = model;
    info.ndims = 4;
    info.shape[0] = 1;
    info.shape[1] = 3;
    info.shape[2] = info.shape[3] = info.shape[4] = 1;
    info.type = CNN_DT_FLT32;
    info.host_data = s.info.data();
    map.ndims = 4;
    map.shape[0] = 1;
    map.shape[1] = kA * kE;
    map.shape[2] = map.shape[3] = kS;
    map.shape[4] = 1;
    map.type = CNN_DT_FLT32;
    map.gpu_data = s.head.data();
    layer.desc = &desc;
    layer.cuda_handle = ctx;
    layer.input_blobs_num = 2;
    layer.input_blobs[0] = &info;
    layer.input_blobs[1] = &map;
    layer.output_blobs_num = 1;
    mem_tab it[3]{};
    if (reg->get_memsize(&layer, it) != 1) return false;
    // Overwrites the model's allocator entries, but the model's blocks themselves remain owned by
    // mem.
    grant(it, alloc);
    return reg->create(&layer, alloc, &priv) == 1;
  }
  void run() {
    status = reg->reshape(priv, &layer);
    // A failed reshape keeps its status and forward is not called, so status reports the first
    // step that failed.
    if (status == 1) status = reg->forward(priv, &layer);
  }
};

zrk_bench::LoadedMode g_yolooutput_mode(0, 1);

void BM_YoloOutput(benchmark::State& state) {
  g_yolooutput_mode.start(state);
  const int threads = state.range(0) > 0 ? (int)state.range(0) : ZRKTHREAD_GetProcessorCount();
  cv::setNumThreads(threads);
  // With 0 workers the scope gets no pool and the engine's default applies, while OpenCV is given
  // the full processor count.
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  Scene scene;
  std::vector<uint8_t> block;
  // From here on, each way out of the function has to release ctx by hand.
  cuda_handle* ctx = zrk_bench::cnn_bench_context(state, block);
  if (ctx == nullptr) return;
  YoloLayer l;
  if (!l.build(scene, ctx)) {
    state.SkipWithError("YoloOutput layer could not be built");
    QORCUDA_Release(ctx);
    return;
  }
  std::vector<int> keep;
  auto ours = [&] { l.run(); };
  auto theirs = [&] { cv::dnn::NMSBoxes(scene.rects, scene.scores, kConf, kNms, keep); };
  ours();
  theirs();
  if (l.status != 1) state.SkipWithError("YoloOutput forward failed");
  // Equal counts are a cheap sign that both sides did the same suppression; without it the ratio
  // could compare different work.
  if (l.layer.output_blobs[0].shape[0] != (int32_t)keep.size())
    state.SkipWithError("kept counts differ");
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_yolooutput_mode.finish(state, "opencv", pair);
  state.counters["candidates"] = (double)scene.rects.size();
  state.counters["kept"] = (double)keep.size();
  QORCUDA_Release(ctx);
}

BENCHMARK(BM_YoloOutput)
    ->ArgNames({"workers", "load"})
    ->Apply([](benchmark::internal::Benchmark* b) { zrk_bench::add_loaded(b, {{1}, {0}}); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
