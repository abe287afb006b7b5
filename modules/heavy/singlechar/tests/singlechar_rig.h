#pragma once
// In-process host for the single-character module: a module handle, the
// module, an input and an output handle, planted character nets written to a
// scratch folder, and the scratch folder as the module's temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/singlechar/singlechar_module.h"
#include "platform/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "sdk/tool/tests/tool_test_util.h"
#include "testkit/zrkcnn_char_net.h"

namespace sc_test {

constexpr int32_t kHostMono8 = 0x01080001;

// The module reads its temporary folder from the file two folders above
// the test program; point it at a scratch folder.
inline std::string UseTempDir(const std::string& dir) {
  std::string root = zrk_win_executable_path();
  for (int i = 0; i < 2; ++i) root.resize(root.rfind('/'));
  std::ofstream(root + "/ImageSourceTempPath.txt") << dir << "\n";
  return dir;
}

inline zrk_test::CharNetSpec PlantedSpec() {
  zrk_test::CharNetSpec spec;  // 4 lines of 8 '2's on a 128 x 64 input
  spec.class_probs = {0.1f, 0.2f, 0.9f};
  return spec;
}

struct Rig {
  explicit Rig(int32_t moduleId = 7, int32_t cause = 1, const char* configDir = nullptr) {
    handle = OvHost_CreateModuleHandle(moduleId, cause, configDir);
    module = new singlechar::CMyAlgorithmManager();
    module->m_hModule = handle;
    init = module->Init();
    OvHost_AttachModule(handle, module);
    input = OvHost_CreateInput();
    output = OvHost_CreateOutput();
  }
  ~Rig() {
    delete module;
    OvHost_ClearInjections();
    OvHost_DestroyOutput(output);
    OvHost_DestroyInput(input);
    OvHost_DestroyModuleHandle(handle);
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void SetImage(int32_t w, int32_t h, uint8_t value = 128) {
    pixels.assign(static_cast<size_t>(w) * h, value);
    OvHost_InputSetImage(input, "InImage", pixels.data(), static_cast<int32_t>(pixels.size()));
    OvHost_InputSetInts(input, "InImageWidth", &w, 1);
    OvHost_InputSetInts(input, "InImageHeight", &h, 1);
    int32_t format = kHostMono8;
    OvHost_InputSetInts(input, "InImagePixelFormat", &format, 1);
  }
  int32_t Run() {
    OvHost_ClearOutput(output);
    return module->Process(input, output);
  }
  int32_t Set(const char* name, const std::string& value) {
    return module->SetParam(name, value.c_str(), static_cast<int32_t>(value.size()));
  }
  std::string Get(const char* name, int32_t size = 4096, int32_t* status = nullptr) {
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
    uint32_t length = 0;
    const int32_t r = module->GetParam(name, buffer.data(), size, &length);
    if (status != nullptr) *status = r;
    if (r != 0) return "<" + std::to_string(r) + ">";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  int32_t OutInt(const char* name, int32_t index = 0) {
    int32_t v = -12345;
    OvHost_OutputGetInt(output, name, index, &v);
    return v;
  }
  float OutFloat(const char* name, int32_t index = 0) {
    float v = -12345;
    OvHost_OutputGetFloat(output, name, index, &v);
    return v;
  }
  std::string OutText(const char* name, int32_t index = 0) {
    const char* t = nullptr;
    if (OvHost_OutputGetString(output, name, index, &t) != 0 || t == nullptr) return "<none>";
    return t;
  }
  int32_t OutCount(const char* name) {
    OvHostOutputInfo info{};
    if (OvHost_OutputFind(output, name, &info) != 0) return 0;
    return info.count;
  }

  void* handle = nullptr;
  void* input = nullptr;
  void* output = nullptr;
  singlechar::CMyAlgorithmManager* module = nullptr;
  int32_t init = -1;
  std::vector<uint8_t> pixels;
};

// A scratch folder with planted models, used as the module's temporary folder.
struct Scratch {
  Scratch() { UseTempDir(dir.path() + "/temp"); }
  std::string Model(const zrk_test::CharNetSpec& spec, const std::string& name = "net.bin") {
    return dir.Write(name, zrk_test::char_net_model(spec));
  }
  tool_test::ScratchDir dir;
};

}  // namespace sc_test
