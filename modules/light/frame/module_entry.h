#pragma once
// CreateModule and DestroyModule of a module library: the library defines
// its two exports on these templates.
#include <new>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "vendor/ovmodule/ov_module_frame.h"

#define OV_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

// Module is a CAbstractUserModule with a default constructor and
// int32_t Init(). The logger's set-up failing never stops the creation.
template <typename Module>
Module* ModuleEntry_Create(void* hModule) {
  ModuleLog_Init(GetModuleDllName());
  Module* module = nullptr;
  try {
    module = new (std::nothrow) Module();
  } catch (...) {
    module = nullptr;
  }
  if (module == nullptr) {
    OV_M_SetLastError(hModule, MODU_ERR_ALLOC);
    return nullptr;
  }
  module->m_hModule = hModule;
  const int32_t status = module->Init();
  if (status != 0) {
    OV_M_SetLastError(hModule, status);
    delete module;
    return nullptr;
  }
  return module;
}

inline void ModuleEntry_Destroy(void*, CAbstractUserModule* module) { delete module; }
