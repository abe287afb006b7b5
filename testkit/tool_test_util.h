/*
 * Lets tool tests check thrown errors and written files without leaving files behind.
 * EXPECT_THROWS runs a call through Catch and compares the fields it recorded. A ScratchDir has to
 * outlive the files a test uses, and EnableDebugImages must run before the tool is created;
 * DebugNames then reads the folder whose path it returned.
 */
#pragma once
// What the tool tests share: catching an ITQLException's three fields, a
// scratch folder and the debug images a tool writes into it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "sdk/common/tql_exception.h"

namespace tool_test {

struct Thrown {
  bool thrown = false;
  int32_t type = 0;
  int32_t code = 0;
  std::string text;
};

// Other exception types pass through to the caller. When nothing is thrown, the result keeps its
// defaults, with thrown false.
inline Thrown Catch(const std::function<void()>& f) {
  Thrown t;
  try {
    f();
  } catch (const Tessaly::ITQLException& e) {
    t.thrown = true;
    t.type = e.GetErrorType();
    t.code = e.GetErrorCode();
    t.text = e.GetDescription();
  }
  return t;
}

// Owns one folder under /tmp and deletes it with its contents on destruction. Pass it by
// reference: a copy would delete the folder while the original still uses it.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/sdk_tool_test_XXXXXX";
    // If no folder can be made, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }
  static std::vector<uint8_t> Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Image names of the debug images written for a tool, sorted ("<name>_<thread>_<time>.bmp").
inline std::vector<std::string> DebugNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n[0] == '.') continue;
      // Cuts at the last underscore twice, dropping the time with its extension and then the
      // thread. Find_Line_7_99.bmp becomes Find_Line_7 and then Find_Line, so underscores within
      // the name survive.
      n = n.substr(0, n.rfind('_'));
      names.push_back(n.substr(0, n.rfind('_')));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Switches debug images on into base for the tools created afterwards; the
// folder they land in.
inline std::string EnableDebugImages(const ScratchDir& dir) {
  const std::string env = dir.path() + "/env";
  EXPECT_EQ(system(("mkdir -p '" + env + "/TQLTools/Log' '" + dir.path() + "/base'").c_str()), 0);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // variable below points to it.
  std::ofstream(env + "/TQLTools/Log/LogConfig.ini")
      << "[LogConfig]\nSaveImageFlag=1\nPath=" << dir.path() << "/base\n";
  // The setting lasts for the rest of the process, beyond the life of dir, until something sets it
  // again.
  setenv("TQLALGO_DEV_ENV", env.c_str(), 1);
  return dir.path() + "/base/TQLSDKLog/DebugImage/";
}

}  // namespace tool_test

// The call runs once and all four checks follow, even when nothing was thrown. Codes are compared
// as unsigned, so a constant such as 0x80000002 matches the negative int32_t that holds the same
// bits.
#define EXPECT_THROWS(call, etype, ecode, etext)                          \
  do {                                                                    \
    const tool_test::Thrown t_ = tool_test::Catch([&] { call; });         \
    EXPECT_TRUE(t_.thrown) << #call;                                      \
    EXPECT_EQ(t_.type, etype) << #call;                                   \
    EXPECT_EQ((uint32_t)t_.code, (uint32_t)(ecode)) << #call;             \
    EXPECT_EQ(t_.text, etext) << #call;                                   \
  } while (0)
