// CPU record of a net: cache geometry and shares, instruction-set flags,
// decoded from a faked processor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "support/cpu/zrk_cpu.h"
#include "testkit/cpu_override.h"
#include "zrkcnn/core/zrkcnn_core.h"

namespace {

using Regs = zrk_test::ScopedFakeCpu::Regs;

// Leaf 1 of a processor with SSE to SSE4.2 (ECX bits 0, 9, 19, 20; EDX 25,
// 26), plus `ecx_extra`.
Regs leaf1(uint32_t ecx_extra) {
  return Regs{0, 0, 1u | (1u << 9) | (1u << 19) | (1u << 20) | ecx_extra, (1u << 25) | (1u << 26)};
}
constexpr uint32_t kAvx = 1u << 28, kFma = 1u << 12, kOsxsave = 1u << 27;

// Leaf-4 registers of one cache.
Regs cache(uint32_t type, uint32_t level, uint32_t threads, uint32_t ways, uint32_t line,
           uint32_t sets, bool inclusive) {
  return Regs{type | (level << 5) | ((threads - 1) << 14), ((ways - 1) << 22) | (line - 1),
              sets - 1, inclusive ? 2u : 0u};
}

TEST(CoreCpuInfo, CachesAndSharesFromTheDeterministicLeaf) {
  zrk_test::ScopedFakeCpu cpu(
      {{{0, 0}, Regs{7, 0, 0, 0}},
       {{1, 0}, leaf1(kAvx | kFma | kOsxsave)},
       {{7, 0}, Regs{0, 1u << 5, 0, 0}},
       {{4, 0}, cache(1, 1, 2, 8, 64, 64, false)},        // 32 KiB data
       {{4, 1}, cache(2, 1, 2, 8, 64, 64, false)},        // instruction: skipped
       {{4, 2}, cache(3, 2, 2, 4, 64, 1024, true)},       // 256 KiB
       {{4, 3}, cache(3, 3, 16, 16, 64, 8192, true)}},    // 8 MiB
      0x7);
  ZRKCNN_CPU_INFO info;
  memset(&info, 0xCC, sizeof(info));
  info.conv_lanes = 8;
  zrkcnn_detect_cpu_features(&info);
  EXPECT_EQ(info.conv_lanes, 8u);  // the Convolution layer's field is left alone
  EXPECT_EQ(info.cache[0].size, 32768u);
  EXPECT_EQ(info.cache[0].ways, 8u);
  EXPECT_EQ(info.cache[0].threads, 2u);
  EXPECT_EQ(info.cache[1].size, 262144u);
  EXPECT_EQ(info.cache[1].inclusive, 1u);
  EXPECT_EQ(info.cache[2].size, 8388608u);
  EXPECT_EQ(info.cache[3].size, 0u);
  EXPECT_EQ(info.l1_share, 16384u);
  EXPECT_EQ(info.l2_share, (262144u - 32768u) / 2);
  EXPECT_EQ(info.l3_share, 8388608u - 262144u);
  EXPECT_EQ(info.l4_size, 0u);
  EXPECT_EQ((std::vector<uint32_t>{info.avx, info.fma, info.avx2, info.sse42, info.sse}),
            (std::vector<uint32_t>{1, 1, 1, 1, 1}));
}

TEST(CoreCpuInfo, DefaultsWithoutTheCacheLeafAndLeafSevenUnread) {
  zrk_test::ScopedFakeCpu cpu({{{0, 0}, Regs{1, 0, 0, 0}},
                               {{1, 0}, leaf1(kAvx | kOsxsave)},
                               {{7, 0}, Regs{0, 1u << 5, 0, 0}},
                               {{4, 0}, cache(1, 1, 1, 8, 64, 64, false)}},
                              0x7);
  ZRKCNN_CPU_INFO info{};
  zrkcnn_detect_cpu_features(&info);
  EXPECT_EQ(info.cache[0].size, 0u);
  EXPECT_EQ(info.l1_share, 16u * 1024);
  EXPECT_EQ(info.l2_share, 112u * 1024);
  EXPECT_EQ(info.l3_share, 2048u * 1024 - 112u * 1024);
  EXPECT_EQ((std::vector<uint32_t>{info.avx, info.fma, info.avx2, info.sse42, info.sse}),
            (std::vector<uint32_t>{1, 0, 0, 1, 1}));  // AVX2 needs leaf 7
}

// The flags follow the support library's levels: the wide registers count
// only where the OS saves their state (OSXSAVE and the SSE and YMM bits of
// XCR0), so no layer takes an AVX road that would fault.
TEST(CoreCpuInfo, InstructionSetFlagsNeedTheOperatingSystemsSupport) {
  struct Case {
    const char* what;
    uint32_t ecx;
    uint32_t leaf7_ebx;
    uint64_t xcr0;
    std::vector<uint32_t> flags;  // avx, fma, avx2, sse42, sse
  };
  const Case cases[] = {
      {"all enabled", kAvx | kFma | kOsxsave, 1u << 5, 0x7, {1, 1, 1, 1, 1}},
      {"XCR0 without the YMM state", kAvx | kFma | kOsxsave, 1u << 5, 0x3, {0, 0, 0, 1, 1}},
      {"XCR0 without the SSE state", kAvx | kFma | kOsxsave, 1u << 5, 0x5, {0, 0, 0, 1, 1}},
      {"no OSXSAVE", kAvx | kFma, 1u << 5, 0x7, {0, 0, 0, 1, 1}},
      {"AVX without AVX2 or FMA", kAvx | kOsxsave, 0, 0x7, {1, 0, 0, 1, 1}},
      {"FMA without AVX", kFma | kOsxsave, 1u << 5, 0x7, {0, 0, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    zrk_test::ScopedFakeCpu cpu(
        {{{0, 0}, Regs{7, 0, 0, 0}}, {{1, 0}, leaf1(c.ecx)}, {{7, 0}, Regs{0, c.leaf7_ebx, 0, 0}}},
        c.xcr0);
    ZRKCNN_CPU_INFO info{};
    zrkcnn_detect_cpu_features(&info);
    EXPECT_EQ((std::vector<uint32_t>{info.avx, info.fma, info.avx2, info.sse42, info.sse}), c.flags)
        << c.what;
  }
  // SSE4.2 needs the whole SSE chain below it.
  zrk_test::ScopedFakeCpu cpu({{{0, 0}, Regs{1, 0, 0, 0}}, {{1, 0}, Regs{0, 0, 1u << 20, 1u << 25}}},
                              0);
  ZRKCNN_CPU_INFO info{};
  zrkcnn_detect_cpu_features(&info);
  EXPECT_EQ((std::vector<uint32_t>{info.sse42, info.sse}), (std::vector<uint32_t>{0, 1}));
}

TEST(CoreCpuInfo, ACacheOfAnUnknownLevelClearsTheSizes) {
  zrk_test::ScopedFakeCpu cpu({{{0, 0}, Regs{4, 0, 0, 0}},
                               {{4, 0}, cache(1, 1, 1, 8, 64, 64, false)},
                               {{4, 1}, cache(3, 5, 1, 8, 64, 64, false)}},
                              0);
  ZRKCNN_CPU_INFO info{};
  zrkcnn_detect_cpu_features(&info);
  EXPECT_EQ(info.cache[0].size, 0u);
  EXPECT_EQ(info.l1_share, 16u * 1024);
}

// A probe that answers from the hardware and counts its CPUID queries.
std::atomic<int> g_cpuid_calls{0};
void counting_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  ++g_cpuid_calls;
  zrkutil_cpu_hw_cpuid(leaf, subleaf, regs);
}
const ZRKUTIL_CPU_PROBE kCountingProbe = {counting_cpuid, zrkutil_cpu_hw_xgetbv};

struct ScopedCountingProbe {
  ScopedCountingProbe() { zrkutil_cpu_set_probe(&kCountingProbe); }
  ~ScopedCountingProbe() { zrkutil_cpu_set_probe(nullptr); }
};

// The engine asks for the levels per forward: after the first reading they
// are kept, and a probe change (a forced level) makes the next call read
// again, so the forced-level tests still reach every road.
TEST(CoreCpuInfo, LevelsAreReadOnceUntilTheProbeChanges) {
  int32_t sse = 0, avx = 0, fma = 0;
  {
    ScopedCountingProbe probe;
    zrkutil_sse_level(&sse);
    zrkutil_avx_level(&avx);
    zrkutil_has_fma(&fma);
    g_cpuid_calls = 0;
    const ZRKCNN_CPU_LEVELS first = zrkcnn_cpu_levels();
    EXPECT_GT(g_cpuid_calls.load(), 0);
    EXPECT_EQ((std::vector<int32_t>{first.sse, first.avx, first.fma}),
              (std::vector<int32_t>{sse, avx, fma}));
    g_cpuid_calls = 0;
    for (int i = 0; i < 3; ++i) {
      const ZRKCNN_CPU_LEVELS again = zrkcnn_cpu_levels();
      EXPECT_EQ((std::vector<int32_t>{again.sse, again.avx, again.fma}),
                (std::vector<int32_t>{sse, avx, fma}));
    }
    EXPECT_EQ(g_cpuid_calls.load(), 0);
  }
  // Narrowed to scalar and back: each change is seen by the next call.
  {
    zrk_test::ScopedCpuLevel scalar(zrk_test::CpuLevel::Scalar);
    const ZRKCNN_CPU_LEVELS lv = zrkcnn_cpu_levels();
    EXPECT_EQ(lv.avx, 0);
    EXPECT_EQ(lv.fma, 0);
    EXPECT_EQ(lv.sse, 0);
  }
  const ZRKCNN_CPU_LEVELS back = zrkcnn_cpu_levels();
  EXPECT_EQ((std::vector<int32_t>{back.sse, back.avx, back.fma}),
            (std::vector<int32_t>{sse, avx, fma}));
}

}  // namespace
