// The engine's CPU Convolution layer, driven through its slots, against a
// one-layer cv::dnn Convolution net on the same input, weights and bias, in
// the same run. Paths: "winograd" (3x3, pad 1: the layer's Winograd kind),
// "gemm" (the same convolution on an input with its zero border laid in and
// pad 0, which takes im2col and the packed multiply), "pointwise" (1x1).
// Counters: ratio_vs_opencv = our time per forward / OpenCV's (below 1: we
// are faster), opencv_ms, max_abs_diff of the two outputs, kind (4 or 5).
// Arguments: plane (square), channels in = out, kernel, path, threads
// (1, 4, 8 and every processor: our worker pool and cv::setNumThreads alike),
// load (zrk_bench::LoadedMode). ZRK_BENCH_BRIEF=1 keeps 28x28x128 on both
// paths at 1 thread and every processor, quiet.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/conv_layer.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

#include "bench/bench_pair.h"
#include "bench/layer_bench.h"

namespace {

enum Path { kWinograd = 0, kGemm = 1, kPointwise = 2 };

using zrk_bench::Block;

// One Convolution layer with its model and instance memory.
struct Layer {
  std::string hyper;
  std::vector<uint8_t> section;
  ZRKCNN_LAYER_DESC desc = {};
  ZRKCNN_LAYER layer = {};
  ZRKCNN_BLOB bottom = {};
  ZRKCNN_CPU_INFO cpu = {};
  std::vector<std::unique_ptr<Block>> blocks;
  int32_t status = 0;

  Layer(int C, int H, int W, int K, int kernel, int pad, const std::vector<float>& weights,
        const std::vector<float>& bias, int threads) {
    hyper = "num_output:" + std::to_string(K) + " kernel_size:" + std::to_string(kernel) +
            " pad:" + std::to_string(pad) + " stride:1 bias_term:1";
    auto put = [this](const void* p, size_t n) { zrk_bench::append_bytes(section, p, n); };
    const int32_t count = 2, ws[4] = {K, C, kernel, kernel}, bs[4] = {1, K, 1, 1};
    put(&count, 4);
    put(ws, 16);
    put(weights.data(), weights.size() * 4);
    put(bs, 16);
    put(bias.data(), bias.size() * 4);
    desc.hyper = hyper.c_str();
    desc.blobs = section.data();
    desc.blobs_size = (uint32_t)section.size();
    desc.bottom_count = desc.top_count = 1;
    ZRK_MEM_TAB needs[3] = {};
    ZRKCNN_POOL pools[3];
    if ((status = zrkcnn_conv_model_mem_size(desc.hyper, desc.blobs, &desc, needs)) != 0) return;
    zrk_bench::pools_for(blocks, needs, pools);
    if ((status =
             zrkcnn_conv_model_create(desc.hyper, desc.blobs, &desc, pools, &desc.model_data)) != 0)
      return;
    zrkcnn_detect_cpu_features(&cpu);
    bottom.ndim = 4;
    bottom.n = 1;
    bottom.c = C;
    bottom.h = H;
    bottom.w = W;
    bottom.data_type = ZRKCNN_DT_F32;
    layer.desc = &desc;
    layer.bottom_count = layer.top_count = 1;
    layer.bottoms[0] = &bottom;
    layer.cpu = &cpu;
    layer.threads = threads;
    ZRK_MEM_TAB lneeds[3] = {};
    if ((status = zrkcnn_conv_layer_mem_size(&layer, lneeds)) != 0) return;
    zrk_bench::pools_for(blocks, lneeds, pools);
    layer.pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
    status = zrkcnn_conv_layer_create(&layer, pools, &layer.instance_data);
  }

