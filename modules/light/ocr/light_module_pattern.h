#pragma once
// What the light tool modules share beyond the base: initialisation from
// the default-parameter file, the model path rule, the model kept with the
// solution, the host's running policy and the text forms of parameters.
#include <stdint.h>

#include <mutex>
#include <string>

#include "modules/light/flaw/cnn_module_frame.h"
#include "platform/ovmodule/ov_module_frame.h"
#include "sdk/common/tql_performance_assistant.h"

#define LIGHT_LOG(moduleId, fmt, ...)                                                              \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[ModuId:%d] [%s@%d] " fmt, (moduleId), \
                  __func__, __LINE__, ##__VA_ARGS__)

// Module id, the optional device check (GPU builds), then the creation
// cause, the default parameters and the temporary folder.
int32_t LightModule_Init(CAbstractUserModule* self, int32_t* moduleId, int32_t (*deviceCheck)(),
                         std::string* tempPath);

// The model state a path rule changes.
struct LightModelPath {
  char* szPath;       // MODU_MODEL_PATH_CAPACITY bytes
  int32_t* pChanged;  // pending load
  std::mutex* pMutex;
};

// "LoadModelPath": length check, reset on empty text, absolute form beside
// libraryName, existence. On success *typeStatus is the result of the model
// type check (0x10000020: not a character-recognition model) and *type the
// type read.
int32_t LightModule_SetModelPath(int32_t moduleId, const char* value, const char* libraryName,
                                 const LightModelPath& model, int32_t* typeStatus, uint32_t* type);
// The stored path, or the default name for the default model; 0xE0000001
// when the buffer cannot take it.
int32_t LightModule_GetModelPath(int32_t moduleId, const LightModelPath& model,
                                 const char* defaultName, char* buf, int32_t size);

// The model file into a saved solution, when asked for and not the default.
int32_t LightModule_SaveModel(int32_t moduleId, const LightModelPath& model, bool enabled,
                              const char* defaultName, SAVE_MODULE_DATA_PARAM* save);
// A stored model into a temporary file when no path is set; then the path
// rule runs again on the current path through self->SetParam.
int32_t LightModule_LoadModel(CAbstractUserModule* self, int32_t moduleId,
                              const LightModelPath& model, bool enabled, const char* defaultName,
                              const std::string& tempPath, const char* prefix,
                              SAVE_MODULE_DATA_PARAM* load);

// Mode 2: the policy's thread count and core mask; any other mode one
// thread. Throws the host's code when the policy cannot be read.
void LightModule_ApplyRunningPolicy(int32_t moduleId, void* hModule,
                                    Tessaly::ITQLPerformanceAssistant* assistant);

// Parameter texts besides those of cnn_module_frame.h: only "True"
// switches on.
bool LightText_OnIfTrue(const char* value);
