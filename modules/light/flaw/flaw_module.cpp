// Creation, model reading, release and solution data of the flaw module,
// and the library's exports.
#include "modules/light/flaw/flaw_module.h"

#include <string.h>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_entry.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/module_temp_files.h"

using namespace Tessaly::CNNSegmentV2;

CMyAlgorithmManager::CMyAlgorithmManager()
    : m_bModelChanged(0),
      m_nModuStatus(0),
      m_nDeepLearnModelType(0),
      m_nMinScore(0),
      m_bSaveModelData(false),
      m_pSegmentInstance(nullptr) {
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
}

// The tool is destroyed before the model file is removed. The file name is still there at that
// point because ReleaseTool does not clear it.
CMyAlgorithmManager::~CMyAlgorithmManager() {
  ReleaseTool();
  RemoveTempFile(m_sModelFileName);
}

// The order matters: the id is read first because the log calls use it, and the tool exists before
// the defaults, since those come back through this module's own SetParam.
int32_t CMyAlgorithmManager::Init() {
  static const char* const kMethod = "CMyAlgorithmManager::Init";
  int32_t status = OV_M_GetModuleId(m_hModule, &m_nModuleId);
  if (status != 0) return status;
  status = CnnModu_CheckDevice(m_nModuleId, kMethod);
  if (status != 0) return status;
  status = CreateCNNSegmentV2ToolInstance(&m_pSegmentInstance, CNN_MODU_DEVICE);
  if (status != 0 || m_pSegmentInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kMethod, "KORT_EC_OK != nRet[%x] || NULL == m_pSegmentInstance",
                 static_cast<unsigned>(status));
    m_pSegmentInstance = nullptr;
    return MODU_ERR_ALLOC;
  }
  return CnnModu_ApplyDefaults(this, m_hModule, m_nModuleId, kMethod, &m_strTempPath);
}

// May be called again, as the cleared pointer makes a second call skip the destroy.
void CMyAlgorithmManager::ReleaseTool() {
  if (m_pSegmentInstance != nullptr) DestroyCNNSegmentV2ToolInstance(m_pSegmentInstance);
  m_pSegmentInstance = nullptr;
  ResetMembers();
}

// Leaves the model file name, the model kind and the save flag alone.
void CMyAlgorithmManager::ResetMembers() {
  m_bModelChanged = 0;
  m_nModuStatus = 0;
  m_nMinScore = 0;
}

// The separator must be exactly one character. The pieces are gathered in a local list, and on
// failure the caller's list ends up empty rather than half filled.
int32_t CMyAlgorithmManager::StringSplitVector(const std::string& text,
                                               const std::string& separator,
                                               std::vector<std::string>* parts) {
  std::vector<std::string> pieces;
  const int32_t status =
      separator.size() == 1 ? ::StringSplitVector(text, separator[0], &pieces) : MODU_ERR_SPLIT;
  if (status != 0) {
    CNN_MODU_LOG(m_nModuleId, "CMyAlgorithmManager::StringSplitVector",
                 "StringSplitVector catch exception.");
    parts->clear();
    return MODU_ERR_SPLIT;
  }
  parts->swap(pieces);
  return 0;
}

// Takes m_mtxParam but not m_mtxTool, so it can be called while the tool lock is held, as
// LoadModuleData does. The mutex could not be locked twice by one thread.
int32_t CMyAlgorithmManager::ParseModel() {
  static const char* const kMethod = "CMyAlgorithmManager::ParseModel";
  if (m_pSegmentInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kMethod, "NULL == m_pSegmentInstance");
    return MODU_ERR_NO_TOOL;
  }
  return ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    ICNNSegmentV2ModelInfo* info = m_pSegmentInstance->GetModelInfo();
    if (info == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
    const int32_t type = info->GetModelType();
    CNN_MODU_INFO(m_nModuleId, kMethod, "ZRKCNN_FLAW_GetModelInfo type[%d].", type);
    // File type 2 gives kind 2, types 3 and 4 give kind 3, and anything else gives kind 1.
    int32_t kind = type == 2 ? 2 : (type == 3 || type == 4) ? 3 : 1;
    const int32_t n = info->GetClassNum();
    // A model of kind 3 with a single class is handled as kind 2. Type 4 with one class therefore
    // ends as 2 and gets no class table.
    if (kind == 3 && n == 1) {
      CNN_MODU_INFO(m_nModuleId, kMethod, "1 == stModelInfo.class_num, type in file[%d], now is compare",
                   type);
      kind = 2;
    }
    CNN_MODU_INFO(m_nModuleId, kMethod, "Class num[%d]", n);
    std::list<std::string> names;
    std::map<std::string, std::pair<int32_t, int32_t>> classes;
    // Runs for kind 3 alone. For the other kinds both tables stay empty, and the swap below then
    // removes the classes of the previous model.
    for (int32_t i = 0; kind == 3 && i < n; ++i) {
      const int32_t gray = info->GetClassLabel(i);
      char name[TQL_CNNSEGMENTV2_NAME_BYTES] = {0};
      info->GetClassName(i, name);
      name[sizeof(name) - 1] = '\0';
      CNN_MODU_LOG(m_nModuleId, kMethod, "nClassGrayValue[%d] name[%s]", gray, name);
      names.push_back(name);
      // Stores the grey value and the class number counted from 1. If two classes share a name,
      // the map keeps the later one while the list keeps both.
      classes[name] = std::make_pair(gray, i + 1);
    }
    m_nDeepLearnModelType = kind;
    // The tables are filled before the lock is taken, so readers wait just for two swaps, and an
    // exception while reading the model leaves the old tables whole.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    m_lstFlawClassName.swap(names);
    m_mapFlawClassInfo.swap(classes);
    return 0;
  });
}

