/*
 * Keeps a tool's model as raw file bytes with a path and a reload flag, and carries it between
 * model files, saved solutions and the module that lends its members through CnnModelRefs. A new
 * model is read or copied into a fresh buffer and swapped in only once that has worked, and the
 * raised flag then marks it for rebuilding. The steps that take CnnModelRefs hold its lock while
 * they use the members; CnnModel_ReadFile and CNNModule_GetModelData take no lock and rely on
 * their caller. Separately, the worker pool is resized to the host's running policy, with a count
 * of 1 standing for no pool.
 */
#include "modules/heavy/singlechar/cnn_module_common.h"

#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/module_temp_files.h"
#include "src/Algorithms/tql_aligned_malloc.h"

namespace {

// This is a macro so that __func__ and __LINE__ name the place that logs.
#define COMMON_LOG(fmt, ...)                                                               \
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, "[%s@%d] " fmt, __func__, __LINE__, \
                  ##__VA_ARGS__)

bool read_all(int fd, uint8_t* buffer, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    // read may deliver less than asked for, so the loop goes on from the bytes already there.
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before size bytes, for instance because it shrank after
    // its size was taken; that counts as a failure.
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Whether the file holds exactly these bytes.
bool file_equals(const char* path, const uint8_t* data, uint32_t size) {
  // This has to start as null, because a successful CnnModel_ReadFile frees what the pointer held.
  uint8_t* bytes = nullptr;
  uint32_t n = 0;
  // A file that cannot be read counts as different, which makes the restore write a new one.
  if (CnnModel_ReadFile(path, &bytes, &n) != 0) return false;
  // Comparing the lengths first keeps memcmp within both buffers.
  const bool same = n == size && memcmp(bytes, data, size) == 0;
  free(bytes);
  return same;
}

}  // namespace

int32_t CnnModel_ReadFile(const char* path, uint8_t** bytes, uint32_t* size) {
  if (path == nullptr || bytes == nullptr || size == nullptr) return HCNN_ERR_MODEL_ARG;
  const std::wstring wide = Utf8ToWide(path);
  const std::string file = WideToUtf8(wide.c_str());
  // A FIFO or device is refused unopened: opening one may block for good.
  const int32_t kind = CheckRegularFile(file.c_str());
  if (kind != 0) return kind == HCNN_ERR_OPEN ? HCNN_ERR_OPEN : HCNN_ERR_EMPTY_FILE;
  // The path may name something else by now, so O_NONBLOCK keeps the open from waiting on a FIFO,
  // and the fstat that follows judges the file actually opened.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return HCNN_ERR_OPEN;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1 ||
      static_cast<uint64_t>(st.st_size) > UINT32_MAX) {
    close(fd);
    return HCNN_ERR_EMPTY_FILE;
  }
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  uint8_t* data = static_cast<uint8_t*>(malloc(length));
  // A failed allocation and a short read share one status; free accepts the null pointer of the
  // first case.
  if (data == nullptr || !read_all(fd, data, length)) {
    free(data);
    close(fd);
    return HCNN_ERR_ALLOC;
  }
  close(fd);
  // The caller's old buffer goes only after the whole read, so *bytes must be null or come from
  // malloc.
  free(*bytes);
  *bytes = data;
  *size = static_cast<uint32_t>(length);
  return 0;
}

