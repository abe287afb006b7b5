#pragma once
// A module library loaded as the host loads it: its exports, and the GPU
// twin refusing creation on a machine without a usable device.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "vendor/ovmodule/ov_host_api.h"

namespace light_test {

using CreateFn = CAbstractUserModule* (*)(void*);
using DestroyFn = void (*)(void*, CAbstractUserModule*);

// Creates and destroys one module; returns the handle's last error.
inline int32_t CreateThroughExports(const std::string& path, bool* created) {
  *created = false;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(lib, nullptr) << dlerror();
  if (lib == nullptr) return -1;
  auto create = reinterpret_cast<CreateFn>(dlsym(lib, "CreateModule"));
  auto destroy = reinterpret_cast<DestroyFn>(dlsym(lib, "DestroyModule"));
  EXPECT_TRUE(create != nullptr && destroy != nullptr);
  // Nothing of the module class or the frame leaks out.
  EXPECT_EQ(dlsym(lib, "LightModule_Init"), nullptr);
  EXPECT_EQ(dlsym(lib, "CNNModule_GetModelType"), nullptr);
  int32_t last = -1;
  if (create != nullptr && destroy != nullptr) {
    void* handle = OvHost_CreateModuleHandle(3, 1, nullptr);
    CAbstractUserModule* m = create(handle);
    *created = m != nullptr;
    last = OvHost_GetLastError(handle);
    if (m != nullptr) destroy(handle, m);
    OvHost_DestroyModuleHandle(handle);
  }
  dlclose(lib);
  return last;
}

// A GPU twin creates its module only where a usable device is; elsewhere the
// creation fails with 0x10200004.
inline void ExpectGpuTwinNeedsDevice(const std::string& path) {
  bool created = false;
  const int32_t last = CreateThroughExports(path, &created);
  if (!created) {
    EXPECT_EQ(static_cast<uint32_t>(last), 0x10200004u) << path;
  }
}

}  // namespace light_test
