#include <gtest/gtest.h>

#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_exception.h"
#include "testkit/status_list_check.h"

using namespace Tessaly;

namespace {

// The SDK's names; rows that only the algorithm layer names use its name.
const std::vector<StatusListRow> kSdkRows = {
#define TQL_STATUS_ENTRY(sdk, algo, value, description) {#sdk, sdk, description},
#define TQL_STATUS_SDK(sdk, value, description) {#sdk, sdk, description},
#define TQL_STATUS_ALGO(algo, value, description) {#algo, algo, description},
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};

struct NamePair {
  int32_t sdk;
  int32_t algo;
  const char* name;
};
const NamePair kPairs[] = {
#define TQL_STATUS_ENTRY(sdk, algo, value, description) {sdk, algo, #algo},
#define TQL_STATUS_SDK(sdk, value, description)
#define TQL_STATUS_ALGO(algo, value, description)
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
};

}  // namespace

TEST(TqlStatusList, EveryNameDescribedAndValuesUnique) { ExpectStatusListSound(kSdkRows, {}); }

// Each listed code gets its own text as the default description, except the
// accelerator base, which the SDK never sees alone.
TEST(TqlStatusList, DefaultDescriptionIsTheListedText) {
  for (const StatusListRow& r : kSdkRows) {
    if (r.value == TQL_ALGO_E_ACCEL_BASE) continue;
    EXPECT_STREQ(TQLDefaultErrorDescription(r.value), r.description) << r.name;
  }
  EXPECT_STREQ(TQLDefaultErrorDescription(TQL_ALGO_E_ACCEL_BASE), "Undefined application error.");
}

TEST(TqlStatusList, BothLayersShareTheNumbers) {
  for (const NamePair& p : kPairs) EXPECT_EQ(p.sdk, p.algo) << p.name;
}

TEST(TqlStatusList, NamesKeepTheirValues) {
  struct Case { int32_t name; uint32_t value; } cases[] = {
      {TQL_ERR_UNSUPPORTED, 0x80100001u},     {TQL_ERR_PRECONDITION, 0x80100004u},
      {TQL_ERR_RANGE, 0x80100005u},           {TQL_ERR_ARG, 0x80100006u},
      {TQL_ERR_RESOURCE, 0x80100009u},        {TQL_ERR_PATH, 0x8010000Du},
      {TQL_ERR_FORMAT, 0x8010000Eu},          {TQL_ERR_FILE, 0x80100010u},
      {TQL_ERR_UNKNOWN, 0x801000FFu},         {TQL_ALGO_E_UNSUPPORTED, 0x80100001u},
      {TQL_ALGO_E_NO_PARAMS, 0x80100003u},    {TQL_ALGO_E_RANGE, 0x80100005u},
      {TQL_ALGO_E_ARG, 0x80100006u},          {TQL_ALGO_E_UNKNOWN_NAME, 0x80100008u},
      {TQL_ALGO_E_NOMEM, 0x80100009u},        {TQL_ALGO_E_BUFFER, 0x8010000Cu},
      {TQL_ALGO_E_PARAM_COUNT, 0x80100010u},  {TQL_ALGO_E_BACKEND, 0x80100014u},
      {TQL_ALGO_E_NO_DEVICE, 0x80100016u},    {TQL_ALGO_E_ACCEL_BASE, 0x80100100u},
  };
  for (const Case& c : cases) EXPECT_EQ((uint32_t)c.name, c.value) << std::hex << c.value;
}
