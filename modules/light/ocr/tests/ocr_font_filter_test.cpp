// Font-filter items as the tools' character filter records.
#include <gtest/gtest.h>

#include <string>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/ocr/ocr_module.h"

namespace {

// Checks ConvertToFontFilter against a table of items: plain types, masks on both sides of the
// 64-bit border, and refused texts.
struct FilterCase {
  const char* item;
  int32_t status;
  int32_t type;
  const char* text;
};

TEST(OcrFontFilter, ItemsAsFilterRecords) {
  // Written in bit order, since the converted text lists its characters from the lowest bit up.
  const std::string all_low = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!\"";
  const std::string all_high = "#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  const std::string every = all_low + all_high;
  const FilterCase cases[] = {
      {"0", 0, 0, ""},
      {"5", 0, 5, ""},
      {"7", 0, 6, ""},  // space only
      {"6:3FF", 0, 7, "0123456789"},
      {"6:10000000000000000", 0, 7, "#"},  // high mask bit 0
      {"6:3FFFFFFFFFFFFFFFFFFFFFFF", 0, 7, every.c_str()},
      {"6:FFFFFFFFFFFFFFFF", 0, 7, all_low.c_str()},
      {"6x400", 0, 7, "A"},  // the second character is skipped whatever it is
      {"6:", 0, 7, ""},
      {"6:zz", 0, 7, ""},  // does not scan: no characters
      {"6", MODU_ERR_GENERAL, -1, ""},
      {"8", MODU_ERR_ARG, -1, ""},
      {"", MODU_ERR_ARG, -1, ""},
      {"00", MODU_ERR_ARG, -1, ""},
      {"1 ", MODU_ERR_ARG, -1, ""},
  };
  for (const FilterCase& k : cases) {
    OcrCharFilter f{};
    // The converter sets no type of -1, so a row expecting -1 proves that a refusal leaves the
    // record alone.
    f.nFilterType = -1;
    EXPECT_EQ(ConvertToFontFilter(k.item, &f), k.status) << k.item;
    EXPECT_EQ(f.nFilterType, k.type) << k.item;
    EXPECT_EQ(std::string(f.szCustomChars), k.text) << k.item;
  }
  // A null item is refused before a std::string is made from it, which null does not allow.
  OcrCharFilter f{};
  EXPECT_EQ(ConvertToFontFilter(nullptr, &f), MODU_ERR_ARG);
}

}  // namespace
