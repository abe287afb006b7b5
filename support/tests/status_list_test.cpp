/*
 * Expands the status definition list into a table, then checks the list itself, the description
 * lookup and the conversion between internal and public codes against it.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "support/zrk_status.h"
#include "testkit/status_list_check.h"

namespace {

// The entry macro must be defined before the include, which turns each listed entry into one row:
// spelled name, value, description. List order is kept, and the lookup test relies on it.
const std::vector<StatusListRow> kRows = {
#define ZRK_STATUS_ENTRY(name, value, description) {#name, name, description},
#include "support/zrk_status.def"
#undef ZRK_STATUS_ENTRY
};

}  // namespace

// 0x10000012: a missing processor to the worker pool, a negative side to the
// grading library.
TEST(ZrkStatusList, EveryNameDescribedAndValuesUnique) {
  ExpectStatusListSound(kRows, {{"ZRK_ERR_AFFINITY", "ZRK_ERR_NEGATIVE_SIZE"}});
}

TEST(ZrkStatusList, DescriptionLookup) {
  // A value with two names answers with the first listed meaning.
  for (const StatusListRow& r : kRows) {
    const StatusListRow* first = &r;
    // Scanning from the top stops at the earliest row with this value, at the latest r itself.
    for (const StatusListRow& o : kRows)
      if (o.value == r.value) { first = &o; break; }
    EXPECT_STREQ(zrk_status_description(r.value), first->description) << r.name;
  }
  // Shares 0x10000012 with the affinity error, whose text is listed first and wins.
  EXPECT_STREQ(zrk_status_description(ZRK_ERR_NEGATIVE_SIZE), "affinity names a missing processor");
  EXPECT_EQ(zrk_status_description(0x10000010), nullptr);
  EXPECT_EQ(zrk_status_description(-1), nullptr);
}

TEST(ZrkStatusList, InternalFormRoundTrips) {
  struct Case { int32_t internal; int32_t status; } cases[] = {
      {0, ZRK_OK}, {-1, ZRK_ERR_GENERIC}, {-2, ZRK_ERR_TAG}, {-8, ZRK_ERR_IMG_FORMAT},
      {-21, ZRK_ERR_NULL}, {-26, ZRK_ERR_PARAM}, {-28, ZRK_ERR_PLANE_PITCH}};
  // Checking both directions catches an offset error in either one.
  for (const Case& c : cases) {
    EXPECT_EQ(zrk_internal_to_status(c.internal), c.status) << c.internal;
    EXPECT_EQ(zrk_status_to_internal(c.status), c.internal) << c.internal;
  }
}
