#pragma once
// What the tool modules share beyond the base: the run record, the float
// and name limits, the model path rule, text answers, creation defaults,
// the model block of a saved solution and the host's running policy.
// Where the modules differ (relative paths, a default model, one thread
// outside the policy's own mode) the caller says so by a parameter.
#include <stdint.h>

#include <mutex>
#include <string>

#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_model_files.h"
#include "vendor/ovmodule/ov_module_frame.h"

// Handed from a module's tool step to its limits and outputs.
struct ModuRunInfo {
  int32_t nStatus;
  int32_t nRet;
  float fTime;  // milliseconds of the algorithm step
};

struct FloatLimitRecord {
  int32_t nEnable;
  float fLow;
  float fHigh;
};

struct NameLimitRecord {
  int32_t nEnable;
  char szText[256];
};

// The run record after a tool step: good (1) when the step passed and
// found something, else not good with the step's code, which is returned.
int32_t CnnModu_RunRecord(int32_t moduleId, const char* method, int32_t status, bool found,
                          float elapsed, const char* emptyLog, int32_t* moduStatus,
                          ModuRunInfo* run);

// Passes unless enabled and the value lies outside [low, high] widened by
// the single-precision epsilon.
int32_t CheckFloatInRange(float value, const FloatLimitRecord* record);
// Without a record the name fails; disabled or no name passes; else the
// whole name must equal the text.
int32_t CheckCategoryName(const char* name, const NameLimitRecord* record);

// The text of a parameter value: at most length bytes, up to the first zero.
std::string CnnModu_ValueText(const char* value, int32_t length);
// "False" exactly clears a flag, any other text sets it.
int32_t CnnModu_FlagOf(const std::string& text);
// The stricter switches: only "True" sets them.
bool CnnModu_OnIfTrue(const char* value);
// Copies text and its zero when they fit, else 0xE0000012 and nothing.
int32_t CnnModu_PutText(const std::string& text, char* buffer, int32_t size, uint32_t* length);
inline int32_t CnnModu_PutFlag(int32_t flag, char* buffer, int32_t size, uint32_t* length) {
  return CnnModu_PutText(flag == 1 ? "True" : "False", buffer, size, length);
}
int32_t CnnModu_PutInt(int32_t value, char* buffer, int32_t size, uint32_t* length);
int32_t CnnModu_PutFloat(float value, char* buffer, int32_t size, uint32_t* length);
// "%d" and "%f" scans; a text that does not scan leaves the field unchanged.
void CnnModu_ScanInt(const std::string& text, int32_t* field);
void CnnModu_ScanFloat(const std::string& text, float* field);
// The three parameters of a limit record, "<prefix>Enable" ("False" clears
// it), "<prefix>Low" and "<prefix>High": false when name is none of them.
bool CnnModu_SetLimit(const char* name, const char* prefix, const std::string& text,
                      CountLimitRecord* record);
bool CnnModu_SetLimit(const char* name, const char* prefix, const std::string& text,
                      FloatLimitRecord* record);
// Their answers, the answer's code in *status.
bool CnnModu_GetLimit(const char* name, const char* prefix, const CountLimitRecord& record,
                      char* buffer, int32_t size, uint32_t* length, int32_t* status);
bool CnnModu_GetLimit(const char* name, const char* prefix, const FloatLimitRecord& record,
                      char* buffer, int32_t size, uint32_t* length, int32_t* status);
// At most the first 255 characters, zero-filled behind.
void CnnModu_SetName(const std::string& text, NameLimitRecord* record);

// "LoadModelPath" set: 0xE0000001 for 780 characters or more, *reset true
// for an empty value, 0xE0001101 for a file that does not exist, 0xE0000204
// for a FIFO, folder or device (refused unopened), else 0.
// With besideLibrary a relative value is taken beside that library, and
// refused like a long one when the folder in front outgrows the field;
// *resolved (when given) is the path checked.
int32_t CnnModu_CheckModelPath(int32_t moduleId, const char* method, const std::string& value,
                               bool* reset, const char* besideLibrary = nullptr,
                               std::string* resolved = nullptr);
// "LoadModelPath" set into a module's path field and pending-load flag:
// the check above, then an empty value clears both and a good one is
// stored (resolved) with the flag set. A missing file keeps the previous
// path, and its pending load unless clearPendingOnMissing.
int32_t CnnModu_StoreModelPath(int32_t moduleId, const char* method, const std::string& value,
                               char* path, int32_t* changed, const char* besideLibrary = nullptr,
                               bool clearPendingOnMissing = false);
// Whether the model file's kind (its header subtype, else its version
// digit) can end in class scores: detection (2), character detection (4),
// inspection (6), retrieval (8) and instance (9) models end in boxes, maps
// or descriptors and are refused with 0xE0001101 (logged); 0 otherwise,
// also for a file whose header does not read (the tool then tells).
int32_t CnnModu_CheckClassScoreModel(int32_t moduleId, const char* method, const char* path);

// "LoadModelPath" get: the path and its zero (defaultName in place of the
// default model, when given), or 0xE0000001 when the buffer is too small.
int32_t CnnModu_GetModelPath(int32_t moduleId, const char* method, const char* path,
                             char* buffer, int32_t size, uint32_t* length,
                             const char* defaultName = nullptr);