int32_t CNNModule_GetModelData(SAVE_MODULE_DATA_PARAM* load, const char* dir, const char* prefix,
                               const char* ext, int32_t moduleId, const char* blobName,
                               uint8_t** bytes, uint32_t* size, uint32_t* reload,
                               char* modelPath) {
  if (load == nullptr || dir == nullptr || prefix == nullptr || ext == nullptr ||
      blobName == nullptr || bytes == nullptr || size == nullptr || reload == nullptr ||
      modelPath == nullptr || moduleId < 0) {
    COMMON_LOG("Clone Model File, Param NULL PTR");
    return HCNN_ERR_MODEL_ARG;
  }
  if (load->bHasData != 1) return 0;
  // The count comes from the record, so it is clamped to the size of stData: -1 becomes 0 and a
  // count above OV_MODULE_DATA_BLOCK_MAX becomes that maximum.
  const int32_t n = load->nDataNum < 0                          ? 0
                    : load->nDataNum > OV_MODULE_DATA_BLOCK_MAX ? OV_MODULE_DATA_BLOCK_MAX
                                                                : load->nDataNum;
  const OvModuleDataBlock* blob = nullptr;
  // The first matching name wins, and the comparison is bounded by the name field, so a name that
  // fills it without a terminator is not read past its end.
  for (int32_t k = 0; k < n && blob == nullptr; ++k)
    if (strncmp(load->stData[k].szName, blobName, sizeof(load->stData[k].szName)) == 0)
      blob = &load->stData[k];
  if (blob == nullptr) return 0;
  // A block that is present but empty drops the held bytes and clears the reload flag while
  // modelPath stays as it is; a missing block changes nothing.
  if (blob->pData == nullptr || blob->nDataLen == 0) {
    free(*bytes);
    *bytes = nullptr;
    *size = 0;
    *reload = 0;
    return 0;
  }
  const uint8_t* data = static_cast<const uint8_t*>(blob->pData);
  const uint32_t length = blob->nDataLen;
  // Without a path there is no model in use to compare with, so the blob is restored in any case.
  // On a match the function leaves the reload flag alone and writes no file.
  if (modelPath[0] != '\0') {
    const bool same = *bytes != nullptr
                          ? (*size == length && memcmp(*bytes, data, length) == 0)
                          : file_equals(modelPath, data, length);
    if (same) return 0;
  }
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO,
                  "[%s@%d] 0 == strlen(pCurModelPath) || nDataLen != iDataSize", __func__, __LINE__);
  // The module needs its own malloc buffer, since the blob belongs to the record and the held
  // bytes are later passed to free.
  uint8_t* copy = static_cast<uint8_t*>(malloc(length));
  if (copy == nullptr) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] Load solution malloc memory of model data faid",
                    moduleId, __func__, __LINE__);
    return HCNN_ERR_RESTORE_ALLOC;
  }
  memcpy(copy, data, length);
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO, "[ModuId:%d] [%s@%d] pTempModelDir = %s",
                  moduleId, __func__, __LINE__, dir);
  std::string name;
  const int32_t status = WriteTempFile(dir, prefix, moduleId, ext, copy, length,
                                       HCNN_MODEL_PATH_LIMIT - 1, modelPath, &name);
  if (status == HCNN_ERR_TEMP_DIR) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] Create pTempModelDir faid. path = %s", moduleId, __func__,
                    __LINE__, dir);
    free(copy);
    return HCNN_ERR_TEMP_DIR;
  }
  if (status != 0) {
    ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR,
                    "[ModuId:%d] [%s@%d] Can not open[%s/%s%d%s]", moduleId, __func__, __LINE__,
                    dir, prefix, moduleId, ext);
    free(copy);
    return HCNN_ERR_OPEN;
  }
  // Nothing from here on can fail, so the bytes, size, flag and path change together; the error
  // exits above free only the copy.
  free(*bytes);
  *bytes = copy;
  *size = length;
  *reload = 1;
  // The terminator is copied too, so the name may have at most 780 characters for the 781 bytes at
  // modelPath; WriteTempFile was given 779 as its limit.
  memcpy(modelPath, name.c_str(), name.size() + 1);
  return 0;
}

uint32_t CnnModule_WantedThreads(void* hModule) {
  OvRunningPolicy policy;
  // Zeroed first, so a host call that fills in nothing leaves mode 0 and therefore one thread.
  memset(&policy, 0, sizeof(policy));
  OV_M_GetOwnerProcedureRunningPolicy(hModule, &policy);
  // Mode 2 with 3 threads gives 3, while mode 2 with 0 and mode 1 with 3 both give 1.
  if (policy.nMode != 2 || policy.nThreadNum < 1) return 1;
  return static_cast<uint32_t>(policy.nThreadNum);
}

void CnnModule_FreeThreadPool(uint32_t* count, void** memory, ZRKTHREAD_HANDLE* handle) {
  // The pool lives in *memory, so it is destroyed before that block is freed. This also runs when
  // no pool exists, with both pointers null.
  if (*handle != nullptr) ZRKTHREAD_Destroy(*handle);
  *handle = nullptr;
  TQL_AlignedFree(*memory);
  *memory = nullptr;
  *count = 1;
}

int32_t AllocThreadPoolBuf(void* hModule, uint32_t* count, void** memory,
                           ZRKTHREAD_HANDLE* handle) {
  if (count == nullptr || memory == nullptr || handle == nullptr) return HCNN_ERR_ARG;
  const uint32_t wanted = CnnModule_WantedThreads(hModule);
  if (wanted == *count) return 0;
  // The old pool goes before the new one is made, which also sets *count to 1. Going from 3 to 2
  // therefore passes through 1, and if creation fails there, the next call still sees 2 against 1
  // and tries again.
  CnnModule_FreeThreadPool(count, memory, handle);
  if (wanted == 1) return 0;
  int32_t bytes = 0, alignment = 0;
  int32_t status = ZRKTHREAD_GetMemSize(static_cast<int32_t>(wanted), &bytes, &alignment);
  if (status != 0) return status;
  void* block = TQL_AlignedMalloc(static_cast<size_t>(bytes), static_cast<size_t>(alignment));
  if (block == nullptr) return HCNN_ERR_ALLOC;
  ZRKTHREAD_HANDLE pool = nullptr;
  status = ZRKTHREAD_Create(static_cast<int32_t>(wanted), block, bytes, alignment, &pool);
  // The handle decides, not the status: without one the block is freed and an error is returned
  // even if the status was 0; with one the pool is kept and the status passed on.
  if (pool == nullptr) {
    TQL_AlignedFree(block);
    return status != 0 ? status : HCNN_ERR_ALLOC;
  }
  *memory = block;
  *handle = pool;
  *count = wanted;
  return status;
}

