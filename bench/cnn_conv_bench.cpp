// The first engine's float convolution on its host back end (3 x 3, 64 to
// 64 channels, 56 x 56, stride 1, pad 1, bias) against a cv::dnn
// Convolution layer. cv::setNumThreads matches our worker count. Counter
// ratio_vs_opencv: our time over OpenCV's (below 1: we are faster);
// differs: the outputs disagree beyond 1e-3. Arguments: workers (0: every
// processor, the engine's default), load (zrk_bench::LoadedMode).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "bench/bench_pair.h"
#include "bench/cnn_conv_bench_rig.h"
#include "libcnn/layers/convolution_layer_cudnn.h"
#include "libcuda/qdev_context.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

// Describes one convolution twice, as a cnn_conv_call for the engine and as a one-layer cv::dnn
// network, with the same input, weights and bias. Both run once untimed, the status and outputs
// are checked, and then the pair is timed. The call and the peer point into local vectors, which
// must stay unresized until the timing ends, and the context is released on each path that
// obtained one.
constexpr int C = 64, K = 64, H = 56, W = 56, KS = 3;

zrk_bench::LoadedMode g_conv3x3_mode(0, 1);

void BM_Conv3x3(benchmark::State& state) {
  g_conv3x3_mode.start(state);
  const int threads = state.range(0) > 0 ? (int)state.range(0) : ZRKTHREAD_GetProcessorCount();
  // With argument 0 no pool is passed, which leaves the engine its default; the processor count in
  // threads then only sets OpenCV's side.
  qdev::workers_scope scope(state.range(0) > 0 ? zrk_test::shared_pool(threads) : nullptr);
  cv::setNumThreads(threads);

  std::vector<float> in = zrk_bench::cnn_randoms((size_t)C * H * W, 1), w = zrk_bench::cnn_randoms((size_t)K * C * KS * KS, 2),
                     b = zrk_bench::cnn_randoms(K, 3), out((size_t)K * H * W);
  std::vector<uint8_t> block;
  cuda_handle* ctx = zrk_bench::cnn_bench_context(state, block);
  if (ctx == nullptr) return;
  // The context borrows this 32 MiB buffer as its workspace, so it has to outlive the calls made
  // through ctx.
  std::vector<uint8_t> ws(32u << 20);
  ctx->cudnn_handle.cudnn_mem = ws.data();
  ctx->cudnn_handle.cudnn_mem_size = ws.size();

  cnn_conv_call call;
  std::memset(&call, 0, sizeof(call));
  call.cuda = ctx;
  call.x = in.data();
  call.w = w.data();
  call.bias = b.data();
  call.y = out.data();
  call.type = 1;
  const int32_t in_dims[5] = {1, C, 1, H, W}, out_dims[5] = {1, K, 1, H, W};
  std::memcpy(call.in, in_dims, sizeof(in_dims));
  std::memcpy(call.out, out_dims, sizeof(out_dims));
  // Axis 0 is the dimension of size 1 and gets kernel 1 and pad 0; the other two get kernel 3 and
  // pad 1. The output then keeps its size: (56 + 2 * 1 - 3) / 1 + 1 = 56, as out_dims states.
  for (int a = 0; a < 3; ++a) {
    call.kernel[a] = a ? KS : 1;
    call.stride[a] = 1;
    call.pad[a] = a ? 1 : 0;
    call.dilation[a] = 1;
  }
  call.group = 1;
  call.bias_term = 1;
  int32_t status = 1;
  auto ours = [&] { status = cnn_conv_forward_cudnn(&call); };

  cv::dnn::LayerParams lp;
  lp.set("kernel_size", KS);
  lp.set("pad", 1);
  lp.set("stride", 1);
  lp.set("num_output", K);
  lp.set("bias_term", true);
  const int wsz[4] = {K, C, KS, KS};
  // The Mat only wraps the vector's memory; clone() gives the layer its own copy.
  lp.blobs.push_back(cv::Mat(4, wsz, CV_32F, w.data()).clone());
  lp.blobs.push_back(cv::Mat(K, 1, CV_32F, b.data()).clone());
  lp.name = "conv";
  lp.type = "Convolution";
  zrk_bench::cnn_peer_layer peer(lp, C, H, W, in.data());
  auto theirs = [&] { peer.run(); };
  ours();
  theirs();
  if (status != 1) {
    state.SkipWithError("forward failed");
    QORCUDA_Release(ctx);
    return;
  }
  peer.compare(state, out, 1e-3f);
  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_conv3x3_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  // One item is one output value, 64 * 56 * 56 = 200704 per call.
  state.SetItemsProcessed(n * (int64_t)K * H * W);
  QORCUDA_Release(ctx);
}

BENCHMARK(BM_Conv3x3)
    ->ArgNames({"workers", "load"})
    ->Apply([](benchmark::internal::Benchmark* b) { zrk_bench::add_loaded(b, {{1}, {0}}); })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);

}  // namespace

BENCHMARK_MAIN();
