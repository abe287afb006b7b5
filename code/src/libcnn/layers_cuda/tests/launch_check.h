// Helpers of the launcher tests: a call's status with the lines it printed,
// and an earlier device error left pending for the next launcher to find.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "libcnn/layers_cuda/cnn_launch.h"
#include "libcuda/qdev_host.h"

namespace launch_check {

constexpr int32_t kBadArg = (int32_t)0x80000003;
constexpr int32_t kNullPtr = (int32_t)0x80000002;
constexpr int32_t kNotSupport = (int32_t)0x86004E21;
constexpr int32_t kEmptyGrid = (int32_t)0x86000009;  // invalid launch configuration

struct Logged {
  int32_t status;
  std::string log;
  long lines() const { return (long)std::count(log.begin(), log.end(), '\n'); }
};

inline Logged logged(const std::function<int32_t()>& call) {
  testing::internal::CaptureStdout();
  const int32_t r = call();
  std::fflush(stdout);
  return Logged{r, testing::internal::GetCapturedStdout()};
}

// Work queued before the call fails with device error e and nobody reads
// it; the call must report it as its own failure.
inline int32_t after_failed_work(int e, const std::function<int32_t()>& call) {
  static int8_t cell[4];
  qdev::host_inject_launch_error(e);
  qdev::launch(qdev::dim3(1), qdev::dim3(4), nullptr, memset_zero_kernel{cell, 4});
  return call();
}

// The status every launcher in the table gives after failed earlier work:
// 0x86000000 + e with one line naming the launcher's file, the error
// consumed, and the next call clean again.
inline void expect_earlier_error_reported(const char* name, const char* file,
                                          const std::function<int32_t()>& call) {
  SCOPED_TRACE(name);
  ASSERT_EQ(call(), 1);
  const int e = 716;  // a misaligned address left by earlier work
  const Logged l = logged([&] { return after_failed_work(e, call); });
  EXPECT_EQ(l.status, (int32_t)0x86000000 + e);
  EXPECT_EQ(l.lines(), 1) << l.log;
  EXPECT_NE(l.log.find(file), std::string::npos) << l.log;
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaSuccess);
  EXPECT_EQ(call(), 1);
}

}  // namespace launch_check
