// The retrieval module against the real tool library, dispatcher and CPU
// back end: a gallery built through the module's commands, image runs
// through the host's run entry, and the outputs the host sees.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/retrieval/tests/retrieval_test_util.h"
#include "testkit/retrieval_net.h"

namespace {

// The label at index k is the class of RetrievalPicture(k), so the tests can work out the expected
// class from the picture number.
const char* const kLabels[5] = {"band0", "band1", "band2", "band3", "band4"};

// A temporary folder per test, removed with its contents by the destructor. file() just builds a
// path and creates nothing.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/retrieval_run_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~Scratch() { (void)!system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One run's host input: a packed colour picture over the whole image.
class ColourInput {
 public:
  // The default size matches that of RetrievalPicture. A caller with another size must pass it,
  // since it cannot be worked out from the byte count.
  explicit ColourInput(const std::vector<uint8_t>& px, int32_t w = 64, int32_t h = 64)
      : in_(OvHost_CreateInput()) {
    OvHost_InputSetImage(in_, "InImage", px.data(), static_cast<int32_t>(px.size()));
    const int32_t v[3] = {w, h, 0x02180014};
    OvHost_InputSetInts(in_, "InImageWidth", &v[0], 1);
    OvHost_InputSetInts(in_, "InImageHeight", &v[1], 1);
    OvHost_InputSetInts(in_, "InImagePixelFormat", &v[2], 1);
  }
  ~ColourInput() { OvHost_DestroyInput(in_); }
  void* get() { return in_; }

 private:
  void* in_;
};

// The host's output object for a run. has() and count() accept a missing output and so suit checks
// for absence, while i(), f() and s() fail the test when the value cannot be read.
struct Output {
  void* h = OvHost_CreateOutput();
  ~Output() { OvHost_DestroyOutput(h); }
  bool has(const std::string& name) const {
    OvHostOutputInfo info;
    return OvHost_OutputFind(h, name.c_str(), &info) == 0;
  }
  int32_t count(const char* name) const {
    OvHostOutputInfo info;
    return OvHost_OutputFind(h, name, &info) == 0 ? info.count : 0;
  }
  int32_t i(const std::string& name, int32_t index = 0) const {
    // The preset is a value the tests do not expect, so a failed read also fails the comparison
    // that follows.
    int32_t v = -999;
    EXPECT_EQ(OvHost_OutputGetInt(h, name.c_str(), index, &v), 0) << name;
    return v;
  }
  float f(const char* name, int32_t index) const {
    float v = -999;
    EXPECT_EQ(OvHost_OutputGetFloat(h, name, index, &v), 0) << name;
    return v;
  }
  std::string s(const char* name, int32_t index) const {
    const char* t = nullptr;
    EXPECT_EQ(OvHost_OutputGetString(h, name, index, &t), 0) << name;
    return t ? t : "";
  }
};

// A module with the testkit model and a saved gallery of the five band
// pictures, one class each.
class RetrievalRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const zrk_test::Bytes model = zrk_test::retrieval_net_model();
    std::ofstream(dir.file("retrieval.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(model.data()), static_cast<std::streamsize>(model.size()));
    // The model path comes first, because GalleryRegister is refused without one.
    ASSERT_EQ(rig.set("LoadModelPath", dir.file("retrieval.bin")), 0);
    for (int k = 0; k < 5; ++k) {
      // Each message replaces the image before it, so every class gets exactly one picture.
      ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({{64, 64, RetrievalPicture(k)}})),
                0);
      ASSERT_EQ(rig.set("GalleryRegister", kLabels[k]), 0) << k;
    }
    ASSERT_EQ(rig.set("SaveAsGalleryFile", dir.file("bands.gall")), 0);
    // Saving under a new name does not make a run read that file. Setting the path does, and it
    // marks the gallery as pending for the first run.
    ASSERT_EQ(rig.set("LoadGalleryFilePath", dir.file("bands.gall")), 0);
    // The low threshold lets less similar classes through as well, which the tests asking for
    // several matches need.
    ASSERT_EQ(rig.set("MinSimilarity", "0.01"), 0);
  }
  // Injected failures belong to the host and not to a module, so they would reach the next test if
  // they were left in place.
  void TearDown() override { OvHost_ClearInjections(); }

  // Returns the status of Process. The caller owns the output, so its values can be read after the
  // input is gone.
  int32_t run(int k, Output* out) {
    ColourInput in(RetrievalPicture(k));
    return rig->Process(in.get(), out->h);
  }

  // The folder is declared before the rig, so the module is destroyed first and its files are
  // still there until then.
  Scratch dir;
  RetrievalRig rig;
};

