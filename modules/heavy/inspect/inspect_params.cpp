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
  if (strcmp(name, "AlogrithmVersion") == 0) return 0;
  if (strcmp(name, "LoadModelPath") == 0) {
    std::lock_guard<std::mutex> hold(m_lock);
    const size_t length = strlen(m_sModelFileName);
    if (bufLen < 0 || static_cast<size_t>(bufLen) < length + 1) {
      IN_LOG("LoadModelPath nsize[%d] too small", bufLen);
      return HCNN_ERR_ARG;
    }
    memcpy(buf, m_sModelFileName, length + 1);
    return 0;
  }
  if (strcmp(name, "SaveModelDataEnable") == 0) {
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
    m_bSaveModelDataEnable = strcmp(value, "False") == 0 ? 0 : 1;
    return 0;
  }
  return CKORTAlgorithmBaseModu::SetParam(name, value, len);
}

int32_t CKORTCnnInspectModu::SetModelPath(const char* value) {
  const size_t length = strlen(value);
  if (length > HCNN_MODEL_PATH_LIMIT) {
    IN_LOG("LoadModelPath path too long[%d]", static_cast<int>(length));
    return HCNN_ERR_ARG;
  }
  std::lock_guard<std::mutex> hold(m_lock);
  if (length == 0) {
    IN_INFO("LoadModelPath reset");
    free(m_pModelData);
    m_pModelData = nullptr;
    m_nModelSize = 0;
    memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
    m_nModelReload = 1;
    return 0;
  }
  // Read into a new buffer: a failed read leaves the model in use alone.
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  const int32_t status = CnnModel_ReadFile(value, &bytes, &size);
  if (status == HCNN_ERR_OPEN) {
    IN_LOG("Can not open[%s]", value);
  } else if (status == HCNN_ERR_EMPTY_FILE) {
    IN_LOG("Model file ftell <= 0");
  } else if (status != 0) {
    IN_LOG("fread fail");
  }
  if (status != 0) return status;
  free(m_pModelData);
  m_pModelData = bytes;
  m_nModelSize = size;
  memcpy(m_sModelFileName, value, length + 1);
  m_nModelReload = 1;
  return 0;
}

int32_t CKORTCnnInspectModu::SaveModuleData(SAVE_MODULE_DATA_PARAM* param) {
  const int32_t base = CKORTAlgorithmBaseModu::SaveModuleData(param);
  if (param == nullptr) return HCNN_ERR_ARG;
  if (base != 0) return base;
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_bSaveModelDataEnable == 0 || m_sModelFileName[0] == '\0') return 0;
  const int32_t status = CNNModule_SaveModelData(m_sModelFileName, param, kBlobName);
  if (status != 0) IN_LOG("SaveModuleData fail. nRet =%x", static_cast<unsigned>(status));
  return status;
}

int32_t CKORTCnnInspectModu::LoadModuleData(SAVE_MODULE_DATA_PARAM* param) {
  const int32_t base = CKORTAlgorithmBaseModu::LoadModuleData(param);
  if (param == nullptr) return HCNN_ERR_ARG;
  if (base != 0) return base;
  if (m_bSaveModelDataEnable == 0) return 0;
  std::lock_guard<std::mutex> hold(m_lock);
  const int32_t status = CNNModule_GetModelData(param, m_sTempDir.c_str(), "CnnInspect_", ".bin",
                                                m_nModuleId, kBlobName, &m_pModelData,
                                                &m_nModelSize, &m_nModelReload, m_sModelFileName);
  if (status != 0) IN_LOG("LoadModuleData fail. nRet =%x", static_cast<unsigned>(status));
  return status;
}
