// The OCR module library's two exports.
#include "modules/light/frame/module_entry.h"
#include "modules/light/ocr/ocr_module.h"

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CKORTOcrDlModu>(hModule);
}

// The base pointer is enough here, because the module's destructor overrides a virtual one in its
// base.
OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