  int32_t run(const float* input) {
    bottom.host = const_cast<float*>(input);
    zrkcnn_conv_reshape(layer.instance_data, &layer);
    return zrkcnn_conv_forward(layer.instance_data, &layer);
  }
};


zrk_bench::LoadedMode g_convlayer_mode(4, 5);

void BM_ConvLayer(benchmark::State& state) {
  g_convlayer_mode.start(state);
  const int hw = (int)state.range(0), ch = (int)state.range(1), kernel = (int)state.range(2);
  const Path path = (Path)state.range(3);
  const int threads = (int)state.range(4);
  const int C = ch, K = ch, H = hw, W = hw, pad = kernel / 2;

  cv::Mat input({1, C, H, W}, CV_32F), weights({K, C, kernel, kernel}, CV_32F), bias(K, 1, CV_32F);
  cv::theRNG().state = 12345;
  cv::randu(input, -1.0f, 1.0f);
  cv::randu(weights, -0.1f, 0.1f);
  cv::randu(bias, -0.5f, 0.5f);
  const std::vector<float> wv(weights.ptr<float>(), weights.ptr<float>() + weights.total());
  const std::vector<float> bv(bias.ptr<float>(), bias.ptr<float>() + bias.total());

  // The GEMM path runs the same convolution on the input with its border laid in.
  const int lh = path == kGemm ? H + 2 * pad : H, lw = path == kGemm ? W + 2 * pad : W;
  cv::Mat ours_in({1, C, lh, lw}, CV_32F, cv::Scalar(0));
  for (int c = 0; c < C; ++c)
    for (int y = 0; y < H; ++y)
      std::memcpy(ours_in.ptr<float>() + ((size_t)c * lh + y + (lh - H) / 2) * lw + (lw - W) / 2,
                  input.ptr<float>() + ((size_t)c * H + y) * W, (size_t)W * 4);
  Layer layer(C, lh, lw, K, kernel, path == kGemm ? 0 : pad, wv, bv, threads);
  if (layer.status != 0) {
    state.SkipWithError(("layer create " + std::to_string(layer.status)).c_str());
    return;
  }

  cv::dnn::LayerParams lp;
  lp.name = "conv";
  lp.type = "Convolution";
  lp.set("kernel_size", kernel);
  lp.set("pad", pad);
  lp.set("stride", 1);
  lp.set("num_output", K);
  lp.set("bias_term", true);
  lp.blobs.push_back(weights);
  lp.blobs.push_back(bias);
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(threads);
  cv::Mat peer;

  auto ours = [&] { return layer.run(ours_in.ptr<float>()); };
  auto theirs = [&] {
    net.setInput(input);
    peer = net.forward();
  };
  if (ours() != 0) {
    state.SkipWithError("forward");
    return;
  }
  theirs();
  const float* out = static_cast<const float*>(layer.layer.tops[0].host);
  double diff = 0;
  for (size_t i = 0; i < peer.total(); ++i)
    diff = std::max(diff, (double)std::fabs(out[i] - peer.ptr<float>()[i]));
  const int32_t kind = zrkcnn_conv_select_kind(layer.layer.instance_data, &layer.layer);

  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_convlayer_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.counters["max_abs_diff"] = diff;
  state.counters["kind"] = kind;
  state.SetItemsProcessed(n * (int64_t)K * H * W * C * kernel * kernel);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"hw", "ch", "k", "path", "threads", "load"});
  // Registration runs before main, so ask the C++ runtime rather than the pool.
  const std::vector<int> counts = zrk_bench::thread_counts();
  struct Shape {
    int hw, ch;
  };
  std::vector<std::vector<int64_t>> rows;
  if (std::getenv("ZRK_BENCH_BRIEF")) {
    for (int path : {kWinograd, kGemm})
      for (int threads : {1, counts.back()}) rows.push_back({28, 128, 3, path, threads});
    zrk_bench::add_loaded(b, rows);
    return;
  }
  for (const Shape s : {Shape{56, 64}, Shape{28, 128}, Shape{14, 256}})
    for (int path : {kWinograd, kGemm})
      for (int threads : counts) rows.push_back({s.hw, s.ch, 3, path, threads});
  for (int threads : counts) rows.push_back({56, 64, 1, kPointwise, threads});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_ConvLayer)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
