// Worker-pool job overhead: ZRKTHREAD_ParallelFor over empty items against an
// OpenMP parallel loop with the same thread count over the same chunks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "support/thread/zrk_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

// Opaque to the optimiser, so neither side can drop the calls.
__attribute__((noinline)) void empty_range(void* ctx, int32_t first, int32_t count, int32_t) {
  benchmark::DoNotOptimize(ctx);
  benchmark::DoNotOptimize(first);
  benchmark::DoNotOptimize(count);
}
ZRKTHREAD_RANGE_FN volatile g_fn = empty_range;

// Each side runs kBatch calls in a row, so the peer's idle spinning after its
// last region disturbs the other side as little as possible.
constexpr int kBatch = 8;

void BM_ParallelForOverhead(benchmark::State& state) {
#ifndef _OPENMP
  state.SkipWithError("built without OpenMP");
  return;
#else
  const int32_t n = (int32_t)state.range(0);
  const int32_t threads = (int32_t)state.range(2);
  const int32_t chunk = state.range(1) == 0 ? 1 : (n + threads - 1) / threads;
  const int32_t chunks = (n + chunk - 1) / chunk;

  int32_t size = 0, align = 0;
  if (ZRKTHREAD_GetMemSize(threads, &size, &align) != 0) {
    state.SkipWithError("GetMemSize failed");
    return;
  }
  void* mem = aligned_alloc((size_t)align, ((size_t)size + align - 1) / align * align);
  ZRKTHREAD_HANDLE pool = nullptr;
  if (!mem || ZRKTHREAD_Create(threads, mem, size, align, &pool) != 0) {
    free(mem);
    state.SkipWithError("Create failed");
    return;
  }
  ZRKTHREAD_RANGE_FN fn = g_fn;

  auto ours = [&] { ZRKTHREAD_ParallelFor(pool, fn, nullptr, n, chunk); };
  auto peer = [&] {
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int32_t c = 0; c < chunks; ++c) {
      const int32_t first = c * chunk;
      fn(nullptr, first, n - first < chunk ? n - first : chunk, omp_get_thread_num());
    }
  };
  for (int i = 0; i < 4; ++i) {  // wake both thread teams
    ours();
    peer();
  }

  double ours_s = 0, peer_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) ours();
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) peer();
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count() / kBatch;
    ours_s += a;
    peer_s += std::chrono::duration<double>(t2 - t1).count() / kBatch;
    state.SetIterationTime(a);  // per call
  }
  const double iters = (double)state.iterations();
  state.counters["ours_us"] = ours_s / iters * 1e6;
  state.counters["omp_us"] = peer_s / iters * 1e6;
  state.counters["ratio_vs_omp"] = peer_s > 0 ? ours_s / peer_s : 0;
  ZRKTHREAD_Destroy(pool);
  free(mem);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // A fixed iteration count per case keeps the whole run to a few seconds.
  for (int64_t n : {1000, 100000})
    for (int64_t n_over_t : {0, 1})
      for (int64_t t : {1, 4, 15})
        benchmark::RegisterBenchmark("BM_ParallelForOverhead", BM_ParallelForOverhead)
            ->ArgNames({"items", "chunk_n_over_t", "threads"})
            ->Args({n, n_over_t, t})
            ->UseManualTime()
            ->Iterations(n == 100000 && n_over_t == 0 ? 10 : 100)
            ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
