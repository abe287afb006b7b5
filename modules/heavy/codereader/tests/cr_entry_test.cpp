/*
 * Loads the module library at run time and uses it as a host would, through its exported create
 * and destroy functions alone. Each test makes a host handle, passes it to the library to get a
 * module, inspects or runs that module, then destroys the module before the handle. One test
 * checks how parameters from a file reach a new module, the other how a run depends on the model
 * files beside the library. Both write real files to disk and tidy up after themselves, because a
 * leftover or missing file would change later runs.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "modules/heavy/frame/heavy_base.h"
#include "vendor/ovmodule/ov_host_api.h"
#include "platform/win/zrk_win_module.h"
#include "testkit/znann_script.h"

// The build names the scripted module library.
#ifndef CR_MODULE_SCRIPT_LIB
#error "CR_MODULE_SCRIPT_LIB must be defined by the build"
#endif

namespace {

using CreateFn = CAbstractUserModule* (*)(void*);
using DestroyFn = void (*)(void*, CAbstractUserModule*);

// The members initialise in declaration order, so the library handle must stay first: the two
// lookups below it read it. If loading fails, all three are null and the tests stop at their first
// assertion. The code of a created module lives in this library, so a module must be destroyed
// before this object leaves scope.
struct Library {
  // With RTLD_NOW an unresolved symbol makes the load fail here, not at some later call.
  void* so = dlopen(CR_MODULE_SCRIPT_LIB, RTLD_NOW | RTLD_LOCAL);
  CreateFn create = so ? reinterpret_cast<CreateFn>(dlsym(so, "CreateModule")) : nullptr;
  DestroyFn destroy = so ? reinterpret_cast<DestroyFn>(dlsym(so, "DestroyModule")) : nullptr;
  ~Library() {
    if (so) dlclose(so);
  }
};

// mkdtemp fills in the template in place and returns that same local buffer, so the path is copied
// into a string before the function ends. On failure the result is an empty string.
std::string TempDir() {
  char tmpl[] = "/tmp/cr_entry_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

// A failed read is recorded with the parameter's name but does not stop the test. The zeroed
// buffer keeps the returned text terminated even if nothing was written.
std::string GetText(CAbstractUserModule* m, const char* name) {
  char buf[64] = {};
  uint32_t len = 0;
  EXPECT_EQ(m->GetParam(name, buf, sizeof(buf), &len), 0) << name;
  return buf;
}

TEST(CodeRecgModuEntry, CreateReadsDefaultsUnlessCause2) {
  Library lib;
  ASSERT_NE(lib.create, nullptr) << dlerror();
  ASSERT_NE(lib.destroy, nullptr);
  const std::string dir = TempDir();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the first module is created.
  std::ofstream(dir + "/KORTCnnCodeRecgModuCAlgorithm.xml")
      << "<?xml version=\"1.0\"?>\n<ModuleConfig>\n"
         "  <Param Name=\"BarCodeNum\" Value=\"9\"/>\n"
         "  <Param Name=\"QRCode\" Value=\"False\"/>\n"
         "  <Param Name=\"Unknown\" Value=\"1\"/>\n"
         "</ModuleConfig>\n";
  // Cause 0 must show the values from the file, 9 and False. Cause 2 must ignore the same file and
  // show 4 and True. The entry named Unknown must not make creation fail.
  const struct {
    int32_t cause;
    const char* bar;
    const char* qr;
  } cases[] = {{0, "9", "False"}, {2, "4", "True"}};
  for (const auto& c : cases) {
    void* handle = OvHost_CreateModuleHandle(11, c.cause, dir.c_str());
    CAbstractUserModule* m = lib.create(handle);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetText(m, "BarCodeNum"), c.bar);
    EXPECT_EQ(GetText(m, "QRCode"), c.qr);
    EXPECT_EQ(static_cast<CKORTAlgorithmBaseModu*>(m)->m_nModuleId, 11);
    lib.destroy(handle, m);
    // Destroying a null module must be harmless, even after the real one is gone.
    lib.destroy(handle, nullptr);
    OvHost_DestroyModuleHandle(handle);
  }
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove((dir + "/KORTCnnCodeRecgModuCAlgorithm.xml").c_str());
  rmdir(dir.c_str());
}

TEST(CodeRecgModuEntry, ModelsBesideTheLibrary) {
  Library lib;
  ASSERT_NE(lib.create, nullptr) << dlerror();
  const std::string models = zrk_win_dirname(CR_MODULE_SCRIPT_LIB) + "/Models";
  ASSERT_EQ(system(("mkdir -p '" + models + "'").c_str()), 0);
  auto path = [&](int i) { return models + "/zna_idr_model_" + std::to_string(i) + ".bin"; };
  for (int i = 0; i < 15; ++i) {
    std::vector<uint8_t> bytes = znann::znann_model_bytes(i);
    std::ofstream(path(i), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  }
  void* handle = OvHost_CreateModuleHandle(5, 0, nullptr);
  void* in = OvHost_CreateInput();
  void* out = OvHost_CreateOutput();
  CAbstractUserModule* m = lib.create(handle);
  ASSERT_NE(m, nullptr);
  std::vector<uint8_t> pixels(64 * 64, 128);
  _ALGORITHM_BASE_MODU_INPUT input;
  // A grey image of 64 by 64 with one byte per pixel, so the pitch equals the width. The box is
  // given by its centre and size: centre 32,32 and size 64 by 64 cover the whole image.
  input.stImage.format = 1;
  input.stImage.width = input.stImage.height = 64;
  input.stImage.pitch[0] = 64;
  input.stImage.plane[0] = pixels.data();
  input.stFixBox = {32, 32, 64, 64, 0};
  input.nImageInputStatus = input.nROIInputStatus = 1;
  auto* modu = static_cast<CKORTAlgorithmBaseModu*>(m);
  EXPECT_EQ(modu->Process(in, out, &input), 0);
  // Starting from -1 shows that the zero really came from the output.
  int32_t num = -1;
  EXPECT_EQ(OvHost_OutputGetInt(out, "CodeNum", 0, &num), 0);
  EXPECT_EQ(num, 0);
  lib.destroy(handle, m);
  // A fresh module with file 13 gone fails every run.
  std::remove(path(13).c_str());
  m = lib.create(handle);
  ASSERT_NE(m, nullptr);
  modu = static_cast<CKORTAlgorithmBaseModu*>(m);
  // The second run must fail with the same code, so a failed load may not be remembered as a
  // finished one.
  EXPECT_EQ(modu->Process(in, out, &input), (int32_t)0xE0001100);
  EXPECT_EQ(modu->Process(in, out, &input), (int32_t)0xE0001100);
  lib.destroy(handle, m);
  std::vector<uint8_t> bytes = znann::znann_model_bytes(13);  // put back for later runs
  std::ofstream(path(13), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  // Both modules shared this handle, so the count is read once they are destroyed and while the
  // handle still exists.
  EXPECT_EQ(OvHost_OutstandingAlgMemory(handle), 0);
  OvHost_DestroyOutput(out);
  OvHost_DestroyInput(in);
  OvHost_DestroyModuleHandle(handle);
}

}  // namespace
