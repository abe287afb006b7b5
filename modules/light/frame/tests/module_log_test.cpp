/*
 * Checks where the log goes, how the module name is formed, and what a logger writes. The tests
 * that write delete their log file first, then read it back while the logger is still open, which
 * also proves that errors are flushed at once. Most use a holder of their own; the last one uses
 * the library-wide logger and needs it to be still uninitialised when it starts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "platform/win/zrk_win_module.h"
#include "platform/win/zrk_win_text.h"

namespace {

std::string log_dir() {
  std::wstring dir;
  EXPECT_EQ(ModuleLog_GetLogDir(nullptr, &dir), 0);
  return zrk_win_wide_to_utf8(dir);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// The file name and two folders above it are dropped, then log/Module is added: /D/A/B/C/host
// loses host, C and B. That takes three slashes, so /B/host fails, and a failure leaves the output
// empty.
TEST(ModuleLog, LogFolderFromExecutablePath) {
  struct Case {
    const wchar_t* exe;
    int32_t status;
    const wchar_t* dir;
  } cases[] = {
      {L"/D/A/B/C/host", 0, L"/D/A/log/Module"},
      {L"/A/B/host", 0, L"/log/Module"},
      {L"/B/host", MODU_ERR_GENERAL, L""},
      {L"/host", MODU_ERR_GENERAL, L""},
      {L"host", MODU_ERR_GENERAL, L""},
      {L"", MODU_ERR_GENERAL, L""},
  };
  for (const Case& c : cases) {
    std::wstring dir;
    EXPECT_EQ(ModuleLog_LogDirFromExecutable(c.exe, &dir), c.status);
    EXPECT_EQ(dir, c.dir);
  }
  std::wstring dir;
  // The prefix has 7 characters, and 7 + 252 = 259 is refused. Without the leading slash 258
  // remain and pass, which also shows that the path need not be absolute.
  const std::wstring long_exe = L"/a/b/c/" + std::wstring(252, L'x');  // 259 characters
  EXPECT_EQ(ModuleLog_LogDirFromExecutable(long_exe, &dir), MODU_ERR_GENERAL);
  EXPECT_EQ(ModuleLog_LogDirFromExecutable(long_exe.substr(1), &dir), 0);
}

// One leading "lib" is removed, so liblibA.so keeps its second. The text ".so" is removed wherever
// it occurs, as in libB.so.1, but only in lower case.
TEST(ModuleLog, ModuleNames) {
  struct Case {
    const wchar_t* file;
    const wchar_t* name;
  } cases[] = {
      {L"libKORTOcrDlModuC.so", L"KORTOcrDlModuC"},
      {L"libKORTOcrDlModuC.So", L"KORTOcrDlModuC.So"},
      {L"KORTOcrDlModuC.so", L"KORTOcrDlModuC"},
      {L"liblibA.so", L"libA"},
      {L"libA.so.so", L"A"},
      {L"libB.so.1", L"B.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ModuleNameFromFileName(c.file), c.name) << c.file;
  // Code in the test program itself: the program's file name.
  EXPECT_EQ(GetCurrentModuleFileName(), L"module_frame_tests");
  EXPECT_EQ(GetAlgorithmXmlName(), L"module_frame_testsAlgorithm.xml");
}

TEST(ModuleLog, CreateDirectoriesMakesParents) {
  char tmpl[] = "/tmp/module_log_dirs_XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template must be a writable array.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::wstring root = zrk_win_utf8_to_wide(tmpl);
  EXPECT_TRUE(ModuleLog_CreateDirectories(nullptr, root + L"/a/b/c"));
  EXPECT_TRUE(ModuleLog_PathExists(nullptr, root + L"/a/b/c"));
  // A folder that already exists counts as success.
  EXPECT_TRUE(ModuleLog_CreateDirectories(nullptr, root + L"/a/b/c"));
  std::ofstream(std::string(tmpl) + "/file") << "x";
  // A regular file stands where a parent folder is needed, so creation has to fail.
  EXPECT_FALSE(ModuleLog_CreateDirectories(nullptr, root + L"/file/sub"));
  EXPECT_FALSE(ModuleLog_CreateDirectories(nullptr, L""));
  EXPECT_FALSE(ModuleLog_PathExists(nullptr, L""));
  ASSERT_EQ(system((std::string("rm -rf ") + tmpl).c_str()), 0);
}

TEST(ModuleLog, CreateLoggerStatuses) {
  ModuleLogHolder holder;
  EXPECT_EQ(ModuleLog_CreateLogger(&holder, L""), MODU_ERR_ARG);
  // A holder that is not ready refuses even a valid name, with a status of its own, and gets no
  // logger.
  holder.bReady = false;
  EXPECT_EQ(ModuleLog_CreateLogger(&holder, L"FrameLogUnit"), MODU_ERR_LOG_NOT_READY);
  EXPECT_FALSE(holder.pLogger);
  // Writing without a logger does nothing.
  ModuleLog_Write(&holder, MODULE_LOG_ERROR, "%s", "dropped");
  ModuleLog_Write(nullptr, MODULE_LOG_ERROR, "%s", "dropped");
}

// Information is dropped, errors reach the file at once, long text is cut
// at 1,022 characters plus a line feed.
TEST(ModuleLog, LevelsFlushAndCut) {
  const std::string file = log_dir() + "/FrameLogUnit.log";
  unlink(file.c_str());
  ModuleLogHolder holder;
  ASSERT_EQ(ModuleLog_CreateLogger(&holder, L"FrameLogUnit"), 0);
  ASSERT_TRUE(holder.pLogger);
  ModuleLog_Write(&holder, MODULE_LOG_INFO, "[ModuId:%d] [%s@%d] info line", 3, "T::F", 1);
  ModuleLog_Write(&holder, MODULE_LOG_ERROR, "[ModuId:%d] [%s@%d] error line", 3, "T::F", 2);
  // Read before anything closes or flushes the logger.
  std::string text = read_file(file);
  EXPECT_EQ(text.find("info line"), std::string::npos);
  // "YYYY-MM-DD hh:mm:ss.mmm E     [thread] message\n" and the logger's own line end.
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, ms = 0, end = 0;
  unsigned long tid = 0;
  // The result is 8 because %n is not counted as a conversion; it stores the offset where the
  // message begins, used below.
  ASSERT_EQ(sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d E     [%lu] %n", &y, &mo, &d, &h,
                   &mi, &se, &ms, &tid, &end),
            8)
      << text;
  // Blanks in a sscanf format match any amount of white space, so the exact spacing is checked
  // here. The date and time fill the first 23 characters.
  EXPECT_EQ(text.substr(23, 8), " E     [");
  // One line feed comes from the write function and the second from the logger.
  EXPECT_EQ(text.substr(static_cast<size_t>(end)), "[ModuId:3] [T::F@2] error line\n\n");

  // The first holder is still open, but its file loses its name here, so the second logger starts
  // a new file and the text read later holds only its lines.
  unlink(file.c_str());
  ModuleLogHolder cut;
  ASSERT_EQ(ModuleLog_CreateLogger(&cut, L"FrameLogUnit"), 0);
  const std::string longText(2000, 'x');
  ModuleLog_Write(&cut, MODULE_LOG_ERROR, "%s", longText.c_str());
  // Exactly 1,022 characters is the longest text that passes uncut.
  ModuleLog_Write(&cut, MODULE_LOG_ERROR, "%s", std::string(1022, 'y').c_str());
  text = read_file(file);
  EXPECT_NE(text.find("] " + std::string(1022, 'x') + "\n\n"), std::string::npos);
  // Together with the search above, this fixes the cut at 1,022 and not one later.
  EXPECT_EQ(text.find(std::string(1023, 'x')), std::string::npos);
  EXPECT_NE(text.find("] " + std::string(1022, 'y') + "\n\n"), std::string::npos);
}

// Bytes from files (class names, paths) reach the log escaped: control
// bytes, DEL, stray high bytes and backslashes; whole UTF-8 characters and
// the format's own line end pass.
TEST(ModuleLog, WritesEscapedText) {
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "name[b]", "name[b]"},
      {"controls", "b\x01\x1b[2J\tq\x7f", "b\\x01\\x1b[2J\\x09q\\x7f"},
      {"line feed inside", "a\nb", "a\\x0ab"},
      {"trailing line end kept", "nRet = 0X1\r\n", "nRet = 0X1\r\n"},
      {"backslash", "C:\\m", "C:\\\\m"},
      {"utf-8 kept", "\xEF\xBC\x8C\xC3\xA9", "\xEF\xBC\x8C\xC3\xA9"},
      {"stray high bytes", "b\xFF\xC3(\xE0\x80\x80", "b\\xff\\xc3(\\xe0\\x80\\x80"},
      {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char out[64];
    // Input and output both go by length, not by a terminating null, so the result is built from
    // the returned count.
    const size_t n = ModuleLog_Escape(c.in.data(), c.in.size(), out, sizeof(out));
    EXPECT_EQ(std::string(out, n), c.out);
  }
  // A cut never splits an escape or a character.
  char out[8];
  // The escape of one byte takes 4 characters, and 5 + 4 = 9 exceeds the 8 available, so all of it
  // is left out. In the next line the two-byte character would need 7 of 6.
  EXPECT_EQ(std::string(out, ModuleLog_Escape("abcde\x01", 6, out, 8)), "abcde");
  EXPECT_EQ(std::string(out, ModuleLog_Escape("abcde\xC3\xA9", 7, out, 6)), "abcde");

  const std::string file = log_dir() + "/FrameLogEscape.log";
  unlink(file.c_str());
  ModuleLogHolder holder;
  ASSERT_EQ(ModuleLog_CreateLogger(&holder, L"FrameLogEscape"), 0);
  std::string name = "b";
  // The bytes run from 1 to 255 and start again; zero is left out because it would end the %s
  // argument early. Escaping makes the name far longer than a log line, so the cut falls inside
  // escaped text.
  for (int k = 0; k < 1000; ++k) name.push_back(static_cast<char>(1 + k % 255));
  ModuleLog_Write(&holder, MODULE_LOG_ERROR, "name[%s]", name.c_str());
  const std::string text = read_file(file);
  ASSERT_NE(text.find("name[b\\x01\\x02"), std::string::npos) << text;
  const size_t body = text.find("name[");
  // Leaves off the two line feeds at the end, so that what remains is the message alone.
  const std::string line = text.substr(body, text.size() - body - 2);
  EXPECT_LE(line.size(), 1022u);
  // In this rising sequence no lead byte is followed by a continuation byte, so no high bytes form
  // a UTF-8 character and plain printable ASCII must remain.
  for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << static_cast<int>(ch);
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(ModuleLog, InitOncePerLibrary) {
  EXPECT_EQ(ModuleLog_Init(L""), MODU_ERR_ARG);  // failed: the next call retries
  EXPECT_FALSE(ModuleLog_GetLogger()->pLogger);
  EXPECT_EQ(ModuleLog_Init(L"FrameLogOnce"), 0);
  auto first = ModuleLog_GetLogger()->pLogger;
  ASSERT_TRUE(first);
  // A later call with another name returns 0 but changes nothing: the first logger stays.
  EXPECT_EQ(ModuleLog_Init(L"FrameLogOther"), 0);
  EXPECT_EQ(ModuleLog_GetLogger()->pLogger, first);
  // No file may appear under the second name; one left in the folder from elsewhere would make
  // this check fail.
  EXPECT_EQ(access((log_dir() + "/FrameLogOther.log").c_str(), F_OK), -1);
}
