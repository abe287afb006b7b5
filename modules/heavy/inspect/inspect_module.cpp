// Lifecycle, run road and outputs of the inspection module.
#include "modules/heavy/inspect/inspect_module.h"

#include <stdlib.h>
#include <string.h>

#include "code/src/libcuda/qdev_context.h"
#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/inspect/inspect_alg.h"
#include "modules/heavy/inspect/inspect_log.h"
#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/ov_module_io.h"

#if defined(HEAVY_CNN_GPU) && HEAVY_CNN_GPU
#include <cuda_runtime_api.h>
namespace {
constexpr bool kGpuBuild = true;
bool have_device() {
  int count = 0;
  return cudaGetDeviceCount(&count) == cudaSuccess && count >= 1;
}
}  // namespace
#else
namespace {
constexpr bool kGpuBuild = false;
bool have_device() { return true; }
}  // namespace
#endif

CKORTCnnInspectModu::CKORTCnnInspectModu() {
  memset(&modu_buf, 0, sizeof(modu_buf));
  m_pModelData = nullptr;
  ResetMember();
}

CKORTCnnInspectModu::~CKORTCnnInspectModu() { DeInit(); }

void CKORTCnnInspectModu::ResetMember() {
  free(m_pModelData);
  m_pModelData = nullptr;
  m_nModelReload = 0;
  m_nModelSize = 0;
  m_bSaveModelDataEnable = 0;
  m_nStatus = 0;
  m_nThreadNum = 1;
  memset(&modu_buf, 0, sizeof(modu_buf));
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
}

void CKORTCnnInspectModu::DeInit() {
  free(m_pModelData);
  m_pModelData = nullptr;
  m_nModelSize = 0;
  DeleteModuBuf(&modu_buf);
  ResetMember();
}

int32_t CKORTCnnInspectModu::Init() {
  int32_t status = OV_M_GetModuleId(m_hModule, &m_nModuleId);
  if (status != 0) return status;
  if (kGpuBuild && !have_device()) {
    IN_LOG("Have no cuda device");
    return HCNN_ERR_NO_GPU;
  }
  int32_t cause = 0;
  status = OV_M_GetCreateModuleCause(m_hModule, &cause);
  if (status != 0) {
    IN_LOG("Get create module cause failed\xEF\xBC\x8CnRet=[%d].", status);
    cause = 0;
  }
  m_sTempDir = GetImageSourceTempPath();
  if (cause == 2) return 0;
  OvParamValueList* list = new (std::nothrow) OvParamValueList;
  if (list == nullptr) {
    IN_LOG("New param value list fail.");
    return HCNN_ERR_RESTORE_ALLOC;
  }
  memset(list, 0, sizeof(*list));
  const std::string xml = WideToUtf8(GetAlgorithmXmlName().c_str());
  status = OV_M_GetDefaultConfigByFile(m_hModule, xml.c_str(), list, 0);
  if (status == 0) {
    const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
    for (int32_t k = 0; k < n; ++k) {
      OvParamValue& p = list->stParam[k];
      p.szName[sizeof(p.szName) - 1] = '\0';
      p.szValue[sizeof(p.szValue) - 1] = '\0';
      SetParam(p.szName, p.szValue, static_cast<int32_t>(strlen(p.szValue)));
    }
  }
  delete list;
  return status;
}

int32_t CKORTCnnInspectModu::Process(void* hInput, void* hOutput,
                                     _ALGORITHM_BASE_MODU_INPUT* input) {
  if (hInput == nullptr || hOutput == nullptr || input == nullptr) return HCNN_ERR_ARG;
  m_nStatus = 0;
  InspectModuOutput summary;
  memset(&summary, 0, sizeof(summary));
  if (input->nImageInputStatus != 0 && input->nROIInputStatus != 0) {
    const int32_t status = ProcessAlg(input, &summary);
    if (status != 0) {
      IN_LOG("ProcessAlg return[%x]", static_cast<unsigned>(status));
      return status;
    }
  }
  const int32_t status = ProcessOutput(input, &summary, hOutput);
  if (status != 0) IN_LOG("ProcessOutput return[%x]", static_cast<unsigned>(status));
  return status;
}

