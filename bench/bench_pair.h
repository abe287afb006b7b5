#pragma once
// Runs a routine and its peer for the same number of iterations in one
// benchmark case and reports their time ratio, so every comparison is made on
// the same machine state.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace zrk_bench {

struct PairTimes {
  double ours_s = 0;
  double theirs_s = 0;
  int64_t iterations = 0;
};

inline double process_cpu_s() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Waits (up to 1 s) until this process's other threads stop spinning: less
// than 2 ms of CPU time in a 20 ms sleep. A peer's idle team can spin for
// 0.1 s after a call, and ours would share the cores with it.
inline void settle() {
  for (int i = 0; i < 50; ++i) {
    const double c0 = process_cpu_s();
    usleep(20000);
    if (process_cpu_s() - c0 < 0.002) return;
  }
}

// Times `ours` over the benchmark loop, then `theirs` as many times; sets
// `ratio_vs_<peer>` (our time over the peer's: below 1 we are faster) and
// `<peer>_ms` (the peer's time per call).
template <class Ours, class Theirs>
PairTimes time_pair(benchmark::State& state, const char* peer, Ours&& ours, Theirs&& theirs) {
  using Clock = std::chrono::steady_clock;
  PairTimes t;
  settle();
  const auto t0 = Clock::now();
  for (auto _ : state) {
    ours();
    benchmark::ClobberMemory();
  }
  t.ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
  t.iterations = state.iterations();
  const auto t1 = Clock::now();
  for (int64_t i = 0; i < t.iterations; ++i) {
    theirs();
    benchmark::ClobberMemory();
  }
  t.theirs_s = std::chrono::duration<double>(Clock::now() - t1).count();
  const std::string name(peer);
  state.counters["ratio_vs_" + name] = t.theirs_s > 0 ? t.ours_s / t.theirs_s : 0;
  state.counters[name + "_ms"] = t.iterations ? 1e3 * t.theirs_s / (double)t.iterations : 0;
  return t;
}

}  // namespace zrk_bench