// The base class is called before the null check, so it sees a null record too. The record is
// marked as holding data even when no model is saved with it.
int32_t CMyAlgorithmManager::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  static const char* const kMethod = "CMyAlgorithmManager::SaveModuleData";
  COvAlgModuleBase::SaveModuleData(save);
  if (save == nullptr) return MODU_ERR_ARG;
  save->bHasData = 1;
  CNN_MODU_INFO(m_nModuleId, kMethod, "m_bSaveModelData[%d] file name[%s]",
               m_bSaveModelData ? 1 : 0, m_sModelFileName);
  // A failed copy is returned: the solution would otherwise be saved
  // without its model and the host told it succeeded.
  return CnnModu_SaveModel(m_nModuleId, kMethod, m_bSaveModelData, m_sModelFileName, save);
}

int32_t CMyAlgorithmManager::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  static const char* const kMethod = "CMyAlgorithmManager::LoadModuleData";
  COvAlgModuleBase::LoadModuleData(load);
  if (load == nullptr) return MODU_ERR_ARG;
  // Read after the base call, so a flag that the base restores from the record already counts
  // here. With saving off, the model in use is left alone.
  if (!m_bSaveModelData) return 0;
  // Held until the return, with the tool lock taken after it and m_mtxParam last, inside
  // ParseModel. Code that needs several of these locks must take them in the same order to avoid a
  // deadlock.
  std::lock_guard<std::mutex> model(m_mtxModel);
  int32_t status = CnnModu_RestoreModel(load, m_strTempPath, "CnnFlawModel_", m_nModuleId,
                                        &m_bModelChanged, m_sModelFileName);
  if (status != 0) {
    CNN_MODU_LOG(m_nModuleId, kMethod, "LoadModuleData fail. nRet[%x]", static_cast<unsigned>(status));
    return status;
  }
  char path[MODU_MODEL_PATH_CAPACITY];
  memcpy(path, m_sModelFileName, sizeof(path));
  path[sizeof(path) - 1] = '\0';
  // The old kind no longer holds once the file has changed. It stays 0 if the load below fails,
  // until ParseModel sets a new one.
  m_nDeepLearnModelType = 0;
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[%s@%d] Model [%s]", kMethod, __LINE__,
                  path);
  // A record that leaves no model path is not an error; the tool is simply not touched.
  if (path[0] == '\0') return 0;
  std::lock_guard<std::mutex> tool(m_mtxTool);
  if (m_pSegmentInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kMethod, "NULL == m_pSegmentInstance");
    return MODU_ERR_NO_TOOL;
  }
  // ModuleCatch turns what the tool throws into a status, so a bad model ends in a return code and
  // does not throw into the host.
  status = ModuleCatch(m_nModuleId, kMethod, __LINE__, [&]() -> int32_t {
    ICNNSegmentV2BasicParam* param = m_pSegmentInstance->GetBasicParam();
    if (param == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
    param->LoadModel(path);
    return 0;
  });
  if (status != 0) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[%s@%d] LoadModel fail, ret[%x]",
                    kMethod, __LINE__, static_cast<unsigned>(status));
    return status;
  }
  // The class tables belong to the model, so they are read again after a successful load, still
  // under the tool lock.
  status = ParseModel();
  if (status != 0)
    CNN_MODU_LOG(m_nModuleId, kMethod, "ParseModel ret[%x]", static_cast<unsigned>(status));
  return status;
}

OV_MODULE_EXPORT CAbstractUserModule* CreateModule(void* hModule) {
  return ModuleEntry_Create<CMyAlgorithmManager>(hModule);
}

OV_MODULE_EXPORT void DestroyModule(void* hModule, CAbstractUserModule* module) {
  ModuleEntry_Destroy(hModule, module);
}
