/*
 * Runs a call under a catch for ITQLException and turns the outcome into plain values, which the
 * macro at the end compares field by field. The folder class gives a test its own directory under
 * /tmp for writing and reading back files, and removes it when the object goes out of scope.
 */
#pragma once
// What the tool tests share: catching an ITQLException's three fields and
// a scratch folder.
#include <gtest/gtest.h>
#include <stdlib.h>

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

// Another exception type is not caught here and travels on to the test. If f returns normally,
// thrown stays false and the other fields keep their defaults.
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

class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/sdk_tool_test_XXXXXX";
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
  // A file that can't be opened reads as an empty vector, just like an empty file.
  static std::vector<uint8_t> Read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

}  // namespace tool_test

// Both codes are compared as uint32_t because a code such as 0x80100004 is negative once stored in
// an int32_t.
#define EXPECT_THROWS(call, etype, ecode, etext)                          \
  do {                                                                    \
    const tool_test::Thrown t_ = tool_test::Catch([&] { call; });         \
    EXPECT_TRUE(t_.thrown) << #call;                                      \
    EXPECT_EQ(t_.type, etype) << #call;                                   \
    EXPECT_EQ((uint32_t)t_.code, (uint32_t)(ecode)) << #call;             \
    EXPECT_EQ(t_.text, etext) << #call;                                   \
  } while (0)
