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
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_host_api.h"
#ifdef OVHOST_BIN
#include "testkit/ovhost_run.h"
#endif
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

}  // namespace modu_rig
