/*
 * Tests text conversion, module paths and the refusals of the library loader. Text is spelled as
 * bytes and code points, so the expected sizes can be counted by hand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/win/zrk_win_module.h"
#include "platform/win/zrk_win_text.h"

namespace {

TEST(Text, RoundTripAndMalformedInput) {
  const std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
  // The 1, 2, 3 and 4 byte sequences, 10 bytes in all, become four elements.
  std::wstring wide = zrk_win_utf8_to_wide(utf8);
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(static_cast<uint32_t>(wide[3]), 0x1F600u);
  EXPECT_EQ(zrk_win_wide_to_utf8(wide), utf8);

  // Truncated, overlong and surrogate sequences become U+FFFD.
  std::wstring bad = zrk_win_utf8_to_wide(std::string("\xE4\xB8", 2) + "\xC0\x80" + "\xED\xA0\x80");
  // Checks the values, not their number; the decoder gives three here, one for each bad sequence.
  for (wchar_t c : bad) EXPECT_EQ(static_cast<uint32_t>(c), 0xFFFDu);
  // A surrogate and the first value above the Unicode range; each is written as the three bytes of
  // U+FFFD.
  std::wstring w = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)};
  EXPECT_EQ(zrk_win_wide_to_utf8(w), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, SizeQueryAndCutAtCharacterBoundary) {
  const wchar_t src[] = L"x\u00e9\u4e2d";  // 1 + 2 + 3 bytes
  EXPECT_EQ(zrk_win_wide_to_utf8_buf(src, -1, nullptr, 0), 7);
  char buf[8];
  EXPECT_EQ(zrk_win_wide_to_utf8_buf(src, -1, buf, 8), 7);
  EXPECT_STREQ(buf, "x\xC3\xA9\xE4\xB8\xAD");
  // Room for 4 bytes of text: the 3-byte character is not split.
  char small[5];
  // "x" and the 2-byte character take 3 bytes; the next needs 3 more, so 3 plus the terminator are
  // written.
  EXPECT_EQ(zrk_win_wide_to_utf8_buf(src, -1, small, 5), 4);
  EXPECT_STREQ(small, "x\xC3\xA9");
  wchar_t wbuf[3];
  EXPECT_EQ(zrk_win_utf8_to_wide_buf("x\xC3\xA9\xE4\xB8\xAD", -1, nullptr, 0), 4);
  EXPECT_EQ(zrk_win_utf8_to_wide_buf("x\xC3\xA9\xE4\xB8\xAD", -1, wbuf, 3), 3);
  EXPECT_EQ(wbuf[1], L'\u00e9');
  EXPECT_EQ(wbuf[2], L'\0');
}

TEST(Module, PathsOfExecutableAndCode) {
  std::string exe = zrk_win_executable_path();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);
  // This test's own code lives in the executable.
  static int marker;
  // The address of a static object serves as well as a code address, since both lie in the loaded
  // file.
  EXPECT_EQ(zrk_win_module_path(reinterpret_cast<const void*>(&marker)), exe);
  EXPECT_EQ(zrk_win_module_path(nullptr), "");
  EXPECT_EQ(zrk_win_dirname("/a/b/c.so"), "/a/b");
  EXPECT_EQ(zrk_win_basename("/a/b/c.so"), "c.so");
}

TEST(Module, LoadingRefusesSearchPaths) {
  static int marker;
  EXPECT_EQ(zrk_win_load_library_absolute("libc.so.6"), nullptr);
  EXPECT_EQ(zrk_win_load_library_beside(&marker, "../libc.so.6"), nullptr);
  // This name passes the plain-name check, so the failure comes from the load itself.
  EXPECT_EQ(zrk_win_load_library_beside(&marker, "no_such_library.so"), nullptr);
  EXPECT_FALSE(zrk_win_last_load_error().empty());
}

}  // namespace
