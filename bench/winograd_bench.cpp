// Winograd 3x3 stride-1 convolution (kernel set chosen from the CPU levels)
// against a one-layer cv::dnn Convolution net on the same input, weights and
// bias, in the same run. Counter ratio_vs_opencv: our time per forward over
// OpenCV's (below 1 means we are faster); max_abs_diff: largest difference of
// the two outputs. Arguments: plane size (square), channels in = out, threads
// (1: our driver on the calling thread; more: a pool of that many workers, and
// cv::setNumThreads of the same count), load (zrk_bench::LoadedMode:
// ratio_vs_1thread, opencv_vs_1thread, loadavg).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

#include "cpukernels/winograd/zrk_winograd.h"
#include "support/cpu/zrk_cpu.h"
#include "support/thread/zrk_thread.h"

#include "bench/bench_pair.h"
#include "testkit/pool.h"

namespace {

uint32_t cache_bytes(int name, uint32_t fallback) {
  const long v = sysconf(name);
  return v > 0 ? (uint32_t)v : fallback;
}


zrk_bench::LoadedMode g_winograd3x3_mode(2, 3);

void BM_Winograd3x3(benchmark::State& state) {
  g_winograd3x3_mode.start(state);
  const int hw = (int)state.range(0), ch = (int)state.range(1), threads = (int)state.range(2);
  const int C = ch, K = ch, H = hw, W = hw;

  cv::Mat input({1, C, H, W}, CV_32F), weights({K, C, 3, 3}, CV_32F), bias(1, K, CV_32F);
  cv::randu(input, -1.0f, 1.0f);
  cv::randu(weights, -0.2f, 0.2f);
  cv::randu(bias, -0.5f, 0.5f);
  cv::Mat output({1, K, H, W}, CV_32F);

  int32_t sse = 0, avx = 0, fma = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  zrkutil_has_fma(&fma);
  ZRKCNN_CONV_KERNELS table{};
  const int32_t vw = zrkcnn_conv_kernels_init(sse >= 6, avx >= 1, avx >= 2, fma, &table);
  const uint32_t l1 = cache_bytes(_SC_LEVEL1_DCACHE_SIZE, 16384);
  const uint32_t l2 = cache_bytes(_SC_LEVEL2_CACHE_SIZE, 131072);
  const uint32_t l3 = cache_bytes(_SC_LEVEL3_CACHE_SIZE, 2097152);

  ZRKCNN_WINO_SIZES sizes;
  if (zrkcnn_wino_work_sizes(C, K, H, W, 3, 3, 1, 1, &sizes) != 0) {
    state.SkipWithError("work sizes");
    return;
  }
  std::vector<float> U(sizes.u_floats), M(sizes.m_floats), V(sizes.v_floats);
  ZRKCNN_WINO_ARGS args{};
  args.C = C;
  args.K = K;
  args.N = 1;
  args.slope = 1.0f;
  args.W = W;
  args.H = H;
  args.pad_w = args.pad_h = 1;
  args.kernel_w = args.kernel_h = 3;
  args.ow = W;
  args.oh = H;
  args.input = input.ptr<float>();
  args.weights = weights.ptr<float>();
  args.bias = bias.ptr<float>();
  args.output = output.ptr<float>();
  args.U = U.data();
  args.M = M.data();
  args.V = V.data();
  ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;

  cv::dnn::LayerParams lp;
  lp.name = "conv";
  lp.type = "Convolution";
  lp.set("kernel_size", 3);
  lp.set("pad", 1);
  lp.set("stride", 1);
  lp.set("num_output", K);
  lp.set("bias_term", true);
  lp.blobs.push_back(weights);
  lp.blobs.push_back(bias.reshape(1, K));
  cv::dnn::Net net;
  net.addLayerToPrev(lp.name, lp.type, lp);
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  cv::setNumThreads(threads);
  cv::Mat peer;

  auto ours = [&] {
    zrkcnn_wino_forward(&args, 8, 8, zrkcnn_wino_input_of(&table), zrkcnn_wino_kernel_of(&table),
                        zrkcnn_wino_output_of(&table, 1, 0), vw, l1, l2, l3, &table, pool);
  };
  auto theirs = [&] {
    net.setInput(input);
    peer = net.forward();
  };
  ours();
  theirs();
  double diff = 0;
  for (size_t i = 0; i < output.total(); ++i)
    diff = std::max(diff, (double)std::fabs(output.ptr<float>()[i] - peer.ptr<float>()[i]));

  const zrk_bench::PairTimes pair = zrk_bench::time_pair(state, "opencv", ours, theirs);
  g_winograd3x3_mode.finish(state, "opencv", pair);
  const int64_t n = pair.iterations;
  state.counters["max_abs_diff"] = diff;
  state.counters["lanes"] = vw;
  state.SetItemsProcessed(n * (int64_t)K * H * W);
}

void Cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"hw", "ch", "threads", "load"});
  // 1, 4, 8 and the processor count (brief: one shape at 1 and the processor count).
  const int all = std::max(1, (int)sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<int> counts;
  for (int t : {1, 4, 8, all})
    if (t <= all && std::find(counts.begin(), counts.end(), t) == counts.end()) counts.push_back(t);
  std::vector<std::vector<int64_t>> rows;
  if (getenv("ZRK_BENCH_BRIEF")) {
    for (int threads : {1, all}) rows.push_back({28, 128, threads});
    zrk_bench::add_loaded(b, rows);
    return;
  }
  for (auto s : {std::pair<int, int>{56, 64}, {28, 128}, {112, 32}})
    for (int threads : counts) rows.push_back({s.first, s.second, threads});
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_Winograd3x3)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
