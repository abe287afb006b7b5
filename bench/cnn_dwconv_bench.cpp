// The first engine's depthwise convolution on its host back end (3 x 3,
// 32 channels, 112 x 112, bias; stride 1 with pad 1, or stride 2 without
// padding, whose odd output width ends each row of pairs with one output)
// in both kernel families (algo 1: tiled, algo 2: channel-looping) against
// a cv::dnn Convolution layer with group = channels. cv::setNumThreads
// matches our worker count. Counter ratio_vs_opencv: our time over
// OpenCV's (below 1: we are faster); differs: the outputs disagree beyond
// 1e-4. Arguments: algo, stride, workers (0: every processor, the engine's
// default), load (zrk_bench::LoadedMode).
#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/cnn_conv_bench_rig.h"
#include "libcnn/group_conv/group_conv.h"
#include "libcnn/layers/convolution_layer.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

constexpr int C = 32, H = 112, W = 112, K = 3;

zrk_bench::LoadedMode g_depthwise_mode(2, 3);

void BM_Depthwise(benchmark::State& state) {
  g_depthwise_mode.start(state);
  const int algo = (int)state.range(0);
  const int stride = (int)state.range(1), pad = stride == 1 ? 1 : 0;
  const int OH = (H + 2 * pad - K) / stride + 1, OW = (W + 2 * pad - K) / stride + 1;
  const int threads = state.range(2) > 0 ? (int)state.range(2) : ZRKTHREAD_GetProcessorCount();
  qdev::workers_scope scope(state.range(2) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  cv::setNumThreads(threads);

  std::vector<float> in = zrk_bench::cnn_randoms((size_t)C * H * W, 1), w = zrk_bench::cnn_randoms((size_t)C * K * K, 2),
                     b = zrk_bench::cnn_randoms(C, 3), out((size_t)C * OH * OW);
  std::vector<uint8_t> block;
  cuda_handle* ctx = zrk_bench::cnn_bench_context(state, block);
  if (ctx == nullptr) return;
  cnn_conv_optimal opt{0, 1, algo, 0};
  auto ours = [&] {
    QOR_GROUP_CONV_Process(ctx, in.data(), w.data(), b.data(), out.data(), 1, 0, &opt, C, 1, C,
                           H, W, 1, C, OH, OW, K, K, stride, stride, pad, pad, 1, 1, 1, 0, 0.0f);
  };

  cv::dnn::LayerParams lp;
  lp.set("kernel_h", K);
  lp.set("kernel_w", K);
  lp.set("pad_h", pad);
  lp.set("pad_w", pad);
  lp.set("stride_h", stride);
  lp.set("stride_w", stride);
  lp.set("num_output", C);
  lp.set("group", C);
  lp.set("bias_term", true);
  const int wsz[4] = {C, 1, K, K};
  lp.blobs.push_back(cv::Mat(4, wsz, CV_32F, w.data()).clone());
  lp.blobs.push_back(cv::Mat(C, 1, CV_32F, b.data()).clone());
  lp.name = "dw";
  lp.type = "Convolution";
  zrk_bench::cnn_peer_layer peer(lp, C, H, W, in.data());
  auto theirs = [&] { peer.run(); };
  ours();
  theirs();
  peer.compare(state, out, 1e-4f);
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_depthwise_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.SetItemsProcessed(n * (int64_t)C * OH * OW);
  QORCUDA_Release(ctx);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"algo", "stride", "workers", "load"});
  std::vector<std::vector<int64_t>> rows;
  for (int algo : {1, 2})
    for (int stride : {1, 2})
      for (int workers : {1, 0}) rows.push_back({algo, stride, workers});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_Depthwise)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
