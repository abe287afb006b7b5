#pragma once
// In-process host for the inspection module and its test nets: a 1 x 1
// convolution that rebuilds the input (weights 1/255) or a flat grey (bias
// 0.5 only), with the model's type as the version digit or a subtype.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/inspect/inspect_module.h"
#include "platform/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "sdk/tool/tests/tool_test_util.h"
#include "testkit/zrkcnn_inspect_net.h"

namespace inspect_test {

constexpr int32_t kHostMono8 = 0x01080001;

using NetSpec = zrk_test::InspectNetSpec;

inline zrk_test::Bytes InspectNet(const NetSpec& s) { return zrk_test::inspect_net(s); }

inline void UseTempDir(const std::string& dir) {
  std::string root = zrk_win_executable_path();
  for (int i = 0; i < 2; ++i) root.resize(root.rfind('/'));
  std::ofstream(root + "/ImageSourceTempPath.txt") << dir << "\n";
}

struct Rig {
  explicit Rig(int32_t moduleId = 5) {
    handle = OvHost_CreateModuleHandle(moduleId, 1, nullptr);
    module = new CKORTCnnInspectModu();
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

  // A smooth ramp, which the stretch to the net and back keeps.
  void SetImage(int32_t w, int32_t h) {
    pixels.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(40 + (x + y) % 150);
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
  int32_t OutInt(const char* name) {
    int32_t v = -12345;
    OvHost_OutputGetInt(output, name, 0, &v);
    return v;
  }
  std::vector<uint8_t> Residual() {
    const void* data = nullptr;
    int32_t length = 0;
    if (OvHost_OutputGetImage(output, "ResidualImage", 0, &data, &length) != 0) return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
  }

  void* handle = nullptr;
  void* input = nullptr;
  void* output = nullptr;
  CKORTCnnInspectModu* module = nullptr;
  int32_t init = -1;
  std::vector<uint8_t> pixels;
};

struct Scratch {
  Scratch() { UseTempDir(dir.path() + "/temp"); }
  std::string Model(const NetSpec& spec, const std::string& name = "net.bin") {
    return dir.Write(name, InspectNet(spec));
  }
  tool_test::ScratchDir dir;
};

}  // namespace inspect_test
