#pragma once
// Steps the CNN tool modules take alike on their task module: GPU context,
// model handle, model rebuild, worker pool and instance. Compiled into each
// module (internal linkage or templates) so that its GPU build calls the GPU
// frame and task module, and a CPU and a GPU library in one process never
// share a definition.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <new>
#include <string>

#include "code/src/libcuda/qdev_context.h"
#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/singlechar/cnn_module_common.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "support/zrk_types.h"
#include "zrkcnn/core/zrkcnn.h"

#if defined(HEAVY_CNN_GPU) && HEAVY_CNN_GPU
#include <cuda_runtime_api.h>

constexpr bool kCnnGpuBuild = true;
// Device 0 exists (and, when asked, computes at level 3 or above).
static inline bool CnnModule_DeviceUsable(bool checkCapability) {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) return false;
  if (!checkCapability) return true;
  cudaDeviceProp prop;
  return cudaGetDeviceProperties(&prop, 0) == cudaSuccess && prop.major >= 3;
}

static inline int32_t CnnModule_GetCudaMemSize(ZRK_MEM_TAB* entry) {
  return ZRKCUDA_GetMemSize(entry);
}

static inline int32_t CnnModule_CreateCudaHandle(ZRK_MEM_TAB* entry, ZRKCUDA_CONTEXT** context) {
  ZRKCUDA_CONTEXT* made = nullptr;
  const int32_t status = ZRKCUDA_Create(entry, &made);
  if (status == 0 && context != nullptr) *context = made;
  return status;
}

static inline int32_t CnnModule_DestroyCudaHandle(ZRKCUDA_CONTEXT* context) {
  if (context != nullptr) ZRKCUDA_Destroy(context);
  return 0;
}
#else
constexpr bool kCnnGpuBuild = false;
static inline bool CnnModule_DeviceUsable(bool) { return true; }

// CPU builds run without a GPU context: there is none to size, make or end.
static inline int32_t CnnModule_GetCudaMemSize(ZRK_MEM_TAB*) { return 0; }

static inline int32_t CnnModule_CreateCudaHandle(ZRK_MEM_TAB*, ZRKCUDA_CONTEXT** context) {
  if (context != nullptr) *context = nullptr;
  return 0;
}

static inline int32_t CnnModule_DestroyCudaHandle(ZRKCUDA_CONTEXT*) { return 0; }
#endif

// Sizes the model, lets accept() refuse its subtype (its status, 0 to go
// on), allocates the table and creates the model.
template <class SizeFn, class AcceptFn, class CreateFn>
int32_t CnnModule_CreateModelHandle(ZRKCNN_MODEL_BUF* record, ZRK_MEM_TAB* table,
                                    ZRKCNN_MODEL** model, SizeFn sizeModel, AcceptFn accept,
                                    CreateFn createModel) {
  if (record == nullptr || table == nullptr) return MODU_ERR_NULL_RECORD;
  if (model == nullptr) return HCNN_ERR_ARG;
  int32_t status = sizeModel(record, table);
  if (status != 0) return status;
  if ((status = accept(record->subtype)) != 0) return status;
  if ((status = AlgCommon_AllocMemTabV3(table, 8)) != 0) return status;
  ZRKCNN_MODEL* made = nullptr;
  if ((status = createModel(record, table, &made)) != 0) return status;
  *model = made;
  return 0;
}

// Ends the instance and its table; the image size goes with it.
template <class Buf, class DestroyFn>
void CnnModule_DestroyInstance(Buf* buf, DestroyFn destroy) {
  if (buf->alg_handle != nullptr) destroy(buf->alg_handle);
  buf->alg_handle = nullptr;
  AlgCommon_FreeMemTabV3(buf->stAlgTab, 8);
  memset(buf->stAlgTab, 0, sizeof(buf->stAlgTab));
  buf->nWidth = 0;
  buf->nHeight = 0;
}

// Task-module names a module's log lines give for the shared steps.
struct CnnStepNames {
  const char* createModel;
  const char* getMemSize;       // in the failure line
  const char* getMemSizeStart;  // the info line before it, or null for none
  const char* createHandle;
  const char* createHandleStart;  // or null
};

