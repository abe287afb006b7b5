// Parameters of the inspection module and its model's travel with a saved
// solution.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "modules/heavy/inspect/inspect_log.h"
#include "modules/heavy/inspect/inspect_module.h"

namespace {
constexpr const char* kBlobName = "ModelBinaryData";
}  // namespace

int32_t CKORTCnnInspectModu::GetParam(const char* name, char* buf, int32_t bufLen,
                                      uint32_t* outLen) {
  if (name == nullptr || buf == nullptr) return HCNN_ERR_ARG;
  // The version query succeeds without touching buf or outLen, so a caller cannot take either as
  // filled in after a status of 0.
  if (strcmp(name, "AlogrithmVersion") == 0) return 0;
  if (strcmp(name, "LoadModelPath") == 0)
    return CnnModule_GetModelPath(buf, bufLen, ModelRefs(),
                                  CnnLogWhere{m_nModuleId, "CKORTCnnInspectModu::GetParam"});
  if (strcmp(name, "SaveModelDataEnable") == 0) {
    // A bufLen of zero or less is still a success with nothing written; a short buffer gets cut
    // but terminated text, so 4 bytes receive "Tru".
    if (bufLen > 0)
      snprintf(buf, static_cast<size_t>(bufLen), "%s", m_bSaveModelDataEnable ? "True" : "False");
    return 0;
  }
  return CKORTAlgorithmBaseModu::GetParam(name, buf, bufLen, outLen);
}

int32_t CKORTCnnInspectModu::SetParam(const char* name, const char* value, int32_t len) {
  if (name == nullptr || value == nullptr) return HCNN_ERR_ARG;
  if (strcmp(name, "AlogrithmVersion") == 0) return HCNN_ERR_READ_ONLY;
  if (strcmp(name, "LoadModelPath") == 0) return SetModelPath(value);
  if (strcmp(name, "SaveModelDataEnable") == 0) {
    // Only the exact text "False" turns saving off; "true", "false" and "0" all turn it on.
    m_bSaveModelDataEnable = strcmp(value, "False") == 0 ? 0 : 1;
    return 0;
  }
  return CKORTAlgorithmBaseModu::SetParam(name, value, len);
}

int32_t CKORTCnnInspectModu::SetModelPath(const char* value) {
  return CnnModule_SetModelPath(value, ModelRefs(),
                                CnnLogWhere{m_nModuleId, "CKORTCnnInspectModu::SetModelPath"});
}

int32_t CKORTCnnInspectModu::SaveModuleData(SAVE_MODULE_DATA_PARAM* param) {
  // The base step is an argument here, so it has finished before the shared step starts, and a
  // non-null param with a failing base status ends there with that status.
  return CnnModule_SaveModelData(param, CKORTAlgorithmBaseModu::SaveModuleData(param), ModelRefs(),
                                 m_bSaveModelDataEnable, kBlobName,
                                 CnnLogWhere{m_nModuleId, "CKORTCnnInspectModu::SaveModuleData"},
                                 "SaveModuleData");
}

int32_t CKORTCnnInspectModu::LoadModuleData(SAVE_MODULE_DATA_PARAM* param) {
  // The base applies the solution's parameters first: saving may turn on there.
  const int32_t base = CKORTAlgorithmBaseModu::LoadModuleData(param);
  // The flag is passed by value, so it has to be read after the base call has returned; moving
  // that call into this argument list would leave the order of the two unspecified.
  return CnnModule_LoadModelData(param, base, ModelRefs(), m_bSaveModelDataEnable,
                                 m_sTempDir.c_str(), "CnnInspect_", m_nModuleId, kBlobName,
                                 CnnLogWhere{m_nModuleId, "CKORTCnnInspectModu::LoadModuleData"},
                                 "LoadModuleData");
}
