// Depthwise convolution kernels against the generic kernel, against OpenCV's
// dnn Convolution layer with group = channels, and against a memcpy of the
// same bytes, on 112x112x32 and 56x56x128 inputs, at 1, 4, 8 threads and the
// processor count (ZRK_BENCH_BRIEF=1: 1 and the processor count), quiet and
// loaded (load:0 quiet, 1 and 2 half and all processors kept busy by a
// second process; ZRK_BENCH_LOADS, see bench_pair.h).
//
// Each iteration times every side back to back; the reported time is the
// kernel's. Bytes moved = input + output. Counters:
//   GBps             kernel bytes / s
//   memcpy_GBps      a copy of (input + output) / 2 bytes (as many bytes read
//                    and written), split over the same number of threads
//   ratio_vs_memcpy  GBps / memcpy_GBps (the 3x3 stride-1 aim is >= 0.5)
//   x_vs_generic     generic time / kernel time (one thread: the generic
//                    kernel never uses the pool)
//   x_vs_cvdnn       OpenCV time / kernel time (OpenCV with the same thread
//                    count), 0 when OpenCV's dnn module was not built in
//   ratio_vs_1thread, cvdnn_vs_1thread, loadavg: see zrk_bench::LoadedMode
//
// Kernels are a table: a new kernel is one line in kKernels.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "cpukernels/depthwise/zrk_depthwise.h"
#include "support/cpu/zrk_cpu.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

#if ZRK_HAVE_CV_DNN
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct KernelEntry {
  const char* name;
  ZRKCNN_DW_KERNEL id;
  int k, stride;
};

const KernelEntry kKernels[] = {
    {"k3s1_sse", ZRKCNN_DW_K3S1_SSE, 3, 1}, {"k3s1_fma", ZRKCNN_DW_K3S1_FMA, 3, 1},
    {"k5s1_sse", ZRKCNN_DW_K5S1_SSE, 5, 1}, {"k5s1_fma", ZRKCNN_DW_K5S1_FMA, 5, 1},
    {"k3s2_sse", ZRKCNN_DW_K3S2_SSE, 3, 2}, {"k3s2_fma", ZRKCNN_DW_K3S2_FMA, 3, 2},
    {"k5s2_sse", ZRKCNN_DW_K5S2_SSE, 5, 2}, {"k5s2_fma", ZRKCNN_DW_K5S2_FMA, 5, 2},
    {"k7s1_kxs1_sse", ZRKCNN_DW_KXS1_SSE, 7, 1}, {"k7s1_kxs1_fma", ZRKCNN_DW_KXS1_FMA, 7, 1},
    {"k7s2_kxs2_sse", ZRKCNN_DW_KXS2_SSE, 7, 2}, {"k7s2_kxs2_fma", ZRKCNN_DW_KXS2_FMA, 7, 2},
};

struct InputShape {
  int H, W, C;
};
const InputShape kShapes[] = {{112, 112, 32}, {56, 56, 128}};

// 1, 4, 8 and the processor count (brief: 1 and the processor count).
std::vector<int> thread_counts() {
  const int all = std::max(1, (int)sysconf(_SC_NPROCESSORS_ONLN));
  std::vector<int> counts;
  for (int t : {1, 4, 8, all}) {
    if (getenv("ZRK_BENCH_BRIEF") && t != 1 && t != all) continue;
    if (t <= all && std::find(counts.begin(), counts.end(), t) == counts.end()) counts.push_back(t);
  }
  return counts;
}

