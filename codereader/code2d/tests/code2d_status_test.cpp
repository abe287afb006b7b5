// The code reader's status list: every code named once, described, and with
// the value the callers and the module map rely on.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "codereader/code2d/code2d_status.h"
#include "testkit/status_list_check.h"

namespace {

// The pointer checks are ASSERTs because strlen and strncmp would crash on null. A description
// needs at least five characters, and looking a value up must lead back to the same row's text.
TEST(Code2dStatus, EveryNameDescribedOnceWithItsOwnValue) {
  std::vector<StatusListRow> rows;
  for (const CodeRecgStatusInfo& e : kCodeRecgStatusTable) {
    ASSERT_NE(e.name, nullptr);
    ASSERT_NE(e.text, nullptr) << e.name;
    EXPECT_GT(strlen(e.text), 4u) << e.name;
    rows.push_back({e.name, e.value, e.text});
    EXPECT_EQ(strncmp(e.name, "CR_", 3), 0) << e.name;
    EXPECT_STREQ(code2d_status_text(e.value), e.text) << e.name;
  }
  ExpectStatusListSound(rows, {});
  EXPECT_EQ(rows.size(), kCodeRecgStatusCount);
}

// Fixes the numbers themselves, so renumbering a constant fails here even if the table still
// agrees with itself. The engine code has its top bit set and is therefore negative as int32_t,
// like the others.
TEST(Code2dStatus, ValuesCallersRelyOn) {
  const struct {
    int32_t named, value;
  } cases[] = {
      {CR_ERR_GENERIC, -1},
      {CR_ERR_RANGE, -2},
      {CR_ERR_MEM_SMALL, -5},
      {CR_ERR_FORMAT, -8},
      {CR_ERR_IMAGE_SIZE, -9},
      {CR_ERR_BELOW_MIN, -10},
      {CR_ERR_PLANE, -11},
      {CR_ERR_NULL, -21},
      {CR_ERR_OVERFLOW, -22},
      {CR_ERR_PARAM, -26},
      {CR_ERR_SIZE, -27},
      {CR_ERR_STRIDE, -28},
      {CR_ERR_ENGINE, (int32_t)0x80000031},
  };
  for (const auto& c : cases) EXPECT_EQ(c.named, c.value);
}

// Zero, positive values and gaps between the codes give a null text, so callers must check before
// printing.
TEST(Code2dStatus, ValuesOutsideTheListHaveNoText) {
  for (int32_t v : {0, 1, 2, -6, -16, -23, -29, -30, (int32_t)0x80000000})
    EXPECT_EQ(code2d_status_text(v), nullptr) << v;
}

}  // namespace
