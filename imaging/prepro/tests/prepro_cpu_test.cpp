// The pre-processing library's kept levels follow a forced level in and
// out, so that the forced-level suites reach every road after a choice was
// already made.
#include <gtest/gtest.h>

#include "imaging/prepro/prepro_cpu.h"
#include "testkit/cpu_choice_check.h"

namespace {

TEST(PreproCpu, KeptLevelsFollowTheForcedLevel) {
  zrk_test::expect_kept_levels_follow_probes(zrkprepro::cpu_levels);
}

}  // namespace
