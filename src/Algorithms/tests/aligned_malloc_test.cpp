/*
 * Checks that the aligned allocator returns writable blocks on the requested boundary and refuses
 * requests it cannot meet.
 */
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include "src/Algorithms/tql_aligned_malloc.h"

namespace {

TEST(TqlAlignedMalloc, RoundsUpToTheAlignmentAndFreesThroughTheStoredPointer) {
  const size_t sizes[] = {1, 7, 4096, 1 << 20};
  // 3 is not a power of two, so rounding by bit mask alone would fail here.
  const size_t alignments[] = {1, 3, 8, 64, 128, 4096};
  for (size_t size : sizes) {
    for (size_t alignment : alignments) {
      uint8_t* p = static_cast<uint8_t*>(TQL_AlignedMalloc(size, alignment));
      ASSERT_NE(p, nullptr) << size << " " << alignment;
      EXPECT_EQ((uintptr_t)p % alignment, 0u) << size << " " << alignment;
      memset(p, 0xa5, size);  // the whole block is ours (asan checks the ends)
      TQL_AlignedFree(p);
    }
  }
}

TEST(TqlAlignedMalloc, RefusesEmptyAndImpossibleRequests) {
  EXPECT_EQ(TQL_AlignedMalloc(0, 16), nullptr);
  EXPECT_EQ(TQL_AlignedMalloc(16, 0), nullptr);
  EXPECT_EQ(TQL_AlignedMalloc(SIZE_MAX, 16), nullptr);
  // Adding 16 for alignment still fits, but 8 more for a pointer would wrap.
  EXPECT_EQ(TQL_AlignedMalloc(SIZE_MAX - 20, 16), nullptr);
  TQL_AlignedFree(nullptr);
}

}  // namespace
