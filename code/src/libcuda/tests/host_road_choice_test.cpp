// The back end reads the processor levels once and keeps its choice until a
// test installs or removes a probe; then it chooses again.
#include <gtest/gtest.h>

#include "libcuda/host/host_internal.h"
#include "support/cpu/zrk_cpu.h"
#include "testkit/cpu_override.h"

namespace {

using qdev::detail::host_cpu_levels;
using qdev::detail::host_levels;
using qdev::detail::host_road;
using zrk_test::CpuLevel;

// What the back end must choose from the levels the installed probe reports.
void expect_levels_of_probe(const char* where) {
  int32_t sse = 0, avx = 0, fma = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  zrkutil_has_fma(&fma);
  const host_levels l = host_cpu_levels();
  EXPECT_EQ(l.sse, sse) << where;
  EXPECT_EQ(l.avx, avx) << where;
  EXPECT_EQ(l.fma, fma) << where;
  const host_road widest = avx >= 2 && fma == 1 ? host_road::avx2_fma
                           : avx >= 1           ? host_road::avx
                           : sse >= 6           ? host_road::sse42
                                                : host_road::scalar;
  EXPECT_EQ(l.road, widest) << where;
  EXPECT_EQ(qdev::detail::current_road(), widest) << where;
  EXPECT_EQ(l.map_road, avx >= 1 ? host_road::avx : sse >= 6 ? host_road::sse42 : host_road::scalar)
      << where;
  EXPECT_EQ(l.map_fma, avx >= 1 && fma == 1) << where;
}

TEST(HostRoadChoice, ChoosesAgainWhenAProbeIsInstalledOrRemoved) {
  const host_levels hw = host_cpu_levels();
  expect_levels_of_probe("hardware");
  int n = 0;
  const CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  const host_road want[] = {host_road::scalar, host_road::sse42, host_road::avx,
                            host_road::avx2_fma};
  for (int i = n - 1; i >= 0; --i) {
    {
      zrk_test::ScopedCpuLevel outer(levels[i]);
      EXPECT_EQ(host_cpu_levels().road, want[(int)levels[i]]) << zrk_test::cpu_level_name(levels[i]);
      expect_levels_of_probe(zrk_test::cpu_level_name(levels[i]));
      {
        // A processor with nothing, installed over the narrowed one.
        zrk_test::ScopedFakeCpu none({}, 0);
        EXPECT_EQ(host_cpu_levels().road, host_road::scalar);
        EXPECT_EQ(host_cpu_levels().map_road, host_road::scalar);
        EXPECT_FALSE(host_cpu_levels().map_fma);
      }
      // The inner scope removed every probe: back to the processor.
      EXPECT_EQ(host_cpu_levels().road, hw.road);
    }
    EXPECT_EQ(host_cpu_levels().road, hw.road);
    expect_levels_of_probe("after the scope");
  }
}

}  // namespace
