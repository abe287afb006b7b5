// Rules that hold for every tool module, each checked through ovhost on
// every module library of the CPU build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testkit/ovhost_run.h"
#include "testkit/image_io.h"
#include "testkit/znann_script.h"

namespace {

struct Module {
  const char* library;
  const char* pathParam;  // parameter naming a model or gallery file
};

// The eight modules that take their model from a parameter; the retrieval
// module's gallery is a row of its own.
const Module kPathModules[] = {
    {"libKORTOcrDlModuC.so", "LoadModelPath"},
    {"libKORTCnnCharDetectModuC.so", "LoadModelPath"},
    {"libKORTCnnDetectModuC.so", "LoadModelPath"},
    {"libKORTCnnClassifyModuC.so", "LoadModelPath"},
    {"libKORTCnnFlawModuC.so", "LoadModelPath"},
    {"libKORTCnnRetrievalModuC.so", "LoadModelPath"},
    {"libKORTCnnRetrievalModuC.so", "LoadGalleryFilePath"},
    {"libKORTCnnSingleCharDetectModuC.so", "LoadModelPath"},
    {"libKORTCnnInspectModuC.so", "LoadModelPath"},
};

class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/module_table_XXXXXX";
    const char* d = mkdtemp(pattern);
    path_ = d != nullptr ? d : "";
  }
  ~Scratch() {
    if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string SampleImage(const std::string& dir) {
  std::vector<uint8_t> px(64 * 48);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7);
  const std::string file = dir + "/sample.png";
  EXPECT_TRUE(zrk_test::write_png(file, px.data(), 64, 48, 64));
  return file;
}

// The guard only turns a module stuck in open() into a failed row instead
// of a stuck suite; nothing here is about time.
light_test::HostRun RunGuarded(const std::string& args) {
  return light_test::RunOvHost(
      args + " & pid=$!; (sleep 120 & s=$!; trap 'kill $s; exit' TERM; wait $s; kill $pid) "
             ">/dev/null 2>&1 & guard=$!; wait $pid; rc=$?; kill $guard; exit $rc");
}

// A top-level member of the report as printed, "None" when it is missing.
std::string Field(const std::string& json, const std::string& name, const std::string& /*dir*/) {
  return zrk_test::PyStr(light_test::ParseReport(json)[name]);
}

// A FIFO, a folder or a device named as the model or gallery is refused when
// the parameter is set, without opening it (a FIFO would block the open).
TEST(EveryModule, ModelAndGalleryPathsMustNameRegularFiles) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string image = SampleImage(dir.path());
  const std::string fifo = dir.path() + "/model.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  for (const Module& m : kPathModules) {
    for (const std::string& path : {fifo, folder, std::string("/dev/zero")}) {
      SCOPED_TRACE(std::string(m.library) + " " + m.pathParam + "=" + path);
      const light_test::HostRun r = RunGuarded("--module " + std::string(MODULE_LIB_DIR) + "/" +
                                        m.library + " --image " + image + " --param " +
                                        m.pathParam + "=" + path);
      EXPECT_EQ(Field(r.json, "status_hex", dir.path()), "0xE0000204") << r.json;
      EXPECT_EQ(Field(r.json, "stage", dir.path()), std::string("param ") + m.pathParam)
          << r.json;
    }
  }
}

