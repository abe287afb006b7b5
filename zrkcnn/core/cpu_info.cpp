// The net's CPU record: cache sizes and shares from the deterministic cache
// parameters, and the instruction-set flags the CPU kernels choose by (the
// support library's OS-aware levels, the one source for the whole tree).
// CPUID goes through the support library's probe, so tests can fake it.
#include <cstring>

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

enum { EAX = 0, EBX = 1, ECX = 2, EDX = 3 };

void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
  for (uint32_t reg = 0; reg < 4; ++reg) {
    r[reg] = zrkutil_cpuid_field(zrkutil_cpuid_query(leaf, subleaf, reg, 0, 32));
  }
}

inline uint32_t bits(uint32_t v, int low, int width) {
  return (v >> low) & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1));
}

// Bound on the sub-leaves walked: real processors report a handful.
constexpr uint32_t kMaxCacheSubleaves = 64;

zrkutil::CpuLevelChoice g_levels;

}  // namespace

extern "C" {

ZRKCNN_CPU_LEVELS zrkcnn_cpu_levels(void) {
  const zrkutil::CpuLevels l = g_levels.get();
  return ZRKCNN_CPU_LEVELS{l.sse, l.avx, l.fma};
}

void zrkcnn_detect_cpu_features(ZRKCNN_CPU_INFO* info) {
  if (!info) return;
  memset(info->cache, 0, sizeof(info->cache));
  info->l1_share = info->l2_share = info->l3_share = info->l4_size = 0;

  uint32_t r[4];
  cpuid(0, 0, r);
  const uint32_t max_leaf = r[EAX];

  if (max_leaf >= 4) {
    for (uint32_t sub = 0; sub < kMaxCacheSubleaves; ++sub) {
      cpuid(4, sub, r);
      const uint32_t type = bits(r[EAX], 0, 5);
      if (type == 0) break;
      if (type == 2) continue;  // instruction cache
      const uint32_t level = bits(r[EAX], 5, 3);
      if (level < 1 || level > 4) {
        for (ZRKCNN_CACHE_INFO& c : info->cache) c.size = 0;
        continue;
      }
      const uint64_t ways = bits(r[EBX], 22, 10) + 1ull;
      const uint64_t partitions = bits(r[EBX], 12, 10) + 1ull;
      const uint64_t line = bits(r[EBX], 0, 12) + 1ull;
      const uint64_t sets = (uint64_t)r[ECX] + 1ull;
      const uint64_t size = ways * partitions * line * sets;
      ZRKCNN_CACHE_INFO* c = &info->cache[level - 1];
      c->size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)size;
      c->ways = (uint32_t)ways;
      c->threads = bits(r[EAX], 14, 12) + 1;
      c->inclusive = bits(r[EDX], 1, 1);
    }
  }

  const ZRKCNN_CACHE_INFO& l1 = info->cache[0];
  const ZRKCNN_CACHE_INFO& l2 = info->cache[1];
  const ZRKCNN_CACHE_INFO& l3 = info->cache[2];
  if (l1.size) {
    info->l1_share = l1.threads > 1 ? l1.size / l1.threads : l1.size;
  } else {
    info->l1_share = 16 * 1024;
  }
  if (l2.size) {
    uint32_t v = l2.size;
    if (l2.inclusive) v = v > l1.size ? v - l1.size : 0;
    info->l2_share = l2.threads > 1 ? v / l2.threads : v;
  } else {
    info->l2_share = info->l1_share < 128 * 1024 ? 128 * 1024 - info->l1_share : 0;
  }
  if (l3.size) {
    uint32_t v = l3.size;
    if (l3.inclusive) v = v > l2.size ? v - l2.size : 0;
    info->l3_share = v;
  } else {
    info->l3_share = info->l2_share < 2048 * 1024 ? 2048 * 1024 - info->l2_share : 0;
  }
  info->l4_size = info->cache[3].size;

  // The instruction-set flags are the support library's levels, which also
  // ask whether the OS saves the wide registers: CPUID alone would offer AVX
  // roads that fault where the OS has not enabled them.
  const ZRKCNN_CPU_LEVELS lv = zrkcnn_cpu_levels();
  info->avx = lv.avx >= 1 ? 1 : 0;
  info->avx2 = lv.avx >= 2 ? 1 : 0;
  info->fma = lv.fma ? 1 : 0;
  info->sse42 = lv.sse >= 6 ? 1 : 0;
  info->sse = lv.sse >= 1 ? 1 : 0;
}

}  // extern "C"