// Builds the model from newly held bytes (the instance goes first), then
// sizes the worker pool. *build tells whether the instance must be made for
// this image size: none is wanted for an empty size, and one of this size
// on the same model and pool is kept.
template <class Buf, class CreateModelFn, class DestroyFn>
int32_t CnnModule_PrepareInstance(void* hModule, ZRK_SIZE size, Buf* buf,
                                  const CnnModelRefs& model, uint32_t* threads,
                                  int32_t subtype, CreateModelFn createModel,
                                  DestroyFn destroyInstance, const CnnLogWhere& at,
                                  const CnnStepNames& names, bool* build) {
  *build = false;
  std::unique_lock<std::mutex> hold(*model.lock);
  if (*model.reload == 1 && *model.bytes != nullptr && *model.size >= 1) {
    // The instance runs on the model: it goes first, then the model.
    destroyInstance(buf);
    if (buf->pModel != nullptr) AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
    buf->pModel = nullptr;
    memset(buf->stModelTab, 0, sizeof(buf->stModelTab));
    ZRKCNN_MODEL_BUF record;
    memset(&record, 0, sizeof(record));
    record.data = *model.bytes;
    record.length = *model.size;
    record.subtype = subtype;
    CnnModule_Log(at, MODULE_LOG_INFO, __LINE__, "%s start", names.createModel);
    const int32_t status = createModel(&record, buf->stModelTab, &buf->pModel);
    if (status != 0 || buf->pModel == nullptr) {
      CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "%s return[%x]", names.createModel,
                    static_cast<unsigned>(status));
      AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
      buf->pModel = nullptr;
      return status != 0 ? status : HCNN_ERR_ALLOC;
    }
    free(*model.bytes);
    *model.bytes = nullptr;
    *model.size = 0;
  }
  const bool reload = *model.reload == 1;
  hold.unlock();
  if (buf->pModel == nullptr) {
    // No model could be built from what was loaded (it failed before and its
    // bytes are gone, or the path was reset): nothing to run on.
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "m_sModelFileName is null");
    return HCNN_ERR_NO_MODEL;
  }
  // The pool goes under the instance: a pool change rebuilds both.
  if (CnnModule_WantedThreads(hModule) != *threads) destroyInstance(buf);
  const int32_t status = AllocThreadPoolBuf(hModule, threads, &buf->pPoolMemory, &buf->hPool);
  if (status != 0) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "AllocThreadPoolBuf return[%x]",
                  static_cast<unsigned>(status));
    return status;
  }
  if (size.width < 1 || size.height < 1) return 0;
  if (buf->alg_handle != nullptr && size.width == buf->nWidth && size.height == buf->nHeight &&
      !reload)
    return 0;
  destroyInstance(buf);
  *build = true;
  return 0;
}

// Sizes, allocates and creates the instance of this image size; finish()
// then makes what lives with the instance (its status; a failure ends the
// instance). The reload flag drops unless bytes arrived meanwhile.
template <class Buf, class Param, class GetMemSizeFn, class CreateFn, class DestroyFn,
          class FinishFn>
int32_t CnnModule_CreateInstance(ZRK_SIZE size, Buf* buf, const Param* create,
                                 GetMemSizeFn getMemSize, CreateFn createHandle,
                                 DestroyFn destroyInstance, FinishFn finish,
                                 const CnnModelRefs& model, const CnnLogWhere& at,
                                 const CnnStepNames& names) {
  if (names.getMemSizeStart != nullptr)
    CnnModule_Log(at, MODULE_LOG_INFO, __LINE__, "%s start", names.getMemSizeStart);
  int32_t status = getMemSize(create, buf->stAlgTab);
  if (status != 0) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "%s return [%x]", names.getMemSize,
                  static_cast<unsigned>(status));
    memset(buf->stAlgTab, 0, sizeof(buf->stAlgTab));
    return status;
  }
  status = AlgCommon_AllocMemTabV3(buf->stAlgTab, 8);
  if (status != 0) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "%s return [%x]", "AlgCommon_AllocMemTabV3",
                  static_cast<unsigned>(status));
    destroyInstance(buf);
    return status;
  }
  if (names.createHandleStart != nullptr)
    CnnModule_Log(at, MODULE_LOG_INFO, __LINE__, "%s start", names.createHandleStart);
  status = createHandle(create, buf->stAlgTab, &buf->alg_handle);
  if (status != 0 || buf->alg_handle == nullptr) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "%s return[%x]", names.createHandle,
                  static_cast<unsigned>(status));
    buf->alg_handle = nullptr;
    destroyInstance(buf);
    return status != 0 ? status : HCNN_ERR_ALLOC;
  }
  if ((status = finish(buf)) != 0) {
    destroyInstance(buf);
    return status;
  }
  buf->nWidth = size.width;
  buf->nHeight = size.height;
  {
    // Bytes that arrived meanwhile are the next run's new model.
    std::lock_guard<std::mutex> hold(*model.lock);
    if (*model.bytes == nullptr) *model.reload = 0;
  }
  return 0;
}

