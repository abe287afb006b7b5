// The main job's pieces: the sample files of modeltool, one ovhost run of
// the retrieval module on the generated image, and the module part of
// scripts/run.sh.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "testkit/image_io.h"

namespace {

// status holds the exit code. It stays -1 when popen fails or the process it started was ended by
// a signal, so a check against 0 or 2 fails then too.
struct Ran {
  int status = -1;
  std::string out;
};

// The redirection is added at the end of the text and so covers only its last command; callers
// pass a single command. Error output lands in out as well, and the checks on the whole text see
// it.
Ran Shell(const std::string& command) {
  Ran r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
  // pclose gives a wait status, not the exit code, so the code has to be taken out of it. The pipe
  // has been read to its end by now, so the child cannot hang on a full pipe while pclose waits.
  const int w = pclose(p);
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  return r;
}

// A new folder for one test. The destructor removes it with its content, also after a failed
// ASSERT, which returns from the test body.
class Scratch {
 public:
  Scratch() {
    // mkdtemp writes the chosen name over the XXXXXX, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/main_job_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  // The ! uses the result of system; a cast to void alone does not quiet GCC's unused-result
  // warning.
  ~Scratch() { (void)!system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The module's own outputs after the base box outputs of a W x H image.
std::string RetrievalOutputs(int w, int h, const std::string& image_file) {
  // The expected text is compared byte for byte. 128 x 64 gives the centre 64, 32 without a
  // decimal point, just as ovhost prints whole floats with %.9g. The division is in integers, so
  // the sides should be even.
  const std::string base = "\"DetectCenterX\": {\"kind\": \"float\", \"values\": [" +
                           std::to_string(w / 2) +
                           "]}, \"DetectCenterY\": {\"kind\": \"float\", \"values\": [" +
                           std::to_string(h / 2) +
                           "]}, \"DetectWidth\": {\"kind\": \"float\", \"values\": [" +
                           std::to_string(w) +
                           "]}, \"DetectHeight\": {\"kind\": \"float\", \"values\": [" +
                           std::to_string(h) +
                           "]}, \"DetectAngle\": {\"kind\": \"float\", \"values\": [0]}, ";
  // The sample image has 256 * 256 * 3 = 196608 bytes, and 35127316 is 0x02180014, the RGB8 format
  // value of ovhost. The last brace closes the outputs object, so the match also fails if another
  // output follows.
  return "\"outputs\": {" + base +
         "\"ModuStatus\": {\"kind\": \"int\", \"values\": [1]}, "
         "\"ClassNum\": {\"kind\": \"int\", \"values\": [1]}, "
         "\"ImageIndex\": {\"kind\": \"int\", \"values\": [0]}, "
         "\"ClassName\": {\"kind\": \"string\", \"values\": [\"sample\"]}, "
         "\"Similarity\": {\"kind\": \"float\", \"values\": [1]}, "
         "\"SampleImage0\": {\"kind\": \"image\", \"values\": [{\"bytes\": 196608, \"width\": 256, "
         "\"height\": 256, \"file\": \"" +
         image_file +
         "\"}]}, "
         "\"SampleImageWidth0\": {\"kind\": \"int\", \"values\": [256]}, "
         "\"SampleImageHeight0\": {\"kind\": \"int\", \"values\": [256]}, "
         "\"SampleImagePixelFormat0\": {\"kind\": \"int\", \"values\": [35127316]}}";
}

TEST(MainJob, ModelToolWritesEverySampleAndRefusesBadSides) {
  Scratch dir;
  const Ran r = Shell(std::string(MODELTOOL_BIN) + " " + dir.path() + " 96 48");
  ASSERT_EQ(r.status, 0) << r.out;
  // The names are looked for in what the tool prints, not on disk. For 96 x 48 the registration
  // file must be reported with 12 + 13824 = 13836 bytes.
  for (const char* f : {"models/ocr.bin", "models/chardetect.bin", "models/detect.bin",
                        "models/classify.bin", "models/flaw.bin", "models/retrieval.bin",
                        "models/retrieval_sample.reg", "models/retrieval_other.reg", "sample.png"})
    EXPECT_NE(r.out.find(dir.path() + "/" + f), std::string::npos) << f;
  // One image of 96 x 48 packed colour pixels after count, width and height.
  EXPECT_NE(r.out.find("retrieval_sample.reg " + std::to_string(12 + 96 * 48 * 3) + " bytes"),
            std::string::npos);
  // Bad arguments must end with exit code 2: here a width of 4, below with no arguments at all.
  EXPECT_EQ(Shell(std::string(MODELTOOL_BIN) + " " + dir.path() + " 4 48").status, 2);
  EXPECT_EQ(Shell(std::string(MODELTOOL_BIN)).status, 2);
}

// The tools built on the test kit say in their usage that they are test tools.
TEST(MainJob, TestKitToolsSayTheyAreTestTools) {
  const struct {
    const char* bin;
    const char* usage;
  } tools[] = {{MODELTOOL_BIN, "usage: modeltool "}, {CODEGEN_BIN, "usage: codegen "}};
  for (const auto& t : tools) {
    const Ran r = Shell(t.bin);
    EXPECT_EQ(r.status, 2) << t.bin << "\n" << r.out;
    // rfind with position 0 can match only at the start, so the usage must be the first thing
    // printed.
    EXPECT_EQ(r.out.rfind(t.usage, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("A test tool (not shipped)"), std::string::npos) << r.out;
  }
}

// The gallery built by the module's commands in one ovhost call; the
// generated image comes back as its own class and the negative is dropped.
TEST(MainJob, OvhostRunOfTheRetrievalModuleGivesThePlantedMatch) {
  Scratch dir;
  const std::string d = dir.path();
  ASSERT_EQ(Shell(std::string(MODELTOOL_BIN) + " " + d + " 128 64").status, 0);
  const std::string m = d + "/models";
  // The order of the parameters matters: each image is set before the GalleryRegister that names
  // it, and the gallery is saved before it is loaded from the same path.
  const Ran r = Shell(std::string(OVHOST_BIN) + " --module " + RETRIEVAL_MODULE_LIB +
                    " --param LoadModelPath=" + m + "/retrieval.bin" +
                    " --param-file SetRegisterImage=" + m + "/retrieval_sample.reg" +
                    " --param GalleryRegister=sample" +
                    " --param-file SetRegisterImage=" + m + "/retrieval_other.reg" +
                    " --param GalleryRegister=negative" +
                    " --param SaveAsGalleryFile=" + m + "/g.gall" +
                    " --param LoadGalleryFilePath=" + m + "/g.gall" +
                    " --param TopClsK=2 --param MinSimilarity=0.01" +
                    " --get GetRegisterNum --image " + d + "/sample.png --out-dir " + d);
  ASSERT_EQ(r.status, 0) << r.out;
  // The report must open the output; since error output is merged in, a warning printed ahead of
  // it fails the test.
  EXPECT_EQ(r.out.rfind("{\"status\": 0, ", 0), 0u) << r.out;
  // ovhost names an image file by output and value index, so value 0 of SampleImage0 becomes
  // SampleImage0_0.png.
  EXPECT_NE(r.out.find(RetrievalOutputs(128, 64, d + "/SampleImage0_0.png")), std::string::npos)
      << r.out;
}

TEST(MainJob, RunScriptRunsEveryModuleOfTheBuildClean) {
  Scratch dir;
  const Ran r = Shell(std::string(RUN_SCRIPT) + " --modules " + BUILD_DIR + " " + dir.path() +
                    " 128 64");
  ASSERT_EQ(r.status, 0) << r.out;
  // The script is expected to give each module its own folder, named after the library, below the
  // output folder.
  const std::string out_dir = dir.path() + "/libKORTCnnRetrievalModuC";
  EXPECT_NE(r.out.find("libKORTCnnRetrievalModuC: {\"status\": 0, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(RetrievalOutputs(128, 64, out_dir + "/SampleImage0_0.png")),
            std::string::npos)
      << r.out;
  // The flaw map model: class "b" (20) where the ramp is dark, "a" (10) on
  // the bright block.
  const std::string flaw_dir = dir.path() + "/libKORTCnnFlawModuC";
  EXPECT_NE(r.out.find("libKORTCnnFlawModuC: {\"status\": 0, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"ClassName\": {\"kind\": \"string\", \"values\": [\"a\", \"b\"]}"),
            std::string::npos)
      << r.out;
  zrk_test::GrayImage classes;
  ASSERT_TRUE(zrk_test::read_png(flaw_dir + "/ClassImage_0.png", &classes));
  // The size checks are ASSERTs because the pixel reads below index straight into the vector: 20 *
  // 128 + 40 = 2600 must lie below 128 * 64 = 8192.
  ASSERT_EQ(classes.width, 128);
  ASSERT_EQ(classes.pixels.size(), 128u * 64u);
  // Row 20, column 2 lies on the dark part; column 40 of the same row lies on the bright block.
  EXPECT_EQ(classes.pixels[20 * 128 + 2], 20);
  EXPECT_EQ(classes.pixels[20 * 128 + 40], 10);
  // Every answer is one line of a successful run, after one line that says
  // which generated sample model the answer comes from.
  size_t lines = 0, good = 0, told = 0;
  // Each loop steps one past its last match, or find would return the same place for ever.
  for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; ++at) ++lines;
  for (size_t at = 0; (at = r.out.find(": {\"status\": 0, ", at)) != std::string::npos; ++at)
    ++good;
  for (size_t at = 0;
       (at = r.out.find(": answer of a generated sample model built to give it: models/", at)) !=
       std::string::npos;
       ++at)
    ++told;
  // Without at least one good run, empty output would pass the two equalities below as 0 == 0.
  EXPECT_GE(good, 1u) << r.out;
  EXPECT_EQ(told, good) << r.out;
  // Any further line, such as a failed run or a stray warning, makes lines larger than the sum.
  EXPECT_EQ(good + told, lines) << r.out;
  // The newline inside the expected text ties the announcement to the answer right after it, which
  // the counts alone do not show.
  EXPECT_NE(r.out.find("libKORTCnnRetrievalModuC: answer of a generated sample model built to "
                       "give it: models/retrieval.bin matches against a gallery of this image "
                       "(\"sample\") and its negative\nlibKORTCnnRetrievalModuC: {"),
            std::string::npos)
      << r.out;
}

}  // namespace
