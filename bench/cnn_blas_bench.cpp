// The first engine's host cuBLAS stand-ins (cublasSgemm, cublasSgemv) against
// OpenBLAS on the same column-major operands, at one thread and at the
// processor count (our worker count and openblas_set_num_threads matched).
// Shapes are the engine's: an InnerProduct over a batch, a convolution's
// product (output pixels x channels), a square product, a transposed one (the
// attention layer's), and the InnerProduct of one image as a matrix-vector
// product in both orientations.
// BM_Relu: cudnnActivationForward (ReLU, dense float) against cv::max(x, 0)
// at cv::setNumThreads matched, over sizes around the split of element-wise
// maps over the workers.
// Counter ratio_vs_<peer>: our time over the peer's (below 1: we are
// faster); differs: outputs disagree beyond 1e-3 relative. Arguments: shape
// (or size), workers (0: every processor), load (0 quiet, 1 half, 2 all
// processors busy; zrk_bench::LoadedMode: ratio_vs_1thread, <peer>_vs_1thread).
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cmath>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/bench_pair.h"
#include "libcuda/qdev_dnn.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_workers.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

// Times three pairs of routines through one common sequence. Each benchmark sets the background
// load, gives both sides the same thread count, fills its operands from fixed seeds and runs both
// sides once untimed so that their outputs can be compared. Only then does time_pair time them,
// and LoadedMode relates the result to the one-thread run. The *_args functions build rows of
// {shape or size, workers}, to which add_loaded appends the load level.
struct gemm_shape {
  const char* name;
  bool ta, tb;
  int m, n, k;
};

const gemm_shape kGemm[] = {
    {"ip_batch8_1000x1024", false, false, 1000, 8, 1024},
    {"conv_3136x64x576", false, false, 3136, 64, 576},
    {"conv_196x256x2304", false, false, 196, 256, 2304},
    {"square_512", false, false, 512, 512, 512},
    {"attention_T_256x64x256", true, false, 256, 64, 256},
    {"similarity_NT_1x4096x256", false, true, 1, 4096, 256},
};

struct gemv_shape {
  const char* name;
  bool t;
  // The stored size of A, whereas gemm_shape gives sizes after the transposes. With t set, x has m
  // values and y has n, so T_1024x1000 reads 1024 and writes 1000.
  int m, n;
};

const gemv_shape kGemv[] = {
    {"ip_N_1000x1024", false, 1000, 1024},
    {"ip_N_4096x4096", false, 4096, 4096},
    {"T_1024x1000", true, 1024, 1000},
    {"N_128x256", false, 128, 256},
};