int32_t CKORTCnnInspectModu::ProcessAlg(_ALGORITHM_BASE_MODU_INPUT* input,
                                        InspectModuOutput* summary) {
  const ZRK_IMAGE& image = input->stImage;
  if (image.width < INSPECT_MIN_SIDE || image.height < INSPECT_MIN_SIDE) {
    IN_LOG("ProcessAlg image too small.");
    return HCNN_ERR_IMAGE_SIZE;
  }
  if (!HasModelPath()) {
    IN_LOG("m_sModelFileName is null");
    return HCNN_ERR_NO_MODEL;
  }
  const double start = GetTickMs();
  IN_INFO("AllocModuBuf start");
  int32_t status = AllocModuBuf(ZRK_SIZE{image.width, image.height}, &modu_buf);
  if (status != 0) {
    IN_LOG("AllocModuBuf return[%x]", static_cast<unsigned>(status));
    m_nStatus = 0;
    return status;
  }
  ZRKCNN_INSPECT_PROC_IN2 in;
  memset(&in, 0, sizeof(in));
  in.image = &input->stImage;
  in.mask = &input->stMaskImage;
  in.roi = input->stRoiRect;
  in.mask_flag = input->nMaskValid == 1 ? 1 : 0;
  ZRK_IMAGE& residual = summary->stResidual;
  memset(&residual, 0, sizeof(residual));
  residual.format = ZRK_IMG_MONO8;
  residual.width = image.width;
  residual.height = image.height;
  residual.pitch[0] = image.width;
  residual.plane[0] = modu_buf.pResidual;
  ZRKCNN_INSPECT_PROC_OUT out{&residual};
  status = KORTCnnInspectAlg_Process(modu_buf.alg_handle, &in, &out);
  IN_INFO("KORTCnnInspectAlg_Process return[%x]", static_cast<unsigned>(status));
  summary->nStatus = status == 0 ? 1 : 0;
  m_nStatus = summary->nStatus;
  summary->nRet = status;
  summary->fTime = static_cast<float>(GetTickMs() - start);
  return status;
}

int32_t CKORTCnnInspectModu::ProcessOutput(_ALGORITHM_BASE_MODU_INPUT* input,
                                           const InspectModuOutput* summary, void* hOutput) {
  (void)input;
  CnnModu_ReportRuntime(m_hModule, summary->fTime);
  int32_t status = OvModule_OutputScalar_32i(hOutput, static_cast<int32_t>(m_nStatus),
                                             "ModuStatus", 0);
  if (status == 0 && m_nStatus == 1) {
    const ZRK_IMAGE& r = summary->stResidual;
    ModuImageRecord image;
    memset(&image, 0, sizeof(image));
    image.nFormat = MODU_IMAGE_MONO8;
    image.nWidth = r.width;
    image.nHeight = r.height;
    image.nPitch[0] = r.pitch[0];
    image.pPlane[0] = r.plane[0];
    status = OvModule_OutputDstImage_8u_C1R(hOutput, "ResidualImage", "ResidualImageWidth",
                                            "ResidualImageHeight", "ResidualImagePixelFormat",
                                            &image);
    if (status != 0)
      IN_LOG("%s return [%x]", "OvModule_OutputDstImage_8u_C1R", static_cast<unsigned>(status));
  }
  return status;
}

void CKORTCnnInspectModu::DestroyInstance(InspectModuBuf* buf) {
  if (buf->alg_handle != nullptr) ZRKCNN_INSPECT_Destroy(buf->alg_handle);
  buf->alg_handle = nullptr;
  AlgCommon_FreeMemTabV3(buf->stAlgTab, 8);
  memset(buf->stAlgTab, 0, sizeof(buf->stAlgTab));
  buf->nWidth = 0;
  buf->nHeight = 0;
}

