#pragma once
// In-process host for a CNN tool module on the heavy base: a module handle,
// the module, an input and an output handle; and the scratch temporary
// folder the modules read from the file two folders above the test program.
#include <stdint.h>

#include <fstream>
#include <string>
#include <vector>

#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"

namespace cnn_test {

constexpr int32_t kHostMono8 = 0x01080001;

inline std::string UseTempDir(const std::string& dir) {
  std::string root = zrk_win_executable_path();
  for (int i = 0; i < 2; ++i) root.resize(root.rfind('/'));
  std::ofstream(root + "/ImageSourceTempPath.txt") << dir << "\n";
  return dir;
}

template <class Module>
struct ModuleRig {
  ModuleRig(int32_t moduleId, int32_t cause, const char* configDir) {
    handle = OvHost_CreateModuleHandle(moduleId, cause, configDir);
    module = new Module();
    module->m_hModule = handle;
    init = module->Init();
    OvHost_AttachModule(handle, module);
    input = OvHost_CreateInput();
    output = OvHost_CreateOutput();
  }
  ~ModuleRig() {
    delete module;
    OvHost_ClearInjections();
    OvHost_DestroyOutput(output);
    OvHost_DestroyInput(input);
    OvHost_DestroyModuleHandle(handle);
  }
  ModuleRig(const ModuleRig&) = delete;
  ModuleRig& operator=(const ModuleRig&) = delete;

  // The pixels as the mono image input.
  void PutPixels(int32_t w, int32_t h) {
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
  int32_t OutInt(const char* name, int32_t index = 0) {
    int32_t v = -12345;
    OvHost_OutputGetInt(output, name, index, &v);
    return v;
  }

  void* handle = nullptr;
  void* input = nullptr;
  void* output = nullptr;
  Module* module = nullptr;
  int32_t init = -1;
  std::vector<uint8_t> pixels;
};

}  // namespace cnn_test
