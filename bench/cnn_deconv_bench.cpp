// The first engine's Deconvolution (4 x 4, stride 2, pad 1, 64 to 32
// channels, 56 x 56) and the sliding-window fully connected layer in its
// window form (3 x 3 windows at step 1 over 64 x 56 x 56, 32 outputs) on the
// host back end, each through its registry entry, against a cv::dnn
// Deconvolution and the equivalent cv::dnn Convolution. cv::setNumThreads
// matches our worker count. Counter ratio_vs_opencv: our time over OpenCV's
// (below 1: we are faster); differs: the outputs disagree beyond 1e-3.
// Arguments: workers (0: every processor, the engine's default), load
// (zrk_bench::LoadedMode).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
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

constexpr int C = 64, H = 56, W = 56;

// {i32 count; per blob i32 dims[4], values} as the layers read it.
void add_blob(std::vector<uint8_t>& s, const std::vector<int32_t>& dims,
              const std::vector<float>& v) {
  const size_t at = s.size();
  s.resize(at + 16 + v.size() * 4);
  std::memcpy(s.data() + at, dims.data(), 16);
  std::memcpy(s.data() + at + 16, v.data(), v.size() * 4);
}

// One layer of the engine over a float input, in 128-aligned blocks of the
// sizes its queries report.
struct EngineLayer {
  const cnn_layer_reg* reg = nullptr;
  std::string type, hyper;
  std::vector<uint8_t> blobs;
  cnn_layer_desc desc{};
  cnn_layer layer{};
  cnn_blob in{};
  std::vector<std::vector<uint8_t>> blocks;
  void* priv = nullptr;
  int32_t status = 0;

  void grant(const mem_tab* tab, cnn_allocator* alloc) {
    for (int e = 0; e < 3; ++e) {
      blocks.emplace_back((size_t)tab[e].size + 256);
      const uint64_t base = (reinterpret_cast<uint64_t>(blocks.back().data()) + 127) / 128 * 128;
      alloc[e] = {base, base + tab[e].size, base};
    }
  }

  EngineLayer(const char* t, std::string text, std::vector<uint8_t> b, float* x, cuda_handle* ctx)
      : type(t), hyper(std::move(text)), blobs(std::move(b)) {
    reg = cnn_registry_find(type.c_str());
    if (reg == nullptr) return;
    type.copy(desc.type, sizeof(desc.type) - 1);
    desc.hyperparams = hyper.c_str();
    desc.paramblobs = blobs.data();
    desc.paramblobs_size = blobs.size();
    desc.input_num = desc.output_num = 1;
    mem_tab tab[3]{};
    cnn_allocator alloc[3];
    if ((status = reg->get_model_memsize(desc.hyperparams, desc.paramblobs, &desc, tab)) != 1)
      return;
    grant(tab, alloc);
    if ((status = reg->init_model(desc.hyperparams, desc.paramblobs, &desc, alloc,
                                  &desc.model_priv)) != 1)
      return;
    in.ndims = 4;
    in.shape[0] = 1;
    in.shape[1] = C;
    in.shape[2] = H;
    in.shape[3] = W;
    in.shape[4] = 1;
    in.type = CNN_DT_FLT32;
    in.gpu_data = x;
    layer.desc = &desc;
    layer.cuda_handle = ctx;
    layer.input_blobs_num = 1;
    layer.input_blobs[0] = &in;
    layer.output_blobs_num = 1;
    if ((status = reg->get_memsize(&layer, tab)) != 1) return;
    grant(tab, alloc);
    status = reg->create(&layer, alloc, &priv);
  }
  void run() {
    status = reg->reshape(priv, &layer);
    if (status == 1) status = reg->forward(priv, &layer);
  }
  const float* out() const { return static_cast<const float*>(layer.output_blobs[0].gpu_data); }
};

// Weights then K biases, as the two-blob layers read them.
std::vector<uint8_t> weight_bias_blobs(const std::vector<int32_t>& wdims,
                                       const std::vector<float>& w, int32_t k,
                                       const std::vector<float>& b) {
  std::vector<uint8_t> blobs(4);
  const int32_t two = 2;
  std::memcpy(blobs.data(), &two, 4);
  add_blob(blobs, wdims, w);
  add_blob(blobs, {k, 1, 1, 1}, b);
  return blobs;
}

// The peer's square-kernel layer with a bias.
cv::dnn::LayerParams peer_params(const char* type, const char* name, int ks, int stride, int pad,
                                 int k, const int (&wsz)[4], const std::vector<float>& w,
                                 const std::vector<float>& b) {
  cv::dnn::LayerParams lp;
  lp.set("kernel_size", ks);
  lp.set("stride", stride);
  lp.set("pad", pad);
  lp.set("num_output", k);
  lp.set("bias_term", true);
  lp.blobs.push_back(cv::Mat(4, wsz, CV_32F, const_cast<float*>(w.data())).clone());
  lp.blobs.push_back(cv::Mat(k, 1, CV_32F, const_cast<float*>(b.data())).clone());
  lp.name = name;
  lp.type = type;
  return lp;
}

