#pragma once
// Test-only override of the processor feature levels, so that every SIMD road
// (scalar, SSE4.2, AVX, AVX2/FMA) runs on one machine. Only narrows what the
// processor really has: a level above the hardware cannot be forced.
#include <stdint.h>

#include <array>
#include <map>
#include <utility>

#include "support/cpu/zrk_cpu.h"

namespace zrk_test {

enum class CpuLevel { Scalar, Sse42, Avx, Avx2Fma };

const char* cpu_level_name(CpuLevel level);
// True when the processor has everything the level needs. Reads the hardware
// and leaves any override in place.
bool cpu_level_available(CpuLevel level);
// Every level this machine can run, lowest first.
const CpuLevel* all_cpu_levels(int* count);

// While alive, the support library's CPU levels report at most `level`.
class ScopedCpuLevel {
 public:
  explicit ScopedCpuLevel(CpuLevel level);
  ~ScopedCpuLevel();
  ScopedCpuLevel(const ScopedCpuLevel&) = delete;
  ScopedCpuLevel& operator=(const ScopedCpuLevel&) = delete;
};

// While alive, CPUID and XGETBV answer from the given registers (for tests of
// the decoding itself). Leaves not listed answer zeros.
class ScopedFakeCpu {
 public:
  using Regs = std::array<uint32_t, 4>;
  ScopedFakeCpu(std::map<std::pair<uint32_t, uint32_t>, Regs> leaves, uint64_t xcr0);
  ~ScopedFakeCpu();
  ScopedFakeCpu(const ScopedFakeCpu&) = delete;
  ScopedFakeCpu& operator=(const ScopedFakeCpu&) = delete;
};

}  // namespace zrk_test
