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
#include "testkit/heavy_cnn_module_rig.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_char_net.h"

namespace sc_test {

using cnn_test::kHostMono8;
using cnn_test::UseTempDir;

inline zrk_test::CharNetSpec PlantedSpec() {
  zrk_test::CharNetSpec spec;  // 4 lines of 8 '2's on a 128 x 64 input
  spec.class_probs = {0.1f, 0.2f, 0.9f};
  return spec;
}

struct Rig : cnn_test::ModuleRig<singlechar::CMyAlgorithmManager> {
  explicit Rig(int32_t moduleId = 7, int32_t cause = 1, const char* configDir = nullptr)
      : ModuleRig(moduleId, cause, configDir) {}

  void SetImage(int32_t w, int32_t h, uint8_t value = 128) {
    pixels.assign(static_cast<size_t>(w) * h, value);
    PutPixels(w, h);
  }
  std::string Get(const char* name, int32_t size = 4096, int32_t* status = nullptr) {
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '\x7f');
    uint32_t length = 0;
    const int32_t r = module->GetParam(name, buffer.data(), size, &length);
    if (status != nullptr) *status = r;
    if (r != 0) return "<" + std::to_string(r) + ">";
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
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
