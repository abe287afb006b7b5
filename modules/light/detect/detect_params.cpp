// Parameters of the detection module.
#include <string.h>

#include "modules/light/detect/detect_module.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"

namespace {
const char* const kGet = "CMyAlgorithmManager::GetParam";
const char* const kSet = "CMyAlgorithmManager::SetParam";

// Pairs the name the module takes with the key under which the value is stored and sent to the
// tool.
struct RunParamName {
  const char* name;
  const char* key;
};
// Three names differ from their keys: SortObjectMode is sent as OrderType, OutRoiFilterEnable as
// OutFilterEnable and MinEdgeScore as OutFilterScore. A new run parameter needs just an entry
// here, since GetParam, SetParam and RunTool work from the table or the map.
const RunParamName kRunParams[] = {
    {"MaxObjNum", "MaxObjNum"},       {"MinScore", "MinScore"},
    {"MaxOverlap", "MaxOverlap"},     {"StartAngle", "StartAngle"},
    {"EndAngle", "EndAngle"},         {"MinWidth", "MinWidth"},
    {"MaxWidth", "MaxWidth"},         {"MinHeight", "MinHeight"},
    {"MaxHeight", "MaxHeight"},       {"AngleEnable", "AngleEnable"},
    {"WidthEnable", "WidthEnable"},   {"HeightEnable", "HeightEnable"},
    {"SortObjectMode", "OrderType"},  {"OutRoiFilterEnable", "OutFilterEnable"},
    {"MinEdgeScore", "OutFilterScore"},
};

bool Is(const char* a, const char* b) { return strcmp(a, b) == 0; }
}  // namespace

// Returns null for a name outside the table, which GetParam and SetParam take as the sign to ask
// the base class.
const char* CMyAlgorithmManager::RunParamKey(const char* name) {
  for (const RunParamName& p : kRunParams)
    if (Is(name, p.name)) return p.key;
  return nullptr;
}

// Tries the limits first, then the module's own names, then the run parameters, and leaves the
// rest to the base class.
int32_t CMyAlgorithmManager::GetParam(const char* name, char* buf, int32_t size, uint32_t* len) {
  if (name == nullptr || buf == nullptr) return MODU_ERR_ARG;
  int32_t status = 0;
  // Each call returns true when the name belongs to its limit, and the outcome is then in status;
  // true does not mean success.
  if (CnnModu_GetLimit(name, "NumLimit", m_stNumLimit, buf, size, len, &status) ||
      CnnModu_GetLimit(name, "ClassLimit", m_stClassLimit, buf, size, len, &status) ||
      CnnModu_GetLimit(name, "ScoreLimit", m_stScoreLimit, buf, size, len, &status))
    return status;
  if (Is(name, "AlogrithmVersion")) return MODU_ERR_SET_PARAM;
  if (Is(name, "LoadModelPath")) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    return CnnModu_GetModelPath(m_nModuleId, kGet, m_sModelFileName, buf, size, len);
  }
  if (Is(name, "CategoryNameLimitEnable"))
    return CnnModu_PutFlag(m_stCategoryNameLimit.nEnable, buf, size, len);
  if (Is(name, "CategoryNameLimit"))
    return CnnModu_PutText(m_stCategoryNameLimit.szText, buf, size, len);
  if (Is(name, "ObjRadiusRate")) return CnnModu_PutFloat(m_fObjRadiusRate, buf, size, len);
  if (Is(name, "SaveModelDataEnable")) return CnnModu_PutFlag(m_bSaveModelData ? 1 : 0, buf, size, len);
  if (Is(name, "RoiSelect")) return 0;
  if (const char* key = RunParamKey(name)) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    auto it = m_mapRunParam.find(key);
    // A run parameter has no value here until one has been set, so reading it earlier is an error
    // and not a default.
    if (it == m_mapRunParam.end()) {
      CNN_MODU_LOG(m_nModuleId, kGet, "Param does not exist.");
      return MODU_ERR_ARG;
    }
    const int32_t status = CnnModu_PutText(it->second, buf, size, len);
    if (status != 0) CNN_MODU_LOG(m_nModuleId, kGet, "Param Name[%s] nSize[%d] too small.", key, size);
    return status;
  }
  return COvAlgModuleBase::GetParam(name, buf, size, len);
}

// Stores the value and leaves the tool alone; model path and run parameters reach it at the next
// run.
int32_t CMyAlgorithmManager::SetParam(const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr) return MODU_ERR_ARG;
  const std::string text = CnnModu_ValueText(value, length);
  // Once a limit has taken the name the answer is 0, so a text that is not a number brings no
  // error.
  if (CnnModu_SetLimit(name, "NumLimit", text, &m_stNumLimit) ||
      CnnModu_SetLimit(name, "ClassLimit", text, &m_stClassLimit) ||
      CnnModu_SetLimit(name, "ScoreLimit", text, &m_stScoreLimit))
    return 0;
  if (Is(name, "AlogrithmVersion")) return MODU_ERR_SET_PARAM;
  if (Is(name, "LoadModelPath")) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    // A missing file keeps the previous path, and that path's pending
    // load: clearing the flag would leave a path that is never loaded.
    return CnnModu_StoreModelPath(m_nModuleId, kSet, text, m_sModelFileName, &m_bModelChanged);
  }
  if (Is(name, "CategoryNameLimitEnable")) m_stCategoryNameLimit.nEnable = CnnModu_FlagOf(text);
  else if (Is(name, "CategoryNameLimit")) {
    // Equal length is refused too, because the terminating zero needs the last byte. The name
    // stored before stays.
    if (text.size() >= sizeof(m_stCategoryNameLimit.szText)) return MODU_ERR_ARG;
    CnnModu_SetName(text, &m_stCategoryNameLimit);
  } else if (Is(name, "ObjRadiusRate")) CnnModu_ScanFloat(text, &m_fObjRadiusRate);
  else if (Is(name, "SaveModelDataEnable")) m_bSaveModelData = CnnModu_FlagOf(text) == 1;
  else if (Is(name, "RoiSelect")) return 0;
  else if (const char* key = RunParamKey(name)) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    // Stored under the key without a check of the value; setting it again replaces the old text.
    // For example, SortObjectMode set to "1" is kept as OrderType = "1".
    m_mapRunParam[key] = text;
    // Set under the lock that also guards the map, so RunTool can't clear the flag between the new
    // value and its mark.
    m_bRunParamChanged = 1;
  } else {
    return COvAlgModuleBase::SetParam(name, value, length);
  }
  return 0;
}
