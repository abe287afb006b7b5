/*
 * Runs CTQLDebugImageSaveTool against a real directory tree and checks its settings, file names,
 * access modes, bitmap contents, emptying and treatment of links. The fixture points
 * TQLALGO_DEV_ENV and TMPDIR into a fresh root for each test. LogConfig.ini has to be written
 * before the first valid SaveImage, because a saver reads its settings then and keeps them once
 * that call succeeds. Trying other settings therefore takes a new saver.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "vendor/tqlimage/tql_image.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_exception.h"

namespace {

// lstat looks at the link itself, so a symbolic link counts as existing whatever has become of its
// target. The link tests depend on this.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// A folder that cannot be opened gives an empty list, just like an empty one. The order is that of
// readdir, so callers use entry 0 only where a single file is expected.
std::vector<std::string> list(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Calls mkdir for every prefix that ends at a slash or at the end: "/a/b" gives "/a", then "/a/b".
// Results are ignored so that levels already present do no harm.
void make_dirs(const std::string& p) {
  for (size_t i = 1; i <= p.size(); ++i)
    if (i == p.size() || p[i] == '/') mkdir(p.substr(0, i).c_str(), 0700);
}

// A file of the given size without writing its bytes.
void sparse_file(const std::string& p, off_t size) {
  const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << p;
  // Growing the file with ftruncate sets st_size without storing data, so megabytes cost almost
  // nothing.
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

class SdkDebugImage : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sdk_debug_image_XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array, and
    // root_ is taken from it afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    env_ = root_ + "/env";
    make_dirs(env_ + "/TQLTools/Log");
    default_base_ = root_ + "/deftmp";
    make_dirs(default_base_);
    // This is the base the saver falls back to when the settings give no usable Path.
    setenv("TMPDIR", default_base_.c_str(), 1);
    setenv("TQLALGO_DEV_ENV", env_.c_str(), 1);
    ASSERT_EQ(CreateImageInstance(&image_), 0);
    image_->Reinit(8, 4, 1);
  }
  void TearDown() override {
    DestroyImageInstance(image_);
    unsetenv("TQLALGO_DEV_ENV");
    unsetenv("TMPDIR");
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void write_ini(const std::string& body) {
    // The stream replaces the old contents and is closed at the end of the statement, so the text
    // is on file before a saver reads it.
    std::ofstream(env_ + "/TQLTools/Log/LogConfig.ini") << body;
  }
  std::string folder_of(const std::string& base) { return base + "/TQLSDKLog/DebugImage"; }

  std::string root_, env_, default_base_;
  Tessaly::ITQLImage* image_ = nullptr;
};

}  // namespace

TEST_F(SdkDebugImage, SettingsFileCases) {
  // The blank checks that Path is read to the end of its line. The folder does not exist yet, so
  // the saver has to create it.
  const std::string own = root_ + "/own base";
  // limit is in bytes while the setting counts MiB: 7 becomes 7 << 20 = 7340032. A missing or
  // empty size gives 500 MiB = 524288000, but text that is no number gives 0. A flag of -2 enables
  // saving just as 1 does.
  struct Case {
    std::string ini;
    bool enabled;
    int64_t limit;
    std::string base;
  } cases[] = {
      {"", false, 0, ""},
      {"[LogConfig]\nSaveImageFlag=0\nPath=" + own + "\n", false, 0, ""},
      {"[LogConfig]\nSaveImageFlag=1\n", true, 524288000, default_base_},
      {"[LogConfig]\nSaveImageFlag=-2\nPath=x:\\windows\\temp\n", true, 524288000, default_base_},
      {"[LogConfig]\nSaveImageFlag=1\nPath=" + own + "\nSaveImageFileSize=7\n", true, 7 << 20,
       own},
      {"[LogConfig]\nSaveImageFlag=1\nSaveImageFileSize=\n", true, 524288000, default_base_},
      {"[LogConfig]\nSaveImageFlag=1\nSaveImageFileSize=abc\n", true, 0, default_base_},
      // 4 GiB does not fit 32 bits.
      {"[LogConfig]\nSaveImageFlag=1\nSaveImageFileSize=4096\n", true, 4294967296LL,
       default_base_},
      {"[Other]\nSaveImageFlag=1\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    write_ini(c.ini);
    CTQLDebugImageSaveTool saver;
    // A disabled saver also returns 0, so success alone does not show that an image was written.
    EXPECT_EQ(saver.SaveImage("Tool", "Img", image_), 0) << c.ini;
    EXPECT_EQ(saver.IsEnabled(), c.enabled) << c.ini;
    if (!c.enabled) continue;
    EXPECT_EQ(saver.GetSizeLimit(), c.limit) << c.ini;
    EXPECT_EQ(saver.GetFolder(), folder_of(c.base)) << c.ini;
    // Even with a limit of 0 the image is there afterwards, because the size is checked before the
    // new file is written.
    EXPECT_EQ(list(folder_of(c.base) + "/Tool").size(), 1u) << c.ini;
    // Several cases share default_base_, so the tree is removed to keep the next count at 1. The
    // quotes are needed for the blank in own.
    std::string cmd = "rm -rf '" + c.base + "/TQLSDKLog'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
}

TEST_F(SdkDebugImage, UnsetEnvironmentIsReadOnce) {
  unsetenv("TQLALGO_DEV_ENV");
  write_ini("[LogConfig]\nSaveImageFlag=1\n");
  CTQLDebugImageSaveTool saver;
  EXPECT_EQ(saver.SaveImage("Tool", "Img", image_), 0);
  // The first call already settled this saver as disabled, so bringing the variable back changes
  // nothing for it.
  setenv("TQLALGO_DEV_ENV", env_.c_str(), 1);
  EXPECT_EQ(saver.SaveImage("Tool", "Img", image_), 0);
  EXPECT_FALSE(saver.IsEnabled());
  EXPECT_FALSE(exists(default_base_ + "/TQLSDKLog"));
}

TEST_F(SdkDebugImage, BadArgumentsComeBeforeTheSettings) {
  write_ini("[LogConfig]\nSaveImageFlag=1\n");
  CTQLDebugImageSaveTool saver;
  EXPECT_EQ(saver.SaveImage("", "Img", image_), Tessaly::TQL_ERR_ARG);
  EXPECT_EQ(saver.SaveImage(nullptr, "Img", image_), Tessaly::TQL_ERR_ARG);
  EXPECT_EQ(saver.SaveImage("Tool", "", image_), Tessaly::TQL_ERR_ARG);
  EXPECT_EQ(saver.SaveImage("Tool", "Img", nullptr), Tessaly::TQL_ERR_ARG);
  // The settings on file would enable saving, so a false here shows that the refused calls
  // returned before reading them.
  EXPECT_FALSE(saver.IsEnabled());
  EXPECT_FALSE(exists(default_base_ + "/TQLSDKLog"));
}

TEST_F(SdkDebugImage, FileNameAndModes) {
  write_ini("[LogConfig]\nSaveImageFlag=1\n");
  CTQLDebugImageSaveTool saver;
  ASSERT_EQ(saver.SaveImage("OcrTool", "input", image_), 0);
  const std::string dir = folder_of(default_base_) + "/OcrTool";
  const auto files = list(dir);
  ASSERT_EQ(files.size(), 1u);
  // input_<thread>_<hh>-<mm>-<ss>-<mmmm>.bmp
  unsigned long tid = 0;
  // The start values lie outside the valid ranges. %n stores the characters consumed and is not
  // counted in the result, hence 5 conversions; if ".bmp" did not match, end would stay 0.
  int hh = -1, mm = -1, ss = -1, ms = -1, end = 0;
  ASSERT_EQ(sscanf(files[0].c_str(), "input_%lu_%2d-%2d-%2d-%4d.bmp%n", &tid, &hh, &mm, &ss, &ms,
                   &end),
            5)
      << files[0];
  EXPECT_EQ(static_cast<size_t>(end), files[0].size()) << files[0];
  // 18 is one underscore, 13 characters of time and 4 of ".bmp". The length check catches missing
  // leading zeros, which %2d and %4d would accept.
  EXPECT_EQ(files[0].size(), std::string("input_").size() + std::to_string(tid).size() + 18);
  EXPECT_TRUE(hh >= 0 && hh < 24 && mm >= 0 && mm < 60 && ss >= 0 && ss < 61 && ms >= 0 &&
              ms < 1000);
  struct stat st;
  ASSERT_EQ(stat((dir + "/" + files[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // All three levels made by the saver must be open to the owner only; the base belongs to the
  // fixture and is not checked.
  for (const std::string& d : {default_base_ + "/TQLSDKLog", folder_of(default_base_), dir}) {
    ASSERT_EQ(stat(d.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

// What cv::imread reads back equals the source pixels.
TEST_F(SdkDebugImage, BitmapsEqualTheSource) {
  write_ini("[LogConfig]\nSaveImageFlag=1\n");
  // The fixed seed gives the same pixels on every run.
  std::mt19937 rng(7);
  // Bitmap rows are padded to 4 bytes, and 37 wide needs it in both layouts: 37 grows to 40 and
  // 111 to 112. Unequal sides also reveal swapped dimensions.
  const int w = 37, h = 23;
  std::vector<uint8_t> grey(w * h), rgb(w * h * 3);
  for (auto& v : grey) v = static_cast<uint8_t>(rng());
  for (auto& v : rgb) v = static_cast<uint8_t>(rng());
  struct Case {
    const char* tool;
    int32_t format;
  } cases[] = {{"Mono", 1}, {"Packed", 201}, {"Planar", 200}};
  for (const Case& c : cases) {
    Tessaly::TQLImagePlaneTable table{};
    std::vector<uint8_t> planar(w * h * 3);
    if (c.format == 1) {
      table.plane[0] = {grey.data(), w * h, w * h, w, {}};
    } else if (c.format == 201) {
      table.plane[0] = {rgb.data(), w * h * 3, w * h * 3, w * 3, {}};
    } else {
      for (int k = 0; k < 3; ++k) {
        // Splits the packed pixels into three planes of 851 bytes. The second channel of pixel 1
        // is rgb[4] and goes to planar[852].
        for (int i = 0; i < w * h; ++i) planar[k * w * h + i] = rgb[i * 3 + k];
        table.plane[k] = {planar.data() + k * w * h, w * h, w * h, w, {}};
      }
    }
    image_->WrapPlanes(w, h, c.format, &table);
    CTQLDebugImageSaveTool saver;
    ASSERT_EQ(saver.SaveImage(c.tool, "src", image_), 0);
    const std::string dir = folder_of(default_base_) + "/" + c.tool;
    const auto files = list(dir);
    ASSERT_EQ(files.size(), 1u);
    // IMREAD_UNCHANGED keeps a grey bitmap at one channel; the default mode would turn it into
    // three.
    cv::Mat m = cv::imread(dir + "/" + files[0], cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(m.empty());
    ASSERT_EQ(m.cols, w);
    ASSERT_EQ(m.rows, h);
    int bad = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (c.format == 1) {
          ASSERT_EQ(m.channels(), 1);
          bad += m.at<uint8_t>(y, x) != grey[y * w + x];
        } else {
          ASSERT_EQ(m.channels(), 3);
          const cv::Vec3b bgr = m.at<cv::Vec3b>(y, x);
          const uint8_t* s = &rgb[(y * w + x) * 3];
          // OpenCV holds pixels as blue, green, red, so index 2 is compared with the first source
          // byte. Mismatches are counted to give one message per format instead of hundreds.
          bad += bgr[2] != s[0] || bgr[1] != s[1] || bgr[0] != s[2];
        }
      }
    EXPECT_EQ(bad, 0) << c.tool;
  }
}

// The folder is emptied (files only) when it holds more than the limit.
TEST_F(SdkDebugImage, EmptiesAboveTheLimitOnly) {
  write_ini("[LogConfig]\nSaveImageFlag=1\nSaveImageFileSize=1\n");
  CTQLDebugImageSaveTool saver;
  ASSERT_EQ(saver.SaveImage("T", "first", image_), 0);
  const std::string folder = folder_of(default_base_);
  const std::string first = folder + "/T/" + list(folder + "/T")[0];
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  // The nested folder lies outside any tool folder, which shows that sizing and emptying cover the
  // whole tree.
  make_dirs(folder + "/old/deeper");
  // Exactly 1 MiB in all: kept.
  sparse_file(folder + "/old/deeper/a.bin", (1 << 20) - st.st_size);
  ASSERT_EQ(saver.SaveImage("T", "second", image_), 0);
  // "second" itself takes the folder above the limit, yet nothing is removed until the next save,
  // which sizes the folder before writing.
  EXPECT_TRUE(exists(first));
  EXPECT_TRUE(exists(folder + "/old/deeper/a.bin"));
  // Now above it: every file goes, the folders stay, then the new image.
  sparse_file(folder + "/b.bin", 1);
  ASSERT_EQ(saver.SaveImage("T", "third", image_), 0);
  EXPECT_FALSE(exists(first));
  EXPECT_FALSE(exists(folder + "/old/deeper/a.bin"));
  EXPECT_FALSE(exists(folder + "/b.bin"));
  EXPECT_TRUE(exists(folder + "/old/deeper"));
  const auto left = list(folder + "/T");
  ASSERT_EQ(left.size(), 1u);
  // rfind with position 0 only matches at the start, so this is a prefix test.
  EXPECT_EQ(left[0].rfind("third_", 0), 0u);
}

// Links planted in the folder are neither sized, followed nor deleted, and
// names cannot climb out of the folder.
TEST_F(SdkDebugImage, PlantedLinksAndClimbingNamesStayInside) {
  const std::string outside = root_ + "/outside";
  make_dirs(outside + "/sub");
  sparse_file(outside + "/victim.bin", 4 << 20);
  sparse_file(outside + "/sub/victim2.bin", 10);
  write_ini("[LogConfig]\nSaveImageFlag=1\nSaveImageFileSize=1\n");
  const std::string folder = folder_of(default_base_);
  // The folder is made ahead of the saver so that the links are already in place at the first
  // save.
  make_dirs(folder);
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/victim.bin").c_str(), (folder + "/filelink").c_str()), 0);

  CTQLDebugImageSaveTool saver;
  // The 4 MiB behind the links do not count: nothing is emptied.
  ASSERT_EQ(saver.SaveImage("T", "a", image_), 0);
  ASSERT_EQ(list(folder + "/T").size(), 1u);
  // Above the limit with real files: they go, the links and what they name stay.
  sparse_file(folder + "/real.bin", 2 << 20);
  // "../../.." is expected as "_._.._..": the first dot and both slashes become underscores, which
  // leaves a single name with no level to climb.
  ASSERT_EQ(saver.SaveImage("../../..", "../../x", image_), 0);
  EXPECT_FALSE(exists(folder + "/real.bin"));
  EXPECT_TRUE(exists(folder + "/dirlink"));
  EXPECT_TRUE(exists(folder + "/filelink"));
  EXPECT_TRUE(exists(outside + "/victim.bin"));
  EXPECT_TRUE(exists(outside + "/sub/victim2.bin"));
  // The two entries are victim.bin and sub, so nothing was written through the links either.
  EXPECT_EQ(list(outside).size(), 2u);
  // The climbing names became one folder and one file inside.
  EXPECT_EQ(list(folder + "/_._.._..").size(), 1u);
  EXPECT_EQ(list(default_base_).size(), 1u);  // only TQLSDKLog

  // A tool folder replaced by a link is refused.
  ASSERT_EQ(symlink(outside.c_str(), (folder + "/Evil").c_str()), 0);
  // This saver has already worked, so the tool folder must be checked on later saves too, not just
  // when the settings are read.
  EXPECT_EQ(saver.SaveImage("Evil", "x", image_), Tessaly::TQL_ERR_PATH);
  EXPECT_EQ(list(outside).size(), 2u);
}

TEST_F(SdkDebugImage, LinkedLevelBelowTheBaseIsRefused) {
  const std::string outside = root_ + "/outside";
  make_dirs(outside);
  // The link takes the place of the first level that the saver would otherwise create below the
  // base.
  ASSERT_EQ(symlink(outside.c_str(), (default_base_ + "/TQLSDKLog").c_str()), 0);
  write_ini("[LogConfig]\nSaveImageFlag=1\n");
  CTQLDebugImageSaveTool saver;
  EXPECT_EQ(saver.SaveImage("T", "a", image_), Tessaly::TQL_ERR_PATH);
  EXPECT_TRUE(list(outside).empty());
  // The failure leaves the settings pending: once the link is gone it works.
  ASSERT_EQ(unlink((default_base_ + "/TQLSDKLog").c_str()), 0);
  EXPECT_EQ(saver.SaveImage("T", "a", image_), 0);
  EXPECT_TRUE(saver.IsEnabled());
  EXPECT_EQ(list(folder_of(default_base_) + "/T").size(), 1u);
}
