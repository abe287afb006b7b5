#pragma once
// Set-up shared by the first engine's convolution benchmarks: seeded values,
// a host-back-end context in a caller block, and a one-layer cv::dnn network
// on the CPU as the peer whose output ours is compared with.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "libcuda/qdev_context.h"

namespace zrk_bench {

// n values uniform in [-1, 1) from `seed`.
inline std::vector<float> cnn_randoms(size_t n, unsigned seed) {
  std::vector<float> v(n);
  cv::RNG rng(seed);
  for (auto& x : v) x = (float)rng.uniform(-1.0, 1.0);
  return v;
}

// A context carved from `block` (128-aligned); null, with the benchmark
// skipped, when it cannot be made.
inline cuda_handle* cnn_bench_context(benchmark::State& state, std::vector<uint8_t>& block) {
  mem_tab t{};
  QORCUDA_GetMemSize(&t);
  block.assign(t.size + 128, 0);
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block.data()) + 127) & ~uintptr_t(127);
  t.base = reinterpret_cast<void*>(at);
  cuda_handle* ctx = nullptr;
  if (QORCUDA_Create(&t, &ctx) != 1) {
    state.SkipWithError("context");
    return nullptr;
  }
  return ctx;
}

// One layer `lp` on a 1 x C x H x W float input, run by run().
struct cnn_peer_layer {
  cv::dnn::Net net;
  cv::Mat blob, ref;
  cnn_peer_layer(cv::dnn::LayerParams& lp, int C, int H, int W, float* in) {
    net.addLayerToPrev(lp.name, lp.type, lp);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    const int isz[4] = {1, C, H, W};
    blob = cv::Mat(4, isz, CV_32F, in);
  }
  void run() {
    net.setInput(blob);
    ref = net.forward();
  }
  // Counter "differs" set when some output is further than tol from the peer's.
  void compare(benchmark::State& state, const std::vector<float>& out, float tol) const {
    const float* r = ref.ptr<float>();
    for (size_t i = 0; i < out.size(); ++i)
      if (!(std::fabs(out[i] - r[i]) <= tol)) {
        state.counters["differs"] = 1;
        break;
      }
  }
};

}  // namespace zrk_bench
