// The pre-processing library's kept levels follow a forced level in and
// out, so that the forced-level suites reach every road after a choice was
// already made.
#include <gtest/gtest.h>

#include "imaging/prepro/prepro_cpu.h"
#include "support/cpu/zrk_cpu.h"
#include "testkit/cpu_override.h"

namespace {

void expect_current(const char* what) {
  int32_t sse = 0, avx = 0;
  zrkutil_sse_level(&sse);
  zrkutil_avx_level(&avx);
  const zrkprepro::CpuLevels l = zrkprepro::cpu_levels();
  EXPECT_EQ(l.sse, sse) << what;
  EXPECT_EQ(l.avx, avx) << what;
}

TEST(PreproCpu, KeptLevelsFollowTheForcedLevel) {
  expect_current("processor");
  int n = 0;
  const zrk_test::CpuLevel* levels = zrk_test::all_cpu_levels(&n);
  // Highest first, so that every step narrows a choice already kept.
  for (int i = n - 1; i >= 0; --i) {
    {
      zrk_test::ScopedCpuLevel force(levels[i]);
      expect_current(zrk_test::cpu_level_name(levels[i]));
    }
    expect_current("processor again");
  }
}

}  // namespace