// Instance first, then the model, the pool, the context and the block.
template <class Buf, class DestroyFn>
void CnnModule_DeleteModuBuf(Buf* buf, uint32_t* threads, DestroyFn destroyInstance,
                             int32_t (*destroyContext)(ZRKCUDA_CONTEXT*)) {
  destroyInstance(buf);
  if (buf->pModel != nullptr) AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
  buf->pModel = nullptr;
  CnnModule_FreeThreadPool(threads, &buf->pPoolMemory, &buf->hPool);
  destroyContext(buf->pCudaHandle);
  ZNA_MEM_FreeByLocation(buf->pBlock, ZNA_MEM_LOCATION_HOST);
  memset(buf, 0, sizeof(*buf));
}

// The start of Init: module id, the GPU, the create cause and the temporary
// folder. *defaults tells whether the algorithm file's defaults are wanted:
// not for a module made for a loaded solution (cause 2).
static inline int32_t CnnModule_BeginInit(void* hModule, int32_t* moduleId, const char* where,
                                          std::string* tempDir, bool* defaults) {
  *defaults = false;
  int32_t status = OV_M_GetModuleId(hModule, moduleId);
  if (status != 0) return status;
  const CnnLogWhere at{*moduleId, where};
  if (kCnnGpuBuild && !CnnModule_DeviceUsable(false)) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "Have no cuda device");
    return HCNN_ERR_NO_GPU;
  }
  int32_t cause = 0;
  status = OV_M_GetCreateModuleCause(hModule, &cause);
  if (status != 0) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__,
                  "Get create module cause failed\xEF\xBC\x8CnRet=[%d].", status);
    cause = 0;
  }
  *tempDir = CNNModule_TempFolder();
  *defaults = cause != 2;
  return 0;
}

// The defaults of the module's algorithm file, each through set(name,
// value, length). HCNN_ERR_RESTORE_ALLOC when no list could be made, else 0
// with the file's reading status in *config.
template <class SetFn>
int32_t CnnModule_ApplyDefaults(void* hModule, SetFn set, int32_t* config) {
  OvParamValueList* list = new (std::nothrow) OvParamValueList;
  if (list == nullptr) return HCNN_ERR_RESTORE_ALLOC;
  memset(list, 0, sizeof(*list));
  const std::string xml = WideToUtf8(GetAlgorithmXmlName().c_str());
  *config = OV_M_GetDefaultConfigByFile(hModule, xml.c_str(), list, 0);
  if (*config == 0) {
    const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
    for (int32_t k = 0; k < n; ++k) {
      OvParamValue& p = list->stParam[k];
      p.szName[sizeof(p.szName) - 1] = '\0';
      p.szValue[sizeof(p.szValue) - 1] = '\0';
      set(p.szName, p.szValue, static_cast<int32_t>(strlen(p.szValue)));
    }
  }
  delete list;
  return 0;
}

// The head of a run: an image of at least minSide each way, a model path,
// then the buffers for this image size (alloc()); *start is the run's clock
// from there. A failed alloc() clears the run's status word.
template <class AllocFn>
int32_t CnnModule_BeginRun(const ZRK_IMAGE& image, int32_t minSide, const CnnModelRefs& model,
                           uint32_t* runStatus, const CnnLogWhere& at, double* start,
                           AllocFn alloc) {
  if (image.width < minSide || image.height < minSide) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "ProcessAlg image too small.");
    return HCNN_ERR_IMAGE_SIZE;
  }
  bool hasPath = false;
  {
    std::lock_guard<std::mutex> hold(*model.lock);
    hasPath = model.path[0] != '\0';
  }
  if (!hasPath) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "m_sModelFileName is null");
    return HCNN_ERR_NO_MODEL;
  }
  *start = GetTickMs();
  CnnModule_Log(at, MODULE_LOG_INFO, __LINE__, "AllocModuBuf start");
  const int32_t status = alloc(ZRK_SIZE{image.width, image.height});
  if (status != 0) {
    CnnModule_Log(at, MODULE_LOG_ERROR, __LINE__, "AllocModuBuf return[%x]",
                  static_cast<unsigned>(status));
    *runStatus = 0;
  }
  return status;
}
