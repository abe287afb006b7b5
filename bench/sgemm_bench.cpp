// Blocked SGEMM (A packed ahead of time, as the convolution layers hold it)
// against OpenBLAS cblas_sgemm on the same operands, at 1, 4, 8 threads and
// the processor count (ours split by columns over the worker pool where
// zrkcnn_gemm_split_worth says so, else on the calling thread; OpenBLAS with
// the same thread count). Ours is timed over all iterations, then OpenBLAS
// for as many; the reported time is ours. Every case runs quiet and loaded
// (last argument; zrk_bench::LoadedMode: ratio_vs_1thread,
// openblas_vs_1thread, loadavg). ZRK_BENCH_BRIEF=1 keeps the three thin
// convolution shapes at 1 thread and the processor count, quiet.
//
// Counters: GFLOPS (ours), blas_GFLOPS, pct_fma_peak (ours against 32 FLOP
// per cycle per core at the nominal clock: "cpu MHz" of /proc/cpuinfo, or
// --mhz=<value> on the command line), pct_measured_peak (against a register-
// only FMA loop timed at start-up, which sees the real, possibly boosted,
// clock), ratio_vs_openblas (ours / OpenBLAS throughput, above 1 when ours is
// faster).
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <immintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_pair.h"
#include "cpukernels/gemm/zrk_gemm.h"
#include "support/cpu/zrk_cpu.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

using Clock = std::chrono::steady_clock;

double g_mhz = 0.0;
double g_peak_gflops = 0.0;  // one core, measured

// Ten independent FMA chains of 8 lanes: enough to cover latency on two
// FMA pipes, so this runs at the core's FMA throughput.
__attribute__((target("avx2,fma"), noinline)) double fma_loop_gflops() {
  __m256 acc[10];
  for (int i = 0; i < 10; ++i) acc[i] = _mm256_set1_ps(1.0f + i * 1e-3f);
  const __m256 x = _mm256_set1_ps(0.999999f), y = _mm256_set1_ps(1e-7f);
  const int64_t rounds = 20000000;
  const auto t0 = Clock::now();
  for (int64_t r = 0; r < rounds; ++r)
    for (int i = 0; i < 10; ++i) acc[i] = _mm256_fmadd_ps(acc[i], x, y);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  __m256 sum = acc[0];
  for (int i = 1; i < 10; ++i) sum = _mm256_add_ps(sum, acc[i]);
  benchmark::DoNotOptimize(sum);
  return rounds * 10.0 * 16.0 / s * 1e-9;
}

double cpuinfo_mhz() {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (!f) return 0.0;
  char line[256];
  double mhz = 0.0;
  while (fgets(line, sizeof line, f))
    if (strncmp(line, "cpu MHz", 7) == 0) {
      const char* colon = strchr(line, ':');
      if (colon) mhz = atof(colon + 1);
      break;
    }
  fclose(f);
  return mhz;
}