void CnnModule_Log(const CnnLogWhere& at, int32_t level, int32_t line, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut. The finished text then goes to the logger as a %s
  // argument, so a percent sign inside a path is not read as a format.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ModuleLog_Write(ModuleLog_GetLogger(), level, "[ModuId:%d] [%s@%d] %s", at.moduleId, at.where,
                  static_cast<int>(line), text);
}

int32_t CnnModule_SetModelPath(const char* value, const CnnModelRefs& model,
                               const CnnLogWhere& at) {
  // value must not be null; the module's SetParam checks that before it gets here.
  const size_t length = strlen(value);
  if (length > HCNN_MODEL_PATH_LIMIT) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "LoadModelPath path too long[%d]",
                  static_cast<int>(length));
    return HCNN_ERR_ARG;
  }
  // The lock is held across the file read as well, so model building cannot see new bytes with the
  // old size or path.
  std::lock_guard<std::mutex> hold(*model.lock);
  if (length == 0) {
    CnnModule_Log(at, MODULE_LOG_INFO, __LINE__, "LoadModelPath reset");
    free(*model.bytes);
    *model.bytes = nullptr;
    *model.size = 0;
    memset(model.path, 0, HCNN_MODEL_PATH_BYTES);
    *model.reload = 1;
    return 0;
  }
  // Read into a new buffer: a failed read leaves the model in use alone.
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  const int32_t status = CnnModel_ReadFile(value, &bytes, &size);
  if (status == HCNN_ERR_OPEN) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "Can not open[%s]", value);
  } else if (status == HCNN_ERR_EMPTY_FILE) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "Model file ftell <= 0");
  } else if (status != 0) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "fread fail");
  }
  if (status != 0) return status;
  free(*model.bytes);
  *model.bytes = bytes;
  *model.size = size;
  // At the longest allowed value this copies 780 + 1 bytes, exactly the size of the path buffer.
  memcpy(model.path, value, length + 1);
  *model.reload = 1;
  return 0;
}

int32_t CnnModule_GetModelPath(char* buf, int32_t bufLen, const CnnModelRefs& model,
                               const CnnLogWhere& at) {
  std::lock_guard<std::mutex> hold(*model.lock);
  const size_t length = strlen(model.path);
  // The sign is tested first because the cast would turn a negative bufLen into a huge size. A
  // path of 20 characters needs a bufLen of 21.
  if (bufLen < 0 || static_cast<size_t>(bufLen) < length + 1) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "LoadModelPath nsize[%d] too small", bufLen);
    return HCNN_ERR_ARG;
  }
  memcpy(buf, model.path, length + 1);
  return 0;
}

int32_t CnnModule_SaveModelData(SAVE_MODULE_DATA_PARAM* param, int32_t base,
                                const CnnModelRefs& model, uint8_t saveEnable,
                                const char* blobName, const CnnLogWhere& at,
                                const char* failText) {
  if (param == nullptr) return HCNN_ERR_ARG;
  if (base != 0) return base;
  std::lock_guard<std::mutex> hold(*model.lock);
  if (saveEnable == 0 || model.path[0] == '\0') return 0;
  // The saving step is handed the path and not the held bytes.
  const int32_t status = CNNModule_SaveModelData(model.path, param, blobName);
  if (status != 0)
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "%s fail. nRet =%x", failText,
                  static_cast<unsigned>(status));
  return status;
}

int32_t CnnModule_LoadModelData(SAVE_MODULE_DATA_PARAM* param, int32_t base,
                                const CnnModelRefs& model, uint8_t saveEnable, const char* dir,
                                const char* prefix, int32_t moduleId, const char* blobName,
                                const CnnLogWhere& at, const char* failText) {
  if (param == nullptr) return HCNN_ERR_ARG;
  if (base != 0) return base;
  // With saving off, a blob in the solution is ignored and the current model stays.
  if (saveEnable == 0) return 0;
  std::lock_guard<std::mutex> hold(*model.lock);
  const int32_t status = CNNModule_GetModelData(param, dir, prefix, ".bin", moduleId, blobName,
                                                model.bytes, model.size, model.reload, model.path);
  if (status != 0)
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "%s fail. nRet =%x", failText,
                  static_cast<unsigned>(status));
  return status;
}
