/*
 * Checks the level queries, the feature table and the packed CPUID queries, mostly against fake
 * processors whose registers and XCR0 value are written out in the test. A fake or a narrowed
 * level lasts for one C++ scope, and the tests read the levels inside it and sometimes again after
 * it. Others follow the probe generation, the cached choice that depends on it, and the hardware
 * query that bypasses the probe. Several take a first reading as the real processor's, so they
 * need to start with no probe installed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "support/cpu/zrk_cpu.h"
#include "support/cpu/zrk_cpu_choice.h"
#include "support/zrk_status.h"
#include "testkit/cpu_override.h"

using zrk_test::ScopedFakeCpu;

namespace {
// Leaf 1 ECX/EDX bits.
constexpr uint32_t kSse = 1u << 25, kSse2 = 1u << 26;               // EDX
// These are also the bits that sse_level, avx_level and has_fma test, so a case can switch one
// rung on or off by itself.
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kSse42 = 1u << 20,
                   kFma = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28;  // ECX
constexpr uint32_t kAvx2 = 1u << 5;                                  // leaf 7 EBX
// Leaf 1 EAX with base family 6, the lowest family for which the feature table is filled. The
// level queries ignore it.
constexpr uint32_t kFamily6 = 6u << 8;

struct Levels { int32_t avx, fma, sse; };

// Reads through whatever probe is in force at the call, so the result depends on the scope it is
// called from.
Levels read_levels() {
  Levels l{};
  zrkutil_avx_level(&l.avx);
  zrkutil_has_fma(&l.fma);
  zrkutil_sse_level(&l.sse);
  return l;
}

ScopedFakeCpu::Regs regs(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return {a, b, c, d}; }
}  // namespace

// Each row changes what one decision sees. With XCR0 at 0x3 the AVX mask 0x6 leaves 0x2, so AVX
// and FMA both fall to 0 while SSE stays at 6, since the SSE ladder does not look at XCR0.
TEST(CpuLevels, DecodesFakeProcessors) {
  const uint32_t all_sse = kSse3 | kSsse3 | kSse41 | kSse42;
  struct Case {
    const char* name;
    uint32_t ecx, edx, leaf7_ebx;
    uint64_t xcr0;
    Levels want;
  } cases[] = {
      {"nothing", 0, 0, 0, 0, {0, 0, 0}},
      {"sse2 only", 0, kSse | kSse2, 0, 0, {0, 0, 2}},
      {"sse4.1 no sse4.2", kSse3 | kSsse3 | kSse41, kSse | kSse2, 0, 0, {0, 0, 5}},
      {"avx without avx2", all_sse | kAvx | kOsxsave, kSse | kSse2, 0, 0x7, {1, 0, 6}},
      {"avx2 and fma", all_sse | kAvx | kOsxsave | kFma, kSse | kSse2, kAvx2, 0x7, {2, 1, 6}},
      // The OS has not enabled extended state saving: no AVX road, whatever the chip has.
      {"avx2, OSXSAVE clear", all_sse | kAvx | kFma, kSse | kSse2, kAvx2, 0x7, {0, 0, 6}},
      {"avx2, OS saves no ymm", all_sse | kAvx | kOsxsave | kFma, kSse | kSse2, kAvx2, 0x3, {0, 0, 6}},
      {"fma bit without avx", all_sse | kFma, kSse | kSse2, 0, 0, {0, 0, 6}},
  };
  for (const Case& c : cases) {
    // Leaf 0 must report at least 7, or leaf 7 would be taken as zeros and the AVX2 row would give
    // level 1 instead of 2. The fake is local to the loop body, so each row's processor is gone
    // before the next is set up.
    ScopedFakeCpu fake({{{0, 0}, regs(7, 0, 0, 0)},
                        {{1, 0}, regs(kFamily6, 0, c.ecx, c.edx)},
                        {{7, 0}, regs(0, c.leaf7_ebx, 0, 0)}},
                       c.xcr0);
    Levels got = read_levels();
    EXPECT_EQ(got.avx, c.want.avx) << c.name;
    EXPECT_EQ(got.fma, c.want.fma) << c.name;
    EXPECT_EQ(got.sse, c.want.sse) << c.name;
  }
}

// SSE2 is left out while SSE4.2 is set: the table copies each bit on its own, whereas the SSE
// ladder would stop at level 1 for these registers.
TEST(CpuLevels, FeatureTable) {
  ScopedFakeCpu fake({{{0, 0}, regs(7, 0, 0, 0)},
                      {{1, 0}, regs(kFamily6, 0, kSse42 | kAvx | kOsxsave | kFma, kSse | (1u << 23))},
                      {{7, 0}, regs(0, kAvx2 | (1u << 16) | (1u << 31), 1u << 1, 0)}},
                     0x7);
  // Left uninitialised, so the zero checks below also rely on the table being cleared by the call.
  uint8_t t[256];
  zrkutil_cpu_feature_table(t);
  EXPECT_EQ(t[ZRK_CPU_MMX], 1);
  EXPECT_EQ(t[ZRK_CPU_SSE], 1);
  EXPECT_EQ(t[ZRK_CPU_SSE2], 0);
  EXPECT_EQ(t[ZRK_CPU_SSE42], 1);
  EXPECT_EQ(t[ZRK_CPU_AVX], 1);
  EXPECT_EQ(t[ZRK_CPU_AVX2], 1);
  EXPECT_EQ(t[ZRK_CPU_FMA3], 1);
  EXPECT_EQ(t[ZRK_CPU_AVX512F], 1);
  EXPECT_EQ(t[ZRK_CPU_AVX512VL], 1);
  EXPECT_EQ(t[ZRK_CPU_AVX512VBMI], 1);
  EXPECT_EQ(t[9], 0);
  // The bytes are unsigned and cannot cancel out, so a zero sum proves that each one from 22 up is
  // zero.
  int others = 0;
  for (int i = 22; i < 256; ++i) others += t[i];
  EXPECT_EQ(others, 0);
}

TEST(CpuLevels, FeatureTableEmptyBeforeFamily6) {
  // Every ECX and EDX bit of leaf 1 is set, so only the family check (5 is below 6) can keep the
  // table empty.
  ScopedFakeCpu fake({{{0, 0}, regs(7, 0, 0, 0)}, {{1, 0}, regs(5u << 8, 0, ~0u, ~0u)}}, 0x7);
  uint8_t t[256];
  zrkutil_cpu_feature_table(t);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], 0) << i;
}

TEST(CpuLevels, PackedQuery) {
  uint32_t r[4] = {0x12345678u, 0xF0u, 0, 0x80000000u};
  // Bit 4, width 8: 0x12345678 shifted right by 4 is 0x1234567, and its low byte is 0x67.
  EXPECT_EQ(zrkutil_cpuid_field_of(r, zrkutil_cpuid_query(0, 0, 0, 4, 8)), 0x67u);
  // The top bit of the last register, with the highest position and the smallest width a query can
  // hold.
  EXPECT_EQ(zrkutil_cpuid_field_of(r, zrkutil_cpuid_query(0, 0, 3, 31, 1)), 1u);
  // Width 32 takes the path without a mask.
  EXPECT_EQ(zrkutil_cpuid_field_of(r, zrkutil_cpuid_query(0, 0, 0, 0, 32)), 0x12345678u);
  // Leaf 7, EBX, bit 5, width 1 is the AVX2 bit of the real processor.
  uint32_t q = zrkutil_cpuid_query(7, 0, 1, 5, 1);
  // Width 1 is stored as 0, and the whole query comes to 0x700405.
  EXPECT_EQ(q, (5u) | (0u << 5) | (1u << 10) | (7u << 20));
  uint32_t hw[4];
  zrkutil_cpu_hw_cpuid(7, 0, hw);
  // The packed read goes through the installed source and the other side reads the hardware, so
  // they are comparable only while no probe is in force.
  EXPECT_EQ(zrkutil_cpuid_field(q), (hw[1] >> 5) & 1u);
  // Extended leaves keep their top nibble.
  uint32_t ext = zrkutil_cpuid_query(0x80000000u, 0, 0, 0, 32);
  zrkutil_cpu_hw_cpuid(0x80000000u, 0, hw);
  EXPECT_EQ(zrkutil_cpuid_field(ext), hw[0]);
}

TEST(CpuLevels, EntryPointsRejectNull) {
  EXPECT_EQ(ZRKUTIL_GetSseLevel(nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKUTIL_GetAvxLevel(nullptr), ZRK_ERR_NULL);
  EXPECT_EQ(ZRKUTIL_GetFmaSupport(nullptr), ZRK_ERR_NULL);
  // Starting at -1 makes the range check below fail if the call succeeds without writing the
  // level.
  int32_t v = -1;
  EXPECT_EQ(ZRKUTIL_GetSseLevel(&v), 0);
  EXPECT_GE(v, 0);
}

TEST(CpuLevels, OverrideNarrowsEveryLevel) {
  int n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; ++i) {
    // Scoped to one pass, so the levels do not stack up from one iteration to the next.
    zrk_test::ScopedCpuLevel scoped(levels[i]);
    Levels got = read_levels();
    switch (levels[i]) {
      case zrk_test::CpuLevel::Scalar: EXPECT_EQ(got.sse, 0); EXPECT_EQ(got.avx, 0); break;
      case zrk_test::CpuLevel::Sse42: EXPECT_EQ(got.sse, 6); EXPECT_EQ(got.avx, 0); break;
      case zrk_test::CpuLevel::Avx: EXPECT_EQ(got.avx, 1); EXPECT_EQ(got.fma, 0); break;
      case zrk_test::CpuLevel::Avx2Fma: EXPECT_EQ(got.avx, 2); EXPECT_EQ(got.fma, 1); break;
    }
  }
}

// Every install and removal of a probe moves the generation, nested scopes
// included, and nothing else does.
TEST(CpuLevels, ProbeChangesMoveTheGeneration) {
  // The counter belongs to the whole process and other tests move it too, so the checks use
  // differences from this value.
  const uint32_t g0 = zrkutil_cpu_probe_generation();
  read_levels();
  EXPECT_EQ(zrkutil_cpu_probe_generation(), g0);
  {
    zrk_test::ScopedCpuLevel outer(zrk_test::CpuLevel::Scalar);
    EXPECT_EQ(zrkutil_cpu_probe_generation(), g0 + 1);
    {
      ScopedFakeCpu fake({}, 0);
      EXPECT_EQ(zrkutil_cpu_probe_generation(), g0 + 2);
    }
    // Leaving the inner scope counts as a change of its own, even though the outer override is
    // back in force.
    EXPECT_EQ(zrkutil_cpu_probe_generation(), g0 + 3);
  }
  EXPECT_EQ(zrkutil_cpu_probe_generation(), g0 + 4);
  // Storing null over null still moves the counter: it counts calls and does not compare pointers.
  zrkutil_cpu_set_probe(nullptr);
  EXPECT_EQ(zrkutil_cpu_probe_generation(), g0 + 5);
}

// A kept choice is made once, again after each probe change, and each time
// from the levels the probe in force reports.
TEST(CpuLevels, ChoiceIsMadeAgainOnlyAfterAProbeChange) {
  zrkutil::CpuChoice choice;
  int made = 0;
  // Counts its own calls, which tells a choice made afresh from a kept one even when both give the
  // same value.
  auto sse_now = [&made] {
    ++made;
    return (uint32_t)read_levels().sse;
  };
  const uint32_t real = (uint32_t)read_levels().sse;
  EXPECT_EQ(choice.get(sse_now), real);
  EXPECT_EQ(choice.get(sse_now), real);
  EXPECT_EQ(made, 1);
  {
    ScopedFakeCpu fake({}, 0);
    // Entering the scope moved the generation, so the first call decides again and the second
    // reuses that answer.
    EXPECT_EQ(choice.get(sse_now), 0u);
    EXPECT_EQ(choice.get(sse_now), 0u);
    EXPECT_EQ(made, 2);
  }
  EXPECT_EQ(choice.get(sse_now), real);
  // The answer equals the first one, but it had to be made a third time because removing the fake
  // moved the generation again.
  EXPECT_EQ(made, 3);
}

// Asking what the hardware can run, as a test's skip does, neither sees an
// override nor removes it.
TEST(CpuLevels, HardwareLevelsIgnoreAndKeepTheOverride) {
  // Taken before the fake goes in, as the reference for what the hardware query must still report
  // under it.
  const Levels real = read_levels();
  bool available[4];
  const zrk_test::CpuLevel all[] = {zrk_test::CpuLevel::Scalar, zrk_test::CpuLevel::Sse42,
                                    zrk_test::CpuLevel::Avx, zrk_test::CpuLevel::Avx2Fma};
  for (int i = 0; i < 4; ++i) available[i] = zrk_test::cpu_level_available(all[i]);
  {
    ScopedFakeCpu fake({}, 0);  // a processor with nothing
    Levels hw{};
    zrkutil_cpu_hw_levels(&hw.sse, &hw.avx, &hw.fma);
    EXPECT_EQ(hw.sse, real.sse);
    EXPECT_EQ(hw.avx, real.avx);
    EXPECT_EQ(hw.fma, real.fma);
    // Null outputs are skipped one by one, so passing none at all is allowed.
    zrkutil_cpu_hw_levels(nullptr, nullptr, nullptr);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(zrk_test::cpu_level_available(all[i]), available[i]) << i;
    // Read after the hardware queries, so zeros here show that the fake is still in force.
    const Levels seen = read_levels();
    EXPECT_EQ(seen.sse, 0);
    EXPECT_EQ(seen.avx, 0);
  }
  zrk_test::ScopedCpuLevel scalar(zrk_test::CpuLevel::Scalar);
  // Index 1 is the Sse42 entry recorded before any override; a scalar override must not change it.
  EXPECT_TRUE(zrk_test::cpu_level_available(zrk_test::CpuLevel::Sse42) == available[1]);
  EXPECT_EQ(read_levels().sse, 0);
}

// Run under an emulated processor without AVX (CTest does this with qemu when
// it is installed): the levels must report no AVX road at all.
TEST(CpuLevels, EmulatedProcessorWithoutAvx) {
  // The run itself must say which processor it emulates; without the variable the expected levels
  // below would be wrong for most machines.
  const char* expect = getenv("ZRK_EXPECT_CPU");
  if (!expect || strcmp(expect, "nehalem") != 0) GTEST_SKIP() << "only under the emulated processor";
  Levels got = read_levels();
  EXPECT_EQ(got.avx, 0);
  EXPECT_EQ(got.fma, 0);
  // Losing AVX must not lower the SSE level: Nehalem has SSE4.2, the top rung.
  EXPECT_EQ(got.sse, 6);
}
