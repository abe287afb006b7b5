/*
 * Checks what the performance monitor and the debug print write to stderr while TQL_DEBUG_OUTPUT
 * is set, and that the print is silent without it. The caller owns sum and count, and the monitor
 * updates both in place.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sdk/common/tql_diagnostics.h"

TEST(SdkDiagnostics, MonitorPrintsEveryHundredCalls) {
  setenv("TQL_DEBUG_OUTPUT", "1", 1);
  double sum = 0;
  uint32_t count = 0;
  testing::internal::CaptureStderr();
  // First call only moves the counter from 0 to 1.
  TQLPerfMonitorAccumulate("Tool", 0, &sum, &count, 5.0f);
  EXPECT_EQ(sum, 0.0);
  EXPECT_EQ(count, 1u);
  for (int i = 0; i < 99; ++i) TQLPerfMonitorAccumulate("Tool", 0, &sum, &count, 1.0f);
  EXPECT_EQ(count, 100u);
  // The 5.0 of the first call was dropped, so only the 99 calls of 1.0 add up.
  EXPECT_EQ(sum, 99.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  TQLPerfMonitorAccumulate("Tool", 0, &sum, &count, 1.5f);
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "TQL_PERFORMANCE_MONITOR: Tool process accumulated time = 100.500ms\r\n");
  // The call at count 100 adds its 1.5, prints 100.5 and restarts at 1 rather than 0, so no later
  // value is dropped.
  EXPECT_EQ(sum, 0.0);
  EXPECT_EQ(count, 1u);
  // Counters outside 1..100 only count.
  count = 500;
  TQLPerfMonitorAccumulate("Tool", 0, &sum, &count, 9.0f);
  EXPECT_EQ(count, 501u);
  EXPECT_EQ(sum, 0.0);
  unsetenv("TQL_DEBUG_OUTPUT");
}

TEST(SdkDiagnostics, DebugPrintIsSilentUnlessEnabled) {
  unsetenv("TQL_DEBUG_OUTPUT");
  testing::internal::CaptureStderr();
  TQLDebugPrint("hidden %d", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  setenv("TQL_DEBUG_OUTPUT", "1", 1);
  testing::internal::CaptureStderr();
  TQLDebugPrint("shown %d %s", 2, std::string(3000, 'y').c_str());
  // The whole message is cut to 2047 characters, "shown 2 " included.
  EXPECT_EQ(testing::internal::GetCapturedStderr().size(), 2047u);
  unsetenv("TQL_DEBUG_OUTPUT");
}