TEST_F(RetrievalRun, RegisteredPicturesComeBackAsTheirClasses) {
  ASSERT_EQ(rig.set("TopClsK", "1"), 0);
  // The fixture registered and saved through the gallery manager. The tool itself does not exist
  // until the first run.
  EXPECT_FALSE(rig->tool());
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    Output out;
    ASSERT_EQ(run(k, &out), 0);
    EXPECT_EQ(out.i("ModuStatus"), 1);
    ASSERT_EQ(out.i("ClassNum"), 1);
    EXPECT_EQ(out.s("ClassName", 0), kLabels[k]);
    // The query is the very picture that was registered, so the similarity is 1 up to rounding.
    EXPECT_NEAR(out.f("Similarity", 0), 1.0f, 1e-4f);
    EXPECT_EQ(out.i("ImageIndex", 0), 0);
    // The pictures were registered at 64 x 64, yet the samples come back at 256 x 256, which makes
    // 196608 bytes for 3 bytes a pixel.
    EXPECT_EQ(out.i("SampleImageWidth0"), 256);
    EXPECT_EQ(out.i("SampleImageHeight0"), 256);
    EXPECT_EQ(out.i("SampleImagePixelFormat0"), 0x02180014);
    const void* data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(OvHost_OutputGetImage(out.h, "SampleImage0", 0, &data, &length), 0);
    EXPECT_EQ(length, 256 * 256 * 3);
    EXPECT_FALSE(out.has("SampleImage1"));
  }
  OvModuleRuntimeInfo info{};
  int32_t reports = 0;
  ASSERT_EQ(OvHost_GetRuntimeInfo(rig.handle(), &info, &reports), 0);
  // One report for each of the five runs above.
  EXPECT_EQ(reports, 5);
  EXPECT_GT(info.fAlgorithmTimeMs, 0.0f);
}

TEST_F(RetrievalRun, TopClassesComeBestFirst) {
  ASSERT_EQ(rig.set("TopClsK", "3"), 0);
  Output out;
  ASSERT_EQ(run(2, &out), 0);
  ASSERT_EQ(out.i("ClassNum"), 3);
  EXPECT_EQ(out.count("ImageIndex"), 3);
  EXPECT_EQ(out.count("ClassName"), 3);
  EXPECT_EQ(out.count("Similarity"), 3);
  EXPECT_EQ(out.s("ClassName", 0), "band2");
  for (int m = 1; m < 3; ++m) {
    // Each match is compared with the one before it. Equal similarities are allowed, so the order
    // of ties is left open.
    EXPECT_LE(out.f("Similarity", m), out.f("Similarity", m - 1));
    EXPECT_NE(out.s("ClassName", m), "band2");
    EXPECT_EQ(out.i("SampleImageWidth" + std::to_string(m)), 256);
  }
  // The sample names count from 0, so the suffix 3 would be a fourth match.
  EXPECT_FALSE(out.has("SampleImage3"));
}

TEST_F(RetrievalRun, NothingAboveTheThresholdIsAGoodRunWithoutMatches) {
  ASSERT_EQ(rig.set("MinSimilarity", "1.0"), 0);
  std::vector<uint8_t> other(64 * 64 * 3);
  // The values jump by 138 modulo 251 (0, 138, 25, ...), a scattered pattern unlike the smooth
  // ramp and band of the registered pictures.
  for (size_t p = 0; p < other.size(); ++p) other[p] = static_cast<uint8_t>((p * 7919) % 251);
  ColourInput in(other);
  Output out;
  ASSERT_EQ(rig->Process(in.get(), out.h), 0);
  // Process succeeds while ModuStatus is 0: finding no match is a result, not a failure. ClassNum
  // is still written, and the outputs for single matches are left out.
  EXPECT_EQ(out.i("ModuStatus"), 0);
  EXPECT_EQ(out.i("ClassNum"), 0);
  EXPECT_FALSE(out.has("ImageIndex"));
  EXPECT_FALSE(out.has("SampleImage0"));
}

