#pragma once
// A library's kernel choice, made once from the processor levels and kept
// until a test installs or removes a probe (zrkutil_cpu_probe_generation
// moves); then the next call chooses again. Reading a kept choice costs two
// atomic loads instead of the CPUID queries.
#include <stdint.h>

#include <atomic>

#include "support/cpu/zrk_cpu.h"

namespace zrkutil {

class CpuChoice {
 public:
  // choose() returns the choice as 32 bits; it runs on the first call and
  // after each probe change. Two threads may both choose: they agree.
  template <typename Choose>
  uint32_t get(Choose choose) {
    // The generation first: a probe swapped while choose() reads the levels
    // leaves the choice under the old generation, to be made again.
    const uint32_t generation = zrkutil_cpu_probe_generation();
    const uint64_t w = word_.load(std::memory_order_acquire);
    if ((uint32_t)(w >> 32) == generation + 1u) return (uint32_t)w;
    const uint32_t v = choose();
    word_.store(((uint64_t)(generation + 1u) << 32) | v, std::memory_order_release);
    return v;
  }

 private:
  // The generation plus one in the top half (0: nothing chosen yet), the
  // choice below, in one word so that no reader sees half of an update.
  std::atomic<uint64_t> word_{0};
};

// The three levels of zrk_cpu.h (zrkutil_sse_level, zrkutil_avx_level,
// zrkutil_has_fma), read together.
struct CpuLevels {
  int32_t sse;
  int32_t avx;
  int32_t fma;
};

// A library's one reading of the levels, kept like a CpuChoice.
class CpuLevelChoice {
 public:
  CpuLevels get() {
    const uint32_t w = choice_.get([] {
      int32_t sse = 0, avx = 0, fma = 0;
      zrkutil_sse_level(&sse);
      zrkutil_avx_level(&avx);
      zrkutil_has_fma(&fma);
      return (uint32_t)(sse & 0xFF) | ((uint32_t)(avx & 0xFF) << 8) |
             ((uint32_t)(fma & 0xFF) << 16);
    });
    return CpuLevels{(int32_t)(w & 0xFF), (int32_t)((w >> 8) & 0xFF),
                     (int32_t)((w >> 16) & 0xFF)};
  }

 private:
  CpuChoice choice_;
};

}  // namespace zrkutil
