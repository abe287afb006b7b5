// The character detection module's life, parameters and model kept with
// the solution.
#include <string.h>

#include "modules/light/chardetect/chardetect_module.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/module_temp_files.h"

namespace {

// Handed to the path query and to the save and load helpers alike, so all three work with the same
// default.
const char kDefaultModel[] = "./textdetect.bin";
const char kVersion[] = "V1.0.0";

// Host parameter and the tool key it is handed over under.
struct RunParamName {
  const char* host;
  const char* tool;
};
// The stored map is keyed by the tool name, so setting and getting both translate through this
// table. Only the last three names differ; SortObjectMode, for one, is stored as OrderType.
const RunParamName kRunParams[] = {
    {"MaxObjNum", "MaxObjNum"},
    {"MinScore", "MinScore"},
    {"MaxOverlap", "MaxOverlap"},
    {"LinkThreshold", "LinkThreshold"},
    {"StartAngle", "StartAngle"},
    {"EndAngle", "EndAngle"},
    {"MinWidth", "MinWidth"},
    {"MaxWidth", "MaxWidth"},
    {"MinHeight", "MinHeight"},
    {"MaxHeight", "MaxHeight"},
    {"AngleEnable", "AngleEnable"},
    {"WidthEnable", "WidthEnable"},
    {"HeightEnable", "HeightEnable"},
    {"SortObjectMode", "OrderType"},
    {"OutRoiFilterEnable", "OutFilterEnable"},
    {"MinEdgeScore", "OutFilterScore"},
};

// The match is exact and case-sensitive. Null means the name is no run parameter, and the callers
// then pass it on to the base class; they must have ruled out a null name before, as strcmp needs
// one.
const char* ToolKey(const char* host) {
  for (const RunParamName& p : kRunParams)
    if (strcmp(host, p.host) == 0) return p.tool;
  return nullptr;
}

}  // namespace

CKORTCnnCharDetectModu::CKORTCnnCharDetectModu()
    : m_pCharDetectInstance(nullptr), m_pResult(nullptr) {
  ResetMembers();
}

CKORTCnnCharDetectModu::~CKORTCnnCharDetectModu() {
  ReleaseTool();
  RemoveTempFile(m_sModelFileName);
}

// Sets the tool pointers to null without destroying anything, so it may run only before a tool
// exists or after it was destroyed. m_strTempPath is left alone.
void CKORTCnnCharDetectModu::ResetMembers() {
  m_bModelChanged = 0;
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
  m_nModuStatus = 0;
  m_stNumLimit = CountLimitRecord{0, 0, 0};
  m_stScoreLimit = FloatLimitRecord{0, 0.0f, 0.0f};
  m_bSaveModelData = false;
  m_bRunParamChanged = false;
  m_vecObjStatus.clear();
  m_mapRunParam.clear();
  m_pCharDetectInstance = nullptr;
  m_pResult = nullptr;
  m_nCnnModelType = 1;
  m_stRun = CharDetectRunInfo{0, {0, 0, 0.0f}};
}

// Limits and run parameters are dropped along with the tool and have to be set again before
// further use. A second call finds a null pointer and destroys nothing.
void CKORTCnnCharDetectModu::ReleaseTool() {
  if (m_pCharDetectInstance != nullptr) DestroyCNNCharDetectToolInstance(m_pCharDetectInstance);
  ResetMembers();
}

int32_t CKORTCnnCharDetectModu::Init() {
#if ZRK_WITH_CUDA
  // The CUDA build hands over a device check; the other build passes null in its place.
  return LightModule_Init(this, &m_nModuleId, &CheckGpuDevice, &m_strTempPath);
#else
  return LightModule_Init(this, &m_nModuleId, nullptr, &m_strTempPath);
#endif
}

