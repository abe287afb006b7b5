// The task modules' context block size rule.
#include <gtest/gtest.h>

#include "support/zrk_status.h"
#include "zrkcnn/util/zrkcnn_util.h"

namespace {

TEST(ContextSize, BlocksBelow256BytesAreRefused) {
  uint64_t need = 0;
  EXPECT_EQ(zrkcnn_context_size_256(nullptr, 255, &need), (int32_t)ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(need, 0u);
  EXPECT_EQ(zrkcnn_context_size_256(nullptr, 0, &need), (int32_t)ZRK_ERR_MEM_SIZE);
  EXPECT_EQ(zrkcnn_context_size_256(nullptr, 256, &need), 0);
  EXPECT_EQ(need, 256u);
  // The need is 256 for an exact 256-byte block and for a 1 MiB one, so it does not echo the size
  // passed; zeroing it first keeps the earlier 256 from satisfying the check.
  need = 0;
  EXPECT_EQ(zrkcnn_context_size_256(&need, 1u << 20, &need), 0);
  EXPECT_EQ(need, 256u);
  EXPECT_EQ(zrkcnn_context_size_256(nullptr, 512, nullptr), (int32_t)ZRK_ERR_NULL);
}

}  // namespace
