// Creation, release and solution data of the detection module, and the
// library's exports.
#include "modules/light/detect/detect_module.h"

#include <string.h>

#include "modules/light/frame/module_entry.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/module_temp_files.h"

// Starts with the limit records zeroed, no tool and an empty model path; the tool itself is made
// at the first run.
CMyAlgorithmManager::CMyAlgorithmManager()
    : m_bModelChanged(0),
      m_nModuStatus(0),
      m_stNumLimit{0, 0, 0},
      m_stScoreLimit{0, 0.0f, 0.0f},
      m_stClassLimit{0, 0, 0},
      m_fObjRadiusRate(0.15f),
      m_bSaveModelData(false),
      m_pCnnDetectInstance(nullptr),
      m_bRunParamChanged(0) {
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
  memset(&m_stCategoryNameLimit, 0, sizeof(m_stCategoryNameLimit));
}

// The tool goes first, so it no longer exists when the file is handled. ReleaseTool leaves
// m_sModelFileName as it is, which is why the path can still be passed on here.
CMyAlgorithmManager::~CMyAlgorithmManager() {
  ReleaseTool();
  RemoveTempFile(m_sModelFileName);
}

// The module id has to be fetched first, because the device check and the defaults are both given
// it. The first failing step ends the set-up with its code.
int32_t CMyAlgorithmManager::Init() {
  static const char* const kMethod = "CMyAlgorithmManager::Init";
  int32_t status = OV_M_GetModuleId(m_hModule, &m_nModuleId);
  if (status != 0) return status;
  status = CnnModu_CheckDevice(m_nModuleId, kMethod);
  if (status != 0) return status;
  return CnnModu_ApplyDefaults(this, m_hModule, m_nModuleId, kMethod, &m_strTempPath);
}

// Can be called again without harm: the pointer is cleared after the tool is destroyed, and a null
// pointer skips the destroy call.
void CMyAlgorithmManager::ReleaseTool() {
  if (m_pCnnDetectInstance != nullptr) DestroyCNNDetectToolInstance(m_pCnnDetectInstance);
  m_pCnnDetectInstance = nullptr;
  ResetMembers();
}

void CMyAlgorithmManager::ResetMembers() {
  m_bModelChanged = 0;
  m_nModuStatus = 0;
  m_stNumLimit = CountLimitRecord{0, 0, 0};
  m_stScoreLimit = FloatLimitRecord{0, 0.0f, 0.0f};
  m_stClassLimit = CountLimitRecord{0, 0, 0};
}

int32_t CMyAlgorithmManager::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  COvAlgModuleBase::SaveModuleData(save);
  if (save == nullptr) return MODU_ERR_ARG;
  // SetParam changes the path under the same mutex, so the path can't change while it is being
  // saved.
  std::lock_guard<std::mutex> lock(m_mtxParam);
  return CnnModu_SaveModel(m_nModuleId, "CMyAlgorithmManager::SaveModuleData", m_bSaveModelData,
                           m_sModelFileName, save);
}

int32_t CMyAlgorithmManager::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  COvAlgModuleBase::LoadModuleData(load);
  if (load == nullptr) return MODU_ERR_ARG;
  std::lock_guard<std::mutex> lock(m_mtxParam);
  // The folder, the prefix and the module id are passed for naming the restored file; the flag and
  // the path are passed by address so that the next run can pick up the restored model.
  return CnnModu_LoadModel(load, m_bSaveModelData, m_strTempPath, "CnnDetctModel_", m_nModuleId,
                           &m_bModelChanged, m_sModelFileName);
}

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CMyAlgorithmManager>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
