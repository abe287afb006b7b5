// The light-module pattern shared by the tool modules.
#include "modules/light/ocr/light_module_pattern.h"

#include <stdio.h>
#include <string.h>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_model_files.h"
#include "modules/light/frame/module_status.h"

// The id comes first because the defaults step needs it. A failed device check ends initialisation
// before any default parameter is applied. Each step's error code is returned as it is.
int32_t LightModule_Init(CAbstractUserModule* self, int32_t* moduleId, int32_t (*deviceCheck)(),
                         std::string* tempPath) {
  int32_t ret = OV_M_GetModuleId(self->m_hModule, moduleId);
  if (ret != 0) return ret;
  if (deviceCheck != nullptr) {
    ret = deviceCheck();
    if (ret != 0) return ret;
  }
  return CnnModu_ApplyDefaults(self, self->m_hModule, *moduleId, "LightModule_Init", tempPath);
}

// Returns 0 once the path is stored, even if the type check failed; the caller has to look at
// *typeStatus. Both outputs stay untouched on a reset or a refusal. value must not be null, as its
// length is taken at once.
int32_t LightModule_SetModelPath(int32_t moduleId, const char* value, const char* libraryName,
                                 const LightModelPath& model, int32_t* typeStatus, uint32_t* type) {
  const size_t len = strlen(value);
  if (len + 1 > MODU_MODEL_PATH_CAPACITY) {
    LIGHT_LOG(moduleId, "LoadModelPath path too long[%d]", static_cast<int32_t>(len));
    return MODU_ERR_ARG;
  }
  // Held until return, so path and pending flag change together for anyone taking the same mutex.
  std::lock_guard<std::mutex> lock(*model.pMutex);
  if (len == 0) {
    LIGHT_LOG(moduleId, "LoadModelPath reset");
    memset(model.szPath, 0, MODU_MODEL_PATH_CAPACITY);
    *model.pChanged = 0;
    return 0;
  }
  const std::string path = WideToUtf8(MakeAbsolutePath(value, libraryName).c_str());
  // A relative value may outgrow the field once the library's folder is put
  // in front: refused like a value that is too long.
  if (path.size() + 1 > MODU_MODEL_PATH_CAPACITY) {
    LIGHT_LOG(moduleId, "LoadModelPath path too long[%d]", static_cast<int32_t>(path.size()));
    return MODU_ERR_ARG;
  }
  // A missing file cancels the pending load but keeps the earlier path in place.
  if (!IsFileExist(path.c_str())) {
    *model.pChanged = 0;
    return MODU_ERR_NO_MODEL;
  }
  // The zero fill also supplies the terminator, since the copy below leaves it out and the length
  // check kept one byte free.
  memset(model.szPath, 0, MODU_MODEL_PATH_CAPACITY);
  memcpy(model.szPath, path.data(), path.size());
  *model.pChanged = 1;
  *type = 0;
  *typeStatus = CNNModule_GetModelType(Utf8ToWide(path.c_str()).c_str(), type);
  return 0;
}

int32_t LightModule_GetModelPath(int32_t moduleId, const LightModelPath& model,
                                 const char* defaultName, char* buf, int32_t size) {
  // text may point into szPath, so the lock has to last until the copy is done.
  std::lock_guard<std::mutex> lock(*model.pMutex);
  const char* text = IsDefaultModelPath(model.szPath, defaultName) ? defaultName : model.szPath;
  const size_t len = strlen(text);
  // The sign is tested before the cast, which would turn a negative size into a huge one. A
  // 13-character name needs a size of at least 14.
  if (size <= 0 || len + 1 > static_cast<size_t>(size)) {
    LIGHT_LOG(moduleId, "LoadModelPath nsize[%d] too small", size);
    return MODU_ERR_ARG;
  }
  memcpy(buf, text, len + 1);
  return 0;
}

// Having nothing to save counts as success: switched off, no path set, or the default model.
int32_t LightModule_SaveModel(int32_t moduleId, const LightModelPath& model, bool enabled,
                              const char* defaultName, SAVE_MODULE_DATA_PARAM* save) {
  std::lock_guard<std::mutex> lock(*model.pMutex);
  if (!enabled || model.szPath[0] == '\0' || IsDefaultModelPath(model.szPath, defaultName))
    return 0;
  const int32_t ret = CNNModule_SaveModelData(model.szPath, save, "ModelBinaryData");
  if (ret != 0) LIGHT_LOG(moduleId, "Save Module Data fail. nRet =%x", static_cast<unsigned>(ret));
  return ret;
}

int32_t LightModule_LoadModel(CAbstractUserModule* self, int32_t moduleId,
                              const LightModelPath& model, bool enabled, const char* defaultName,
                              const std::string& tempPath, const char* prefix,
                              SAVE_MODULE_DATA_PARAM* load) {
  char path[MODU_MODEL_PATH_CAPACITY];
  {
    // The inner block releases the mutex before SetParam, whose path rule locks it again;
    // std::mutex is not recursive, so keeping it would deadlock. The path is copied out for the
    // same reason.
    std::lock_guard<std::mutex> lock(*model.pMutex);
    if (!enabled || IsDefaultModelPath(model.szPath, defaultName)) return 0;
    uint32_t changed = static_cast<uint32_t>(*model.pChanged);
    const int32_t ret = CNNModule_GetModelData(load, tempPath.c_str(), prefix, ".bin", moduleId,
                                               "ModelBinaryData", &changed, model.szPath);
    *model.pChanged = static_cast<int32_t>(changed);
    if (ret != 0) {
      LIGHT_LOG(moduleId, "Load Module Data fail. nRet =%x", static_cast<unsigned>(ret));
      return ret;
    }
    memcpy(path, model.szPath, sizeof(path));
    path[sizeof(path) - 1] = '\0';
  }
  // Goes through the module's own SetParam and not straight to the path rule, so the module also
  // updates what it derives from the model, such as the OCR module's process type.
  self->SetParam("LoadModelPath", path, static_cast<int32_t>(strlen(path)));
  return 0;
}

// The policy is read before the assistant is checked, so a failed read throws even when there is
// no assistant.
void LightModule_ApplyRunningPolicy(int32_t moduleId, void* hModule,
                                    Tessaly::ITQLPerformanceAssistant* assistant) {
  OvRunningPolicy policy{};
  const int32_t ret = OV_M_GetOwnerProcedureRunningPolicy(hModule, &policy);
  if (ret != 0) {
    LIGHT_LOG(moduleId, "OV_M_GetOwnerProcedureRunningPolicy fail return[%x]",
              static_cast<unsigned>(ret));
    // Thrown as a plain int32_t, so a handler for std::exception does not catch it.
    throw ret;
  }
  if (assistant == nullptr) return;
  if (policy.nMode == 2) {
    assistant->SetThreadNum(policy.nThreadNum);
    assistant->SetCoreMask(CpuMaskFromFlags(&policy));
  } else {
    // Sets the thread count alone; the core mask stays as it was.
    assistant->SetThreadNum(1);
  }
}

// Exact and case-sensitive: "true" and "1" both give false. value must not be null.
bool LightText_OnIfTrue(const char* value) { return strcmp(value, "True") == 0; }
