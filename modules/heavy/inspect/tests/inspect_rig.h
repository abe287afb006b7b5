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
#include "testkit/heavy_cnn_module_rig.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "testkit/tool_test_util.h"
#include "testkit/zrkcnn_inspect_net.h"

namespace inspect_test {

using cnn_test::kHostMono8;
using cnn_test::UseTempDir;

using NetSpec = zrk_test::InspectNetSpec;

inline zrk_test::Bytes InspectNet(const NetSpec& s) { return zrk_test::inspect_net(s); }

struct Rig : cnn_test::ModuleRig<CKORTCnnInspectModu> {
  explicit Rig(int32_t moduleId = 5) : ModuleRig(moduleId, 1, nullptr) {}

  // A smooth ramp, which the stretch to the net and back keeps.
  void SetImage(int32_t w, int32_t h) {
    pixels.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(40 + (x + y) % 150);
    PutPixels(w, h);
  }
  std::vector<uint8_t> Residual() {
    const void* data = nullptr;
    int32_t length = 0;
    if (OvHost_OutputGetImage(output, "ResidualImage", 0, &data, &length) != 0) return {};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + length);
  }
};

struct Scratch {
  Scratch() { UseTempDir(dir.path() + "/temp"); }
  std::string Model(const NetSpec& spec, const std::string& name = "net.bin") {
    return dir.Write(name, InspectNet(spec));
  }
  tool_test::ScratchDir dir;
};

}  // namespace inspect_test
