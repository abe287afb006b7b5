// The first engine's Nms layer (through its registry entry, host back end,
// rows in host data) against cv::dnn::NMSBoxes on the same boxes in the same
// run, one thread each: one image, one class, rows of [class, score, x1, y1,
// x2, y2, image] with inclusive corners, which NMSBoxes gets as Rect2d of
// width x2 - x1 + 1. Boxes gather around object centres so most are
// suppressed; scores are distinct. The layer's host work is single-threaded,
// so one worker is the only configuration. Counter ratio_vs_opencv: our time
// over OpenCV's (below 1: we are faster). Arguments: rows, objects.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/nms_bench_scene.h"
#include "libcnn/net/cnn_registry.h"
#include "libcnn/net/cnn_types.h"

namespace {

constexpr float kThresh = 0.5f;

struct Scene {
  std::vector<float> rows, scores;
  std::vector<cv::Rect2d> rects;
  Scene(int n, int objects) {
    nms_bench_boxes(n, objects, rects, [this](float x1, float y1, float x2, float y2, float s) {
      rows.insert(rows.end(), {0.0f, s, x1, y1, x2, y2, 0.0f});
      scores.push_back(s);
    });
  }
};

// One Nms layer in memory of exactly the sizes its queries report.
struct NmsLayer {
  const cnn_layer_reg* reg = nullptr;
  cnn_layer_desc desc{};
  cnn_layer layer{};
  cnn_blob input{};
  std::vector<std::vector<uint64_t>> mem;
  void* priv = nullptr;
  std::string text;

  bool grant(const mem_tab* tab, cnn_allocator* alloc) {
    for (int e = 0; e < 3; ++e) {
      mem.emplace_back((size_t)(tab[e].size / 8 + 16));
      const uint64_t base = (reinterpret_cast<uint64_t>(mem.back().data()) + 127) / 128 * 128;
      alloc[e] = {base, base + tab[e].size, base};
    }
    return true;
  }

  bool build(const std::string& hyper, std::vector<float>& rows) {
    reg = cnn_registry_find("Nms");
    if (reg == nullptr) return false;
    text = hyper;
    std::strncpy(desc.type, "Nms", sizeof(desc.type) - 1);
    desc.hyperparams = text.c_str();
    desc.input_num = desc.output_num = 1;
    mem_tab mt[3]{};
    cnn_allocator alloc[3];
    if (reg->get_model_memsize(desc.hyperparams, nullptr, &desc, mt) != 1) return false;
    grant(mt, alloc);
    void* model = nullptr;
    if (reg->init_model(desc.hyperparams, nullptr, &desc, alloc, &model) != 1) return false;
    desc.model_priv = model;
    input.ndims = 4;
    input.shape[0] = (int32_t)(rows.size() / 7);
    input.shape[1] = 7;
    input.shape[2] = input.shape[3] = input.shape[4] = 1;
    input.type = CNN_DT_FLT32;
    input.host_data = rows.data();
    layer.desc = &desc;
    layer.input_blobs_num = 1;
    layer.input_blobs[0] = &input;
    layer.output_blobs_num = 1;
    mem_tab it[3]{};
    if (reg->get_memsize(&layer, it) != 1) return false;
    grant(it, alloc);
    return reg->create(&layer, alloc, &priv) == 1;
  }
  int32_t run() {
    const int32_t r = reg->reshape(priv, &layer);
    return r == 1 ? reg->forward(priv, &layer) : r;
  }
};

void BM_NmsLayer(benchmark::State& state) {
  const int n = (int)state.range(0);
  Scene scene(n, (int)state.range(1));
  NmsLayer l;
  if (!l.build("nms_mod:2,nms_thresh:0.5,pre_nms_top_n:6000", scene.rows)) {
    state.SkipWithError("Nms layer could not be built");
    return;
  }
  int32_t status = 1;
  auto ours = [&] { status = l.run(); };
  std::vector<int> keep;
  cv::setNumThreads(1);
  auto theirs = [&] { cv::dnn::NMSBoxes(scene.rects, scene.scores, 0.f, kThresh, keep); };
  ours();
  theirs();
  if (status != 1) state.SkipWithError("Nms forward failed");
  if (l.layer.output_blobs[0].shape[0] != (int32_t)keep.size())
    state.SkipWithError("kept counts differ");
  const int64_t iters = zrk_bench::time_pair(state, "opencv", ours, theirs).iterations;
  state.counters["kept"] = (double)keep.size();
  state.SetItemsProcessed(iters * n);
}

BENCHMARK(BM_NmsLayer)
    ->ArgNames({"rows", "objects"})
    ->Args({6000, 100})
    ->Args({6000, 1000})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
