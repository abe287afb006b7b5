#pragma once
// Skips the running test when this processor (or the OS) lacks an
// instruction-set level: a test that calls a level's code directly must not
// die on an illegal instruction on an older processor.
#include <gtest/gtest.h>

#include "testkit/cpu_override.h"

#define ZRK_SKIP_UNLESS_CPU(level)                                              \
  do {                                                                          \
    if (!::zrk_test::cpu_level_available(level)) {                              \
      GTEST_SKIP() << "processor lacks " << ::zrk_test::cpu_level_name(level);  \
    }                                                                           \
  } while (0)