// 128-byte aligned floats, as the layer lays its buffers.
struct Buffer {
  float* p = nullptr;
  explicit Buffer(size_t floats) {
    const size_t bytes = (floats * sizeof(float) + 127) / 128 * 128;
    p = static_cast<float*>(aligned_alloc(128, bytes ? bytes : 128));
    memset(p, 0, bytes ? bytes : 128);
  }
  ~Buffer() { free(p); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

void randomize(float* p, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (size_t i = 0; i < n; ++i) p[i] = d(rng);
}

// One layer instance, laid as the CPU create lays it (both weight copies).
struct Layer {
  int C, H, W, k, s, pad, OH, OW, threads;
  Buffer input, output, weights, bias, fma, sse, work;
  std::vector<int32_t> taps;
  ZRKCNN_DWCONV_PARAM param;
  ZRKCNN_DWCONV_STATE state;
  ZRKCNN_DW_TENSOR in, out;

  Layer(const InputShape& shape, int kernel, int stride, int threads_)
      : C(shape.C), H(shape.H), W(shape.W), k(kernel), s(stride), pad(kernel / 2),
        OH((H + 2 * pad - kernel) / stride + 1), OW((W + 2 * pad - kernel) / stride + 1),
        threads(threads_),
        input((size_t)C * H * W), output((size_t)C * OH * OW), weights((size_t)C * k * k),
        bias((size_t)C), fma((size_t)C * k * k * 8), sse((size_t)C * k * k * 4),
        work(((size_t)(H + 2 * pad) * (W + 2 * pad) + ZRKCNN_DW_PLANE_SLACK) * threads_),
        taps((size_t)(k + 3) * k) {
    randomize(input.p, (size_t)C * H * W, 1);
    randomize(weights.p, (size_t)C * k * k, 2);
    randomize(bias.p, (size_t)C, 3);
    zrkcnn_dw_broadcast_weights(weights.p, (uint64_t)C * k * k, 8, fma.p);
    zrkcnn_dw_broadcast_weights(weights.p, (uint64_t)C * k * k, 4, sse.p);
    memset(&param, 0, sizeof(param));
    set_blob(&param.weight, C, 1, k, k, weights.p);
    set_blob(&param.bias, 1, 1, 1, C, bias.p);
    param.bias_term = 1;
    param.relu_term = 1;
    param.num_output = C;
    param.pad_h = param.pad_w = pad;
    param.kernel_h = param.kernel_w = k;
    param.stride_h = param.stride_w = stride;
    param.dilation_h = param.dilation_w = 1;
    param.in_h = H;
    param.in_w = W;
    param.in_c = C;
    param.out_h = OH;
    param.out_w = OW;
    param.out_c = C;
    param.kernel_area = k * k;
    memset(&state, 0, sizeof(state));
    state.param = &param;
    state.taps = taps.data();
    state.fma_weights = fma.p;
    state.sse_weights = sse.p;
    state.work = work.p;
    state.work_floats = ((uint64_t)(H + 2 * pad) * (W + 2 * pad) + ZRKCNN_DW_PLANE_SLACK) *
                        (uint64_t)threads;
    set_blob(&in, 1, C, H, W, input.p);
    set_blob(&out, 1, C, OH, OW, output.p);
  }
  static void set_blob(ZRKCNN_DW_TENSOR* b, int n, int c, int h, int w, float* data) {
    *b = zrkcnn_dw_tensor(data, n, c, h, w);
  }
  double bytes() const { return 4.0 * ((double)C * H * W + (double)C * OH * OW); }
};

// memcpy of n bytes split over the pool in 64 KiB chunks.
struct CopyJob {
  const char* src;
  char* dst;
  size_t bytes;
};
void copy_chunk(void* ctx, int32_t first, int32_t count, int32_t) {
  const CopyJob* j = static_cast<const CopyJob*>(ctx);
  const size_t chunk = 65536;
  const size_t a = (size_t)first * chunk;
  size_t b = (size_t)(first + count) * chunk;
  if (b > j->bytes) b = j->bytes;
  if (a < b) memcpy(j->dst + a, j->src + a, b - a);
}
void parallel_copy(ZRKTHREAD_HANDLE pool, const void* src, void* dst, size_t bytes) {
  if (!pool) {
    memcpy(dst, src, bytes);
    return;
  }
  CopyJob job{static_cast<const char*>(src), static_cast<char*>(dst), bytes};
  const int32_t chunks = (int32_t)((bytes + 65535) / 65536);
  ZRKTHREAD_ParallelFor(pool, copy_chunk, &job, chunks, 1);
}

template <class F>
double seconds(F f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

#if ZRK_HAVE_CV_DNN
// OpenCV's depthwise convolution: a Convolution layer with group = channels.
struct CvDepthwise {
  cv::dnn::Net net;
  cv::Mat blob;
  explicit CvDepthwise(const Layer& l) {
    cv::dnn::LayerParams lp;
    lp.set("kernel_h", l.k);
    lp.set("kernel_w", l.k);
    lp.set("pad_h", l.pad);
    lp.set("pad_w", l.pad);
    lp.set("stride_h", l.s);
    lp.set("stride_w", l.s);
    lp.set("num_output", l.C);
    lp.set("group", l.C);
    lp.set("bias_term", true);
    const int wsz[4] = {l.C, 1, l.k, l.k};
    cv::Mat w(4, wsz, CV_32F, l.weights.p);
    cv::Mat b(l.C, 1, CV_32F, l.bias.p);
    lp.blobs.push_back(w.clone());
    lp.blobs.push_back(b.clone());
    lp.name = "dw";
    lp.type = "Convolution";
    net.addLayerToPrev(lp.name, lp.type, lp);
    cv::dnn::LayerParams relu;
    relu.name = "relu";
    relu.type = "ReLU";
    net.addLayerToPrev(relu.name, relu.type, relu);
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    const int isz[4] = {1, l.C, l.H, l.W};
    blob = cv::Mat(4, isz, CV_32F, l.input.p);
    net.setInput(blob);
    net.forward();  // warm-up: allocations and layer set-up
  }
  void run() {
    net.setInput(blob);
    cv::Mat out = net.forward();
    benchmark::DoNotOptimize(out.data);
  }
};
#endif

bool kernel_runs_here(ZRKCNN_DW_KERNEL id) {
  if (zrkcnn_dw_kernel_lanes(id) == ZRKCNN_DW_FMA_LANES) {
    int32_t avx = 0, fma = 0;
    zrkutil_avx_level(&avx);
    zrkutil_has_fma(&fma);
    return avx > 0 && fma == 1;
  }
  int32_t sse = 0;
  zrkutil_sse_level(&sse);
  return sse > 0;
}

zrk_bench::LoadedMode g_mode;

void BM_Depthwise(benchmark::State& st, KernelEntry kernel, InputShape shape, int threads,
                  int load) {
  zrk_bench::background_load().set(load);
  if (!kernel_runs_here(kernel.id)) {
    st.SkipWithError("set not available on this processor");
    return;
  }
  ZRKTHREAD_HANDLE pool = threads > 1 ? zrk_test::shared_pool(threads) : nullptr;
  Layer layer(shape, kernel.k, kernel.stride, threads);
  Layer generic(shape, kernel.k, kernel.stride, 1);
  const size_t copy_bytes = (size_t)(layer.bytes() / 2);
  Buffer copy_src(copy_bytes / 4 + 1), copy_dst(copy_bytes / 4 + 1);
#if ZRK_HAVE_CV_DNN
  cv::setNumThreads(threads);
  CvDepthwise cv_side(layer);
#endif
  layer.state.pool = pool;
  zrkcnn_dw_call(kernel.id, &layer.state, &layer.in, &layer.out);  // warm-up

  double t_ours = 0, t_generic = 0, t_copy = 0, t_cv = 0;
  int64_t n = 0;
  for (auto _ : st) {
    const double a = seconds([&] {
      zrkcnn_dw_call(kernel.id, &layer.state, &layer.in, &layer.out);
    });
    st.SetIterationTime(a);
    t_ours += a;
    // The peers are timed once in every eight rounds; the generic kernel is
    // two orders slower and would dominate the run otherwise.
    if (n % 8 == 0) {
      t_generic += seconds([&] {
        zrkcnn_dw_call(ZRKCNN_DW_GENERIC, &generic.state, &generic.in, &generic.out);
      });
      t_copy += seconds([&] { parallel_copy(pool, copy_src.p, copy_dst.p, copy_bytes); });
#if ZRK_HAVE_CV_DNN
      t_cv += seconds([&] { cv_side.run(); });
#endif
    }
    benchmark::DoNotOptimize(layer.output.p);
    ++n;
  }
  const double rounds = (double)((n + 7) / 8);
  const double ours = t_ours / (double)n, gen = t_generic / rounds, cpy = t_copy / rounds;
  const double gbps = layer.bytes() / ours * 1e-9;
  const double copy_gbps = 2.0 * copy_bytes / cpy * 1e-9;
  st.counters["GBps"] = gbps;
  st.counters["memcpy_GBps"] = copy_gbps;
  st.counters["ratio_vs_memcpy"] = gbps / copy_gbps;
  st.counters["x_vs_generic"] = gen / ours;
  st.counters["x_vs_cvdnn"] = t_cv > 0 ? (t_cv / rounds) / ours : 0.0;
  st.SetBytesProcessed((int64_t)(layer.bytes() * (double)n));
  g_mode.report(st, {kernel.id, shape.H, shape.W, shape.C}, threads, load, "cvdnn", n, ours,
                t_cv / rounds);
}

const int kRegistered = [] {
  for (int load : zrk_bench::load_levels())
    for (const KernelEntry& k : kKernels)
      for (const InputShape& s : kShapes)
        for (int t : thread_counts()) {
          const std::string name = std::string("depthwise/") + k.name + "/" +
                                   std::to_string(s.H) + "x" + std::to_string(s.W) + "x" +
                                   std::to_string(s.C) + "/threads:" + std::to_string(t) +
                                   "/load:" + std::to_string(load);
          benchmark::RegisterBenchmark(name.c_str(), BM_Depthwise, k, s, t, load)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond)
              ->MinTime(0.2);
        }
  return 0;
}();

}  // namespace

BENCHMARK_MAIN();
