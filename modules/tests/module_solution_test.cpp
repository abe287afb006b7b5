// A module's part of a solution, saved and loaded into a fresh module of
// the same library, for every tool module library: the loaded module runs
// on the saved model bytes (the model files are gone meanwhile) and gives
// the saved run's outputs. Once through the host interface in this process
// and once through ovhost's solution files.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testkit/ovhost_run.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "testkit/image_io.h"
#include "testkit/znann_script.h"

namespace {

constexpr int32_t kHostMono8 = 0x01080001;

struct Row {
  const char* library;  // in MODULE_LIB_DIR, or the code reader's test build
  // NAME=VALUE, or NAME@FILE for a binary value; $M is the models folder.
  std::vector<std::string> params;
};

// The model travels with the solution only when the module is told so; the
// code reader reads its models from beside its library.
const char* const kSave = "SaveModelDataEnable=True";

const Row kRows[] = {
    {"libKORTOcrDlModuC.so", {"LoadModelPath=$M/ocr.bin", kSave}},
    {"libKORTCnnCharDetectModuC.so", {"LoadModelPath=$M/chardetect.bin", kSave}},
    {"libKORTCnnDetectModuC.so", {"LoadModelPath=$M/detect.bin", kSave}},
    {"libKORTCnnClassifyModuC.so", {"LoadModelPath=$M/classify.bin", kSave}},
    {"libKORTCnnFlawModuC.so", {"LoadModelPath=$M/flaw.bin", kSave}},
    {"libKORTCnnRetrievalModuC.so",
     {"LoadModelPath=$M/retrieval.bin", "SetRegisterImage@$M/retrieval_sample.reg",
      "GalleryRegister=sample", "SaveAsGalleryFile=$M/sample.gall",
      "LoadGalleryFilePath=$M/sample.gall", "MinSimilarity=0.01", kSave}},
    {"libKORTCnnSingleCharDetectModuC.so", {"LoadModelPath=$M/singlechar.bin", kSave}},
    {"libKORTCnnInspectModuC.so", {"LoadModelPath=$M/inspect.bin", kSave}},
    {CR_MODULE_SCRIPT_LIB, {}},
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

std::string LibraryPath(const Row& row) {
  const std::string name = row.library;
  return name[0] == '/' ? name : std::string(MODULE_LIB_DIR) + "/" + name;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The sample models and image of modeltool, the code reader's models beside
// its test build, and a temporary folder the modules fall back to.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/module_solution_XXXXXX";
    const char* d = mkdtemp(pattern);
    path_ = d != nullptr ? d : "";
    models_ = path_ + "/models";
    ok_ = !path_.empty() &&
          system((std::string(MODELTOOL_BIN) + " " + path_ + " 128 64 >/dev/null").c_str()) == 0;
    const std::string lib = CR_MODULE_SCRIPT_LIB;
    const std::string dir = lib.substr(0, lib.rfind('/')) + "/Models";
    ok_ = ok_ && system(("mkdir -p '" + dir + "'").c_str()) == 0;
    for (int i = 0; ok_ && i < 15; ++i) {
      const std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
      std::ofstream(dir + "/zna_idr_model_" + std::to_string(i) + ".bin", std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
    }
    // No configured temporary folder: the modules choose their own.
    setenv("TMPDIR", path_.c_str(), 1);
    unsetenv("ZRK_IMAGE_SOURCE_TEMP_PATH");
  }
  ~Scratch() {
    if (!path_.empty()) (void)!system(("rm -rf '" + path_ + "'").c_str());
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  const std::string& models() const { return models_; }
  // The models go away and come back: the loaded module has only the solution.
  bool HideModels() const { return rename(models_.c_str(), (models_ + ".away").c_str()) == 0; }
  bool ShowModels() const { return rename((models_ + ".away").c_str(), models_.c_str()) == 0; }

 private:
  std::string path_, models_;
  bool ok_ = false;
};

// One module object of a library on its own host handle.
class HostModule {
 public:
  HostModule(void* library, int32_t id, int32_t cause) {
    create_ = reinterpret_cast<CAbstractUserModule* (*)(void*)>(dlsym(library, "CreateModule"));
    destroy_ =
        reinterpret_cast<void (*)(void*, CAbstractUserModule*)>(dlsym(library, "DestroyModule"));
    handle_ = OvHost_CreateModuleHandle(id, cause, nullptr);
    if (create_ != nullptr && destroy_ != nullptr) module_ = create_(handle_);
    if (module_ != nullptr) OvHost_AttachModule(handle_, module_);
  }
  ~HostModule() {
    if (module_ != nullptr) destroy_(handle_, module_);
    OvHost_DestroyModuleHandle(handle_);
  }
  HostModule(const HostModule&) = delete;
  HostModule& operator=(const HostModule&) = delete;
  CAbstractUserModule* operator->() const { return module_; }
  bool ok() const { return module_ != nullptr; }

 private:
  CAbstractUserModule* (*create_)(void*) = nullptr;
  void (*destroy_)(void*, CAbstractUserModule*) = nullptr;
  void* handle_ = nullptr;
  CAbstractUserModule* module_ = nullptr;
};

// The run's status and every output with its values, as text.
std::string RunText(CAbstractUserModule* module, const zrk_test::GrayImage& image) {
  void* input = OvHost_CreateInput();
  void* output = OvHost_CreateOutput();
  OvHost_InputSetImage(input, "InImage", image.pixels.data(),
                       static_cast<int32_t>(image.pixels.size()));
  OvHost_InputSetInts(input, "InImageWidth", &image.width, 1);
  OvHost_InputSetInts(input, "InImageHeight", &image.height, 1);
  OvHost_InputSetInts(input, "InImagePixelFormat", &kHostMono8, 1);
  std::string text = "status " + std::to_string(module->Process(input, output)) + "\n";
  for (int32_t p = 0; p < OvHost_OutputCount(output); ++p) {
    OvHostOutputInfo info{};
    if (OvHost_OutputInfo(output, p, &info) != 0) continue;
    text += std::string(info.name) + ":";
    for (int32_t i = 0; i < info.count; ++i) {
      int32_t iv = 0;
      float fv = 0;
      const char* sv = nullptr;
      const void* data = nullptr;
      int32_t length = 0;
      if (OvHost_OutputGetInt(output, info.name, i, &iv) == 0) {
        text += " " + std::to_string(iv);
      } else if (OvHost_OutputGetFloat(output, info.name, i, &fv) == 0) {
        char buf[32];
        snprintf(buf, sizeof(buf), " %.9g", fv);
        text += buf;
      } else if (OvHost_OutputGetString(output, info.name, i, &sv) == 0) {
        text += std::string(" '") + (sv != nullptr ? sv : "") + "'";
      } else if (OvHost_OutputGetImage(output, info.name, i, &data, &length) == 0) {
        uint64_t sum = 0;
        for (int32_t k = 0; k < length; ++k) sum = sum * 131 + static_cast<const uint8_t*>(data)[k];
        text += " image " + std::to_string(length) + "/" + std::to_string(sum);
      }
    }
    text += "\n";
  }
  OvHost_DestroyOutput(output);
  OvHost_DestroyInput(input);
  return text;
}

int32_t SetParams(CAbstractUserModule* module, const Row& row, const std::string& models) {
  for (const std::string& p : row.params) {
    const std::string text = Replace(p, "$M", models);
    const size_t eq = text.find_first_of("=@");
    const std::string name = text.substr(0, eq);
    const std::string value = text[eq] == '@' ? ReadText(text.substr(eq + 1)) : text.substr(eq + 1);
    const int32_t status =
        module->SetParam(name.c_str(), value.data(), static_cast<int32_t>(value.size()));
    if (status != 0) return status;
  }
  return 0;
}

const OvModuleDataBlock* Block(const SAVE_MODULE_DATA_PARAM& record, const char* name) {
  for (int32_t k = 0; k < record.nDataNum && k < OV_MODULE_DATA_BLOCK_MAX; ++k)
    if (strcmp(record.stData[k].szName, name) == 0) return &record.stData[k];
  return nullptr;
}

struct Record {
  std::unique_ptr<SAVE_MODULE_DATA_PARAM> p{new SAVE_MODULE_DATA_PARAM()};
  ~Record() {
    if (p->pfnRelease != nullptr) p->pfnRelease(p->pReleaseBlock);
  }
};

TEST(ModuleSolution, LoadedModuleRunsOnTheSavedModel) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  zrk_test::GrayImage image;
  ASSERT_TRUE(zrk_test::read_png(s.path() + "/sample.png", &image));
  int32_t id = 40;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.library);
    void* library = dlopen(LibraryPath(row).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    {
      Record saved;
      std::string before;
      {
        HostModule a(library, id++, 0);
        ASSERT_TRUE(a.ok());
        ASSERT_EQ(SetParams(a.operator->(), row, s.models()), 0);
        before = RunText(a.operator->(), image);
        ASSERT_EQ(a->SaveModuleData(saved.p.get()), 0);
        // The blocks of the saving module's own messages live with it.
        const OvModuleDataBlock* model = Block(*saved.p, "ModelBinaryData");
        std::vector<uint8_t> modelBytes;
        if (model != nullptr) {
          const uint8_t* data = static_cast<const uint8_t*>(model->pData);
          modelBytes.assign(data, data + model->nDataLen);
        }
        ASSERT_TRUE(s.HideModels());
        HostModule b(library, id++, 2);
        ASSERT_TRUE(b.ok());
        const int32_t loaded = b->LoadModuleData(saved.p.get());
        const std::string after = RunText(b.operator->(), image);
        ASSERT_TRUE(s.ShowModels());
        ASSERT_EQ(loaded, 0);
        EXPECT_EQ(before.rfind("status 0\n", 0), 0u) << before;
        EXPECT_EQ(after, before);
        // Saved again, the loaded module gives the same model bytes.
        Record again;
        ASSERT_EQ(b->SaveModuleData(again.p.get()), 0);
        const OvModuleDataBlock* second = Block(*again.p, "ModelBinaryData");
        ASSERT_EQ(second != nullptr, model != nullptr);
        if (second != nullptr) {
          const uint8_t* data = static_cast<const uint8_t*>(second->pData);
          EXPECT_EQ(std::vector<uint8_t>(data, data + second->nDataLen), modelBytes);
        }
      }
    }
    dlclose(library);
  }
}

TEST(ModuleSolution, OvHostSolutionFileBringsTheModuleBack) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.library);
    std::string args = "--module " + LibraryPath(row) + " --image " + s.path() + "/sample.png";
    for (const std::string& p : row.params) {
      const std::string text = Replace(p, "$M", s.models());
      const size_t at = text.find('@');
      args += at == std::string::npos
                  ? " --param " + text
                  : " --param-file " + text.substr(0, at) + "=" + text.substr(at + 1);
    }
    const std::string file = s.path() + "/solution.bin";
    const light_test::HostRun saved = light_test::RunOvHost(args + " --save-solution " + file);
    ASSERT_EQ(saved.exit_code, 0) << saved.json;
    ASSERT_TRUE(s.HideModels());
    const light_test::HostRun loaded =
        light_test::RunOvHost("--module " + LibraryPath(row) + " --image " + s.path() +
                              "/sample.png --load-solution " + file);
    ASSERT_TRUE(s.ShowModels());
    EXPECT_EQ(loaded.exit_code, 0) << loaded.json;
    const zrk_test::Json d = light_test::ParseReport(loaded.json);
    const zrk_test::Json before = light_test::ParseReport(saved.json);
    EXPECT_EQ(zrk_test::PyList({zrk_test::PyRepr(d["status"]),
                                zrk_test::PyStr(d.has("outputs") && before.has("outputs") &&
                                                zrk_test::JsonEqual(d["outputs"], before["outputs"])),
                                zrk_test::PyStr(d["outputs"].size() > 0)}),
              "[0, True, True]")
        << saved.json << "\n"
        << loaded.json;
  }
}

}  // namespace

