// The library's two exports.
#include "modules/heavy/codereader/cr_module.h"
#include "modules/light/frame/module_entry.h"

// Only the template argument ties the shared entry code to this module; both exports pass their
// arguments on unchanged.
OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<code_recg_modu::CMyAlgorithmManager>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
