// The two exports of the retrieval module libraries.
#include "modules/light/frame/module_entry.h"
#include "modules/light/retrieval/retrieval_module.h"

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CKORTCnnRetrievalModu>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
