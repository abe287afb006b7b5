// A module library built on the base, loaded as the host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vendor/ovmodule/ov_host_api.h"

namespace {

using CreateFn = CAbstractUserModule* (*)(void*);
using DestroyFn = void (*)(void*, CAbstractUserModule*);

// Goes through the exported functions and the host interface only, with no ROI set, so the one ROI
// is the whole image and its width of 64 comes back as "DetectWidth".
TEST(ModuleBaseLibrary, RunsTheRoadThroughTheExports) {
  // RTLD_NOW resolves every function when loading, so a missing one fails here and not in the
  // middle of a run.
  void* lib = dlopen((std::string(FRAME_BASE_LIB_DIR) + "/libFrameBaseModuC.so").c_str(),
                     RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto create = reinterpret_cast<CreateFn>(dlsym(lib, "CreateModule"));
  auto destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "DestroyModule"));
  ASSERT_TRUE(create && destroy);
  // Nothing of the base or the model reader is exported.
  EXPECT_EQ(dlsym(lib, "ZRKCNN_GetModelInfo"), nullptr);
  EXPECT_EQ(dlsym(lib, "CNNModule_GetModelType"), nullptr);

  void* handle = OvHost_CreateModuleHandle(4, 0, nullptr);
  CAbstractUserModule* m = create(handle);
  ASSERT_NE(m, nullptr);
  void* in = OvHost_CreateInput();
  // One byte per pixel for this format: 64 * 48 = 3072 bytes.
  std::vector<uint8_t> pixels(64 * 48, 9);
  OvHost_InputSetImage(in, "InImage", pixels.data(), static_cast<int32_t>(pixels.size()));
  const int32_t w = 64, h = 48, format = 0x01080001;
  OvHost_InputSetInts(in, "InImageWidth", &w, 1);
  OvHost_InputSetInts(in, "InImageHeight", &h, 1);
  OvHost_InputSetInts(in, "InImagePixelFormat", &format, 1);
  void* out = OvHost_CreateOutput();
  EXPECT_EQ(m->Process(in, out), 0);
  int32_t count = 0, status = 0;
  float width = 0;
  EXPECT_EQ(OvHost_OutputGetInt(out, "RoiCount", 0, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(OvHost_OutputGetInt(out, "ModuStatus", 0, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(OvHost_OutputGetFloat(out, "DetectWidth", 0, &width), 0);
  EXPECT_FLOAT_EQ(width, 64);
  char buf[64];
  uint32_t len = 0;
  EXPECT_EQ(m->GetParam("RoiType", buf, sizeof(buf), &len), 0);
  // A fresh module answers with the bare two-byte message, no ROI item behind it.
  EXPECT_EQ(len, 2u);
  OvHost_DestroyOutput(out);
  OvHost_DestroyInput(in);
  // The module goes before its library is closed, since its destructor and virtual functions live
  // in that library's code.
  destroy(handle, m);
  OvHost_DestroyModuleHandle(handle);
  dlclose(lib);
}

}  // namespace