TEST_F(RetrievalRun, MissingGalleryPathFailsWithoutOutputs) {
  // This query makes the manager load the gallery, so the checks after the path is cleared show
  // that it was dropped and not that it was absent from the start.
  ASSERT_EQ(rig.set("GalleryQuery", "band1"), 0);
  ASSERT_EQ(rig.set("LoadGalleryFilePath", ""), 0);
  // The manager's gallery went with the path.
  EXPECT_EQ(rig.set("QueryClassInfoById", "0"), static_cast<int32_t>(0x80100005));
  EXPECT_EQ(rig.get("GetCurClassNum"), "0");
  Output out;
  // The run stops before its first output, so not even ModuStatus is there.
  EXPECT_EQ(run(1, &out), MODU_ERR_NO_MODEL);
  EXPECT_FALSE(out.has("ModuStatus"));
  EXPECT_FALSE(out.has("ClassNum"));
}

TEST_F(RetrievalRun, FilesAreHandedToTheToolOnlyWhenPending) {
  Output first;
  ASSERT_EQ(run(0, &first), 0);
  EXPECT_EQ(rig->model_changed(), 0u);
  EXPECT_EQ(rig->gallery_changed(), 0u);
  // A run with outputs writes ClassNum once. Counting from here, the second and third runs must
  // add exactly 2 by the end.
  const int32_t calls = OvHost_CallCount("OV_M_SetInt", "ClassNum");

  // A gallery of band0 only, under a new name: the next run (and only it)
  // reads it.
  ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({{64, 64, RetrievalPicture(0)}})), 0);
  // With band1 deleted and the other classes kept, a picture of band1 still finds a match, but
  // under another name.
  ASSERT_EQ(rig.set("GalleryDelete", "band1"), 0);
  ASSERT_EQ(rig.set("SaveAsGalleryFile", dir.file("fewer.gall")), 0);
  // Saving under a name other than the stored path leaves the tool's gallery as it is. The pending
  // flag comes with the new path.
  EXPECT_EQ(rig->gallery_changed(), 0u);
  ASSERT_EQ(rig.set("LoadGalleryFilePath", dir.file("fewer.gall")), 0);
  EXPECT_EQ(rig->gallery_changed(), 1u);
  Output second;
  ASSERT_EQ(run(1, &second), 0);
  EXPECT_EQ(rig->gallery_changed(), 0u);
  EXPECT_NE(second.s("ClassName", 0), "band1");

  // A file rewritten under the stored name is read again after a reload;
  // the manager's flag is left as it was.
  ASSERT_EQ(rig.set("GalleryQuery", "band1"), 0);
  EXPECT_EQ(rig.get("GetRegisterNum"), "0");
  std::ifstream src(dir.file("bands.gall"), std::ios::binary);
  // The path stays the same while the contents go back to all five classes. Without the reload
  // command below, nothing would mark the file as pending.
  std::ofstream(dir.file("fewer.gall"), std::ios::binary) << src.rdbuf();
  const uint32_t mgr = rig->mgr_gallery_changed();
  ASSERT_EQ(rig.set("ReLoadGalleryFile", ""), 0);
  EXPECT_EQ(rig->gallery_changed(), 1u);
  EXPECT_EQ(rig->mgr_gallery_changed(), mgr);
  Output third;
  ASSERT_EQ(run(1, &third), 0);
  EXPECT_EQ(third.s("ClassName", 0), "band1");
  EXPECT_EQ(OvHost_CallCount("OV_M_SetInt", "ClassNum"), calls + 2);

  // Saving to the stored name flags both objects.
  ASSERT_EQ(rig.set("SaveGalleryFile", dir.file("fewer.gall")), 0);
  EXPECT_EQ(rig->gallery_changed(), 1u);
  EXPECT_EQ(rig->mgr_gallery_changed(), 1u);
}

