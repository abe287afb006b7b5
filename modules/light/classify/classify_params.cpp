// Parameters of the classification module.
#include <string.h>

#include "modules/light/classify/classify_module.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"

namespace {
const char* const kGet = "CMyAlgorithmManager::GetParam";
const char* const kSet = "CMyAlgorithmManager::SetParam";
// Exact comparison, so parameter names are case sensitive.
bool Is(const char* a, const char* b) { return strcmp(a, b) == 0; }
}  // namespace

// Tries the limit groups first, then the module's own names, and leaves the rest to the base
// class.
int32_t CMyAlgorithmManager::GetParam(const char* name, char* buf, int32_t size, uint32_t* len) {
  if (name == nullptr || buf == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kGet, "GetParam", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  int32_t status = 0;
  // Each call returns true if the name belongs to its group and puts the outcome into status. The
  // chain stops at the first match, so a matched name with an error also ends here.
  if (CnnModu_GetLimit(name, "NumLimit", m_stNumLimit, buf, size, len, &status) ||
      CnnModu_GetLimit(name, "LabelLimit", m_stLabelLimit, buf, size, len, &status) ||
      CnnModu_GetLimit(name, "ProbLimit", m_stProbLimit, buf, size, len, &status))
    return status;
  if (Is(name, "AlogrithmVersion")) return MODU_ERR_SET_PARAM;
  if (Is(name, "LoadModelPath")) {
    // Keeps the path from changing while it is copied into the caller's buffer.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    return CnnModu_GetModelPath(m_nModuleId, kGet, m_sModelFileName, buf, size, len);
  }
  if (Is(name, "CategoryNameLimitEnable"))
    return CnnModu_PutFlag(m_stCategoryNameLimit.nEnable, buf, size, len);
  if (Is(name, "CategoryNameLimit"))
    return CnnModu_PutText(m_stCategoryNameLimit.szText, buf, size, len);
  if (Is(name, "TopClassK")) return CnnModu_PutInt(m_nTopClassK, buf, size, len);
  if (Is(name, "SaveModelDataEnable")) return CnnModu_PutFlag(m_bSaveModelData ? 1 : 0, buf, size, len);
  // Known here but not stored: reports success and leaves the buffer and length as the caller
  // passed them.
  if (Is(name, "RoiSelect")) return 0;
  return COvAlgModuleBase::GetParam(name, buf, size, len);
}

// Each name that is handled here ends in a return or falls through to the final 0; only names
// unknown to this class reach the base.
int32_t CMyAlgorithmManager::SetParam(const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kSet, "SetParam", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  // An own copy of the value, so the code below has a terminated string and its size instead of
  // the raw pointer and length.
  const std::string text = CnnModu_ValueText(value, length);
  // A matching name ends the call with 0. The outcome of reading the number or flag is not part of
  // the return value.
  if (CnnModu_SetLimit(name, "NumLimit", text, &m_stNumLimit) ||
      CnnModu_SetLimit(name, "LabelLimit", text, &m_stLabelLimit) ||
      CnnModu_SetLimit(name, "ProbLimit", text, &m_stProbLimit))
    return 0;
  if (Is(name, "AlogrithmVersion")) {
    CNN_MODU_LOG(m_nModuleId, kSet, "AlogrithmVersion not support");
    return MODU_ERR_SET_PARAM;
  }
  if (Is(name, "LoadModelPath")) {
    // Covers both the check and the storing, so LoadModuleData can't change the path between them.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    // A model of another kind is refused like a missing file.
    if (!text.empty() && text.size() < MODU_MODEL_PATH_CAPACITY) {
      // Checked before anything is stored, so a refusal leaves the old path and its flag
      // untouched. Empty and overlong texts skip this and are left to CnnModu_StoreModelPath.
      const int32_t kind = CnnModu_CheckClassScoreModel(m_nModuleId, kSet, text.c_str());
      if (kind != 0) return kind;
    }
    // A missing file keeps the previous path, and that path's pending
    // load: clearing the flag would leave a path that is never loaded.
    return CnnModu_StoreModelPath(m_nModuleId, kSet, text, m_sModelFileName, &m_bModelChanged);
  }
  if (Is(name, "CategoryNameLimitEnable")) m_stCategoryNameLimit.nEnable = CnnModu_FlagOf(text);
  else if (Is(name, "CategoryNameLimit")) {
    // Equal size is refused too, because the terminator needs the last byte: a buffer of n bytes
    // takes n - 1 characters. The earlier name stays on refusal.
    if (text.size() >= sizeof(m_stCategoryNameLimit.szText)) return MODU_ERR_ARG;
    CnnModu_SetName(text, &m_stCategoryNameLimit);
  } else if (Is(name, "TopClassK")) CnnModu_ScanInt(text, &m_nTopClassK);
  else if (Is(name, "SaveModelDataEnable")) m_bSaveModelData = CnnModu_FlagOf(text) == 1;
  else if (Is(name, "RoiSelect")) return 0;
  else return COvAlgModuleBase::SetParam(name, value, length);
  return 0;
}