int32_t CKORTCnnInspectModu::AllocModuBuf(ZRK_SIZE size, InspectModuBuf* buf) {
  if (kGpuBuild && buf->pCudaHandle == nullptr) {
    ZRK_MEM_TAB context;
    memset(&context, 0, sizeof(context));
    int32_t status = KORTCnnInspectAlg_GetCudaMemSize(&context);
    if (status != 0) return status;
    if (buf->pBlock == nullptr) {
      buf->pBlock = ZNA_MEM_AllocByLocation(context.size, 128, ZNA_MEM_LOCATION_HOST);
      if (buf->pBlock == nullptr) {
        IN_LOG("ZRK_MemMalloc error. nRet = [%x]", static_cast<unsigned>(HCNN_ERR_ALLOC));
        return HCNN_ERR_ALLOC;
      }
    }
    context.base = buf->pBlock;
    status = KORTCnnInspectAlg_CreateCudaHandle_V3(&context, &buf->pCudaHandle);
    if (status != 0 || buf->pCudaHandle == nullptr) {
      IN_LOG("%s return [%x]", "KORTCnnInspectAlg_CreateCudaHandle_V3",
             static_cast<unsigned>(status));
      ZNA_MEM_FreeByLocation(buf->pBlock, ZNA_MEM_LOCATION_HOST);
      buf->pBlock = nullptr;
      buf->pCudaHandle = nullptr;
      return status != 0 ? status : HCNN_ERR_ALLOC;
    }
  }
  std::unique_lock<std::mutex> hold(m_lock);
  if (m_nModelReload == 1 && m_pModelData != nullptr && m_nModelSize >= 1) {
    // The instance runs on the model: it goes first, then the model.
    DestroyInstance(buf);
    if (buf->pModel != nullptr) AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
    buf->pModel = nullptr;
    memset(buf->stModelTab, 0, sizeof(buf->stModelTab));
    ZRKCNN_MODEL_BUF record;
    memset(&record, 0, sizeof(record));
    record.data = m_pModelData;
    record.length = m_nModelSize;
    IN_INFO("KORTCnnInspectAlg_CreateModelHandle start");
    const int32_t status =
        KORTCnnInspectAlg_CreateModelHandle(&record, buf->stModelTab, &buf->pModel);
    if (status != 0 || buf->pModel == nullptr) {
      IN_LOG("KORTCnnInspectAlg_CreateModelHandle return[%x]", static_cast<unsigned>(status));
      AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
      buf->pModel = nullptr;
      return status != 0 ? status : HCNN_ERR_ALLOC;
    }
    free(m_pModelData);
    m_pModelData = nullptr;
    m_nModelSize = 0;
  }
  const bool reload = m_nModelReload == 1;
  hold.unlock();
  if (buf->pModel == nullptr) {
    IN_LOG("m_sModelFileName is null");
    return HCNN_ERR_NO_MODEL;
  }
  // The pool goes under the instance: a pool change rebuilds both.
  if (CnnModule_WantedThreads(m_hModule) != m_nThreadNum) DestroyInstance(buf);
  int32_t status = AllocThreadPoolBuf(m_hModule, &m_nThreadNum, &buf->pPoolMemory, &buf->hPool);
  if (status != 0) {
    IN_LOG("AllocThreadPoolBuf return[%x]", static_cast<unsigned>(status));
    return status;
  }
  if (size.width < 1 || size.height < 1) return 0;
  if (buf->alg_handle != nullptr && size.width == buf->nWidth && size.height == buf->nHeight &&
      !reload)
    return 0;
  DestroyInstance(buf);
  ZRKCNN_INSPECT_CREATE_PARAM create;
  memset(&create, 0, sizeof(create));
  create.max_height = size.height;
  create.max_width = size.width;
  create.process_flags = ZRKCNN_INSPECT_FLAG_RUN;
  create.gpu_context = buf->pCudaHandle;
  create.model = buf->pModel;
  create.thread_count = static_cast<int32_t>(m_nThreadNum);
  create.pool = buf->hPool;
  status = KORTCnnInspectAlg_GetMemSize(&create, buf->stAlgTab);
  if (status != 0) {
    IN_LOG("%s return [%x]", "KORTCnnInspectAlg_GetMemSize", static_cast<unsigned>(status));
    memset(buf->stAlgTab, 0, sizeof(buf->stAlgTab));
    return status;
  }
  status = AlgCommon_AllocMemTabV3(buf->stAlgTab, 8);
  if (status != 0) {
    IN_LOG("%s return [%x]", "AlgCommon_AllocMemTabV3", static_cast<unsigned>(status));
    DestroyInstance(buf);
    return status;
  }
  status = KORTCnnInspectAlg_CreateHandle_V3(&create, buf->stAlgTab, &buf->alg_handle);
  if (status != 0 || buf->alg_handle == nullptr) {
    IN_LOG("KORTCnnInspectAlg_CreateHandle_V3 return[%x]", static_cast<unsigned>(status));
    buf->alg_handle = nullptr;
    DestroyInstance(buf);
    return status != 0 ? status : HCNN_ERR_ALLOC;
  }
  free(buf->pResidual);
  buf->pResidual = static_cast<uint8_t*>(
      malloc(static_cast<size_t>(size.width) * static_cast<size_t>(size.height)));
  if (buf->pResidual == nullptr) {
    DestroyInstance(buf);
    return HCNN_ERR_ALLOC;
  }
  buf->nWidth = size.width;
  buf->nHeight = size.height;
  {
    // Bytes that arrived meanwhile are the next run's new model.
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pModelData == nullptr) m_nModelReload = 0;
  }
  return 0;
}

void CKORTCnnInspectModu::DeleteModuBuf(InspectModuBuf* buf) {
  if (buf == nullptr) {
    IN_LOG("NULL == modu_buf");
    return;
  }
  // Instance first, then the model, the pool, the context and the block.
  DestroyInstance(buf);
  free(buf->pResidual);
  buf->pResidual = nullptr;
  if (buf->pModel != nullptr) AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
  buf->pModel = nullptr;
  CnnModule_FreeThreadPool(&m_nThreadNum, &buf->pPoolMemory, &buf->hPool);
  KORTCnnInspectAlg_DestroyCudaHandle(buf->pCudaHandle);
  ZNA_MEM_FreeByLocation(buf->pBlock, ZNA_MEM_LOCATION_HOST);
  memset(buf, 0, sizeof(*buf));
}