TEST_F(RetrievalRun, QueriesReadTheGalleryFile) {
  ASSERT_EQ(rig.set("GalleryQuery", "band3"), 0);
  EXPECT_EQ(rig.get("GetQueriedLabel"), "band3");
  EXPECT_EQ(rig.get("GetRegisterNum"), "1");
  // The sample is two 32-bit sizes followed by the pixels: 8 + 196608 = 196616 bytes.
  std::vector<char> buf(8 + 3 * 256 * 256);
  uint32_t len = 0;
  EXPECT_EQ(rig->GetParam("GetImageSample", buf.data(), 100, &len), MODU_ERR_BUFFER);
  // A refused read still reports the size it needs, so a caller can ask with a small buffer first
  // and then allocate.
  EXPECT_EQ(len, buf.size());
  ASSERT_EQ(rig->GetParam("GetImageSample", buf.data(), static_cast<int32_t>(buf.size()), &len), 0);
  int32_t wh[2];
  // Copying avoids reading integers through a char buffer, which has no promised alignment for
  // them.
  memcpy(wh, buf.data(), 8);
  EXPECT_EQ(wh[0], 256);
  EXPECT_EQ(wh[1], 256);

  // An unknown label is not an error: the command succeeds with no images and an empty label.
  ASSERT_EQ(rig.set("GalleryQuery", "nobody"), 0);
  EXPECT_EQ(rig.get("GetRegisterNum"), "0");
  EXPECT_EQ(rig.get("GetQueriedLabel"), "");

  ASSERT_EQ(rig.set("QueryClassInfoById", "0"), 0);
  EXPECT_EQ(rig.get("GetCurClassNum"), "5");
  EXPECT_EQ(rig.get("GetRegisterNum"), "1");
  const std::string first = rig.get("GetQueriedLabel");
  // Just the prefix is checked, so the test does not depend on which class the gallery puts first.
  EXPECT_EQ(first.rfind("band", 0), 0u);

  // A deletion not saved is dropped by the next query.
  ASSERT_EQ(rig.set("GalleryDelete", "band0"), 0);
  // The unsaved deletion marks the manager's gallery as changed. The query after it reads the file
  // again, and band0 is back with its one image.
  EXPECT_EQ(rig->mgr_gallery_changed(), 1u);
  ASSERT_EQ(rig.set("GalleryQuery", "band0"), 0);
  EXPECT_EQ(rig.get("GetRegisterNum"), "1");
  // A query by name clears the class count; only position 0 counts again.
  EXPECT_EQ(rig.get("GetCurClassNum"), "0");
  ASSERT_EQ(rig.set("QueryClassInfoById", "1"), 0);
  EXPECT_EQ(rig.get("GetCurClassNum"), "0");
  EXPECT_NE(rig.get("GetQueriedLabel"), first);
  // The five classes have positions 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(rig.set("QueryClassInfoById", "5"), static_cast<int32_t>(0x80100005));
}

TEST_F(RetrievalRun, RunningPolicyReachesTheTool) {
  OvRunningPolicy policy{};
  policy.nMode = 2;
  policy.nThreadNum = 4;
  // Cores 0 to 3 are switched on, which gives the mask with the four lowest bits set, 0xF.
  for (int c = 0; c < 4; ++c) policy.byCoreFlag[c] = 1;
  OvHost_SetRunningPolicy(rig.handle(), &policy);
  Output out;
  ASSERT_EQ(run(0, &out), 0);
  EXPECT_EQ(rig->tool()->GetPerformanceAssistant()->GetThreadNum(), 4);
  EXPECT_EQ(rig->tool()->GetPerformanceAssistant()->GetCoreMask(), 0xFull);
  // The thread count in the policy is still 4. The mode alone brings the tool down to one thread,
  // and the second run shows that the policy is read again for each run.
  policy.nMode = 1;
  OvHost_SetRunningPolicy(rig.handle(), &policy);
  ASSERT_EQ(run(0, &out), 0);
  EXPECT_EQ(rig->tool()->GetPerformanceAssistant()->GetThreadNum(), 1);

  // When the policy cannot be read, the run returns the host's code unchanged and writes no
  // output.
  ASSERT_EQ(OvHost_InjectStatus("OV_M_GetOwnerProcedureRunningPolicy", nullptr, 1, 0x1234), 0);
  Output failed;
  EXPECT_EQ(run(0, &failed), 0x1234);
  EXPECT_FALSE(failed.has("ModuStatus"));
}

// Each output write failing in turn: its code is the run's status, the
// outputs before it are there and none after it.
TEST_F(RetrievalRun, FailedOutputStopsTheLaterOnes) {
  // With a single match each output below is written once, so the table can list the whole
  // sequence.
  ASSERT_EQ(rig.set("TopClsK", "1"), 0);
  // The rows stand in the order in which the module writes them, since the check compares
  // positions. If ClassName at index 3 fails, the rows 0 to 2 must be present and the rows 3 to 8
  // absent.
  const struct {
    const char* function;
    const char* name;
  } order[] = {
      {"OV_M_SetInt", "ModuStatus"},
      {"OV_M_SetInt", "ClassNum"},
      {"OV_M_SetInt", "ImageIndex"},
      {"OV_M_SetString", "ClassName"},
      {"OV_M_SetFloat", "Similarity"},
      {"OV_M_SetImage", "SampleImage0"},
      {"OV_M_SetInt", "SampleImageWidth0"},
      {"OV_M_SetInt", "SampleImageHeight0"},
      {"OV_M_SetInt", "SampleImagePixelFormat0"},
  };
  const int n = static_cast<int>(sizeof(order) / sizeof(order[0]));
  for (int failing = 0; failing < n; ++failing) {
    SCOPED_TRACE(order[failing].name);
    // The failure of the previous round is removed first, or the run would already stop at that
    // earlier output.
    OvHost_ClearInjections();
    ASSERT_EQ(OvHost_InjectStatus(order[failing].function, order[failing].name, 1, 0x7777), 0);
    Output out;
    EXPECT_EQ(run(4, &out), 0x7777);
    for (int k = 0; k < n; ++k) EXPECT_EQ(out.has(order[k].name), k < failing) << order[k].name;
  }
}

