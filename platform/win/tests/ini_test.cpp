/*
 * Tests the INI reader in two stages: a table of lookups in memory, then the file readers on the
 * same text written to a temporary file. Both stages share one constant, so editing a line of it
 * can change expectations in either.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/win/zrk_win_ini.h"

namespace {

// The repeated saveimageflag must lose to the first one, the blanks and CR around "[ LogConfig ]"
// must be trimmed, and Big lies beyond the 32-bit range.
const char kFile[] =
    "; settings\n"
    "Orphan=outside\n"
    "[Other]\n"
    "SaveImageFlag=7\n"
    "  [ LogConfig ]  \r\n"
    "SaveImageFlag = 1 \r\n"
    "saveimageflag=2\n"
    "# comment=1\n"
    "Path=\"/tmp/debug images\"\n"
    "Empty=\n"
    "Size=-12abc\n"
    "Big=99999999999\n"
    "NoEquals\n"
    "[Broken\n"
    "After=still LogConfig\n"
    "[Last]\n"
    "Tail=end";

// One lookup and its expected outcome; value is null, and not compared, when found is false.
struct FindCase {
  const char* section;
  const char* key;
  bool found;
  const char* value;
};

TEST(IniReader, FindsKeysBySectionAndRules) {
  const FindCase cases[] = {
      {"LogConfig", "SaveImageFlag", true, "1"},        // blanks, CR, first key wins
      {"logconfig", "SAVEIMAGEFLAG", true, "1"},        // case-insensitive names
      {"Other", "SaveImageFlag", true, "7"},            // same key, other section
      {"LogConfig", "Path", true, "/tmp/debug images"}, // quotes removed
      {"LogConfig", "Empty", true, ""},
      {"LogConfig", "# comment", false, nullptr},
      {"LogConfig", "Orphan", false, nullptr},          // before any section
      {"LogConfig", "NoEquals", false, nullptr},
      {"LogConfig", "After", true, "still LogConfig"},  // unclosed header ignored
      {"Last", "Tail", true, "end"},                    // no final line feed
      {"Missing", "Tail", false, nullptr},
  };
  for (const FindCase& c : cases) {
    // The preset text shows that a failed lookup leaves the output string untouched.
    std::string v = "unchanged";
    // The length leaves out the terminator, so the search has to stop by length alone.
    bool found = zrk_win_ini_find(kFile, sizeof(kFile) - 1, c.section, c.key, &v);
    EXPECT_EQ(found, c.found) << c.section << "/" << c.key;
    EXPECT_EQ(v, c.found ? c.value : "unchanged") << c.section << "/" << c.key;
  }
}

// Writes the file anew before each test and removes it afterwards.
class IniFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time from sharing a file.
    path_ = ::testing::TempDir() + "zrk_ini_" + std::to_string(getpid()) + ".ini";
    // The temporary stream closes at the end of this statement, so the text is on file before a
    // test reads it.
    std::ofstream(path_) << kFile;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(IniFile, StringReadsCutAndDefault) {
  char buf[8];
  // Eight bytes hold 7 characters and the terminator, so the 17-character path is cut.
  EXPECT_EQ(zrk_win_ini_get_string("LogConfig", "Path", "d", buf, sizeof buf, path_.c_str()), 7u);
  EXPECT_STREQ(buf, "/tmp/de");
  EXPECT_EQ(zrk_win_ini_get_string("LogConfig", "Nope", "dflt", buf, sizeof buf, path_.c_str()),
            4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(zrk_win_ini_get_string("LogConfig", "Path", "none", buf, sizeof buf, "/nonexistent/x"),
            4u);
  EXPECT_STREQ(buf, "none");
  // An empty value is found, not defaulted.
  EXPECT_EQ(zrk_win_ini_get_string("LogConfig", "Empty", "dflt", buf, sizeof buf, path_.c_str()),
            0u);
  EXPECT_STREQ(buf, "");
}

TEST_F(IniFile, IntegerReads) {
  const char* p = path_.c_str();
  EXPECT_EQ(zrk_win_ini_get_int("LogConfig", "SaveImageFlag", 5, p), 1);
  // Parsing of "-12abc" stops at "a" and keeps -12.
  EXPECT_EQ(zrk_win_ini_get_int("LogConfig", "Size", 5, p), -12);
  EXPECT_EQ(zrk_win_ini_get_int("LogConfig", "Path", 5, p), 0);  // no digits
  EXPECT_EQ(zrk_win_ini_get_int("LogConfig", "Big", 5, p), 2147483647);
  EXPECT_EQ(zrk_win_ini_get_int("LogConfig", "Nope", 5, p), 5);
  EXPECT_EQ(zrk_win_ini_get_int("LogConfig", "SaveImageFlag", 5, "/nonexistent/x"), 5);
}

}  // namespace
