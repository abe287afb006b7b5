/*
 * Sets configuration values on a created instance and reads them back with recg_config, so a
 * refusal shows both in the status and in the value left in place. Single keys are checked against
 * one table of ranges and defaults, lists are checked as a unit, and the type masks are carried on
 * into a whole Process call, where a stricter mask rule applies.
 */
#include "testkit/recg_rig.h"

namespace {

using recg_test::Image;
using recg_test::Rig;

// Both limits are inclusive; fallback is the value before the first set and again after the reset.
struct Range {
  uint32_t key, low, high, fallback;
};
const Range kRanges[] = {{1, 0, 5000, 1000}, {2, 0, 1, 0},      {3, 1, 200, 4},
                         {4, 1, 255, 2},     {5, 1, 200, 5},    {6, 20, 1000, 300},
                         {7, 0, 2, 0},       {8, 1, 6, 1},      {9, 0, 2, 0},
                         {10, 0, 2, 0},      {11, 0, 1, 0},     {12, 0, 2, 0},
                         {13, 0, 0x7FFFFFF8, 0}, {14, 0, 2, 0}, {15, 1, 255, 64}};

TEST(RecgConfig, EveryKeyTakesItsRangeAndRefusesItsNeighbours) {
  Rig rig;
  // With mask 255 any value from 1 to 255 shares a bit with the instance, so keys 4 and 15 are
  // judged by range alone here.
  ASSERT_EQ(rig.make(320, 240, 255), 0);
  for (const Range& r : kRanges) {
    EXPECT_EQ(recg_config(rig.inst, r.key), r.fallback) << "default of key " << r.key;
    EXPECT_EQ(rig.set(r.key, r.low), 0) << r.key;
    EXPECT_EQ(recg_config(rig.inst, r.key), r.low);
    EXPECT_EQ(rig.set(r.key, r.high), 0) << r.key;
    EXPECT_EQ(recg_config(rig.inst, r.key), r.high);
    if (r.low > 0) {
      EXPECT_EQ(rig.set(r.key, r.low - 1), -19) << r.key;
    }
    EXPECT_EQ(rig.set(r.key, r.high + 1), -19) << r.key;
    EXPECT_EQ(recg_config(rig.inst, r.key), r.high) << "a refused value is not stored";
  }
  for (uint32_t key : {0u, 16u}) EXPECT_EQ(rig.set(key, 1), -18);
}

TEST(RecgConfig, ListsCheckEveryPairBeforeStoringAny) {
  Rig rig;
  ASSERT_EQ(rig.make(320, 240, 255), 0);
  CodeRecgConfigList list{};
  list.count = 3;
  list.pair[0] = {7, 2};
  list.pair[1] = {8, 4};
  list.pair[2] = {9, 3};  // out of range
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 2, &list, 2052, &rig.trace), -19);
  EXPECT_EQ(recg_config(rig.inst, 7), 0u);
  EXPECT_EQ(recg_config(rig.inst, 8), 1u);
  list.pair[2] = {7, 1};  // a key given twice keeps the last value
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 2, &list, 2052, &rig.trace), 0);
  EXPECT_EQ(recg_config(rig.inst, 7), 1u);
  EXPECT_EQ(recg_config(rig.inst, 8), 4u);
  // Key 6 starts at 20 and would refuse the 1 given here with -19, so -20 for counts 16 and 256
  // shows that the count is judged before the pairs.
  for (uint32_t count : {0u, 16u, 256u}) {
    list.count = count;
    for (uint32_t i = 0; i < 16; ++i) list.pair[i] = {1 + i % 15, 1};
    EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 2, &list, 2052, &rig.trace), -20) << count;
  }
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 2, &list, 2048, &rig.trace), -13);
  CodeRecgConfigPair pair{1, 10};
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 1, &pair, 16, &rig.trace), -13);
  for (int32_t type : {0, 5}) EXPECT_EQ(CodeRecg_SetConfig(rig.inst, type, &pair, 8, &rig.trace), -12);
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 4, nullptr, 0, &rig.trace), 0);
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 1, nullptr, 8, &rig.trace), -21);
  // Defaults come back, not the last list's values.
  EXPECT_EQ(CodeRecg_SetConfig(rig.inst, 3, nullptr, 0, &rig.trace), 0);
  for (const Range& r : kRanges) EXPECT_EQ(recg_config(rig.inst, r.key), r.fallback) << r.key;
}

// Keys 4 and 15 must share a bit with the instance mask; Process needs all
// of their bits inside it.
TEST(RecgConfig, TypeMasksAgainstTheInstanceMask) {
  struct Case {
    uint32_t instance_mask, key, value;
    int32_t set_status, process_status;
  };
  // 64 has no bit in 0x3F, so the set itself fails; 0x43 shares 0x42 with the mask and is stored,
  // but its bit 0 lies outside and Process returns -2.
  const Case cases[] = {{0x3F, 4, 64, -19, 0},  {0x3F, 15, 0x80, -19, 0}, {0x42, 4, 0x43, 0, -2},
                        {0x42, 15, 0xC0, 0, -2}, {0x42, 4, 0x02, 0, 0},   {255, 4, 0xFF, 0, 0},
                        {255, 15, 1, 0, 0}};
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.make(256, 64, c.instance_mask), 0);
    // The defaults (2 and 64) lie inside every mask of the table but 0x3F's 2-D one.
    if (c.instance_mask == 0x3F) {
      // Key 15 would otherwise keep 64, which is outside 0x3F, and Process would return -2 in the
      // rows that expect 0 after a refused set.
      ASSERT_EQ(rig.set(15, 0x3F), 0);
    }
    EXPECT_EQ(rig.set(c.key, c.value), c.set_status) << std::hex << c.instance_mask << " " << c.value;
    Image im(256, 64, 256);
    EXPECT_EQ(rig.process(im.px.get(), im.w, im.h, im.stride), c.process_status)
        << std::hex << c.instance_mask << " " << c.value;
  }
}

}  // namespace
