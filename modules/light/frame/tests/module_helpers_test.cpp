/*
 * Checks the text, range, clock and path helpers, mostly by running small tables of inputs through
 * them and comparing exact results. The tests share no state and can run in any order. Only the
 * last one touches the disk, inside a temporary folder of its own that it removes at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/light/frame/module_helpers.h"

// A separator ends a part, so a trailing one adds no empty part: "a,b," gives two parts and ","
// gives a single empty one.
TEST(ModuleHelpers, SplitCases) {
  struct Case {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {{"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {",a", {"", "a"}},
               {"", {}},                  {",", {""}},          {"abc", {"abc"}}};
  for (const Case& c : cases) {
    // The old entry shows that the output is replaced, not appended to, even for empty text.
    std::vector<std::string> parts{"stale"};
    EXPECT_EQ(StringSplitVector(c.text, ',', &parts), 0);
    EXPECT_EQ(parts, c.parts) << c.text;
  }
}

// With bit 0x10000 the whole text must equal the user string, and adding 0x1 does not let "123"
// through. Bit 0x100000 takes characters from the user set, so an empty set refuses "#". Zero bits
// and -1 refuse "1", empty text passes, and an enable value of 2 lets anything through.
TEST(ModuleHelpers, CharFilterCases) {
  struct Case {
    int32_t enable, bits;
    const char* user_string;
    const char* user_chars;
    const char* text;
    int32_t pass;
  } cases[] = {
      {1, 0x1 | 0x100, "", "", "AB12", 1},
      {1, 0x1 | 0x100, "", "", "Ab12", 0},
      {1, 0x1000, "", "", "-\xB0", 1},
      {1, 0x1000, "", "", "a", 0},
      {1, 0x10000 | 0x1, "ABC", "", "ABC", 1},
      {1, 0x10000 | 0x1, "ABC", "", "ABCD", 0},
      {1, 0x10000 | 0x1, "ABC", "", "123", 0},
      {1, 0x100000, "", "#%", "#%#", 1},
      {1, 0x100000, "", "", "#", 0},
      {1, 0, "", "", "1", 0},
      {1, -1, "", "", "1", 0},
      {1, 0x1, "", "", "", 1},
      {2, 0, "", "", "anything", 1},
  };
  for (const Case& c : cases) {
    CharVerifyRecord r{};
    r.nEnable = c.enable;
    r.nClassBits = c.bits;
    strcpy(r.szUserString, c.user_string);
    strcpy(r.szUserChars, c.user_chars);
    EXPECT_EQ(CheckTextByCharFilter(c.text, static_cast<int32_t>(strlen(c.text)), &r), c.pass)
        << c.text << " bits " << std::hex << c.bits;
  }
}

TEST(ModuleHelpers, ValueInRange) {
  // Both bounds are inclusive: with low and high at 3, only 3 passes.
  CountLimitRecord r{1, 3, 3};
  EXPECT_EQ(CheckValueInRange(2, &r), 0);
  EXPECT_EQ(CheckValueInRange(3, &r), 1);
  EXPECT_EQ(CheckValueInRange(4, &r), 0);
  // The value 2 turns the check off, so -100 passes.
  r.nEnable = 2;
  EXPECT_EQ(CheckValueInRange(-100, &r), 1);
}

TEST(ModuleHelpers, TextConversionAndTimer) {
  EXPECT_EQ(WideToUtf8CString(L"gr\u00fc\u00df"), "gr\xc3\xbc\xc3\x9f");
  EXPECT_EQ(Utf8ToWide("gr\xc3\xbc\xc3\x9f"), L"gr\u00fc\u00df");
  EXPECT_EQ(Utf8ToWide(nullptr), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
  // The declarators are evaluated left to right, so a is read first; equal readings are allowed
  // because the clock may not advance between them.
  const double a = GetTickMs(), b = GetTickMs();
  EXPECT_GE(b, a);
}

TEST(ModuleHelpers, ImageSourceTempPath) {
  char tmpl[] = "/tmp/module_temp_path_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  mkdir((root + "/app").c_str(), 0700);
  // Neither bin nor host is created: the path is only text, and the settings file is looked for
  // one level above the program's folder.
  const std::string exe = root + "/app/bin/host";
  EXPECT_EQ(ImageSourceTempPathFor(exe), "");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next call. Leading blanks are skipped and the first word alone is taken.
  std::ofstream(root + "/app/ImageSourceTempPath.txt") << "  /data/tmp more words\n";
  EXPECT_EQ(ImageSourceTempPathFor(exe), "/data/tmp");
  EXPECT_EQ(ImageSourceTempPathFor("host"), "");
  ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
}
