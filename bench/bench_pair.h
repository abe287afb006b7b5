#pragma once
// Runs a routine and its peer for the same number of iterations in one
// benchmark case and reports their time ratio, so every comparison is made on
// the same machine state.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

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

// A second process that keeps half (level 1) or all (level 2) of the
// processors busy while a benchmark runs its loaded cases; level 0 stops it.
// It dies with this process.
class BackgroundLoad {
 public:
  ~BackgroundLoad() { set(0); }
  int level() const { return level_; }
  void set(int level) {
    if (level == level_) return;
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = 0;
    }
    level_ = 0;
    if (level <= 0) return;
    const int p = std::max(1, (int)sysconf(_SC_NPROCESSORS_ONLN));
    const int spinners = level == 1 ? std::max(1, p / 2) : p;
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      std::vector<std::thread> t;
      for (int i = 1; i < spinners; ++i) t.emplace_back(spin);
      spin();
    }
    if (child < 0) return;
    child_ = child;
    level_ = level;
    // Let the spinners reach their processors before anything is timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  static const char* name(int level) { return level == 0 ? "quiet" : level == 1 ? "half" : "full"; }

 private:
  static void spin() {
    volatile uint64_t x = 1;
    for (;;) x = x * 6364136223846793005ull + 1;
  }
  pid_t child_ = 0;
  int level_ = 0;
};

// Load average over the last minute, as `uptime` shows it.
inline double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// Loaded mode, shared by every benchmark whose routine runs on the worker
// pool. A case's last argument is its load level: 0 quiet, 1 half and 2 all
// of the processors kept busy by BackgroundLoad, which the benchmark starts
// and stops itself. Environment:
//   ZRK_BENCH_LOADS  the levels to keep, e.g. "0" or "1,2" (default all
//                    three); ZRK_NET_LOADS, its older name, is read when it
//                    is unset.
//   ZRK_BENCH_BRIEF  set (to anything) keeps level 0 only, so a brief run
//                    never starts a load.

inline bool brief_run() { return std::getenv("ZRK_BENCH_BRIEF") != nullptr; }

// The load levels to register, quiet first.
inline std::vector<int> load_levels() {
  if (brief_run()) return {0};
  const char* keep = std::getenv("ZRK_BENCH_LOADS");
  if (!keep) keep = std::getenv("ZRK_NET_LOADS");
  std::vector<int> levels;
  for (int load : {0, 1, 2})
    if (!keep || std::strchr(keep, '0' + load)) levels.push_back(load);
  return levels;
}

// 1, 4, 8 and the processor count (at most 64), ascending, without repeats.
inline std::vector<int> thread_counts() {
  const int all = std::max(2, std::min(64, (int)std::thread::hardware_concurrency()));
  std::vector<int> t = {1};
  for (int n : {4, 8, all})
    if (n > t.back() && n <= all) t.push_back(n);
  return t;
}

// Registers every row of `rows` (a case's arguments, its thread count among
// them) once per kept load level, the level appended as the last argument.
// Load levels outermost and rows in their order: list a case's one-thread
// row before its other thread counts so that it runs first at every level.
template <class Rows>
void add_loaded(benchmark::internal::Benchmark* b, const Rows& rows) {
  for (int load : load_levels())
    for (const auto& row : rows) {
      std::vector<int64_t> args(row.begin(), row.end());
      args.push_back(load);
      b->Args(args);
    }
}
inline void add_loaded(benchmark::internal::Benchmark* b,
                       std::initializer_list<std::vector<int64_t>> rows) {
  add_loaded<std::initializer_list<std::vector<int64_t>>>(b, rows);
}

// One process-wide load, so that a routine without a loaded mode can quiet
// what the previous routine left running.
inline BackgroundLoad& background_load() {
  static BackgroundLoad load;
  return load;
}
inline void quiet() { background_load().set(0); }

// The loaded mode of one benchmark routine (one per routine: its one-thread
// times are its own). `threads_arg` is the index of the thread count among
// the case's arguments, `load_arg` that of the load level (the last); the
// other arguments name the case. A routine registered without arguments
// sets background_load() itself and calls report().
class LoadedMode {
 public:
  LoadedMode(int threads_arg = -1, int load_arg = -1)
      : threads_arg_(threads_arg), load_arg_(load_arg) {}

  // Sets the case's load level; call before building the case.
  int start(benchmark::State& state) {
    const int load = (int)state.range((size_t)load_arg_);
    background_load().set(load);
    return load;
  }

  // Sets ratio_vs_1thread (our time over ours at one thread, same case and
  // load), `<peer>_vs_1thread` (the same for the peer) and loadavg, from
  // the times per call over `iterations` calls.
  void finish(benchmark::State& state, const char* peer, int64_t iterations, double ours_s,
              double theirs_s) {
    std::vector<int64_t> name;
    for (int i = 0; i < load_arg_; ++i)
      if (i != threads_arg_) name.push_back(state.range((size_t)i));
    report(state, name, (int)state.range((size_t)threads_arg_), (int)state.range((size_t)load_arg_),
           peer, iterations, ours_s, theirs_s);
  }
  void finish(benchmark::State& state, const char* peer, const PairTimes& t) {
    const double calls = (double)std::max<int64_t>(t.iterations, 1);
    finish(state, peer, t.iterations, t.ours_s / calls, t.theirs_s / calls);
  }

  // The same for a routine registered without arguments: `name` tells its
  // cases apart, as the arguments other than the thread count and the load.
  void report(benchmark::State& state, std::vector<int64_t> name, int threads, int load,
              const char* peer, int64_t iterations, double ours_s, double theirs_s) {
    name.push_back(load);
    std::vector<Run>& one = one_thread_[name];
    if (threads == 1) one.push_back({iterations, ours_s, theirs_s});
    const Run ref = reference(one);
    state.counters["ratio_vs_1thread"] = ref.ours_s > 0 ? ours_s / ref.ours_s : 0;
    state.counters[std::string(peer) + "_vs_1thread"] =
        ref.theirs_s > 0 ? theirs_s / ref.theirs_s : 0;
    state.counters["loadavg"] = load_average();
  }

 private:
  struct Run {
    int64_t iterations;
    double ours_s, theirs_s;
  };
  // The library first calls a case with few iterations to size its loop:
  // only the runs with the most iterations count, their medians over
  // repetitions.
  static Run reference(const std::vector<Run>& runs) {
    int64_t most = 0;
    for (const Run& r : runs) most = std::max(most, r.iterations);
    std::vector<double> ours, theirs;
    for (const Run& r : runs)
      if (r.iterations == most) {
        ours.push_back(r.ours_s);
        theirs.push_back(r.theirs_s);
      }
    if (ours.empty()) return {0, 0, 0};
    const auto median = [](std::vector<double>* v) {
      std::nth_element(v->begin(), v->begin() + (std::ptrdiff_t)(v->size() / 2), v->end());
      return (*v)[v->size() / 2];
    };
    return {most, median(&ours), median(&theirs)};
  }

  int threads_arg_, load_arg_;
  std::map<std::vector<int64_t>, std::vector<Run>> one_thread_;
};

}  // namespace zrk_bench
