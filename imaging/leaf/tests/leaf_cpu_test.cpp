// The leaf library's kept levels follow a forced level in and out, so that
// the forced-level suites reach every road after a choice was already made.
#include <gtest/gtest.h>

#include "imaging/leaf/leaf_cpu.h"
#include "testkit/cpu_choice_check.h"

namespace {

TEST(LeafCpu, KeptLevelsFollowTheForcedLevel) {
  zrk_test::expect_kept_levels_follow_probes(zrk_leaf_levels);
}

}  // namespace
