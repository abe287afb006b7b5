// The tool modules' shared helpers: limit parameters, the stored model
// path with and without the library folder, and the default model's answer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"

namespace {

// The rows run in order against the same two records, so an answer can depend on what an earlier
// row stored. Text that is no number leaves the value alone, yet the name still counts as known:
// after -7 is stored, setting NumLimitHigh to "x" returns true and the answer stays -7.
TEST(CnnHelpersLimit, SetAndAnswerTheThreeParametersOfEachRecord) {
  CountLimitRecord count{0, 0, 0};
  FloatLimitRecord score{0, 0.0f, 0.0f};
  struct Row {
    const char* name;
    const char* text;
    bool known;
    const char* answer;
  };
  const Row rows[] = {
      {"NumLimitEnable", "yes", true, "True"},   {"NumLimitEnable", "False", true, "False"},
      {"NumLimitLow", "3", true, "3"},           {"NumLimitHigh", "-7", true, "-7"},
      {"NumLimitHigh", "x", true, "-7"},         {"ScoreLimitLow", "0.25", true, "0.250000"},
      {"ScoreLimitHigh", "9.5", true, "9.500000"}, {"ScoreLimitEnable", "True", true, "True"},
      {"NumLimit", "1", false, ""},              {"NumLimitEnabled", "1", false, ""},
      {"ClassLimitLow", "1", false, ""},
  };
  for (const Row& r : rows) {
    // The prefix of the name picks the record, because counts and scores use different record
    // types. ClassLimitLow therefore goes to the count record and has to be refused there.
    const bool isScore = strncmp(r.name, "Score", 5) == 0;
    const bool set = isScore ? CnnModu_SetLimit(r.name, "ScoreLimit", r.text, &score)
                             : CnnModu_SetLimit(r.name, "NumLimit", r.text, &count);
    EXPECT_EQ(set, r.known) << r.name;
    char buf[32] = {0};
    uint32_t len = 0;
    int32_t status = -1;
    const int32_t size = sizeof(buf);
    const bool got = isScore
                         ? CnnModu_GetLimit(r.name, "ScoreLimit", score, buf, size, &len, &status)
                         : CnnModu_GetLimit(r.name, "NumLimit", count, buf, size, &len, &status);
    EXPECT_EQ(got, r.known) << r.name;
    // An unknown name returns false and has no answer, so status and text are compared for known
    // names only.
    if (!r.known) continue;
    EXPECT_EQ(status, 0) << r.name;
    EXPECT_STREQ(buf, r.answer) << r.name;
    // The reported length leaves out the terminating null: "True" gives 4.
    EXPECT_EQ(len, strlen(r.answer)) << r.name;
  }
  // An answer that does not fit writes nothing.
  char small[3] = {'z', 'z', 'z'};
  int32_t status = 0;
  // "0.250000" takes 8 characters and a null, so 3 bytes are too few. The call still returns true
  // because the name is known; the failure shows in status alone.
  EXPECT_TRUE(CnnModu_GetLimit("ScoreLimitLow", "ScoreLimit", score, small, 3, nullptr, &status));
  EXPECT_EQ(status, MODU_ERR_BUFFER);
  EXPECT_EQ(small[0], 'z');
}

class CnnHelpersPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char exe[4096] = {0};
    // readlink adds no terminating null, so the count it returns sets the length of the string
    // built from the buffer.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    dir_ = std::string(exe, static_cast<size_t>(n));
    // Cuts at the last slash and drops the slash too, which is why the joins below add their own.
    dir_.resize(dir_.rfind('/'));
    file_ = dir_ + "/cnn_helpers_model.bin";
    FILE* f = fopen(file_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("m", f);
    fclose(f);
    memset(path_, 0, sizeof(path_));
  }
  void TearDown() override { remove(file_.c_str()); }

  std::string dir_, file_;
  char path_[MODU_MODEL_PATH_CAPACITY];
  // Marks a pending load: storing an existing file sets it to 1, storing the empty path sets it
  // back to 0.
  int32_t changed_ = 0;
};

