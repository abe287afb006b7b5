// Creation, release and solution data of the classification module, and
// the library's exports.
#include "modules/light/classify/classify_module.h"

#include <string.h>

#include "modules/light/frame/module_entry.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/module_temp_files.h"

// The save flag and the tool pointer are set here because ResetMembers leaves both alone.
CMyAlgorithmManager::CMyAlgorithmManager()
    : m_bSaveModelData(false), m_pClassifyInstance(nullptr) {
  ResetMembers();
}

CMyAlgorithmManager::~CMyAlgorithmManager() {
  ReleaseTool();
  RemoveTempFile(m_sModelFileName);
}

// Returns at the first step that fails. The module id is fetched first because the later steps log
// with it.
int32_t CMyAlgorithmManager::Init() {
  static const char* const kMethod = "CMyAlgorithmManager::Init";
  int32_t status = OV_M_GetModuleId(m_hModule, &m_nModuleId);
  if (status != 0) {
    CNN_MODU_LOG(m_nModuleId, kMethod, "Init failed.nRet:[%x]", static_cast<unsigned>(status));
    return status;
  }
  status = CnnModu_CheckDevice(m_nModuleId, kMethod);
  if (status != 0) return status;
  return CnnModu_ApplyDefaults(this, m_hModule, m_nModuleId, kMethod, &m_strTempPath);
}

// Can be called repeatedly: the pointer is null after the first call, so the tool is destroyed
// once. The settings go back to their initial values each time, with or without a tool.
void CMyAlgorithmManager::ReleaseTool() {
  if (m_pClassifyInstance != nullptr) DestroyCNNClassifyToolInstance(m_pClassifyInstance);
  m_pClassifyInstance = nullptr;
  ResetMembers();
}

// All limits end up disabled with zero bounds, the best single class is reported, and no model
// path or pending load is left.
void CMyAlgorithmManager::ResetMembers() {
  m_nTopClassK = 1;
  m_bModelChanged = 0;
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
  m_nModuStatus = 0;
  m_stNumLimit = CountLimitRecord{0, 0, 0};
  m_stProbLimit = FloatLimitRecord{0, 0.0f, 0.0f};
  m_stLabelLimit = CountLimitRecord{0, 0, 0};
  memset(&m_stCategoryNameLimit, 0, sizeof(m_stCategoryNameLimit));
}

int32_t CMyAlgorithmManager::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  COvAlgModuleBase::SaveModuleData(save);
  if (save == nullptr) return MODU_ERR_ARG;
  // Held until the model is stored, so the path can't be replaced by SetParam while it is in use.
  std::lock_guard<std::mutex> lock(m_mtxParam);
  return CnnModu_SaveModel(m_nModuleId, "CMyAlgorithmManager::SaveModuleData", m_bSaveModelData,
                           m_sModelFileName, save);
}

int32_t CMyAlgorithmManager::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  COvAlgModuleBase::LoadModuleData(load);
  if (load == nullptr) return MODU_ERR_ARG;
  std::lock_guard<std::mutex> lock(m_mtxParam);
  // On success the path and the changed flag are filled in together, under the lock that SetParam
  // also takes for them.
  const int32_t status = CnnModu_LoadModel(load, m_bSaveModelData, m_strTempPath,
                                           "CnnClassifyModel_", m_nModuleId, &m_bModelChanged,
                                           m_sModelFileName);
  // An empty path after a good load means there is no model to check, and the status 0 is passed
  // on.
  if (status != 0 || m_sModelFileName[0] == '\0') return status;
  // A stored model of another kind is refused as "LoadModelPath" refuses it.
  const int32_t kind =
      CnnModu_CheckClassScoreModel(m_nModuleId, "CMyAlgorithmManager::LoadModuleData",
                                   m_sModelFileName);
  if (kind != 0) {
    // Path and flag are cleared together, otherwise the refused model would still be pending.
    // SetParam differs here: it checks the kind before storing, so its earlier path survives a
    // refusal.
    memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
    m_bModelChanged = 0;
  }
  return kind;
}

// The export the host calls to get a module; the concrete class is named only here, and the host
// works through CAbstractUserModule.
OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CMyAlgorithmManager>(hModule);
}

// Counterpart of CreateModule: a module made there is given back here, with the same host handle
// type.
OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
