/*
 * Checks that Init reports the accelerator's own error code for each type when no device is
 * present, and that tsx_status keeps success at zero.
 */
#include <gtest/gtest.h>

#include "vendor/tsx/tsx_engine.h"
#include "src/Algorithms/tsx/tsx_algorithm.h"

namespace {

TEST(CTSX_Algorithm, NoDeviceBecomesTheAcceleratorCode) {
  for (int32_t type = TQL_ALGORITHM_CLASSIFY; type <= TQL_ALGORITHM_DETECT; ++type) {
    CTSX_Algorithm a(type);
    TQL_ALGORITHM_CREATE_PARAM p{};
    p.nDeviceType = TQL_DEVICE_TSX;
    EXPECT_EQ(a.Init(p), (int32_t)0x80100101) << type;
  }
  EXPECT_EQ(tsx_status(TSX_OK), 0);
  EXPECT_EQ(tsx_status(TSX_ERR_HANDLE), (int32_t)0x80100103);
}

}  // namespace