namespace {

// ovhost's options for a row's saving run; kSave left out when !save.
std::string SaveArgs(const Row& row, const Scratch& s, bool save) {
  std::string args = "--module " + LibraryPath(row) + " --image " + s.path() + "/sample.png";
  for (const std::string& p : row.params) {
    if (!save && p == kSave) continue;
    const std::string text = Replace(p, "$M", s.models());
    const size_t at = text.find('@');
    args += at == std::string::npos
                ? " --param " + text
                : " --param-file " + text.substr(0, at) + "=" + text.substr(at + 1);
  }
  return args;
}

std::string Outputs(const std::string& json) {
  return zrk_test::PyStr(light_test::ParseReport(json)["outputs"]);
}

// Two processes loading a solution with one module id into one temporary
// folder at once: each restores its model into a file of its own, both
// run as the saving run did, and no file is left once they are done.
TEST(EveryModuleSolution, TwoLoadsOfOneIdAtOnceBothSucceed) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  const std::string temp = s.path() + "/shared_temp";
  for (const Row& row : kRows) {
    if (row.params.empty()) continue;  // the code reader's solution holds no model
    SCOPED_TRACE(row.library);
    const std::string file = s.path() + "/solution.bin";
    const light_test::HostRun saved =
        light_test::RunOvHost(SaveArgs(row, s, true) + " --save-solution " + file);
    ASSERT_EQ(saved.exit_code, 0) << saved.json;
    const std::string load = "--module " + LibraryPath(row) + " --module-id 3 --image " + s.path() +
                             "/sample.png --load-solution " + file + " --temp-dir " + temp;
    ASSERT_TRUE(s.HideModels());
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      const auto both = light_test::RunOvHostPair(load, load);
      EXPECT_EQ(both.first.exit_code, 0) << both.first.json;
      EXPECT_EQ(both.second.exit_code, 0) << both.second.json;
      EXPECT_EQ(Outputs(both.first.json), Outputs(saved.json));
      EXPECT_EQ(Outputs(both.second.json), Outputs(saved.json));
    }
    ASSERT_TRUE(s.ShowModels());
    EXPECT_TRUE(std::filesystem::is_empty(temp));
  }
}

