#include <gtest/gtest.h>

#include <stdint.h>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "testkit/status_list_check.h"

namespace {

const std::vector<StatusListRow> kRows = {
#define MODU_STATUS_ENTRY(name, value, description) {#name, name, description},
#include "modules/light/frame/module_status.def"
#undef MODU_STATUS_ENTRY
};

}  // namespace

// 0xE0000008 means both "no tool" and "no logger holder": the one value the
// module layer gives two meanings under two names.
TEST(ModuleStatusList, EveryNameDescribedAndValuesUnique) {
  ExpectStatusListSound(kRows, {{"MODU_ERR_NO_TOOL", "MODU_ERR_LOG_NOT_READY"}});
}

TEST(ModuleStatusList, NamesKeepTheirValues) {
  struct Case { int32_t name; uint32_t value; } cases[] = {
      {MODU_ERR_ARG, 0xE0000001u},           {MODU_ERR_ALLOC, 0xE0000002u},
      {MODU_ERR_SPLIT, 0xE0000003u},         {MODU_ERR_SET_PARAM, 0xE0000007u},
      {MODU_ERR_NO_TOOL, 0xE0000008u},       {MODU_ERR_LOG_NOT_READY, 0xE0000008u},
      {MODU_ERR_MODEL_ARG, 0xE000000Au},     {MODU_ERR_BUFFER, 0xE0000012u},
      {MODU_ERR_ROI_VALUE, 0xE0000018u},     {MODU_ERR_GENERAL, 0xE00000FFu},
      {MODU_ERR_TEMP_DIR, 0xE0000200u},      {MODU_ERR_OPEN, 0xE0000201u},
      {MODU_ERR_LOG_SETUP, 0xE0000203u},     {MODU_ERR_EMPTY_FILE, 0xE0000204u},
      {MODU_ERR_UNKNOWN_PARAM, 0xE000030Du}, {MODU_HOST_NOT_CONNECTED, 0xE000031Bu},
      {MODU_HOST_NO_VALUE, 0xE000031Cu},     {MODU_ERR_NO_IMAGE, 0xE0000510u},
      {MODU_ERR_NO_ROI, 0xE0000511u},        {MODU_ERR_FIXTURE, 0xE0000512u},
      {MODU_ERR_ROI_KIND, 0xE0000514u},      {MODU_ERR_NO_MODEL, 0xE0001101u},
      {MODU_ERR_MODEL_TYPE, 0x10000020u},    {MODU_ERR_ROI_EMPTY, 0x1000002Du},
      {MODU_ERR_NO_GPU, 0x10200004u},        {MODU_ERR_RUNNING_POLICY, 0x80100005u},
      {MODU_ERR_RESULT_RECORDS, 0xFFFFFFFBu},
  };
  for (const Case& c : cases) EXPECT_EQ((uint32_t)c.name, c.value) << std::hex << c.value;
}

TEST(ModuleStatusList, DescriptionLookup) {
  for (const StatusListRow& r : kRows) ASSERT_NE(ModuStatusDescription(r.value), nullptr) << r.name;
  EXPECT_STREQ(ModuStatusDescription(MODU_ERR_OPEN), "file cannot be opened");
  EXPECT_STREQ(ModuStatusDescription((int32_t)0xE0000008), "no tool");
  EXPECT_EQ(ModuStatusDescription(0), nullptr);
  EXPECT_EQ(ModuStatusDescription((int32_t)0xE0000004), nullptr);
}
