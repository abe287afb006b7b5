#pragma once
// What the CNN tool modules on the heavy base share: the model bytes kept
// until the next run builds a model from them, their travel with a saved
// solution, and the worker pool sized by the host's running policy.
#include <stdint.h>

#include <mutex>
#include <string>

#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_model_files.h"
#include "modules/light/frame/module_status.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "support/thread/zrk_thread.h"

enum : int32_t {
  HCNN_MODEL_PATH_LIMIT = 780,  // a LoadModelPath value of more characters is refused
  HCNN_MODEL_PATH_BYTES = HCNN_MODEL_PATH_LIMIT + 1,  // the longest path and its terminator
  HCNN_ERR_ARG = MODU_ERR_ARG,
  HCNN_ERR_ALLOC = MODU_ERR_ALLOC,
  HCNN_ERR_RESTORE_ALLOC = MODU_ERR_SPLIT,
  HCNN_ERR_READ_ONLY = MODU_ERR_SET_PARAM,
  HCNN_ERR_MODEL_ARG = MODU_ERR_MODEL_ARG,
  HCNN_ERR_BUFFER = MODU_ERR_BUFFER,
  HCNN_ERR_TEMP_DIR = MODU_ERR_TEMP_DIR,
  HCNN_ERR_OPEN = MODU_ERR_OPEN,
  HCNN_ERR_EMPTY_FILE = MODU_ERR_EMPTY_FILE,
  HCNN_ERR_IMAGE_SIZE = MODU_ERR_IMAGE_SIZE,
  HCNN_ERR_NO_MODEL = MODU_ERR_NO_MODEL,
  HCNN_ERR_SUBTYPE = MODU_ERR_SUBTYPE,
  HCNN_ERR_NO_GPU = MODU_ERR_NO_GPU,
};

// The whole file into a new buffer; *bytes and *size are replaced only when
// the file was read whole (the old bytes are freed then). 0, 0xE0000201 not
// opened, 0xE0000204 empty or not a regular file (refused unopened: a FIFO
// would block the open), 0xE0000002 not held or not read.
int32_t CnnModel_ReadFile(const char* path, uint8_t** bytes, uint32_t* size);

// A saved model blob back into the module: unless the model in use has the
// blob's very bytes (those still held, else the file at modelPath), the
// bytes go to <dir>/<prefix><id><ext> and become the model in use, with the
// reload flag set. The module's state changes only when all of it worked.
int32_t CNNModule_GetModelData(SAVE_MODULE_DATA_PARAM* load, const char* dir, const char* prefix,
                               const char* ext, int32_t moduleId, const char* blobName,
                               uint8_t** bytes, uint32_t* size, uint32_t* reload,
                               char* modelPath);

// Threads the host's running policy asks for: its count in mode 2, else 1.
uint32_t CnnModule_WantedThreads(void* hModule);
// Rebuilds the pool when the wanted count differs from *count; none for one
// thread. A failure leaves no pool and a count of 1, so the next run retries.
int32_t AllocThreadPoolBuf(void* hModule, uint32_t* count, void** memory,
                           ZRKTHREAD_HANDLE* handle);
void CnnModule_FreeThreadPool(uint32_t* count, void** memory, ZRKTHREAD_HANDLE* handle);

// A module method's line, "[ModuId:%d] [<owner><method>@<line>] ..."; owner
// is the class name with "::".
#define HCNN_LOG_AT(owner, level, fmt, ...)                                                \
  ModuleLog_Write(ModuleLog_GetLogger(), (level), "[ModuId:%d] [%s@%d] " fmt, m_nModuleId, \
                  (std::string(owner) + __func__).c_str(), __LINE__, ##__VA_ARGS__)

// Who writes a shared step's lines: "[ModuId:<id>] [<where>@<line>] ...",
// where is the module's class and method ("CKORTCnnInspectModu::AllocModuBuf").
struct CnnLogWhere {
  int32_t moduleId;
  const char* where;
};
void CnnModule_Log(const CnnLogWhere& at, int32_t level, int32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The model members a CNN tool module keeps, lent to the shared steps; lock
// guards the others against model building.
struct CnnModelRefs {
  std::mutex* lock;
  uint8_t** bytes;
  uint32_t* size;
  uint32_t* reload;
  char* path;  // HCNN_MODEL_PATH_BYTES
};

// A LoadModelPath value: more than 780 characters are refused; an empty one
// drops the bytes and the path; else the file's bytes replace the held ones
// (a failed read leaves them) and the value becomes the path. The reload
// flag is set whenever the model changed.
int32_t CnnModule_SetModelPath(const char* value, const CnnModelRefs& model,
                               const CnnLogWhere& at);
// The model path and its terminator into buf; HCNN_ERR_ARG when they do
// not fit.
int32_t CnnModule_GetModelPath(char* buf, int32_t bufLen, const CnnModelRefs& model,
                               const CnnLogWhere& at);
// After the base module's step (its status in base): the model file goes
// with a saved solution as blobName when saving is on and a path is set;
// failText names the step in the failure line.
int32_t CnnModule_SaveModelData(SAVE_MODULE_DATA_PARAM* param, int32_t base,
                                const CnnModelRefs& model,
                                uint8_t saveEnable, const char* blobName, const CnnLogWhere& at,
                                const char* failText);
// After the base module's step: the blob back into the module
// (CNNModule_GetModelData) when saving is on.
int32_t CnnModule_LoadModelData(SAVE_MODULE_DATA_PARAM* param, int32_t base,
                                const CnnModelRefs& model,
                                uint8_t saveEnable, const char* dir, const char* prefix,
                                int32_t moduleId, const char* blobName, const CnnLogWhere& at,
                                const char* failText);