// Saved without its model, a solution keeps the run's parameters and the
// model's path: it loads while the file is there, names the path when it is
// not, and takes another path from --param.
TEST(EveryModuleSolution, WithoutItsModelASolutionNamesThePath) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  for (const Row& row : kRows) {
    if (row.params.empty()) continue;
    SCOPED_TRACE(row.library);
    const std::string file = s.path() + "/solution.bin";
    const light_test::HostRun saved =
        light_test::RunOvHost(SaveArgs(row, s, false) + " --save-solution " + file);
    ASSERT_EQ(saved.exit_code, 0) << saved.json;
    ASSERT_EQ(system(("rm -rf '" + s.path() + "/copy' && cp -r '" + s.models() + "' '" + s.path() +
                      "/copy'").c_str()),
              0);
    const std::string model = Replace(row.params[0], "$M", s.models()).substr(strlen("LoadModelPath="));
    const std::string load = "--module " + LibraryPath(row) + " --image " + s.path() +
                             "/sample.png --load-solution " + file;
    const light_test::HostRun there = light_test::RunOvHost(load);
    EXPECT_EQ(there.exit_code, 0) << there.json;
    EXPECT_EQ(Outputs(there.json), Outputs(saved.json));
    ASSERT_TRUE(s.HideModels());
    const light_test::HostRun gone = light_test::RunOvHost(load);
    const std::string copy = s.path() + "/copy" + model.substr(s.models().size());
    std::string given = load + " --param LoadModelPath=" + copy;
    // The retrieval module's gallery is a file of the models folder too.
    if (row.params.size() > 2) given += " --param LoadGalleryFilePath=" + s.path() + "/copy/sample.gall";
    const light_test::HostRun other = light_test::RunOvHost(given);
    ASSERT_TRUE(s.ShowModels());
    const zrk_test::Json d = light_test::ParseReport(gone.json);
    EXPECT_EQ(gone.exit_code, 1) << gone.json;
    EXPECT_EQ(zrk_test::PyStr(d["stage"]), "load-solution") << gone.json;
    EXPECT_NE(d["error"].s.find("LoadModelPath " + model), std::string::npos) << gone.json;
    EXPECT_EQ(other.exit_code, 0) << other.json;
    EXPECT_EQ(Outputs(other.json), Outputs(saved.json));
  }
}