// The creation steps after the tool: the cause, the default parameters
// through the module's own SetParam (unless the cause is 2) and the
// temporary folder (CNNModule_TempFolder).
int32_t CnnModu_ApplyDefaults(CAbstractUserModule* module, void* hModule, int32_t moduleId,
                              const char* method, std::string* tempPath);

// The elapsed time as the runtime record; its result is not looked at.
void CnnModu_ReportRuntime(void* hModule, float milliseconds);

// The model block of a saved solution. Save: the base has run, the record
// is not null; 0 when saving is off or there is no model, else the copy's
// result (logged); the default model (defaultName, when given) is not
// saved. Load: the restore's result (path and flag set on success).
int32_t CnnModu_SaveModel(int32_t moduleId, const char* method, bool enabled,
                          const char* modelPath, SAVE_MODULE_DATA_PARAM* save,
                          const char* defaultName = nullptr);
int32_t CnnModu_RestoreModel(SAVE_MODULE_DATA_PARAM* load, const std::string& tempPath,
                             const char* prefix, int32_t moduleId, int32_t* changed,
                             char* modelPath);
// The restore when saving is on, a failure logged as a warning.
int32_t CnnModu_LoadModel(SAVE_MODULE_DATA_PARAM* load, bool enabled, const std::string& tempPath,
                          const char* prefix, int32_t moduleId, int32_t* changed,
                          char* modelPath);

#define CNN_MODU_LOG(id, method, format, ...)                                                \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[ModuId:%d] [%s@%d] " format, (id), \
                  (method), __LINE__, ##__VA_ARGS__)
// The same at info level, for notes of a run that went well.
#define CNN_MODU_INFO(id, method, format, ...)                                              \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO, "[ModuId:%d] [%s@%d] " format, (id), \
                  (method), __LINE__, ##__VA_ARGS__)

// Device type and the GPU check of the twin builds (the GPU frame defines
// ZRK_WITH_CUDA).
#if defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA
enum : int32_t { CNN_MODU_DEVICE = 2 };
inline int32_t CnnModu_CheckDevice(int32_t moduleId, const char* method) {
  const int32_t status = CheckGpuDevice();
  if (status != 0)
    CNN_MODU_LOG(moduleId, method, "cudaGetDeviceCount fail, please check GPU. ret[%x]",
                 static_cast<unsigned>(status));
  return status;
}
#else
enum : int32_t { CNN_MODU_DEVICE = 1 };
inline int32_t CnnModu_CheckDevice(int32_t, const char*) { return 0; }
#endif

namespace Tessaly {
class ITQLPerformanceAssistant;
}
// CPU builds: the host's running policy; in mode 2 its thread count and
// core mask go to the assistant, in any other mode one thread when
// oneThreadOtherwise. The policy read's failure is returned.
int32_t CnnModu_ApplyRunningPolicy(void* hModule, int32_t moduleId, const char* method,
                                   Tessaly::ITQLPerformanceAssistant* assistant,
                                   bool oneThreadOtherwise = false);

// "DetectCenterX" .. "DetectAngle" of the last fixed box, one value each,
// as scalars at index 0 or as one-value vectors; the first failure returns.
int32_t CnnModu_OutputRegionBox(void* hOutput, const float box[5], bool asVector);

// The modules that keep their model path under a lock of their own (OCR,
// character detection): the steps above on that state.
#define LIGHT_LOG(moduleId, fmt, ...) CNN_MODU_LOG((moduleId), __func__, fmt, ##__VA_ARGS__)
#define LIGHT_INFO(moduleId, fmt, ...) CNN_MODU_INFO((moduleId), __func__, fmt, ##__VA_ARGS__)

// Module id, the optional device check (GPU builds), then the creation
// steps of CnnModu_ApplyDefaults.
int32_t LightModule_Init(CAbstractUserModule* self, int32_t* moduleId, int32_t (*deviceCheck)(),
                         std::string* tempPath);

// The model state a path rule changes.
struct LightModelPath {
  char* szPath;       // MODU_MODEL_PATH_CAPACITY bytes
  int32_t* pChanged;  // pending load
  std::mutex* pMutex;
};

// "LoadModelPath" beside libraryName; a missing file clears the pending
// load. On success *typeStatus is the result of the model type check
// (0x10000020: not a character-recognition model) and *type the type read.
int32_t LightModule_SetModelPath(int32_t moduleId, const char* value, const char* libraryName,
                                 const LightModelPath& model, int32_t* typeStatus, uint32_t* type);
int32_t LightModule_GetModelPath(int32_t moduleId, const LightModelPath& model,
                                 const char* defaultName, char* buf, int32_t size);
int32_t LightModule_SaveModel(int32_t moduleId, const LightModelPath& model, bool enabled,
                              const char* defaultName, SAVE_MODULE_DATA_PARAM* save);
// A stored model into a temporary file when no path is set; then the path
// rule runs again on the current path through self->SetParam.
int32_t LightModule_LoadModel(CAbstractUserModule* self, int32_t moduleId,
                              const LightModelPath& model, bool enabled, const char* defaultName,
                              const std::string& tempPath, const char* prefix,
                              SAVE_MODULE_DATA_PARAM* load);
