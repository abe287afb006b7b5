// Carving of a caller's block: at any address of the block, every sub-block
// starts on an 8-byte boundary, after its own gap, and ends inside the bytes
// the same walk measured.
#include <gtest/gtest.h>

#include <vector>

#include "codereader/code2d/code2d_carve.h"

namespace {

TEST(Code2dCarve, BlocksAreAlignedAndInsideTheMeasuredBytesAtAnyAddress) {
  const int64_t sizes[] = {1, 4 * 750, 7, 128, 129, 3 * 1000, 8, 1};
  Code2dCarver measure{nullptr};
  for (int64_t s : sizes) EXPECT_EQ(measure.take(s), nullptr);
  const int64_t total = measure.total();
  std::vector<uint64_t> store((size_t)total / 8 + 2);
  uint8_t* const from = reinterpret_cast<uint8_t*>(store.data());
  for (int lead = 0; lead < 8; ++lead) {
    SCOPED_TRACE(lead);
    uint8_t* const base = from + lead;
    Code2dCarver c{base};
    const uint8_t* end = base;
    for (int64_t s : sizes) {
      uint8_t* p = c.take(s);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 7u, 0u);
      EXPECT_GE(p, end + 1) << "blocks overlap or touch the gap before";
      end = p + s;
      EXPECT_LE(end, base + total);
    }
    EXPECT_EQ(c.total(), total);
  }
}

TEST(Code2dCarve, LeadToTheNextEightByteBoundary) {
  alignas(8) uint8_t buf[16];
  const int64_t want[8] = {0, 7, 6, 5, 4, 3, 2, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(code2d_align8_lead(buf + i), want[i]) << i;
  EXPECT_EQ(code2d_align8_lead(nullptr), 0);
}

}  // namespace