// Files the tool or the manager refuse: the command or run fails with the
// library's code and writes nothing; a load that failed stays pending.
TEST_F(RetrievalRun, RefusedFilesFailTheRunAndStayPending) {
  std::ofstream(dir.file("junk.bin"), std::ios::binary) << "not a model";
  // The path is accepted because setting it does not judge the contents. The file is refused when
  // the manager or the tool loads it.
  ASSERT_EQ(rig.set("LoadModelPath", dir.file("junk.bin")), 0);
  ASSERT_EQ(rig.set_bytes("SetRegisterImage", RegisterMessage({{64, 64, RetrievalPicture(0)}})), 0);
  const int32_t refused = rig.set("GalleryRegister", "again");
  EXPECT_NE(refused, 0);
  Output out;
  EXPECT_NE(run(0, &out), 0);
  EXPECT_FALSE(out.has("ModuStatus"));

  // A gallery file gone by the run: its load throws and stays pending.
  ASSERT_EQ(rig.set("LoadModelPath", dir.file("retrieval.bin")), 0);
  std::ifstream whole(dir.file("bands.gall"), std::ios::binary);
  // The extra parentheses keep this from being parsed as the declaration of a function.
  const std::string bytes((std::istreambuf_iterator<char>(whole)), {});
  std::ofstream(dir.file("copy.gall"), std::ios::binary) << bytes;
  ASSERT_EQ(rig.set("LoadGalleryFilePath", dir.file("copy.gall")), 0);
  // The file is deleted after its path was accepted, so the failure falls into the load at the
  // start of the run.
  ASSERT_EQ(unlink(dir.file("copy.gall").c_str()), 0);
  Output gone;
  EXPECT_NE(run(0, &gone), 0);
  EXPECT_FALSE(gone.has("ClassNum"));
  // The model was loaded in the same failed run and is no longer pending. Just the gallery is
  // tried again.
  EXPECT_EQ(rig->model_changed(), 0u);
  EXPECT_EQ(rig->gallery_changed(), 1u);
  // The file comes back without another set command, so the flag that stayed up is what makes the
  // next run load it.
  std::ofstream(dir.file("copy.gall"), std::ios::binary) << bytes;
  Output good;
  ASSERT_EQ(run(0, &good), 0);
  EXPECT_EQ(rig->gallery_changed(), 0u);
  EXPECT_EQ(good.s("ClassName", 0), "band0");
}

// Configuration calls from another thread while runs hand the run
// parameters and files to the tool.
TEST_F(RetrievalRun, ParametersChangeSafelyDuringRuns) {
  std::atomic<bool> stop{false};
  std::thread other([&] {
    // Each round sets the gallery path again and so marks it as pending, which makes the runs
    // reload it while the count switches between 2 and 1.
    for (int n = 0; !stop; ++n) {
      rig.set("TopClsK", n % 2 ? "1" : "2");
      rig.set("LoadGalleryFilePath", dir.file("bands.gall"));
      EXPECT_EQ(rig.get("LoadGalleryFilePath"), dir.file("bands.gall"));
    }
  });
  for (int k = 0; k < 20; ++k) {
    Output out;
    ASSERT_EQ(run(k % 5, &out), 0);
    const int32_t n = out.i("ClassNum");
    // Either count may be in force when a run starts, but no other value may appear. The best
    // match is the same for both, so the class name can be checked exactly.
    EXPECT_TRUE(n == 1 || n == 2) << n;
    EXPECT_EQ(out.s("ClassName", 0), kLabels[k % 5]);
  }
  // The other thread sees the flag at its next round and ends. It must be joined before the locals
  // and the rig it refers to go away.
  stop = true;
  other.join();
}

}  // namespace