// A solution is refused by every other kind of module, each row's by the
// next row's module.
TEST(EveryModuleSolution, AnotherKindOfModuleRefusesTheSolution) {
  Scratch s;
  ASSERT_TRUE(s.ok());
  const size_t n = sizeof(kRows) / sizeof(kRows[0]);
  for (size_t i = 0; i < n; ++i) {
    const Row& row = kRows[i];
    const Row& next = kRows[(i + 1) % n];
    SCOPED_TRACE(std::string(row.library) + " into " + next.library);
    const std::string file = s.path() + "/solution.bin";
    const light_test::HostRun saved =
        light_test::RunOvHost(SaveArgs(row, s, true) + " --save-solution " + file);
    ASSERT_EQ(saved.exit_code, 0) << saved.json;
    const light_test::HostRun loaded = light_test::RunOvHost(
        "--module " + LibraryPath(next) + " --image " + s.path() + "/sample.png --load-solution " +
        file);
    const zrk_test::Json d = light_test::ParseReport(loaded.json);
    EXPECT_EQ(loaded.exit_code, 1) << loaded.json;
    EXPECT_EQ(zrk_test::PyStr(d["stage"]), "load-solution") << loaded.json;
    EXPECT_NE(d["error"].s.find(": a solution of module "), std::string::npos) << loaded.json;
  }
}

}  // namespace
