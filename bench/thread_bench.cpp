// Worker-pool job cost against an OpenMP parallel loop with the same thread
// count (omp_set_num_threads), in one run:
//   empty      one no-op item per thread: the cost of starting and ending a job
//   items1000  1,000 items of about 0.1 us of arithmetic each, chunk 1
// at 1, 4, 8 threads and the processor count, first on a quiet machine, then
// with half (loaded:1) and all (loaded:2) of the processors kept busy by a
// second process that this program starts before the loaded cases and stops
// after them. ratio_vs_openmp is our time over OpenMP's (below 1 we are
// faster), ratio_vs_1thread and openmp_vs_1thread each one's time over its
// own at one thread under the same load; the Time column and ours_us are our
// time per job, openmp_us OpenMP's, loadavg the one-minute load average when
// the case ended. ZRK_BENCH_LOADS keeps some load levels; ZRK_BENCH_BRIEF=1
// (scripts/bench.sh --brief) keeps 1 thread and the processor count, quiet,
// with few iterations.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

#include "bench/bench_pair.h"
#include "support/thread/zrk_thread.h"
#include "testkit/pool.h"

namespace {

int32_t processors() { return std::max<int32_t>(1, ZRKTHREAD_GetProcessorCount()); }

zrk_bench::LoadedMode g_mode(1, 2);

// About 0.1 us of dependent arithmetic, opaque to the optimiser.
__attribute__((noinline)) void small_work(int32_t seed) {
  float x = (float)seed;
  for (int i = 0; i < 64; ++i) x = x * 0.999f + 1.0f;
  benchmark::DoNotOptimize(x);
}

__attribute__((noinline)) void empty_range(void* ctx, int32_t first, int32_t count, int32_t) {
  benchmark::DoNotOptimize(ctx);
  benchmark::DoNotOptimize(first);
  benchmark::DoNotOptimize(count);
}

void work_range(void*, int32_t first, int32_t count, int32_t) {
  for (int32_t i = first; i < first + count; ++i) small_work(i);
}

enum Job : int64_t { kEmpty = 0, kItems1000 = 1 };

void BM_PoolJob(benchmark::State& state) {
  const Job job = (Job)state.range(0);
  const int32_t threads = (int32_t)state.range(1);
  g_mode.start(state);
#ifndef _OPENMP
  state.SkipWithError("built without OpenMP");
  return;
#else
  zrk_test::Pool pool(threads);
  if (!pool.get()) {
    state.SkipWithError("pool not made");
    return;
  }
  const int32_t items = job == kEmpty ? threads : 1000;
  const ZRKTHREAD_RANGE_FN fn = job == kEmpty ? empty_range : work_range;
  omp_set_num_threads(threads);

  auto ours = [&] { ZRKTHREAD_ParallelFor(pool.get(), fn, nullptr, items, 1); };
  auto openmp = [&] {
#pragma omp parallel for
    for (int32_t i = 0; i < items; ++i) fn(nullptr, i, 1, omp_get_thread_num());
  };
  for (int i = 0; i < 20; ++i) {  // both thread teams awake
    ours();
    openmp();
  }
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  for (auto _ : state) ours();
  const double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
  // As many OpenMP jobs, unless they take far longer than ours did: then as
  // many as fit in that time, and at least a few.
  const int64_t iterations = state.iterations();
  const double budget = std::max(4 * ours_s, 0.05);
  int64_t peer_calls = 0;
  const auto t1 = Clock::now();
  double peer_s = 0;
  while (peer_calls < iterations && (peer_calls < 5 || peer_s < budget)) {
    openmp();
    ++peer_calls;
    peer_s = std::chrono::duration<double>(Clock::now() - t1).count();
  }
  const double ours_us = 1e6 * ours_s / (double)std::max<int64_t>(iterations, 1);
  const double peer_us = 1e6 * peer_s / (double)std::max<int64_t>(peer_calls, 1);
  state.counters["ours_us"] = ours_us;
  state.counters["openmp_us"] = peer_us;
  state.counters["ratio_vs_openmp"] = peer_us > 0 ? ours_us / peer_us : 0;
  g_mode.finish(state, "openmp", iterations, ours_us, peer_us);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int32_t p = std::min<int32_t>(processors(), ZRKTHREAD_MAX_THREADS);
  const bool brief = zrk_bench::brief_run();
  std::set<int64_t> counts = brief ? std::set<int64_t>{1, p} : std::set<int64_t>{1, 4, 8, p};
  for (int64_t loaded : zrk_bench::load_levels())
    for (int64_t job : {kEmpty, kItems1000})
      for (int64_t t : counts) {
        const char* name = job == kEmpty ? "BM_PoolJob/empty" : "BM_PoolJob/items1000";
        auto* b = benchmark::RegisterBenchmark(name, BM_PoolJob)
                      ->ArgNames({"job", "threads", "loaded"})
                      ->Args({job, t, loaded})
                      ->Unit(benchmark::kMicrosecond);
        if (brief) b->Iterations(200);
      }
  benchmark::RunSpecifiedBenchmarks();
  zrk_bench::quiet();
  benchmark::Shutdown();
  return 0;
}