TEST_F(CnnHelpersPath, StoreKeepsOrClearsThePendingLoadAsAsked) {
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", file_, path_, &changed_), 0);
  EXPECT_EQ(path_, file_);
  EXPECT_EQ(changed_, 1);
  // A missing file keeps the stored path; its pending load only when asked.
  const std::string none = dir_ + "/none.bin";
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", none, path_, &changed_), MODU_ERR_NO_MODEL);
  EXPECT_EQ(path_, file_);
  EXPECT_EQ(changed_, 1);
  // The final true asks for the flag to be cleared on failure. The null before it stands where a
  // library name could go, so the path is used as given.
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", none, path_, &changed_, nullptr, true),
            MODU_ERR_NO_MODEL);
  EXPECT_EQ(path_, file_);
  EXPECT_EQ(changed_, 0);
  // 780 characters are refused and change nothing; empty resets.
  changed_ = 1;
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", std::string(780, 'a'), path_, &changed_), MODU_ERR_ARG);
  EXPECT_EQ(path_, file_);
  EXPECT_EQ(changed_, 1);
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", "", path_, &changed_), 0);
  EXPECT_STREQ(path_, "");
  EXPECT_EQ(changed_, 0);
}

TEST_F(CnnHelpersPath, RelativePathIsTakenBesideTheLibrary) {
  // No library of that name is loaded: the program's folder stands in.
  const char* lib = "NoSuchModuleLib";
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", "cnn_helpers_model.bin", path_, &changed_, lib), 0);
  // What gets stored is the joined path, not the short text passed in.
  EXPECT_EQ(path_, file_);
  // As given, the same text names no file here.
  if (access("cnn_helpers_model.bin", F_OK) != 0) {
    // Runs only when the working folder has no file of that name; started from the program's own
    // folder, the plain name would be found.
    EXPECT_EQ(CnnModu_StoreModelPath(1, "t", "cnn_helpers_model.bin", path_, &changed_),
              MODU_ERR_NO_MODEL);
    EXPECT_EQ(path_, file_);
  }
  // Short enough alone, too long once the folder is put in front.
  const std::string longName(MODU_MODEL_PATH_CAPACITY - 2, 'b');
  // The name alone would fit with its null and one byte to spare; the folder and a slash push it
  // over the capacity. The path stored earlier must survive the refusal.
  EXPECT_EQ(CnnModu_StoreModelPath(1, "t", longName, path_, &changed_, lib), MODU_ERR_ARG);
  EXPECT_EQ(path_, file_);
}

TEST_F(CnnHelpersPath, DefaultModelIsAnsweredAndSavedByName) {
  const std::string def = dir_ + "/./lpr_ocr.bin";
  char buf[MODU_MODEL_PATH_CAPACITY];
  uint32_t len = 0;
  // With the default name passed, a stored path that is the default model is answered by that
  // short name; without it, the next query answers the full path.
  EXPECT_EQ(CnnModu_GetModelPath(1, "t", def.c_str(), buf, sizeof(buf), &len, "./lpr_ocr.bin"), 0);
  EXPECT_STREQ(buf, "./lpr_ocr.bin");
  EXPECT_EQ(CnnModu_GetModelPath(1, "t", def.c_str(), buf, sizeof(buf), &len), 0);
  EXPECT_EQ(buf, def);
  // "./lpr_ocr.bin" has 13 characters, so with the null it needs 14 and a size of 13 misses by
  // one.
  EXPECT_EQ(CnnModu_GetModelPath(1, "t", def.c_str(), buf, 13, &len, "./lpr_ocr.bin"),
            MODU_ERR_ARG);
  // The default model is never copied into a solution.
  EXPECT_EQ(CnnModu_SaveModel(1, "t", true, def.c_str(), nullptr, "./lpr_ocr.bin"), 0);
}

}  // namespace