std::vector<float> randoms(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

bool differs(const std::vector<float>& a, const std::vector<float>& b) {
  // The negated comparison makes a NaN on either side count as a difference. The bound grows with
  // the peer's value: 0.001 at b = 0, 0.01 at |b| = 9. b must be at least as long as a.
  for (size_t i = 0; i < a.size(); ++i)
    if (!(std::fabs(a[i] - b[i]) <= 1e-3f * (1.0f + std::fabs(b[i])))) return true;
  return false;
}

struct handle {
  handle() { qdev::cublasCreate(&h); }
  ~handle() { qdev::cublasDestroy(h); }
  qdev::cublasHandle_t h = nullptr;
};

// Zero becomes the processor count here, but LoadedMode::finish reads the raw argument, so a case
// registered with 0 is compared with the one-thread run and is never recorded as one.
int threads_of(benchmark::State& state) {
  return state.range(1) > 0 ? (int)state.range(1) : ZRKTHREAD_GetProcessorCount();
}

// Argument 1 is the worker count and 2 the load, which leaves the shape index as the case's name.
// Each routine needs its own object: shape 0 of BM_Sgemm and of BM_Sgemv would otherwise share the
// key {0, load} and mix their one-thread times.
zrk_bench::LoadedMode g_sgemm_mode(1, 2);

void BM_Sgemm(benchmark::State& state) {
  g_sgemm_mode.start(state);
  const gemm_shape& s = kGemm[state.range(0)];
  const int threads = threads_of(state);
  qdev::workers_scope scope(zrk_test::shared_pool(threads));
  // This setting outlives the case, so every case sets it again; a one-thread case would otherwise
  // leave the next one's peer at one thread.
  openblas_set_num_threads(threads);
  state.SetLabel(s.name);
  // Column-major storage makes the leading dimension the stored row count, which is k for a
  // transposed A and n for a transposed B. similarity_NT_1x4096x256 gives lda = 1 and ldb = 4096,
  // with 256 columns in each.
  const int lda = s.ta ? s.k : s.m, ldb = s.tb ? s.n : s.k;
  const std::vector<float> A = randoms((size_t)lda * (s.ta ? s.m : s.k), 1);
  const std::vector<float> B = randoms((size_t)ldb * (s.tb ? s.k : s.n), 2);
  std::vector<float> ours_c((size_t)s.m * s.n), theirs_c(ours_c.size());
  handle h;
  // A beta of zero makes each call overwrite the result instead of adding to it, so the repeated
  // calls of the timing loop all do the same work.
  const float one = 1.0f, zero = 0.0f;
  const qdev::cublasOperation_t ta = s.ta ? qdev::CUBLAS_OP_T : qdev::CUBLAS_OP_N,
                                tb = s.tb ? qdev::CUBLAS_OP_T : qdev::CUBLAS_OP_N;
  auto ours = [&] {
    qdev::cublasSgemm(h.h, ta, tb, s.m, s.n, s.k, &one, A.data(), lda, B.data(), ldb, &zero,
                      ours_c.data(), s.m);
  };
  auto theirs = [&] {
    cblas_sgemm(CblasColMajor, s.ta ? CblasTrans : CblasNoTrans, s.tb ? CblasTrans : CblasNoTrans,
                s.m, s.n, s.k, 1.0f, A.data(), lda, B.data(), ldb, 0.0f, theirs_c.data(), s.m);
  };
  ours();
  theirs();
  state.counters["differs"] = differs(ours_c, theirs_c) ? 1 : 0;
  g_sgemm_mode.finish(state, "openblas", zrk_bench::time_pair(state, "openblas", ours, theirs));
  state.counters["threads"] = threads;
}

zrk_bench::LoadedMode g_sgemv_mode(1, 2);

void BM_Sgemv(benchmark::State& state) {
  g_sgemv_mode.start(state);
  const gemv_shape& s = kGemv[state.range(0)];
  const int threads = threads_of(state);
  qdev::workers_scope scope(zrk_test::shared_pool(threads));
  openblas_set_num_threads(threads);
  state.SetLabel(s.name);
  const std::vector<float> A = randoms((size_t)s.m * s.n, 3);
  const std::vector<float> x = randoms((size_t)(s.t ? s.m : s.n), 4);
  std::vector<float> ours_y((size_t)(s.t ? s.n : s.m)), theirs_y(ours_y.size());
  handle h;
  const float one = 1.0f, zero = 0.0f;
  auto ours = [&] {
    qdev::cublasSgemv(h.h, s.t ? qdev::CUBLAS_OP_T : qdev::CUBLAS_OP_N, s.m, s.n, &one, A.data(),
                      s.m, x.data(), 1, &zero, ours_y.data(), 1);
  };
  auto theirs = [&] {
    cblas_sgemv(CblasColMajor, s.t ? CblasTrans : CblasNoTrans, s.m, s.n, 1.0f, A.data(), s.m,
                x.data(), 1, 0.0f, theirs_y.data(), 1);
  };
  ours();
  theirs();
  state.counters["differs"] = differs(ours_y, theirs_y) ? 1 : 0;
  g_sgemv_mode.finish(state, "openblas", zrk_bench::time_pair(state, "openblas", ours, theirs));
  state.counters["threads"] = threads;
}

zrk_bench::LoadedMode g_relu_mode(1, 2);

void BM_Relu(benchmark::State& state) {
  g_relu_mode.start(state);
  const int64_t n = state.range(0);
  const int threads = threads_of(state);
  qdev::workers_scope scope(zrk_test::shared_pool(threads));
  cv::setNumThreads(threads);
  const std::vector<float> x = randoms((size_t)n, 5);
  std::vector<float> y((size_t)n);
  qdev::cudnnHandle_t h = nullptr;
  qdev::cudnnTensorDescriptor_t d = nullptr;
  qdev::cudnnActivationDescriptor_t a = nullptr;
  qdev::cudnnCreate(&h);
  qdev::cudnnCreateTensorDescriptor(&d);
  qdev::cudnnCreateActivationDescriptor(&a);
  qdev::cudnnSetTensor4dDescriptor(d, qdev::CUDNN_TENSOR_NCHW, qdev::CUDNN_DATA_FLOAT, 1, 1, 1,
                                   (int)n);
  qdev::cudnnSetActivationDescriptor(a, qdev::CUDNN_ACTIVATION_RELU, qdev::CUDNN_NOT_PROPAGATE_NAN,
                                     0.0);
  const float one = 1.0f, zero = 0.0f;
  auto ours = [&] { qdev::cudnnActivationForward(h, a, &one, d, x.data(), &zero, d, y.data()); };
  const cv::Mat xm(1, (int)n, CV_32F, const_cast<float*>(x.data()));
  // Already of the result's size and type, so cv::max writes into this buffer instead of
  // allocating one in the timed loop.
  cv::Mat ym(1, (int)n, CV_32F);
  auto theirs = [&] { cv::max(xm, 0.0, ym); };
  ours();
  theirs();
  state.counters["differs"] =
      differs(y, std::vector<float>(ym.ptr<float>(), ym.ptr<float>() + n)) ? 1 : 0;
  g_relu_mode.finish(state, "opencv", zrk_bench::time_pair(state, "opencv", ours, theirs));
  state.counters["threads"] = threads;
  qdev::cudnnDestroyActivationDescriptor(a);
  qdev::cudnnDestroyTensorDescriptor(d);
  qdev::cudnnDestroy(h);
}

void relu_args(benchmark::internal::Benchmark* b) {
  std::vector<std::vector<int64_t>> rows;
  // Sizes grow by a factor of four from 4096 to 16777216. One worker comes first because the 4 and
  // 0 rows of the same size and load divide by its time; without a one-thread run, report() sets
  // the ratio to 0.
  for (int64_t n : {1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 20, 1 << 22, 1 << 24})
    for (int t : {1, 4, 0}) rows.push_back({n, t});
  zrk_bench::add_loaded(b, rows);
}

void gemm_args(benchmark::internal::Benchmark* b) {
  std::vector<std::vector<int64_t>> rows;
  for (int i = 0; i < (int)(sizeof(kGemm) / sizeof(kGemm[0])); ++i)
    for (int t : {1, 0}) rows.push_back({i, t});
  zrk_bench::add_loaded(b, rows);
}

void gemv_args(benchmark::internal::Benchmark* b) {
  std::vector<std::vector<int64_t>> rows;
  for (int i = 0; i < (int)(sizeof(kGemv) / sizeof(kGemv[0])); ++i)
    for (int t : {1, 0}) rows.push_back({i, t});
  zrk_bench::add_loaded(b, rows);
}

}  // namespace

// Wall time drives the iteration count, since work done on other threads would not show in the
// calling thread's CPU time.
BENCHMARK(BM_Sgemm)->Apply(gemm_args)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Sgemv)->Apply(gemv_args)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Relu)->Apply(relu_args)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
