#include "testkit/cpu_override.h"

#include <mutex>

namespace zrk_test {

namespace {

CpuLevel g_level = CpuLevel::Avx2Fma;
std::map<std::pair<uint32_t, uint32_t>, ScopedFakeCpu::Regs> g_fake;
uint64_t g_fake_xcr0 = 0;

void narrowed_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
  zrkutil_cpu_hw_cpuid(leaf, subleaf, r);
  if (leaf == 1) {
    if (g_level == CpuLevel::Scalar) {
      r[3] &= ~((1u << 25) | (1u << 26));                               // SSE, SSE2
      r[2] &= ~((1u << 0) | (1u << 9) | (1u << 19) | (1u << 20));       // SSE3..SSE4.2
    }
    if (g_level == CpuLevel::Scalar || g_level == CpuLevel::Sse42)
      r[2] &= ~(1u << 28);                                              // AVX
    if (g_level != CpuLevel::Avx2Fma) r[2] &= ~(1u << 12);              // FMA
  } else if (leaf == 7 && subleaf == 0 && g_level != CpuLevel::Avx2Fma) {
    // No AVX2 and none of the AVX-512 family below the top level.
    r[1] &= ~((1u << 5) | (1u << 16) | (1u << 17) | (1u << 21) | (1u << 26) | (1u << 27) |
              (1u << 28) | (1u << 30) | (1u << 31));
    r[2] &= ~(1u << 1);
  }
}

const ZRKUTIL_CPU_PROBE g_narrow_probe = {narrowed_cpuid, zrkutil_cpu_hw_xgetbv};

void fake_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
  auto it = g_fake.find({leaf, subleaf});
  if (it == g_fake.end()) it = g_fake.find({leaf, 0xFFFFFFFFu});
  for (int i = 0; i < 4; ++i) r[i] = it == g_fake.end() ? 0 : it->second[i];
}
uint64_t fake_xgetbv(uint32_t) { return g_fake_xcr0; }
const ZRKUTIL_CPU_PROBE g_fake_probe = {fake_cpuid, fake_xgetbv};

const CpuLevel kAll[] = {CpuLevel::Scalar, CpuLevel::Sse42, CpuLevel::Avx, CpuLevel::Avx2Fma};

}  // namespace

const char* cpu_level_name(CpuLevel level) {
  switch (level) {
    case CpuLevel::Scalar: return "scalar";
    case CpuLevel::Sse42: return "sse42";
    case CpuLevel::Avx: return "avx";
    case CpuLevel::Avx2Fma: return "avx2fma";
  }
  return "?";
}

bool cpu_level_available(CpuLevel level) {
  // The hardware itself, not the installed probe: asking while a ScopedCpuLevel
  // or ScopedFakeCpu is alive must neither see the narrowed levels nor undo them.
  int32_t sse = 0, avx = 0, fma = 0;
  zrkutil_cpu_hw_levels(&sse, &avx, &fma);
  switch (level) {
    case CpuLevel::Scalar: return true;
    case CpuLevel::Sse42: return sse >= 6;
    case CpuLevel::Avx: return sse >= 6 && avx >= 1;
    case CpuLevel::Avx2Fma: return sse >= 6 && avx >= 2 && fma == 1;
  }
  return false;
}

const CpuLevel* all_cpu_levels(int* count) {
  static CpuLevel avail[4];
  static int n = -1;
  static std::once_flag once;
  std::call_once(once, [] {
    n = 0;
    for (CpuLevel l : kAll)
      if (cpu_level_available(l)) avail[n++] = l;
  });
  *count = n;
  return avail;
}

ScopedCpuLevel::ScopedCpuLevel(CpuLevel level) {
  g_level = level;
  zrkutil_cpu_set_probe(&g_narrow_probe);
}

ScopedCpuLevel::~ScopedCpuLevel() { zrkutil_cpu_set_probe(nullptr); }

ScopedFakeCpu::ScopedFakeCpu(std::map<std::pair<uint32_t, uint32_t>, Regs> leaves, uint64_t xcr0) {
  g_fake = std::move(leaves);
  g_fake_xcr0 = xcr0;
  zrkutil_cpu_set_probe(&g_fake_probe);
}

ScopedFakeCpu::~ScopedFakeCpu() { zrkutil_cpu_set_probe(nullptr); }

}  // namespace zrk_test
