#pragma once
// Set-up shared by the layer and network benchmarks: seeded values, their
// cv::Mat for the peer, the layers' memory blocks and the memcpy bound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <random>
#include <vector>

#include "zrkcnn/core/zrkcnn_internal.h"

namespace zrk_bench {

// n values uniform in [lo, hi) from `seed`.
inline std::vector<float> random_values(size_t n, uint32_t seed, float lo, float hi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// A float cv::Mat of `shape` holding a copy of `v`.
inline cv::Mat mat_of(const std::vector<int>& shape, const std::vector<float>& v) {
  return cv::Mat((int)shape.size(), shape.data(), CV_32F, const_cast<float*>(v.data())).clone();
}

// Appends n bytes at p to a layer's blob section.
inline void append_bytes(std::vector<uint8_t>& section, const void* p, size_t n) {
  const size_t at = section.size();
  section.resize(at + n);
  std::memcpy(section.data() + at, p, n);
}

// A 128-aligned block of at least 128 bytes.
struct Block {
  explicit Block(uint64_t bytes) : size(bytes ? bytes : 128) {
    data = static_cast<uint8_t*>(std::aligned_alloc(128, (size_t)((size + 127) / 128 * 128)));
  }
  ~Block() { std::free(data); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  uint64_t size;
  uint8_t* data;
};

// The three pools a layer's memory table asks for, each over a new block
// kept in `blocks`.
inline void pools_for(std::vector<std::unique_ptr<Block>>& blocks, const ZRK_MEM_TAB needs[3],
                      ZRKCNN_POOL pools[3]) {
  for (int i = 0; i < 3; ++i) {
    blocks.push_back(std::make_unique<Block>(needs[i].size));
    uint8_t* base = blocks.back()->data;
    zrkcnn_pool_init(&pools[i], base, base + needs[i].size, base);
  }
}

// Copies `bytes` of `src` as many times as the case ran (at least 10) and
// sets memcpy_ms and ratio_vs_memcpy (our time from the cvdnn counters over
// the copy's): the memory-speed bound of the layer.
inline void memcpy_bound(benchmark::State& state, const float* src, size_t bytes) {
  std::vector<uint8_t> copy(bytes);
  const double ours_ms = state.counters["ratio_vs_cvdnn"] * state.counters["cvdnn_ms"];
  const auto t0 = std::chrono::steady_clock::now();
  const int64_t reps = std::max<int64_t>(state.iterations(), 10);
  for (int64_t i = 0; i < reps; ++i) {
    std::memcpy(copy.data(), src, bytes);
    benchmark::ClobberMemory();
  }
  const double memcpy_ms =
      1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
      (double)reps;
  state.counters["memcpy_ms"] = memcpy_ms;
  state.counters["ratio_vs_memcpy"] = memcpy_ms > 0 ? ours_ms / memcpy_ms : 0;
}

}  // namespace zrk_bench
