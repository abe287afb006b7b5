#pragma once
// A light module library loaded as the host loads it, with its parameters,
// one run's input and output, and the temporary folder the modules read
// at creation.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_host_api.h"
#ifdef OVHOST_BIN
#include "testkit/ovhost_run.h"
#endif
#include "testkit/module_library_check.h"
#include "testkit/tool_test_util.h"

namespace modu_rig {

// The modules take their temporary folder from ImageSourceTempPath.txt
// beside the folder of the test program; this writes it before any module
// is created.
inline std::string TempFolder() {
  static std::string folder = [] {
    char exe[4096] = {0};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string dir = std::string(exe, n > 0 ? static_cast<size_t>(n) : 0);
    for (int i = 0; i < 2; ++i) dir.resize(dir.rfind('/'));
    const std::string temp = dir + "/modtemp";
    std::ofstream(dir + "/ImageSourceTempPath.txt") << temp << "\n";
    return temp;
  }();
  return folder;
}

class Library {
 public:
  explicit Library(const std::string& file) {
    TempFolder();
    lib_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) {
      error_ = dlerror();
      return;
    }
    create_ = reinterpret_cast<CAbstractUserModule* (*)(void*)>(dlsym(lib_, "CreateModule"));
    destroy_ = reinterpret_cast<void (*)(void*, CAbstractUserModule*)>(dlsym(lib_, "DestroyModule"));
  }
  ~Library() {
    if (lib_ != nullptr) dlclose(lib_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool ok() const { return lib_ != nullptr && create_ != nullptr && destroy_ != nullptr; }
  const std::string& error() const { return error_; }
  void* symbol(const char* name) const { return dlsym(lib_, name); }
  CAbstractUserModule* create(void* handle) const { return create_(handle); }
  void destroy(void* handle, CAbstractUserModule* m) const { destroy_(handle, m); }

 private:
  void* lib_ = nullptr;
  std::string error_;
  CAbstractUserModule* (*create_)(void*) = nullptr;
  void (*destroy_)(void*, CAbstractUserModule*) = nullptr;
};

// One module object on its own host handle.
class Module {
 public:
  Module(const Library& lib, int32_t id = 7, int32_t cause = 0, const char* config = nullptr)
      : lib_(lib), handle_(OvHost_CreateModuleHandle(id, cause, config)) {
    m_ = lib.create(handle_);
    if (m_ != nullptr) OvHost_AttachModule(handle_, m_);
  }
  ~Module() {
    if (m_ != nullptr) lib_.destroy(handle_, m_);
    OvHost_DestroyModuleHandle(handle_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  CAbstractUserModule* operator->() { return m_; }
  CAbstractUserModule* get() { return m_; }
  void* handle() { return handle_; }

  int32_t set(const char* name, const std::string& value) {
    return m_->SetParam(name, value.c_str(), static_cast<int32_t>(value.size()));
  }
  // The answer, or "<code %x>" when GetParam fails.
  std::string get(const char* name, int32_t size = 1024) {
    std::vector<char> buf(static_cast<size_t>(size) + 16, '#');
    uint32_t len = 0;
    const int32_t status = m_->GetParam(name, buf.data(), size, &len);
    if (status != 0) {
      char text[32];
      snprintf(text, sizeof(text), "<code %x>", static_cast<unsigned>(status));
      return text;
    }
    return std::string(buf.data());
  }

 private:
  const Library& lib_;
  void* handle_;
  CAbstractUserModule* m_ = nullptr;
};

// A mono image input of the given pixels.
class Input {
 public:
  Input(int32_t w, int32_t h, const std::vector<uint8_t>& pixels) : in_(OvHost_CreateInput()) {
    OvHost_InputSetImage(in_, "InImage", pixels.data(), static_cast<int32_t>(pixels.size()));
    ints("InImageWidth", {w});
    ints("InImageHeight", {h});
    ints("InImagePixelFormat", {0x01080001});
  }
  ~Input() { OvHost_DestroyInput(in_); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;
  void ints(const char* name, std::vector<int32_t> v) {
    OvHost_InputSetInts(in_, name, v.data(), static_cast<int32_t>(v.size()));
  }
  void floats(const char* name, std::vector<float> v) {
    OvHost_InputSetFloats(in_, name, v.data(), static_cast<int32_t>(v.size()));
  }
  void* get() { return in_; }

 private:
  void* in_;
};

class Output {
 public:
  Output() : out_(OvHost_CreateOutput()) {}
  ~Output() { OvHost_DestroyOutput(out_); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  void* get() { return out_; }
  void clear() { OvHost_ClearOutput(out_); }
  bool has(const char* name) {
    OvHostOutputInfo info;
    return OvHost_OutputFind(out_, name, &info) == 0;
  }
  int32_t count(const char* name) {
    OvHostOutputInfo info;
    return OvHost_OutputFind(out_, name, &info) == 0 ? info.count : 0;
  }
  int32_t i(const char* name, int32_t index = 0) {
    int32_t v = -12345;
    EXPECT_EQ(OvHost_OutputGetInt(out_, name, index, &v), 0) << name << "[" << index << "]";
    return v;
  }
  float f(const char* name, int32_t index = 0) {
    float v = -12345.0f;
    EXPECT_EQ(OvHost_OutputGetFloat(out_, name, index, &v), 0) << name << "[" << index << "]";
    return v;
  }
  std::string s(const char* name, int32_t index = 0) {
    const char* t = nullptr;
    EXPECT_EQ(OvHost_OutputGetString(out_, name, index, &t), 0) << name << "[" << index << "]";
    return t != nullptr ? t : "";
  }
  std::vector<uint8_t> image(const char* name) {
    const void* data = nullptr;
    int32_t len = 0;
    EXPECT_EQ(OvHost_OutputGetImage(out_, name, 0, &data, &len), 0) << name;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return p != nullptr ? std::vector<uint8_t>(p, p + len) : std::vector<uint8_t>();
  }
  // Names in the order of their first write.
  std::vector<std::string> names() {
    std::vector<std::string> v;
    for (int32_t k = 0; k < OvHost_OutputCount(out_); ++k) {
      OvHostOutputInfo info;
      if (OvHost_OutputInfo(out_, k, &info) == 0) v.push_back(info.name);
    }
    return v;
  }

 private:
  void* out_;
};

// A path of exactly n characters naming an existing copy of `bytes`, in
// nested folders below `root`.
inline std::string LongPath(const std::string& root, size_t n, const std::vector<uint8_t>& bytes) {
  std::string dir = root;
  while (dir.size() + 1 + 200 + 1 + 10 < n) {
    dir += "/" + std::string(200, 'd');
    mkdir(dir.c_str(), 0700);
  }
  const size_t rest = n - dir.size() - 1;
  const std::string file = dir + "/" + std::string(rest - 4, 'm') + ".bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return file;
}

// A save record as the host hands it, released through the module's routine.
struct SaveRecord {
  SAVE_MODULE_DATA_PARAM* p = new SAVE_MODULE_DATA_PARAM();
  SaveRecord() { memset(p, 0, sizeof(*p)); }
  ~SaveRecord() {
    if (p->pfnRelease != nullptr) p->pfnRelease(p->pReleaseBlock);
    delete p;
  }
  SaveRecord(const SaveRecord&) = delete;
  SaveRecord& operator=(const SaveRecord&) = delete;
  const OvModuleDataBlock* block(const char* name) const {
    for (int32_t k = 0; k < p->nDataNum && k < OV_MODULE_DATA_BLOCK_MAX; ++k)
      if (strcmp(p->stData[k].szName, name) == 0) return &p->stData[k];
    return nullptr;
  }
  // The value of the record's parameter list under name, or "<none>".
  std::string param(const char* name) const {
    for (int32_t k = 0; k < p->stParamList.nNum && k < 256; ++k)
      if (strcmp(p->stParamList.stParam[k].szName, name) == 0)
        return p->stParamList.stParam[k].szValue;
    return "<none>";
  }
};

#ifdef OVHOST_BIN
// tools/ovhost's JSON line for the arguments.
inline std::string RunOvHost(const std::string& args) { return light_test::RunOvHost(args).json; }

#endif

#ifdef CNN_MODULE_LIB_DIR
// A module library of this build, loaded once per program.
inline const Library& BuiltLibrary(const std::string& file) {
  static std::vector<std::unique_ptr<Library>> loaded;
  static std::vector<std::string> names;
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == file) return *loaded[k];
  names.push_back(file);
  loaded.emplace_back(new Library(std::string(CNN_MODULE_LIB_DIR) + "/" + file));
  return *loaded.back();
}

// The GPU twin of this build refuses creation without a device; skipped
// where the build has no twin.
inline void ExpectGpuTwinNeedsDeviceOrSkip(const std::string& file) {
  if (!CNN_MODULE_GPU_BUILT) GTEST_SKIP() << "no GPU build";
  light_test::ExpectGpuTwinNeedsDevice(std::string(CNN_MODULE_LIB_DIR) + "/" + file);
}

#ifdef OVHOST_BIN
// ovhost's report of `file` of this build run on `png` with the model and
// the extra arguments.
inline std::string RunOnPng(const std::string& file, const std::string& png,
                            const std::string& model, const std::string& more) {
  return RunOvHost("--module " + std::string(CNN_MODULE_LIB_DIR) + "/" + file + " --image " +
                   png + " --param LoadModelPath=" + model + more);
}
#endif
#endif

// One row of a parameter table: `value` set (null: only read) answers
// `set`, and the parameter then reads `answer`.
struct ParamRow {
  const char* name;
  const char* value;
  int32_t set;
  const char* answer;
};

inline void ExpectParamRow(Module& m, const ParamRow& r) {
  if (r.value != nullptr) {
    EXPECT_EQ(m.set(r.name, r.value), r.set) << r.name << "=" << r.value;
  }
  EXPECT_EQ(m.get(r.name), r.answer) << r.name << "=" << (r.value != nullptr ? r.value : "");
}

// The model path rule of the CNN modules: 779 characters are taken, 780
// refused, a missing file refused with the previous path kept; leaves
// `model` set.
inline void ExpectModelPathRule(Module& m, const std::string& dir, const std::string& model,
                                const std::string& missing) {
  const std::vector<uint8_t> bytes = tool_test::ScratchDir::Read(model);
  const std::string p779 = LongPath(dir, 779, bytes);
  const std::string p780 = LongPath(dir, 780, bytes);
  ASSERT_EQ(p779.size(), 779u);
  EXPECT_EQ(m.set("LoadModelPath", p779), 0);
  EXPECT_EQ(m.get("LoadModelPath"), p779);
  EXPECT_EQ(m.get("LoadModelPath", 779), "<code e0000001>");
  EXPECT_EQ(m.get("LoadModelPath", 780), p779);
  EXPECT_EQ(m.set("LoadModelPath", p780), (int32_t)0xE0000001);
  EXPECT_EQ(m.set("LoadModelPath", dir + "/" + missing), (int32_t)0xE0001101);
  EXPECT_EQ(m.get("LoadModelPath"), p779);
  // A missing file keeps the previous path, and that path is still loaded
  // at the next run.
  ASSERT_EQ(m.set("LoadModelPath", model), 0);
  EXPECT_EQ(m.set("LoadModelPath", dir + "/" + missing), (int32_t)0xE0001101);
  EXPECT_EQ(m.get("LoadModelPath"), model);
}

// The save holds the model file's bytes as its model block.
inline void ExpectModelBlock(const SaveRecord& save, const std::vector<uint8_t>& bytes) {
  const OvModuleDataBlock* b = save.block("ModelBinaryData");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->nDataLen, bytes.size());
  EXPECT_EQ(memcmp(b->pData, bytes.data(), bytes.size()), 0);
}

// A model file gone before the save is the save's failure, not a silent loss.
inline void ExpectGoneModelFailsTheSave(const Library& lib, int32_t id,
                                        const tool_test::ScratchDir& dir,
                                        const std::vector<uint8_t>& bytes) {
  Module g(lib, id);
  const std::string gone = dir.Write("gone.bin", bytes);
  ASSERT_EQ(g.set("LoadModelPath", gone), 0);
  ASSERT_EQ(g.set("SaveModelDataEnable", "True"), 0);
  unlink(gone.c_str());
  SaveRecord second;
  EXPECT_NE(g->SaveModuleData(second.p), 0);
  EXPECT_EQ(second.block("ModelBinaryData"), nullptr);
}

// One output write of a run: the host function and the output's name.
struct OutputStep {
  const char* function;
  const char* name;
};

// How a module's outputs are checked when each write fails in turn.
struct FailingOutputs {
  int32_t code;
  // The last names are the region box, which the base writes before the
  // module's own outputs: not checked for absence.
  size_t box_names = 2;
  // Which call of a "Detect" output fails (the base's write is the first).
  int32_t box_call = 2;
  // A name written empty counts as absent (batch writers).
  bool empty_is_absent = false;
  // A later name that may be written after the failing one.
  const char* failing_with = nullptr;
  const char* written_anyway = nullptr;
};

// Each write of `order` fails in turn with the code: the run answers the
// code, every output before the failing one is there and none after it.
inline void ExpectEachFailingOutputStopsTheRest(Module& m, Input& in,
                                                const std::vector<OutputStep>& order,
                                                const FailingOutputs& how) {
  const size_t n = order.size();
  for (size_t k = 0; k < n; ++k) {
    const bool box = strncmp(order[k].name, "Detect", 6) == 0;
    OvHost_ClearInjections();
    ASSERT_EQ(OvHost_InjectStatus(order[k].function, order[k].name, box ? how.box_call : 1,
                                  how.code),
              0);
    Output out;
    EXPECT_EQ(m->Process(in.get(), out.get()), how.code) << order[k].name;
    for (size_t j = 0; j < k; ++j)
      EXPECT_TRUE(out.has(order[j].name)) << order[k].name << " " << order[j].name;
    for (size_t j = k; j + how.box_names < n; ++j) {
      if (how.failing_with != nullptr && strcmp(order[k].name, how.failing_with) == 0 &&
          strcmp(order[j].name, how.written_anyway) == 0)
        continue;
      if (how.empty_is_absent) {
        EXPECT_FALSE(out.has(order[j].name) && out.count(order[j].name) > 0)
            << order[k].name << " " << order[j].name;
      } else {
        EXPECT_FALSE(out.has(order[j].name)) << order[k].name << " " << order[j].name;
      }
    }
  }
  OvHost_ClearInjections();
}

}  // namespace modu_rig
