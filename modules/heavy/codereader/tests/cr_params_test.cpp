/*
 * Exercises the text interface of the module's parameter manager: values go in through SetParam as
 * a string with a length and come back through GetParam as text in a caller's buffer. A small
 * helper does most of the reading, while direct looks at the manager's members check state that
 * the text cannot show. The tests cover defaults, how odd input is interpreted, the shared code
 * type mask, and the length limits in both directions. Status 0 is success, and the failures are
 * compared as exact 32-bit codes.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "modules/heavy/codereader/cr_module.h"

using code_recg_modu::CMyAlgorithmManager;

namespace {

// The zeroed 300-byte buffer holds the longest user string the tests expect, 255 characters plus
// its terminator, and gives an empty string when a call writes nothing. Pass status wherever that
// must be told apart from a value that is really empty.
std::string Get(CMyAlgorithmManager& m, const char* name, int32_t* status = nullptr) {
  char buf[300] = {};
  uint32_t len = 0;
  int32_t st = m.GetParam(name, buf, sizeof(buf), &len);
  if (status) *status = st;
  return buf;
}

TEST(CodeRecgModuParams, DefaultsReadBack) {
  CMyAlgorithmManager m;
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"CODE128", "True"},     {"QRCode", "True"},       {"CODE39", "False"},
      {"DMCode", "False"},     {"WaitingTime", "1000"},  {"DebugFlag", "False"},
      {"BarCodeNum", "4"},     {"LocCodeNum", "5"},      {"MaxCodeSize", "300"},
      {"SampleLevel", "1"},    {"NumLimitEnable", "False"}, {"VerifyEnable", "False"},
      {"GradeFlag", "False"},  {"SymbolCols", "16"},     {"Mirror", "2"},
      {"StdAperture", "0.400000"}, {"SystemMag", "15.000000"}, {"DecodeFlag", "True"},
      {"DecodabilityThrA", "62"}, {"SymbolContrastThrD", "20"}, {"ApertureIn", "3"},
      {"ClassificationType", "1"}, {"UserString", ""},
  };
  for (const auto& c : cases) {
    int32_t st = -1;
    EXPECT_EQ(Get(m, c.name, &st), c.text) << c.name;
    EXPECT_EQ(st, 0) << c.name;
  }
  // 66 is 64 + 2, the QR Code and Code 128 bits, which agrees with the two code names that read
  // True above.
  EXPECT_EQ(m.m_stParams.code_type, 66);
  EXPECT_EQ(m.m_stParams.fixed_value, 1);
}

TEST(CodeRecgModuParams, ValueFormsTable) {
  const struct {
    const char* name;
    const char* value;
    const char* read;
  } cases[] = {
      {"QRCode", "false", "True"},       // only the exact "False" clears a code bit
      {"QRCode", "False", "False"},
      {"GradeFlag", "TRUE", "True"},     // a switch compares four letters in any case
      {"GradeFlag", "Truex", "True"},
      {"GradeFlag", "yes", "False"},
      {"NumVerifyEnable", "true", "False"},  // only "True" sets a filter bit
      {"NumVerifyEnable", "True", "True"},
      {"NumLimitEnable", "anything", "True"},  // only "False" clears an enable
      {"NumLimitEnable", "False", "False"},
      {"StdAperture", "0.25", "0.250000"},
      {"SystemMag", "12.34", "12.300000"},
      {"BarCodeNum", "abc", "4"},        // nothing scanned: unchanged
      {"BarCodeNum", " -7", "-7"},
      {"WaitingTime", "99999999999", "2147483647"},
      {"StdAperture", "1e30", "0.400000"},  // beyond the member: unchanged
  };
  for (const auto& c : cases) {
    // A new manager for each row keeps the "unchanged" cases meaningful: they expect the default,
    // so after the 0.25 row a shared one would give 0.250000 for 1e30 instead of 0.400000.
    CMyAlgorithmManager m;
    // Status 0 is expected even for text that changes nothing, such as "abc", so only the value
    // read back shows what was accepted.
    EXPECT_EQ(m.SetParam(c.name, c.value, (int32_t)strlen(c.value)), 0) << c.name;
    EXPECT_EQ(Get(m, c.name), c.read) << c.name << " = " << c.value;
  }
}

TEST(CodeRecgModuParams, CodeTypeMaskAndBaseNames) {
  CMyAlgorithmManager m;
  EXPECT_EQ(m.SetParam("CodeType", "255", 3), 0);
  EXPECT_EQ(m.m_stParams.code_type, 255);
  // 255 has the low eight bits set, so each of the eight names must find its own bit on.
  for (const char* bit : {"CODE39", "CODE128", "CODABAR", "EAN", "ITF25", "CODE93", "QRCode",
                          "DMCode"})
    EXPECT_EQ(Get(m, bit), "True") << bit;
  int32_t st = 0;
  // The mask can be set by this name but not read by it, which is why the check above uses the
  // member directly.
  Get(m, "CodeType", &st);
  EXPECT_EQ(st, (int32_t)0xE000030D);
  EXPECT_EQ(m.SetParam("NoSuchName", "1", 1), (int32_t)0xE000030D);
  EXPECT_EQ(m.SetParam("AlogrithmVersion", "x", 1), (int32_t)0xE0000007);
  EXPECT_EQ(Get(m, "AlogrithmVersion"), "VER: 1.1.4    DATE: 2021.05.14\n");
  EXPECT_EQ(m.SetParam(nullptr, "1", 1), (int32_t)0xE0000001);
  EXPECT_EQ(m.SetParam("BarCodeNum", nullptr, 0), (int32_t)0xE0000001);
  uint32_t len = 0;
  EXPECT_EQ(m.GetParam("BarCodeNum", nullptr, 10, &len), (int32_t)0xE0000001);
}

TEST(CodeRecgModuParams, BoundedCopies) {
  CMyAlgorithmManager m;
  std::string s300(300, 'x');
  EXPECT_EQ(m.SetParam("UserString", s300.c_str(), 300), 0);
  EXPECT_EQ(Get(m, "UserString"), std::string(255, 'x'));
  EXPECT_EQ(m.m_stTextFilter.szUserString[255], 0);
  // One character over the limit is the tightest case: 256 must still be cut to 255 to leave room
  // for the terminator.
  std::string s256(256, 'y');
  m.SetParam("UserString", s256.c_str(), 256);
  EXPECT_EQ(strlen(m.m_stTextFilter.szUserString), 255u);
  m.SetParam("UserString", "ab", 2);  // the field is cleared first
  EXPECT_EQ(Get(m, "UserString"), "ab");

  // Sizes count the terminator: "False" needs 6 bytes, "True" 5, "1000" 5 and "ab" 3. The rows
  // rely on the defaults and on the "ab" stored just above, so changing either moves these limits.
  const struct {
    const char* name;
    int32_t size;
    int32_t status;
  } cases[] = {
      {"GradeFlag", 6, 0}, {"GradeFlag", 5, (int32_t)0xE0000012},
      {"QRCode", 5, 0},    {"QRCode", 4, (int32_t)0xE0000012},
      {"UserString", 3, 0}, {"UserString", 2, (int32_t)0xE0000012},
      {"WaitingTime", 5, 0}, {"WaitingTime", 4, (int32_t)0xE0000012},
      {"AlogrithmVersion", 10, (int32_t)0xE0000012}, {"WaitingTime", 0, (int32_t)0xE0000012},
  };
  for (const auto& c : cases) {
    char buf[64];
    memset(buf, 0x55, sizeof(buf));
    uint32_t len = 0;
    EXPECT_EQ(m.GetParam(c.name, buf, c.size, &len), c.status) << c.name << " " << c.size;
    // Bytes from the stated size onward must keep the fill pattern, whether the call succeeds or
    // fails; with size 0 that is the whole buffer.
    for (int k = c.size; k < (int)sizeof(buf); ++k) ASSERT_EQ((uint8_t)buf[k], 0x55) << c.name;
  }
}

}  // namespace
