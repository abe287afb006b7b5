// Whole-file reading and writing of the tool libraries: the path rules,
// the 32-bit size limit and the buffer left after each failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "sdk/common/tql_exception.h"
#include "sdk/tool/tql_tool_file.h"

namespace {

using Tessaly::ITQLException;
using TQLInternal::TQLByteBuffer;
using TQLInternal::TQLFileKind;

// Distinct codes per failure so a test sees which check fired.
const TQLFileKind kKind = {"gall",
                           true,
                           {2, 1, "null"},
                           {2, 2, "length"},
                           {2, 3, "no extension"},
                           {4, 4, "extension"},
                           {2, 5, "missing"},
                           {4, 6, "open"},
                           {4, 7, "size"},
                           {4, 8, "too large"},
                           {4, 9, "read"}};

class ToolFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/sdk_tool_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { system(("rm -rf " + dir_).c_str()); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  int32_t CodeOf(const char* path, TQLByteBuffer& buffer, const TQLFileKind& kind = kKind) {
    try {
      TQLInternal::TQLReadWholeFile(path, kind, buffer);
    } catch (const ITQLException& e) {
      return e.GetErrorCode();
    }
    return 0;
  }

  std::string dir_;
};

TEST_F(ToolFileTest, PathChecksFireInOrderAndKeepTheBuffer) {
  const std::string existing = Write("a.gall", {1, 2, 3});
  TQLByteBuffer buffer;
  ASSERT_EQ(CodeOf(existing.c_str(), buffer), 0);
  const std::string dotted_dir = dir_ + "/x.gall.d";
  mkdir(dotted_dir.c_str(), 0700);
  const std::string long_name(255 - dir_.size() - 1 - 5, 'n');
  const std::string p255 = dir_ + "/" + long_name + ".gall";
  ASSERT_EQ(p255.size(), 255u);
  const struct {
    std::string path;
    int32_t code;
  } cases[] = {
      {"", 2},
      {std::string(256, 'a'), 2},
      {dir_ + "/noext", 3},
      {dir_ + "/a.gall.txt", 4},
      {dir_ + "/missing.GALL", 5},
      {dotted_dir.substr(0, dotted_dir.size() - 2), 5},  // a folder is no file
      {p255, 5},                                         // 255 bytes pass the length check
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodeOf(c.path.c_str(), buffer), c.code) << c.path;
    // A refusal before reading keeps what was loaded.
    ASSERT_EQ(buffer.size, 3);
    EXPECT_EQ(buffer.data[2], 3);
  }
  EXPECT_EQ(CodeOf(nullptr, buffer), 1);
}

TEST_F(ToolFileTest, ReadsWholeFilesGrowingButNeverShrinking) {
  std::vector<uint8_t> big(5000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  TQLByteBuffer buffer;
  ASSERT_EQ(CodeOf(Write("big.GaLl", big).c_str(), buffer), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + buffer.size), big);
  ASSERT_EQ(CodeOf(Write("small.gall", {9, 8}).c_str(), buffer), 0);
  EXPECT_EQ(buffer.size, 2);
  EXPECT_EQ(buffer.capacity, 5000);
  // The rest of the storage is zeroed, not left from the larger file.
  EXPECT_EQ(buffer.data[2], 0);
  EXPECT_EQ(buffer.data[4999], 0);
  // An empty file is an empty buffer where the kind allows it.
  ASSERT_EQ(CodeOf(Write("empty.gall", {}).c_str(), buffer), 0);
  EXPECT_EQ(buffer.size, 0);
  TQLFileKind strict = kKind;
  strict.allowEmpty = false;
  EXPECT_EQ(CodeOf(Write("empty2.gall", {}).c_str(), buffer, strict), 7);
}

TEST_F(ToolFileTest, FileBeyondThe32BitSizeIsRefusedUnread) {
  // A sparse file one byte beyond the size fields: refused before any
  // storage is taken.
  const std::string path = dir_ + "/huge.gall";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(INT32_MAX) + 1), 0);
  close(fd);
  TQLByteBuffer buffer;
  EXPECT_EQ(CodeOf(path.c_str(), buffer), 8);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0);
}

TEST_F(ToolFileTest, WriterReplacesContentAndReportsFailure) {
  const std::string path = Write("out.gall", std::vector<uint8_t>(100, 1));
  const uint8_t bytes[] = {4, 5, 6};
  ASSERT_TRUE(TQLInternal::TQLWriteWholeFile(path.c_str(), bytes, 3));
  TQLByteBuffer buffer;
  ASSERT_EQ(CodeOf(path.c_str(), buffer), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + buffer.size),
            std::vector<uint8_t>(bytes, bytes + 3));
  EXPECT_FALSE(TQLInternal::TQLWriteWholeFile((dir_ + "/no/such/x.gall").c_str(), bytes, 3));
  // A full device is a failure, not a short file reported as written.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_FALSE(TQLInternal::TQLWriteWholeFile("/dev/full", bytes, 3));
  }
}

TEST_F(ToolFileTest, FolderPartMustExistOnlyWhenItHoldsHighBytes) {
  EXPECT_TRUE(TQLInternal::TQLFolderPartUsable("plain.gall"));
  EXPECT_TRUE(TQLInternal::TQLFolderPartUsable("/no/such/ascii/x.gall"));
  const std::string wide = dir_ + "/\xC3\xA9t\xC3\xA9";
  EXPECT_FALSE(TQLInternal::TQLFolderPartUsable((wide + "/x.gall").c_str()));
  mkdir(wide.c_str(), 0700);
  EXPECT_TRUE(TQLInternal::TQLFolderPartUsable((wide + "/x.gall").c_str()));
}

}  // namespace
