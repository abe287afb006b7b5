#pragma once
// Shared rig of the code-reading benchmark: per category, every reader reads
// the same images in the same run; read rate and median time per image are
// reported for each, with our median time over each peer's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace zrk_bench {

// Reads image i of the category; true when the right text came back.
using CodeReader = std::function<bool(size_t)>;

struct NamedReader {
  std::string name;  // "ours" first, then the peers
  CodeReader read;
};

inline bool code_read_brief() { return std::getenv("ZRK_BENCH_BRIEF") != nullptr; }

// Passes over all images: one for brief runs, more otherwise.
inline int code_read_passes() { return code_read_brief() ? 1 : 5; }

inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// One benchmark iteration reads every image with every reader; counters:
// <name>_rate (share read right), <name>_ms (median per image) and
// ms_ratio_vs_<peer> (our median over the peer's: below 1 we are faster).
inline void run_code_category(benchmark::State& state, size_t images,
                              const std::vector<NamedReader>& readers) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::vector<double>> times(readers.size());
  std::vector<int> right(readers.size(), 0), seen(readers.size(), 0);
  for (auto _ : state) {
    for (size_t i = 0; i < images; ++i)
      for (size_t r = 0; r < readers.size(); ++r) {
        const auto t0 = Clock::now();
        const bool ok = readers[r].read(i);
        times[r].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        right[r] += ok ? 1 : 0;
        ++seen[r];
      }
  }
  const double ours = readers.empty() ? 0 : median_of(times[0]);
  for (size_t r = 0; r < readers.size(); ++r) {
    const std::string& n = readers[r].name;
    state.counters[n + "_rate"] = seen[r] ? (double)right[r] / seen[r] : 0;
    const double med = median_of(times[r]);
    state.counters[n + "_ms"] = med;
    if (r > 0) state.counters["ms_ratio_vs_" + n] = med > 0 ? ours / med : 0;
  }
  state.counters["images"] = (double)images;
}

}  // namespace zrk_bench
