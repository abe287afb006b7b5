// Every status a list of the tree names comes back with a name.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "textrec/textrec_lib.h"
#include "tools/ovhost/ovhost_status.h"

namespace {

// Expands the same .def lists as the lookup, so a new row is checked without touching this test;
// the recogniser's codes are written by hand and need a new line here.
TEST(OvHostStatus, EveryListedStatusHasAName) {
  const std::vector<std::pair<int32_t, const char*>> listed = {
#define MODU_STATUS_ENTRY(name, value, description) {static_cast<int32_t>(value), #name},
#include "modules/light/frame/module_status.def"
#undef MODU_STATUS_ENTRY
#define TQL_STATUS_ENTRY(sdk, algo, value, description) {static_cast<int32_t>(value), #sdk},
#define TQL_STATUS_SDK(sdk, value, description) {static_cast<int32_t>(value), #sdk},
#define TQL_STATUS_ALGO(algo, value, description) {static_cast<int32_t>(value), #algo},
#include "support/tql_status.def"
#undef TQL_STATUS_ENTRY
#undef TQL_STATUS_SDK
#undef TQL_STATUS_ALGO
#define ZRK_STATUS_ENTRY(name, value, description) {static_cast<int32_t>(value), #name},
#include "support/zrk_status.def"
#undef ZRK_STATUS_ENTRY
      {OCR_REG_E_ENGINE_FIT, "OCR_REG_E_ENGINE_FIT"}, {OCR_REG_E_NO_CONTEXT, "OCR_REG_E_NO_CONTEXT"},
      {OCR_REG_E_NO_MODEL, "OCR_REG_E_NO_MODEL"},     {OCR_REG_E_NO_TABLES, "OCR_REG_E_NO_TABLES"},
      {OCR_REG_E_COUNT, "OCR_REG_E_COUNT"},           {OCR_REG_E_ENTRY, "OCR_REG_E_ENTRY"},
      {OCR_REG_E_INFO_ARGS, "OCR_REG_E_INFO_ARGS"},   {OCR_REG_E_KIND, "OCR_REG_E_KIND"},
  };
  // Only a non-empty answer is asked for: an earlier family may know the number under another
  // name. The listed name serves as the failure message.
  for (const auto& s : listed) EXPECT_NE(OvHostStatusName(s.first), "") << s.second;
  // Codes that only a list names get the list's name.
  EXPECT_EQ(OvHostStatusName(static_cast<int32_t>(0x80100008)), "TQL_ERR_PARAM");
  EXPECT_EQ(OvHostStatusName(0x1000002A), "MODU_ERR_SUBTYPE");
  // The recogniser's table is asked last, so getting its name also shows that no earlier table
  // holds this number.
  EXPECT_EQ(OvHostStatusName(static_cast<int32_t>(0x80140004)), "OCR_REG_E_COUNT");
  EXPECT_EQ(OvHostStatusName(0), "OK");
  // An unknown number gives an empty string, which is how a caller tells it from a named one.
  EXPECT_EQ(OvHostStatusName(0x12345678), "");
}

}  // namespace
