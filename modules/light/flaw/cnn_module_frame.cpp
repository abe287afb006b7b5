/*
 * Turns parameter texts into fields and back, judges results against limits, and carries out the
 * steps a CNN module needs around its tool: defaults, model path, solution data, running policy
 * and region box. The functions keep no state of their own; the caller passes in its handle,
 * module id, fields and buffers. Setters go through the scan, flag and name helpers, and getters
 * end in CnnModu_PutText, which makes the size check. Most steps that call the host return its
 * status, where 0 means success.
 */
#include "modules/light/flaw/cnn_module_frame.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"
#include "sdk/common/tql_performance_assistant.h"

// A missing or disabled record passes every value. Both ends of the range belong to it.
int32_t CheckFloatInRange(float value, const FloatLimitRecord* record) {
  if (record == nullptr || record->nEnable != 1) return 1;
  // Widens the range slightly so that rounding does not fail a value lying on a limit: with fLow
  // 0.5, the value 0.4999999 still passes. The margin is absolute, so it is lost in rounding when
  // the limits are large.
  const float eps = 1.1920929e-7f;
  return (value < record->fLow - eps || value > record->fHigh + eps) ? 0 : 1;
}

// A missing record fails here, unlike in the range check, while a disabled record or a missing
// name passes. The names must match in full, including case.
int32_t CheckCategoryName(const char* name, const NameLimitRecord* record) {
  if (record == nullptr) return 0;
  if (record->nEnable != 1 || name == nullptr) return 1;
  return strncmp(name, record->szText, sizeof(record->szText)) == 0 ? 1 : 0;
}

// Stops at the first zero byte or after length bytes, whichever comes first, so the value need not
// be terminated.
std::string CnnModu_ValueText(const char* value, int32_t length) {
  if (value == nullptr || length <= 0) return std::string();
  return std::string(value, strnlen(value, static_cast<size_t>(length)));
}

int32_t CnnModu_FlagOf(const std::string& text) { return text == "False" ? 0 : 1; }

// The text must fit with its terminator: "0.3" needs a size of 4. On refusal neither the buffer
// nor the length is written. The negative test comes first because the cast would turn such a size
// into a huge one.
int32_t CnnModu_PutText(const std::string& text, char* buffer, int32_t size, uint32_t* length) {
  if (buffer == nullptr) return MODU_ERR_ARG;
  if (size < 0 || static_cast<size_t>(size) <= text.size()) return MODU_ERR_BUFFER;
  memcpy(buffer, text.c_str(), text.size() + 1);
  if (length != nullptr) *length = static_cast<uint32_t>(text.size());
  return 0;
}

int32_t CnnModu_PutInt(int32_t value, char* buffer, int32_t size, uint32_t* length) {
  char text[32];
  snprintf(text, sizeof(text), "%d", value);
  return CnnModu_PutText(text, buffer, size, length);
}

int32_t CnnModu_PutFloat(float value, char* buffer, int32_t size, uint32_t* length) {
  // Enough for the largest float, which "%f" prints with 39 digits before the point and 6 after
  // it.
  char text[64];
  snprintf(text, sizeof(text), "%f", static_cast<double>(value));
  return CnnModu_PutText(text, buffer, size, length);
}

// A number at the start is enough: "7x" stores 7, while "x7" leaves the field as it was.
void CnnModu_ScanInt(const std::string& text, int32_t* field) {
  int v = 0;
  if (sscanf(text.c_str(), "%d", &v) == 1) *field = v;
}

void CnnModu_ScanFloat(const std::string& text, float* field) {
  float v = 0;
  if (sscanf(text.c_str(), "%f", &v) == 1) *field = v;
}

// Clearing first and copying at most one byte less than the field keeps the text terminated and
// leaves no tail of a longer old name.
void CnnModu_SetName(const std::string& text, NameLimitRecord* record) {
  memset(record->szText, 0, sizeof(record->szText));
  memcpy(record->szText, text.data(),
         text.size() < sizeof(record->szText) - 1 ? text.size() : sizeof(record->szText) - 1);
}

int32_t CnnModu_CheckModelPath(int32_t moduleId, const char* method, const std::string& value,
                               bool* reset) {
  *reset = false;
  // A path exactly as long as the capacity is refused too, since the terminator needs the last
  // byte.
  if (value.size() >= MODU_MODEL_PATH_CAPACITY) {
    CNN_MODU_LOG(moduleId, method, "LoadModelPath path too long[%d]",
                 static_cast<int>(value.size()));
    return MODU_ERR_ARG;
  }
  // An empty path is a request to drop the model. It returns 0 as a good path does, so the caller
  // must look at reset to tell the two apart.
  if (value.empty()) {
    CNN_MODU_LOG(moduleId, method, "LoadModelPath reset");
    *reset = true;
    return 0;
  }
  return IsFileExist(value.c_str()) ? 0 : MODU_ERR_NO_MODEL;
}

int32_t CnnModu_GetModelPath(int32_t moduleId, const char* method, const char* path,
                             char* buffer, int32_t size, uint32_t* length) {
  const size_t n = strnlen(path, MODU_MODEL_PATH_CAPACITY - 1);
  if (size < 0 || static_cast<size_t>(size) < n + 1) {
    CNN_MODU_LOG(moduleId, method, "LoadModelPath nsize[%d] too small", size);
    return MODU_ERR_ARG;
  }
  memcpy(buffer, path, n);
  buffer[n] = '\0';
  if (length != nullptr) *length = static_cast<uint32_t>(n);
  return 0;
}

