/*
 * Exercises memory-table validation, host allocation, tag comparison, overflow-aware arithmetic
 * and status conversion. The table tests start from zeroed entries, so a slot takes part only once
 * a test gives it a size. Validation is tried on hand-filled entries first, then on blocks from
 * the host allocator, which must pass the same 128-byte check.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {
// The 256-byte alignment fixes every offset's remainder modulo 128: +64 and +8 are misaligned,
// +256 is aligned.
alignas(256) unsigned char g_block[512];
}

TEST(MemTab, CheckTabs) {
  ZRK_MEM_TAB t[8];
  memset(t, 0, sizeof(t));
  EXPECT_EQ(ZNA_MEM_CheckTabsV3(nullptr, 8, 128), ZRK_ERR_NULL);
  EXPECT_EQ(ZNA_MEM_CheckTabsV3(t, 0, 128), ZRK_ERR_NULL);
  EXPECT_EQ(ZNA_MEM_CheckTabsV3(t, 8, 128), 0);  // nothing asked, nothing to check

  struct Case { const char* name; void* base; uint32_t align; uint32_t space; void* cursor; int32_t want; } cases[] = {
      {"good", g_block, 128, ZRK_MEM_HOST, nullptr, 0},
      {"no base", nullptr, 128, ZRK_MEM_HOST, nullptr, ZRK_ERR_MEM_BASE},
      {"alignment field", g_block, 64, ZRK_MEM_HOST, nullptr, ZRK_ERR_MEM_ALIGN_FIELD},
      {"misaligned base", g_block + 64, 128, ZRK_MEM_HOST, nullptr, ZRK_ERR_MEM_ALIGN},
      {"dual without second base", g_block, 128, ZRK_MEM_DUAL, nullptr, ZRK_ERR_MEM_BASE},
      {"dual misaligned second", g_block, 128, ZRK_MEM_DUAL, g_block + 8, ZRK_ERR_MEM_ALIGN},
      {"dual good", g_block, 128, ZRK_MEM_DUAL, g_block + 256, 0},
  };
  for (const Case& c : cases) {
    memset(t, 0, sizeof(t));
    // Only slot 5 has a size, so the result depends on this entry alone and the check must walk
    // past empty slots.
    t[5].size = 256;
    t[5].base = c.base;
    t[5].alignment = c.align;
    t[5].space = c.space;
    t[5].cursor = c.cursor;
    EXPECT_EQ(ZNA_MEM_CheckTabsV3(t, 8, 128), c.want) << c.name;
  }
  // Entries past the checked count are not looked at.
  memset(t, 0, sizeof(t));
  // Size without a base is an error, but index 7 counts only when the count is 8.
  t[7].size = 128;
  EXPECT_EQ(ZNA_MEM_CheckTabsV3(t, 7, 128), 0);
  EXPECT_EQ(ZNA_MEM_CheckTabsV3(t, 8, 128), ZRK_ERR_MEM_BASE);
}

TEST(MemTab, TagAndRounding) {
  char handle[16] = "ZRKPREPRO";
  EXPECT_EQ(zrk_check_tag(handle, "ZRKPREPRO"), 0);
  EXPECT_EQ(zrk_check_tag(handle, "ZRKPREP"), ZRK_ERR_TAG);  // prefix is not the tag
  EXPECT_EQ(zrk_check_tag(handle, "ZRKALIGN"), ZRK_ERR_TAG);
  EXPECT_EQ(zrk_check_tag(nullptr, "ZRKALIGN"), ZRK_ERR_NULL);
  uint64_t r;
  EXPECT_TRUE(zrk_round128(0, &r));
  EXPECT_EQ(r, 0u);
  EXPECT_TRUE(zrk_round128(129, &r));
  EXPECT_EQ(r, 256u);
  // The next multiple of 128 would be 2^64, which does not fit.
  EXPECT_FALSE(zrk_round128(UINT64_MAX - 5, &r));
  EXPECT_FALSE(zrk_mul_u64(UINT64_MAX / 2, 3, &r));
  // Internal code -n becomes 0x10000000 + (n - 1): 21 gives 0x14, 8 gives 7.
  EXPECT_EQ(zrk_internal_to_status(-21), (int32_t)0x10000014);
  EXPECT_EQ(zrk_internal_to_status(-8), (int32_t)0x10000007);
}

TEST(MemTab, HostAllocation) {
  ZRK_MEM_TAB t[8];
  memset(t, 0, sizeof(t));
  t[0].size = 1024; t[0].alignment = 128; t[0].space = ZRK_MEM_HOST;
  t[2].size = 384; t[2].alignment = 128; t[2].space = ZRK_MEM_HOST;
  ASSERT_EQ(zrk_memtab_alloc_host(t, 8), 0);
  EXPECT_EQ(ZNA_MEM_CheckTabsV3(t, 8, 128), 0);
  // Slot 1 asked for zero bytes, so it gets no block.
  EXPECT_EQ(t[1].base, nullptr);
  zrk_memtab_free_host(t, 8);
  EXPECT_EQ(t[0].base, nullptr);
}