// One run of each, our output (as the peer's planes) checked against the
// peer's, then the timed pair; items is the output count of one run.
template <typename Planes>
void check_and_time(benchmark::State& state, zrk_bench::LoadedMode& mode, EngineLayer& ours,
                    zrk_bench::cnn_peer_layer& peer,
                    Planes planes, int64_t items, cuda_handle* ctx) {
  if (ours.status == 1) ours.run();
  peer.run();
  if (ours.status != 1) {
    state.SkipWithError("forward failed");
    QORCUDA_Release(ctx);
    return;
  }
  peer.compare(state, planes(), 1e-3f);
  const zrk_bench::PairTimes pair =
      zrk_bench::time_pair(state, "opencv", [&] { ours.run(); }, [&] { peer.run(); });
  mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.SetItemsProcessed(n * items);
  QORCUDA_Release(ctx);
}

int bind_threads(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? (int)state.range(0) : ZRKTHREAD_GetProcessorCount();
  cv::setNumThreads(threads);
  return threads;
}

zrk_bench::LoadedMode g_deconv4x4stride2_mode(0, 1);

void BM_Deconv4x4Stride2(benchmark::State& state) {
  g_deconv4x4stride2_mode.start(state);
  const int threads = bind_threads(state);
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  constexpr int K = 32, KS = 4, OH = 2 * H, OW = 2 * W;
  std::vector<float> x = zrk_bench::cnn_randoms((size_t)C * H * W, 1);
  const std::vector<float> w = zrk_bench::cnn_randoms((size_t)C * K * KS * KS, 2);
  const std::vector<float> b = zrk_bench::cnn_randoms(K, 3);
  std::vector<uint8_t> block;
  cuda_handle* ctx = zrk_bench::cnn_bench_context(state, block);
  if (ctx == nullptr) return;
  EngineLayer ours("Deconvolution", "num_output:32,kernel_size:4,stride:2,pad:1",
                   weight_bias_blobs({C, K, KS, KS}, w, K, b), x.data(), ctx);
  const int wsz[4] = {C, K, KS, KS};
  cv::dnn::LayerParams lp = peer_params("Deconvolution", "deconv", KS, 2, 1, K, wsz, w, b);
  zrk_bench::cnn_peer_layer peer(lp, C, H, W, x.data());
  check_and_time(
      state, g_deconv4x4stride2_mode, ours, peer,
      [&] { return std::vector<float>(ours.out(), ours.out() + (size_t)K * OH * OW); },
      (int64_t)K * OH * OW, ctx);
}

zrk_bench::LoadedMode g_asiinnerproductwindows_mode(0, 1);

void BM_AsiInnerProductWindows(benchmark::State& state) {
  g_asiinnerproductwindows_mode.start(state);
  const int threads = bind_threads(state);
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  constexpr int N = 32, E = 3, PH = H - E + 1, PW = W - E + 1;
  std::vector<float> x = zrk_bench::cnn_randoms((size_t)C * H * W, 4);
  const std::vector<float> w = zrk_bench::cnn_randoms((size_t)N * C * E * E, 5);
  const std::vector<float> b = zrk_bench::cnn_randoms(N, 6);
  std::vector<uint8_t> block;
  cuda_handle* ctx = zrk_bench::cnn_bench_context(state, block);
  if (ctx == nullptr) return;
  EngineLayer ours("ASI_InnerProduct", "num_output:32,layer_index:1,sample_interval:1",
                   weight_bias_blobs({N, C * E * E, 1, 1}, w, N, b), x.data(), ctx);
  const int wsz[4] = {N, C, E, E};
  cv::dnn::LayerParams lp = peer_params("Convolution", "conv", E, 1, 0, N, wsz, w, b);
  zrk_bench::cnn_peer_layer peer(lp, C, H, W, x.data());
  // Ours is one row of N values per window; the peer's N planes of windows.
  const auto planes = [&] {
    std::vector<float> p((size_t)N * PH * PW);
    for (int q = 0; q < PH * PW; ++q)
      for (int k = 0; k < N; ++k) p[(size_t)k * PH * PW + q] = ours.out()[(size_t)q * N + k];
    return p;
  };
  check_and_time(state, g_asiinnerproductwindows_mode, ours, peer, planes, (int64_t)N * PH * PW, ctx);
}

void Cases(benchmark::internal::Benchmark* b) { zrk_bench::add_loaded(b, {{1}, {0}}); }

BENCHMARK(BM_Deconv4x4Stride2)
    ->ArgNames({"workers", "load"})
    ->Apply(Cases)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);
BENCHMARK(BM_AsiInnerProductWindows)
    ->ArgNames({"workers", "load"})
    ->Apply(Cases)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
