#pragma once
// A library that keeps its reading of the processor levels must see every
// forced level and the processor's again once the probe is gone; otherwise
// the forced-level suites would not reach the roads they name.
#include <gtest/gtest.h>

#include "support/cpu/zrk_cpu.h"
#include "testkit/cpu_override.h"

namespace zrk_test {

// `read()` returns the library's kept levels (fields sse and avx).
template <class Read>
void expect_kept_levels_follow_probes(Read read) {
  auto expect_current = [&](const char* what) {
    int32_t sse = 0, avx = 0;
    zrkutil_sse_level(&sse);
    zrkutil_avx_level(&avx);
    const auto l = read();
    EXPECT_EQ(l.sse, sse) << what;
    EXPECT_EQ(l.avx, avx) << what;
  };
  expect_current("processor");
  int n = 0;
  const CpuLevel* levels = all_cpu_levels(&n);
  // Highest first, so that every step narrows a choice already kept.
  for (int i = n - 1; i >= 0; --i) {
    {
      ScopedCpuLevel force(levels[i]);
      expect_current(cpu_level_name(levels[i]));
    }
    expect_current("processor again");
  }
}

}  // namespace zrk_test
