/*
 * Checks the engine's status codes from two sides: the whole .def list, expanded into rows and
 * tested as a set, and a table of literal values. Changing a tabulated code in the list therefore
 * fails the second test even when the set as a whole stays sound.
 */
#include <gtest/gtest.h>

#include "testkit/status_list_check.h"
#include "zrkcnn/core/zrkcnn.h"

namespace {

// `#name` turns the identifier into text, so a row carries spelling, value and description; a new
// .def entry joins without an edit here.
const std::vector<StatusListRow> kRows = {
#define ZRKCNN_STATUS_ENTRY(name, value, description) {#name, name, description},
#include "zrkcnn/core/zrkcnn_status.def"
#undef ZRKCNN_STATUS_ENTRY
};

}  // namespace

// 0x1000000d is one "not supported" code for a process type and for a layer
// type registered but not built.
TEST(ZrkcnnStatusList, EveryNameDescribedAndValuesUnique) {
  ExpectStatusListSound(kRows, {{"ZRKCNN_ERR_PROC_TYPE", "ZRKCNN_ERR_NOT_SUPPORTED"}});
}

TEST(ZrkcnnStatusList, NamesKeepTheirValues) {
  struct Case { int32_t name; uint32_t value; } cases[] = {
      {ZRKCNN_ERR_GRAPH, 0x10000000u},      {ZRKCNN_ERR_RECORD, 0x10000001u},
      {ZRKCNN_ERR_POOL, 0x10000004u},       {ZRKCNN_ERR_CFG_TYPE, 0x1000000bu},
      {ZRKCNN_ERR_CFG_SIZE, 0x1000000cu},   {ZRKCNN_ERR_PROC_TYPE, 0x1000000du},
      {ZRKCNN_ERR_NOT_SUPPORTED, 0x1000000du}, {ZRKCNN_ERR_LAYER_IO, 0x1000000eu},
      {ZRKCNN_ERR_NULL, 0x10000014u},       {ZRKCNN_ERR_VALUE, 0x10000019u},
      {ZRKCNN_ERR_LABEL_NAME, 0x1000001au}, {ZRKCNN_ERR_SUBTYPE, 0x1000002au},
      {ZRKCNN_ERR_LABEL_MAP, 0x10201001u},  {ZRKCNN_ERR_CLASS_COUNT, 0x10201002u},
      {ZRKCNN_ERR_NO_MEMORY, 0x10202001u},  {ZRKCNN_ERR_CUDA_BASE, 0x10200000u},
      {ZRKCNN_ERR_CUBLAS_BASE, 0x10200007u}, {ZRKCNN_ERR_CUDNN_BASE, 0x10200011u},
  };
  // Compared as unsigned, like the table's literals.
  for (const Case& c : cases) EXPECT_EQ((uint32_t)c.name, c.value) << std::hex << c.value;
}