// 128-byte aligned float storage (the layers lay their buffers on 128).
struct Buffer {
  float* p = nullptr;
  explicit Buffer(size_t floats) {
    const size_t bytes = (floats * sizeof(float) + 127) / 128 * 128;
    p = (float*)aligned_alloc(128, bytes ? bytes : 128);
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

zrk_bench::LoadedMode g_mode(3, 4);

// Args: M, K, N, threads, load.
void BM_Sgemm(benchmark::State& state) {
  g_mode.start(state);
  const int32_t M = (int32_t)state.range(0), K = (int32_t)state.range(1),
                N = (int32_t)state.range(2), T = (int32_t)state.range(3);
  int32_t avx = 0, fma = 0;
  zrkutil_avx_level(&avx);
  zrkutil_has_fma(&fma);
  if (avx < 2 || !fma) {
    state.SkipWithError("needs AVX2 and FMA");
    return;
  }
  Buffer a((size_t)M * K), packed((size_t)M * K), b((size_t)K * N), c((size_t)M * N),
      c_blas((size_t)M * N);
  randomize(a.p, (size_t)M * K, 1);
  randomize(b.p, (size_t)K * N, 2);
  zrkcnn_sgemm_pack_a(M, K, a.p, K, 0, packed.p);

  int64_t ws_bytes = 0, slice = 0, whole = 0;
  zrkcnn_gemm_workspace_size(N, K, T, &ws_bytes, &slice);
  zrkcnn_gemm_workspace_size(N, K, 1, &whole, nullptr);
  Buffer ws((size_t)std::max(ws_bytes, whole) / 4);
  // As the convolution layer chooses: rows where the columns are few, else
  // columns where the split is worth it.
  const int32_t row_groups = zrkcnn_gemm_row_item_groups(M, N, K, T);
  const bool split = row_groups > 0 || zrkcnn_gemm_split_worth(M, N, K, T) != 0;

  ZRKTHREAD_HANDLE handle = nullptr;
  ZRKCNN_GEMM_TASK task{};
  int32_t chunk = N;
  if (split) {
    handle = zrk_test::shared_pool(T);
    if (!handle) {
      state.SkipWithError("pool create failed");
      return;
    }
    task.piece = zrkcnn_gemm_chunk_width(N, T);
    chunk = zrkcnn_gemm_item_width(M, N, K, T);
    task.M = M; task.N = N; task.K = K; task.ldb = N; task.ldc = N;
    task.packed_a = packed.p; task.b = b.p; task.c = c.p;
    task.slice_bytes = slice;
    task.workspace = (uint8_t*)ws.p;
  }
  auto ours = [&] {
    if (row_groups > 0)
      ZRKTHREAD_ParallelFor(handle, zrkcnn_deconv_gemm_row_task, &task,
                            (M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP, row_groups);
    else if (split)
      ZRKTHREAD_ParallelFor(handle, zrkcnn_deconv_gemm_task, &task, N, chunk);
    else
      zrkcnn_sgemm_blocked(M, N, K, packed.p, b.p, N, c.p, N, nullptr, 0.0f, 1, ws.p);
  };
  auto peer = [&] {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0f, a.p, K, b.p, N, 0.0f,
                c_blas.p, N);
  };
  openblas_set_num_threads(T);
  for (int i = 0; i < 2; ++i) {  // warm caches, pages and both thread teams
    ours();
    peer();
  }

  // The two sides run in turn, not interleaved: OpenBLAS's idle threads spin
  // for about 0.1 s after each call, so a product timed right after one
  // shares the cores with T - 1 spinning threads (at T = 8 that halved ours).
  zrk_bench::settle();
  double ours_s = 0, peer_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    const double o = std::chrono::duration<double>(Clock::now() - t0).count();
    ours_s += o;
    state.SetIterationTime(o);
  }
  peer();  // our workers spin 0.1 ms at most; this wakes the peer's team
  for (int64_t i = 0; i < (int64_t)state.iterations(); ++i) {
    const auto t0 = Clock::now();
    peer();
    peer_s += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  openblas_set_num_threads(1);
  const int64_t calls = std::max<int64_t>((int64_t)state.iterations(), 1);
  g_mode.finish(state, "openblas", calls, ours_s / (double)calls, peer_s / (double)calls);
  const double flop = 2.0 * M * N * (double)K * (double)state.iterations();
  const double gf = flop / ours_s * 1e-9, blas_gf = flop / peer_s * 1e-9;
  state.counters["GFLOPS"] = gf;
  state.counters["blas_GFLOPS"] = blas_gf;
  state.counters["ratio_vs_openblas"] = gf / blas_gf;
  if (g_mhz > 0) state.counters["pct_fma_peak"] = 100.0 * gf / (32.0 * T * g_mhz * 1e-3);
  if (g_peak_gflops > 0) state.counters["pct_measured_peak"] = 100.0 * gf / (T * g_peak_gflops);
  state.SetLabel(row_groups > 0 ? "pool by rows vs OpenBLAS threads"
                 : split      ? "pool by columns vs OpenBLAS threads"
                              : "calling thread");
}

void shapes(benchmark::internal::Benchmark* b) {
  const int64_t P = std::max<int64_t>(1, sysconf(_SC_NPROCESSORS_ONLN));
  const std::vector<std::vector<int64_t>> thin = {
      {64, 576, 3136}, {32, 27, 65536}, {512, 4608, 49}};
  std::vector<std::vector<int64_t>> rows;
  if (getenv("ZRK_BENCH_BRIEF")) {
    for (int64_t T : {(int64_t)1, P})
      for (const auto& s : thin) rows.push_back({s[0], s[1], s[2], T});
    zrk_bench::add_loaded(b, rows);
    return;
  }
  std::vector<int64_t> counts = {1, 4, 8};
  if (P > 8) counts.push_back(P);
  for (int64_t T : counts) {
    for (int64_t n : {256, 512, 1024, 1536, 2048}) rows.push_back({n, n, n, T});
    // Convolution products (M = output channels, K = input channels · kernel, N = pixels).
    for (auto s : std::vector<std::vector<int64_t>>{
             {64, 576, 3136}, {128, 1152, 784}, {256, 2304, 196}, {32, 27, 65536}, {512, 4608, 49},
             {1024, 512, 49}, {1024, 512, 16}})
      rows.push_back({s[0], s[1], s[2], T});
    // Small products around the split threshold (pointwise layers of small planes).
    for (auto s : std::vector<std::vector<int64_t>>{
             {16, 16, 784}, {32, 32, 784}, {64, 64, 196}, {64, 64, 784}, {128, 128, 196},
             {256, 256, 49}, {64, 32, 3136}, {256, 256, 196}})
      rows.push_back({s[0], s[1], s[2], T});
  }
  zrk_bench::add_loaded(b, rows);
}

BENCHMARK(BM_Sgemm)->ArgNames({"M", "K", "N", "T", "load"})->Apply(shapes)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // --mhz=<value> overrides the nominal clock read from /proc/cpuinfo.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "--mhz=", 6) == 0)
      g_mhz = atof(argv[i] + 6);
    else
      rest.push_back(argv[i]);
  }
  if (g_mhz <= 0) g_mhz = cpuinfo_mhz();
  int rc = (int)rest.size();
  benchmark::Initialize(&rc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rc, rest.data())) return 1;
  for (int i = 0; i < 3; ++i) {  // best of three: the clock may still be ramping
    const double g = fma_loop_gflops();
    if (g > g_peak_gflops) g_peak_gflops = g;
  }
  benchmark::AddCustomContext("nominal_mhz", std::to_string(g_mhz));
  benchmark::AddCustomContext("measured_fma_peak_gflops_per_core", std::to_string(g_peak_gflops));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
