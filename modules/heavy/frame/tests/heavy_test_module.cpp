// The module stand-in library: CreateModule and DestroyModule over the
// recording test module.
#include "modules/heavy/frame/tests/heavy_recorder.h"
#include "modules/light/frame/module_entry.h"

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CHeavyRecorderModu>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
