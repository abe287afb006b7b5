// The host's user-module base: defaults for the slots a module does not
// override.
#include "vendor/ovmodule/ov_module_frame.h"

namespace {
// Status of a parameter name the module does not know.
constexpr int32_t kUnknownParam = static_cast<int32_t>(0xE000030D);
}  // namespace

CAbstractUserModule::CAbstractUserModule() : m_hModule(nullptr) {}

CAbstractUserModule::~CAbstractUserModule() = default;

int32_t CAbstractUserModule::Process(void* hInput, void* hOutput) {
  return hInput == nullptr || hOutput == nullptr ? OV_M_ERR_NULL : 0;
}

int32_t CAbstractUserModule::GetParam(const char* szParamName, char* pBuff, int32_t /*nBuffSize*/,
                                      uint32_t* pDataLen) {
  if (szParamName == nullptr || pBuff == nullptr || pDataLen == nullptr) return OV_M_ERR_NULL;
  return kUnknownParam;
}

int32_t CAbstractUserModule::SetParam(const char* szParamName, const char* pData,
                                      int32_t /*nDataLen*/) {
  if (szParamName == nullptr || pData == nullptr) return OV_M_ERR_NULL;
  return kUnknownParam;
}

int32_t CAbstractUserModule::GetAllParamList(OvParamValueList* pParamList) {
  if (pParamList == nullptr) return OV_M_ERR_NULL;
  pParamList->nNum = 0;
  return 0;
}

int32_t CAbstractUserModule::SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) {
  if (pSaveParam == nullptr) return OV_M_ERR_NULL;
  pSaveParam->stParamList.nNum = 0;
  return GetAllParamList(&pSaveParam->stParamList);
}

int32_t CAbstractUserModule::LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) {
  return pLoadParam == nullptr ? OV_M_ERR_NULL : 0;
}
