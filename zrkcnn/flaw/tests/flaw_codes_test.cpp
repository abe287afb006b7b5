// The flaw module's inner codes: every code named once, described, and
// mapped by the entry points to a word of its own where the map has one.
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "testkit/status_list_check.h"
#include "zrkcnn/flaw/flaw_codes.h"

namespace {

using namespace zrkcnn_flaw;

TEST(FlawCodes, EveryNameDescribedOnceWithItsOwnValue) {
  std::vector<StatusListRow> rows;
  for (const FlawCodeInfo& e : kFlawCodeTable) {
    ASSERT_NE(e.name, nullptr);
    ASSERT_NE(e.text, nullptr) << e.name;
    EXPECT_GT(strlen(e.text), 4u) << e.name;
    rows.push_back({e.name, e.value, e.text});
    EXPECT_EQ(strncmp(e.name, "FLAW_", 5), 0) << e.name;
    EXPECT_STREQ(code_text(e.value), e.text) << e.name;
  }
  ExpectStatusListSound(rows, {});
  EXPECT_EQ(rows.size(), kFlawCodeCount);
  EXPECT_EQ(code_text(0), nullptr);
  EXPECT_EQ(code_text(-30), nullptr);
  EXPECT_EQ(code_text(1), nullptr);
}

// Only -1 and the adapter codes (-50, -51) fall on the generic word; every
// other code reaches the caller as a word of its own.
TEST(FlawCodes, EachCodeMapsToItsOwnWord) {
  std::set<int32_t> words;
  for (const FlawCodeInfo& e : kFlawCodeTable) {
    const int32_t w = ZRKCNN_FLAW_ErrorFromRuntime(e.value);
    if (e.value == FLAW_GENERIC || e.value == FLAW_HOST_ONLY ||
               e.value == FLAW_EMPTY_ENGINE) {
      EXPECT_EQ(w, 0x10000000) << e.name;
    } else if (e.value >= -29) {
      EXPECT_EQ(w, 0x10000000 + (-e.value - 1)) << e.name;
      EXPECT_EQ(ZRKCNN_FLAW_ErrorFromInternal(e.value), w) << e.name;
    } else if (e.value != FLAW_MODEL_ALT) {
      EXPECT_TRUE(words.insert(w).second) << e.name;
      EXPECT_EQ(w & 0xFFFFF000, 0x10206000) << e.name;
    }
  }
  EXPECT_EQ(ZRKCNN_FLAW_ErrorFromRuntime(FLAW_MODEL_ALT), ZRKCNN_FLAW_ErrorFromRuntime(FLAW_MODEL));
}

}  // namespace
