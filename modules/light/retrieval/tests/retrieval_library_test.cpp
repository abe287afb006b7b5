// The module libraries loaded as the host loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "modules/light/frame/module_status.h"
#include "vendor/ovmodule/ov_host_api.h"

namespace {

using CreateFn = CAbstractUserModule* (*)(void*);
using DestroyFn = void (*)(void*, CAbstractUserModule*);

// Status of CreateModule on a fresh handle: 0 when an object came back.
int32_t CreateStatus(const char* path) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  // EXPECT_NE records the failure but does not stop the function, so the null library has to be
  // caught before dlsym uses it.
  if (lib == nullptr) return -1;
  auto create = reinterpret_cast<CreateFn>(dlsym(lib, "CreateModule"));
  auto destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "DestroyModule"));
  EXPECT_TRUE(create && destroy);
  EXPECT_EQ(dlsym(lib, "OvModule_OutputImage"), nullptr);  // not exported
  void* handle = OvHost_CreateModuleHandle(4, 1, nullptr);
  CAbstractUserModule* module = create(handle);
  // The error is kept on the handle, so it must be read before the handle is destroyed. A module
  // that was created also goes before its handle.
  const int32_t status = module ? 0 : OvHost_GetLastError(handle);
  if (module) destroy(handle, module);
  OvHost_DestroyModuleHandle(handle);
  return status;
}

TEST(RetrievalLibrary, CpuBuildCreatesAndGpuBuildNeedsADevice) {
  EXPECT_EQ(CreateStatus(RETRIEVAL_MODULE_LIB), 0);
  if (std::string(RETRIEVAL_MODULE_GPU_LIB).empty()) {
    GTEST_SKIP() << "GPU build not made (CPU-only build); the CPU build was checked";
  }
  // Passes where creation is refused for lack of a device; on a machine where the GPU build does
  // create a module, CreateStatus returns 0 and this expectation fails.
  EXPECT_EQ(CreateStatus(RETRIEVAL_MODULE_GPU_LIB), MODU_ERR_NO_GPU);
}

}  // namespace
