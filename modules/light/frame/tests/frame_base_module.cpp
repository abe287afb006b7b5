// A module library on the module base, for tests only: its own run writes
// the number of fixed ROIs and "ModuStatus".
#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_entry.h"

namespace {

class CFrameBaseModu : public COvAlgModuleBase {
 public:
  using COvAlgModuleBase::Process;
  int32_t Init() { return OV_M_GetModuleId(m_hModule, &m_nModuleId); }
  int32_t Process(void*, void* hOutput, ModuInput* in) override {
    OV_M_SetInt(hOutput, "RoiCount", 0, static_cast<int32_t>(in->vtFixRoiShapeObj.size()));
    return OV_M_SetInt(hOutput, "ModuStatus", 0, 1);
  }
};

}  // namespace

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CFrameBaseModu>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