// The code reader reads its models from "Models" beside its library: a
// copy of the library with a FIFO there refuses the run instead of blocking.
TEST(EveryModule, CodeReaderModelsMustBeRegularFiles) {
  Scratch dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string image = SampleImage(dir.path());
  const std::string lib = dir.path() + "/lib";
  ASSERT_EQ(mkdir(lib.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((lib + "/Models").c_str(), 0700), 0);
  ASSERT_EQ(system(("cp '" + std::string(CODE_READER_LIB) + "' '" + lib + "/'").c_str()), 0);
  ASSERT_EQ(mkfifo((lib + "/Models/zna_idr_model_0.bin").c_str(), 0600), 0);
  const std::string name = std::string(CODE_READER_LIB).substr(
      std::string(CODE_READER_LIB).rfind('/') + 1);
  const light_test::HostRun r =
      RunGuarded("--module " + lib + "/" + name + " --image " + image + " --temp-dir " + dir.path());
  EXPECT_EQ(Field(r.json, "status_hex", dir.path()), "0xE0000204") << r.json;
}

// Every module ready to run on the sample image of modeltool (128 x 64):
// its library and the parameters that give it a model (and the retrieval
// module its gallery). The code reader is its scripted test build, copied
// with its "Models" folder into the scratch folder.
class EveryModuleRun : public ::testing::Test {
 protected:
  struct Subject {
    std::string name;
    std::string args;
  };

  static void SetUpTestSuite() {
    dir_ = new Scratch();
    const std::string d = dir_->path();
    ASSERT_EQ(system((std::string(MODELTOOL_BIN) + " " + d + " 128 64 >/dev/null").c_str()), 0);
    const std::string m = d + "/models/";
    const std::string lib = std::string(MODULE_LIB_DIR) + "/";
    subjects_ = new std::vector<Subject>{
        {"ocr", lib + "libKORTOcrDlModuC.so --param LoadModelPath=" + m + "ocr.bin"},
        {"chardetect",
         lib + "libKORTCnnCharDetectModuC.so --param LoadModelPath=" + m + "chardetect.bin"},
        {"detect", lib + "libKORTCnnDetectModuC.so --param LoadModelPath=" + m + "detect.bin"},
        {"classify",
         lib + "libKORTCnnClassifyModuC.so --param LoadModelPath=" + m + "classify.bin"},
        {"flaw", lib + "libKORTCnnFlawModuC.so --param LoadModelPath=" + m + "flaw.bin"},
        {"retrieval", lib + "libKORTCnnRetrievalModuC.so --param LoadModelPath=" + m +
                          "retrieval.bin --param-file SetRegisterImage=" + m +
                          "retrieval_sample.reg --param GalleryRegister=sample"
                          " --param SaveAsGalleryFile=" + m + "g.gall"
                          " --param LoadGalleryFilePath=" + m + "g.gall"},
        {"singlechar", lib + "libKORTCnnSingleCharDetectModuC.so --param MaxObjNum=100"
                             " --param LoadModelPath=" + m + "singlechar.bin"},
        {"inspect", lib + "libKORTCnnInspectModuC.so --param LoadModelPath=" + m + "inspect.bin"},
        {"codereader", CodeReaderCopy(d) + " --temp-dir " + d},
    };
  }
  static void TearDownTestSuite() {
    delete subjects_;
    subjects_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }

  static std::string CodeReaderCopy(const std::string& d) {
    const std::string lib = d + "/cr";
    EXPECT_EQ(system(("mkdir -p '" + lib + "/Models' && cp '" + CODE_READER_SCRIPT_LIB + "' '" +
                      lib + "/'")
                         .c_str()),
              0);
    for (int i = 0; i < 15; ++i) {
      const std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
      std::ofstream(lib + "/Models/zna_idr_model_" + std::to_string(i) + ".bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    const std::string name = CODE_READER_SCRIPT_LIB;
    return lib + name.substr(name.rfind('/'));
  }

  // The status of one run with the extra options, as ovhost prints it.
  static std::string StatusOf(const Subject& s, const std::string& extra, std::string* json) {
    const light_test::HostRun r = RunGuarded("--module " + s.args + " --image " + dir_->path() +
                                             "/sample.png " + extra);
    *json = r.json;
    return Field(r.json, "status_hex", dir_->path());
  }

  static Scratch* dir_;
  static std::vector<Subject>* subjects_;
};

Scratch* EveryModuleRun::dir_ = nullptr;
std::vector<EveryModuleRun::Subject>* EveryModuleRun::subjects_ = nullptr;

// One ROI rule for all: an ROI (or an ROI a fixture moved) without an area
// inside the image is refused with 0x1000002D before the module runs.
TEST_F(EveryModuleRun, RoiWithoutAreaInTheImageIsRefused) {
  const struct {
    const char* what;
    const char* options;
    const char* status;
  } cases[] = {
      {"no ROI given: the whole image", "", "0x00000000"},
      {"ROI across the image's edge", "--roi-box 120,60,40,40", "0x00000000"},
      // Cut to the image like any other: it covers the whole image.
      {"ROI with sides far beyond the image, turned", "--roi-box 128,64,1e9,1e9,45", "0x00000000"},
      {"ROI with sides far beyond the image", "--roi-box 64,32,1e9,1e9", "0x00000000"},
      {"ROI wholly outside", "--roi-box 500,500,10,10", "0x1000002D"},
      {"ROI left of the image", "--roi-box -30,32,20,20", "0x1000002D"},
      {"ROI of 0 x 0", "--roi-box 64,32,0,0", "0x1000002D"},
      {"ROI of 0 x 20", "--roi-box 64,32,0,20", "0x1000002D"},
      {"fixture moving the whole image away", "--fixture 0,0,0,1,1,1000,1000,0,1,1",
       "0x1000002D"},
  };
  for (const Subject& s : *subjects_) {
    for (const auto& c : cases) {
      // The retrieval module matches the whole image: it refuses a part of it.
      const bool part = s.name == "retrieval" && std::string(c.what) == "ROI across the image's edge";
      SCOPED_TRACE(s.name + ": " + c.what);
      std::string json;
      EXPECT_EQ(StatusOf(s, c.options, &json), part ? "0xE0000018" : c.status) << json;
    }
  }
}

TEST_F(EveryModuleRun, RetrievalTakesOnlyTheWholeImageAsItsRoi) {
  const Subject& s = (*subjects_)[5];
  ASSERT_EQ(s.name, "retrieval");
  std::string json;
  EXPECT_EQ(StatusOf(s, "--roi-box 64,32,128,64", &json), "0x00000000") << json;
  EXPECT_EQ(StatusOf(s, "--roi-box 64,32,200,100", &json), "0x00000000") << json;
  EXPECT_EQ(StatusOf(s, "--roi-box 30,30,20,20", &json), "0xE0000018") << json;
  EXPECT_EQ(Field(json, "stage", dir_->path()), "process");
}

// One running-policy check for all: in mode 2 the thread count lies in
// 1 .. 64 and no core flag lies beyond this machine's processors.
TEST_F(EveryModuleRun, RunningPolicyIsCheckedTheSameWay) {
  const bool room = sysconf(_SC_NPROCESSORS_ONLN) < 64;
  const struct {
    const char* what;
    const char* options;
    const char* status;
  } cases[] = {
      {"two threads on core 0", "--policy 2,2,1", "0x00000000"},
      {"64 threads, no core named", "--policy 2,64", "0x00000000"},
      {"another mode ignores the count", "--policy 1,1000", "0x00000000"},
      {"1000 threads", "--policy 2,1000", "0x80100005"},
      {"65 threads", "--policy 2,65", "0x80100005"},
      {"-5 threads", "--policy 2,-5", "0x80100005"},
      {"0 threads", "--policy 2,0", "0x80100005"},
      {"a core the machine lacks", "--policy 2,2,0x8000000000000000", "0x80100005"},
  };
  for (const Subject& s : *subjects_) {
    for (const auto& c : cases) {
      if (!room && std::string(c.what) == "a core the machine lacks") continue;
      SCOPED_TRACE(s.name + ": " + c.what);
      std::string json;
      EXPECT_EQ(StatusOf(s, c.options, &json), c.status) << json;
    }
  }
}

}  // namespace