int32_t CnnModu_ApplyDefaults(CAbstractUserModule* module, void* hModule, int32_t moduleId,
                              const char* method, std::string* tempPath) {
  int32_t cause = 0;
  int32_t status = OV_M_GetCreateModuleCause(hModule, &cause);
  if (status != 0) {
    // The comma is the full-width one of the host's code page.
    CNN_MODU_LOG(moduleId, method, "Get create module cause failed\xa3\xac nRet=[%x].",
                 static_cast<unsigned>(status));
    // If the cause cannot be read, the module is treated as newly created and still gets its
    // defaults.
    cause = 0;
  }
  if (cause != 2) {
    std::unique_ptr<OvParamValueList> list(new (std::nothrow) OvParamValueList());
    if (!list) {
      CNN_MODU_LOG(moduleId, method, "New param value list fail.");
      return MODU_ERR_SPLIT;
    }
    const std::string file = WideToUtf8(GetAlgorithmXmlName().c_str());
    status = OV_M_GetDefaultConfigByFile(hModule, file.c_str(), list.get(), 0);
    if (status == 0) {
      // The count comes from the host, so it is held between 0 and 256 before it is used as an
      // index.
      const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
      for (int32_t k = 0; k < n; ++k) {
        OvParamValue& e = list->stParam[k];
        // The terminators are set before strlen and SetParam read the texts.
        e.szName[sizeof(e.szName) - 1] = '\0';
        e.szValue[sizeof(e.szValue) - 1] = '\0';
        // The result is not looked at, so one refused entry does not keep the later ones from
        // being applied.
        module->SetParam(e.szName, e.szValue, static_cast<int32_t>(strlen(e.szValue)));
      }
    }
  }
  *tempPath = GetImageSourceTempPath();
  // A failure to read the defaults file is returned, though the temp path has been set by then. An
  // earlier failure to read the cause does not show here unless the file read was skipped.
  return status;
}

void CnnModu_ReportRuntime(void* hModule, float milliseconds) {
  OvModuleRuntimeInfo info;
  memset(&info, 0, sizeof(info));
  info.fAlgorithmTimeMs = milliseconds;
  OV_M_SetModuleRuntimeInfo(hModule, &info);
}

int32_t CnnModu_SaveModel(int32_t moduleId, const char* method, bool enabled,
                          const char* modelPath, SAVE_MODULE_DATA_PARAM* save) {
  // Saving switched off, or no model loaded, counts as success and adds no block.
  if (!enabled || modelPath[0] == '\0') return 0;
  const int32_t status = CNNModule_SaveModelData(modelPath, save, "ModelBinaryData");
  if (status != 0)
    CNN_MODU_LOG(moduleId, method, "Save Module Data fail. nRet =%x", static_cast<unsigned>(status));
  return status;
}

int32_t CnnModu_RestoreModel(SAVE_MODULE_DATA_PARAM* load, const std::string& tempPath,
                             const char* prefix, int32_t moduleId, int32_t* changed,
                             char* modelPath) {
  // The helper works on an unsigned flag, so the value is passed through a local and copied back,
  // even when the call fails.
  uint32_t flag = static_cast<uint32_t>(*changed);
  const int32_t status = CNNModule_GetModelData(load, tempPath.c_str(), prefix, ".bin", moduleId,
                                                "ModelBinaryData", &flag, modelPath);
  *changed = static_cast<int32_t>(flag);
  return status;
}

int32_t CnnModu_ApplyRunningPolicy(void* hModule, int32_t moduleId, const char* method,
                                   Tessaly::ITQLPerformanceAssistant* assistant) {
  OvRunningPolicy policy;
  memset(&policy, 0, sizeof(policy));
  const int32_t status = OV_M_GetOwnerProcedureRunningPolicy(hModule, &policy);
  if (status != 0) {
    CNN_MODU_LOG(moduleId, method, "OV_M_GetOwnerProcedureRunningPolicy fail return[%x]",
                 static_cast<unsigned>(status));
    return status;
  }
  // Other modes leave the assistant's thread count and core mask as they are, and the run goes on.
  if (policy.nMode == 2 && assistant != nullptr) {
    assistant->SetThreadNum(policy.nThreadNum);
    assistant->SetCoreMask(CpuMaskFromFlags(&policy));
  }
  return 0;
}

// The box holds centre x, centre y, width, height and angle, in the order of the names. The first
// failure ends the loop, so the values before it are already written.
int32_t CnnModu_OutputRegionBox(void* hOutput, const float box[5], bool asVector) {
  static const char* const kBox[5] = {"DetectCenterX", "DetectCenterY", "DetectWidth",
                                      "DetectHeight", "DetectAngle"};
  for (int k = 0; k < 5; ++k) {
    const int32_t status = asVector ? OvModule_OutputVector_32f(hOutput, &box[k], kBox[k], 1)
                                    : OvModule_OutputScalar_32f(hOutput, box[k], kBox[k], 0);
    if (status != 0) return status;
  }
  return 0;
}
