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
#include <map>
#include <string>
#include <thread>
#include <tuple>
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

// Our time per call at one thread, per case and load level, for the ratio of
// a many-thread case to its own one-thread time: the one-thread case is
// registered (and so run) first; over repetitions its median counts.
class OneThreadTimes {
 public:
  // Records `seconds` when `threads` is 1; returns seconds over the median
  // recorded one-thread time of the same case and load (0 when none was).
  double ratio(int64_t key, int load, int threads, double seconds) {
    std::vector<double>& v = times_[std::make_tuple(key, load)];
    if (threads == 1) v.push_back(seconds);
    if (v.empty()) return 0;
    std::vector<double> s = v;
    std::nth_element(s.begin(), s.begin() + (std::ptrdiff_t)(s.size() / 2), s.end());
    const double one = s[s.size() / 2];
    return one > 0 ? seconds / one : 0;
  }

 private:
  std::map<std::tuple<int64_t, int>, std::vector<double>> times_;
};

// Load average over the last minute, as `uptime` shows it.
inline double load_average() {
  double l[1] = {0};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace zrk_bench
