// A second test module library: its own logger beside the first one's.
// Init fails with 0xE0000204 for module id 204, to show how creation reports
// a failing Init.
#include <string>

#include "modules/light/frame/module_entry.h"
#include "modules/light/frame/ov_module_io.h"

namespace {

class CFrameEchoModu : public CAbstractUserModule {
 public:
  int32_t Init() {
    OV_M_GetModuleId(m_hModule, &m_nModuleId);
    return m_nModuleId == 204 ? static_cast<int32_t>(0xE0000204) : 0;
  }

  // "LogLevel" and "LogLength": one line of that many 'e' at that level.
  int32_t Process(void* hInput, void* hOutput) override {
    int32_t level = 0, length = 0, s1 = 0, s2 = 0;
    OvModule_GetInputScalar_32i(hInput, "LogLevel", &level, &s1);
    OvModule_GetInputScalar_32i(hInput, "LogLength", &length, &s2);
    if (s1 == OV_INPUT_OK && s2 == OV_INPUT_OK && length >= 0 && length <= 100000)
      ModuleLog_Write(ModuleLog_GetLogger(), level, "[ModuId:%d] [%s@%d] %s", m_nModuleId,
                      "CFrameEchoModu::Process", __LINE__,
                      std::string(static_cast<size_t>(length), 'e').c_str());
    return OvModule_OutputScalar_32i(hOutput, 1, "ModuStatus", 0);
  }

 private:
  int32_t m_nModuleId = -1;
};

}  // namespace

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CFrameEchoModu>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