int32_t CKORTCnnCharDetectModu::SetParam(const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr) return MODU_ERR_ARG;
  // The helpers return true when the name belongs to their limit, so a limit name ends the call
  // here with 0.
  if (CnnModu_SetLimit(name, "NumLimit", value, &m_stNumLimit) ||
      CnnModu_SetLimit(name, "ScoreLimit", value, &m_stScoreLimit))
    return 0;
  // The version can be read but not set.
  if (strcmp(name, "AlogrithmVersion") == 0) return MODU_ERR_SET_PARAM;
  if (strcmp(name, "LoadModelPath") == 0) {
    int32_t typeStatus = 0;
    uint32_t type = 0;
    const int32_t ret = LightModule_SetModelPath(m_nModuleId, value, CHARDETECT_MODULE_LIBRARY,
                                                 ModelPath(), &typeStatus, &type);
    // A failed load and an emptied path both leave the model type as it was, because no new type
    // is known.
    if (ret != 0 || value[0] == '\0') return ret;
    // A model of the wrong type does not fail the call; it is only recorded as type 0, and any
    // other outcome as 1.
    m_nCnnModelType = typeStatus == MODU_ERR_MODEL_TYPE ? 0 : 1;
    LIGHT_INFO(m_nModuleId, "iModelType = %x", type);
    return 0;
  }
  if (strcmp(name, "SaveModelDataEnable") == 0) {
    m_bSaveModelData = CnnModu_FlagOf(value) == 1;
  } else if (strcmp(name, "CnnModelType") == 0) {
    CnnModu_ScanInt(value, &m_nCnnModelType);
  } else if (const char* key = ToolKey(name)) {
    // The map entry and its change flag are updated under one lock, so a reader holding the lock
    // never sees one without the other.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    m_bRunParamChanged = true;
    // Kept as text, unchecked; setting a name again replaces the earlier value.
    m_mapRunParam[key] = value;
  } else {
    return COvAlgModuleBase::SetParam(name, value, length);
  }
  return 0;
}

int32_t CKORTCnnCharDetectModu::GetParam(const char* name, char* buf, int32_t size, uint32_t* len) {
  if (name == nullptr || buf == nullptr) return MODU_ERR_ARG;
  int32_t status = 0;
  // A true return means the name was a limit's, and its result then comes back through status.
  if (CnnModu_GetLimit(name, "NumLimit", m_stNumLimit, buf, size, nullptr, &status) ||
      CnnModu_GetLimit(name, "ScoreLimit", m_stScoreLimit, buf, size, nullptr, &status))
    return status;
  if (strcmp(name, "AlogrithmVersion") == 0) {
    // Must come before the size arithmetic: with a size of 0, size - 1 would turn into a huge
    // unsigned number.
    if (size <= 0) return MODU_ERR_BUFFER;
    // Leaves room for the terminator and shortens the text without an error: size 4 gives "V1."
    // and size 1 an empty string.
    const size_t n = strlen(kVersion) < static_cast<size_t>(size) - 1
                         ? strlen(kVersion)
                         : static_cast<size_t>(size) - 1;
    memcpy(buf, kVersion, n);
    buf[n] = '\0';
    return 0;
  }
  if (strcmp(name, "LoadModelPath") == 0)
    return LightModule_GetModelPath(m_nModuleId, ModelPath(), kDefaultModel, buf, size);
  if (strcmp(name, "SaveModelDataEnable") == 0)
    return CnnModu_PutFlag(m_bSaveModelData ? 1 : 0, buf, size, nullptr);
  if (strcmp(name, "CnnModelType") == 0) return CnnModu_PutInt(m_nCnnModelType, buf, size, nullptr);
  if (const char* key = ToolKey(name)) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    const auto it = m_mapRunParam.find(key);
    // A run parameter that was never set has no default to report, so asking for it is an error.
    if (it == m_mapRunParam.end()) {
      LIGHT_LOG(m_nModuleId, "Param does not exist.ParamName = %s", name);
      return MODU_ERR_ARG;
    }
    // The text is copied out while the lock is held, since a concurrent set could replace the
    // string behind the pointer.
    return CnnModu_PutText(it->second.c_str(), buf, size, nullptr);
  }
  return COvAlgModuleBase::GetParam(name, buf, size, len);
}

int32_t CKORTCnnCharDetectModu::SaveModuleData(SAVE_MODULE_DATA_PARAM* save) {
  COvAlgModuleBase::SaveModuleData(save);
  if (save == nullptr) return MODU_ERR_ARG;
  return LightModule_SaveModel(m_nModuleId, ModelPath(), m_bSaveModelData, kDefaultModel, save);
}

int32_t CKORTCnnCharDetectModu::LoadModuleData(SAVE_MODULE_DATA_PARAM* load) {
  COvAlgModuleBase::LoadModuleData(load);
  if (load == nullptr) return MODU_ERR_ARG;
  // Uses the temporary folder that Init passes on to be filled, so Init has to come before a load.
  return LightModule_LoadModel(this, m_nModuleId, ModelPath(), m_bSaveModelData, kDefaultModel,
                               m_strTempPath, "CnnCharDetect_", load);
}
