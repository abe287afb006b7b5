// Lifecycle and run road of the single-character module.
#include <string.h>

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/singlechar/cnn_module_common.h"
#include "modules/heavy/singlechar/singlechar_alg.h"
#include "modules/heavy/singlechar/singlechar_log.h"
#include "modules/heavy/singlechar/singlechar_module.h"
#include "platform/ovmodule/ov_module_frame.h"
#include "code/src/libcuda/qdev_context.h"

#if defined(HEAVY_CNN_GPU) && HEAVY_CNN_GPU
#include <cuda_runtime_api.h>
#endif

namespace singlechar {

namespace {

#if defined(HEAVY_CNN_GPU) && HEAVY_CNN_GPU
constexpr bool kGpuBuild = true;
bool device_usable(bool checkCapability) {
  int count = 0;
  if (cudaGetDeviceCount(&count) != cudaSuccess || count < 1) return false;
  if (!checkCapability) return true;
  cudaDeviceProp prop;
  return cudaGetDeviceProperties(&prop, 0) == cudaSuccess && prop.major >= 3;
}
#else
constexpr bool kGpuBuild = false;
bool device_usable(bool) { return true; }
#endif

// Hundredths as the task module takes them, truncated (0.29 gives 28).
int32_t key_percent(float value) { return static_cast<int32_t>(static_cast<double>(value) * 100.0); }

}  // namespace

CMyAlgorithmManager::CMyAlgorithmManager() {
  memset(&modu_buf, 0, sizeof(modu_buf));
  m_pModelData = nullptr;
  m_nModelSize = 0;
  m_nModelReload = 0;
  m_nThreadNum = 1;
  m_bSaveModelDataEnable = 0;
  ResetMember();
}

CMyAlgorithmManager::~CMyAlgorithmManager() { DeInit(); }

void CMyAlgorithmManager::ResetMember() {
  m_nMaxObjNum = 1;
  m_fMinScore = 0.5f;
  m_fMaxOverlap = 0.5f;
  m_nWidthEnable = 0;
  m_nHeightEnable = 0;
  m_nResizeFillVal = 0;
  m_nResizeType = 3;
  m_nMinWidth = 1;
  m_nMaxWidth = 4000;
  m_nMinHeight = 1;
  m_nMaxHeight = 4000;
  m_nTopNum = 1;
  m_nModelReload = 0;
  m_nStatus = 0;
  m_nSortObjectMode = 3;
  m_nOutRoiFilterEnable = 1;
  m_fMinEdgeScore = 1.0f;
  memset(m_sModelFileName, 0, sizeof(m_sModelFileName));
  memset(&m_stNumLimit, 0, sizeof(m_stNumLimit));
  memset(&m_stScoreLimit, 0, sizeof(m_stScoreLimit));
  memset(&m_stVerify, 0, sizeof(m_stVerify));
  m_nFontFilterEnable = 0;
  m_nFontFilterNum = 0;
  m_sFontFilterInfo.clear();
  memset(&m_stKeys, 0, sizeof(m_stKeys));
  memset(&m_stProcIn, 0, sizeof(m_stProcIn));
}

void CMyAlgorithmManager::DeInit() {
  free(m_pModelData);
  m_pModelData = nullptr;
  m_nModelSize = 0;
  DeleteModuBuf(&modu_buf);
  ResetMember();
}

int32_t CMyAlgorithmManager::Init() {
  int32_t status = OV_M_GetModuleId(m_hModule, &m_nModuleId);
  if (status != 0) return status;
  if (kGpuBuild && !device_usable(false)) {
    SC_LOG("Have no cuda device");
    return HCNN_ERR_NO_GPU;
  }
  int32_t cause = 0;
  status = OV_M_GetCreateModuleCause(m_hModule, &cause);
  if (status != 0) {
    SC_LOG("Get create module cause failed\xEF\xBC\x8CnRet=[%d].", status);
    cause = 0;
  }
  m_sTempDir = GetImageSourceTempPath();
  if (cause == 2) return 0;
  OvParamValueList* list = new (std::nothrow) OvParamValueList;
  if (list == nullptr) return 0;
  memset(list, 0, sizeof(*list));
  const std::string xml = WideToUtf8(GetAlgorithmXmlName().c_str());
  if (OV_M_GetDefaultConfigByFile(m_hModule, xml.c_str(), list, 0) == 0) {
    const int32_t n = list->nNum < 0 ? 0 : (list->nNum > 256 ? 256 : list->nNum);
    for (int32_t k = 0; k < n; ++k) {
      OvParamValue& p = list->stParam[k];
      p.szName[sizeof(p.szName) - 1] = '\0';
      p.szValue[sizeof(p.szValue) - 1] = '\0';
      SetParam(p.szName, p.szValue, static_cast<int32_t>(strlen(p.szValue)));
    }
  }
  delete list;
  return 0;
}

int32_t CMyAlgorithmManager::Process(void* hInput, void* hOutput,
                                     _ALGORITHM_BASE_MODU_INPUT* input) {
  if (hInput == nullptr || hOutput == nullptr || input == nullptr) return HCNN_ERR_ARG;
  if (kGpuBuild && !device_usable(true)) return HCNN_ERR_NO_GPU;
  m_nStatus = 0;
  _SINGLE_CHAR_MODU_OUTPUT summary;
  memset(&summary, 0, sizeof(summary));
  if (input->nImageInputStatus != 0 && input->nROIInputStatus != 0) {
    int32_t status = ProcessAlg(input, &summary);
    if (status != 0) {
      SC_LOG("ProcessAlg return[%x]", static_cast<unsigned>(status));
      return status;
    }
    status = LimitJudge(&summary);
    if (status != 0) {
      SC_LOG("LimitJudge return[%x]", static_cast<unsigned>(status));
      return status;
    }
  }
  const int32_t status = ProcessOutput(input, &summary, hOutput);
  if (status != 0) SC_LOG("ProcessOutput return[%x]", static_cast<unsigned>(status));
  return status;
}

void CMyAlgorithmManager::FillKeys(ZRKCNN_CHAR_DETECT_KEY_LIST* list) const {
  const int32_t values[SC_KEY_COUNT] = {
      m_nMaxObjNum,          key_percent(m_fMinScore),
      key_percent(m_fMaxOverlap), m_nMinWidth,
      m_nMaxWidth,           m_nMinHeight,
      m_nMaxHeight,          m_nWidthEnable != 0 ? 1 : 0,
      m_nHeightEnable != 0 ? 1 : 0, m_nTopNum,
      m_nSortObjectMode,     m_nOutRoiFilterEnable != 0 ? 1 : 0,
      key_percent(m_fMinEdgeScore)};
  memset(list, 0, sizeof(*list));
  list->count = SC_KEY_COUNT;
  for (int32_t k = 0; k < SC_KEY_COUNT; ++k) {
    list->pairs[k].key = ZRKCNN_CDK_FIRST + k;
    list->pairs[k].value = values[k];
  }
}

int32_t CMyAlgorithmManager::FillFontFilters(ZRKCNN_CHAR_DETECT_PROC_IN* in) const {
  std::vector<std::string> parts;
  int32_t status = StringSplitVector(m_sFontFilterInfo, ',', &parts);
  if (status != 0) {
    SC_LOG("StringSplitVector fail.[%s]", m_sFontFilterInfo.c_str());
    return status;
  }
  // One entry per character position; positions past the record's capacity
  // have no filter to go to.
  const size_t most = SC_MAX_CHARS;
  const size_t n = parts.size() < most ? parts.size() : most;
  in->filter_count = static_cast<int32_t>(n);
  for (size_t k = 0; k < n; ++k) {
    ZRKCNN_CHAR_FILTER& f = in->filters[k];
    status = ConvertToFontFilter(parts[k].c_str(), &f.word0, &f.word1);
    if (status != 0) {
      SC_LOG("ConvertToFontFilter fail. ret:[%d]", status);
      return status;
    }
    if (parts[k] == "7") {
      f.word0 = 0;
      f.word1 = ZRKCNN_CHAR_DETECT_SPACE_WORD1;
    }
  }
  return 0;
}

int32_t CMyAlgorithmManager::ProcessAlg(_ALGORITHM_BASE_MODU_INPUT* input,
                                        _SINGLE_CHAR_MODU_OUTPUT* summary) {
  const ZRK_IMAGE& image = input->stImage;
  if (image.width < SC_MIN_SIDE || image.height < SC_MIN_SIDE) {
    SC_LOG("ProcessAlg image too small.");
    return HCNN_ERR_IMAGE_SIZE;
  }
  if (!HasModelPath()) {
    SC_LOG("m_sModelFileName is null");
    return HCNN_ERR_NO_MODEL;
  }
  const double start = GetTickMs();
  SC_INFO("AllocModuBuf start");
  int32_t status = AllocModuBuf(ZRK_SIZE{image.width, image.height}, &modu_buf);
  if (status != 0) {
    SC_LOG("AllocModuBuf return[%x]", static_cast<unsigned>(status));
    m_nStatus = 0;
    return status;
  }
  FillKeys(&m_stKeys);
  status = KORTCnnSingleCharDetectAlg_SetAllConfig(modu_buf.alg_handle, &m_stKeys);
  if (status != 0) {
    SC_LOG("KORTCnnSingleCharDetectAlg_SetAllConfig return[%x]", static_cast<unsigned>(status));
    m_nStatus = 0;
    return status;
  }
  ZRKCNN_CHAR_DETECT_PROC_IN& in = m_stProcIn;
  memset(&in, 0, sizeof(in));
  if (m_nFontFilterEnable != 0 && (status = FillFontFilters(&in)) != 0) return status;
  memset(modu_buf.pResult, 0, sizeof(ZRKCNN_CHAR_DETECT_LINE) * SC_MAX_LINES);
  in.image = &input->stImage;
  in.mask = &input->stMaskImage;
  in.roi = input->stRoiRect;
  in.mask_flag = input->nMaskValid == 1 ? 1 : 0;
  SC_INFO("KORTCnnSingleCharDetectAlg_Process start");
  ZRKCNN_CHAR_DETECT_PROC_OUT out;
  memset(&out, 0, sizeof(out));
  status = KORTCnnSingleCharDetectAlg_Process(modu_buf.alg_handle, &in, &out);
  SC_INFO("KORTCnnSingleCharDetectAlg_Process return[%x]", static_cast<unsigned>(status));
  if (status != 0) return status;
  int32_t count = out.count < 0 ? 0 : (out.count > SC_MAX_LINES ? SC_MAX_LINES : out.count);
  if (out.lines == nullptr) count = 0;
  // The task module's lines live in its instance: keep this run's in the
  // module's own buffer, which the judgement and the outputs read.
  if (count > 0) memcpy(modu_buf.pResult, out.lines, sizeof(ZRKCNN_CHAR_DETECT_LINE) * count);
  summary->nLineNum = static_cast<uint32_t>(count);
  summary->nStatus = count != 0 ? 1 : 0;
  m_nStatus = summary->nStatus;
  summary->nRet = 0;
  summary->fTime = static_cast<float>(GetTickMs() - start);
  return 0;
}

void CMyAlgorithmManager::DestroyInstance(SingleCharModuBuf* buf) {
  if (buf->alg_handle != nullptr) ZRKCNN_CHAR_DETECT_Destroy(buf->alg_handle);
  buf->alg_handle = nullptr;
  AlgCommon_FreeMemTabV3(buf->stAlgTab, 8);
  memset(buf->stAlgTab, 0, sizeof(buf->stAlgTab));
  buf->nWidth = 0;
  buf->nHeight = 0;
}

int32_t CMyAlgorithmManager::AllocModuBuf(ZRK_SIZE size, SingleCharModuBuf* buf) {
  if (buf->pBlock == nullptr) {
    ZRK_MEM_TAB context;
    memset(&context, 0, sizeof(context));
    SC_INFO("KORTCnniSingleCharDetectAlg_GetCudaMemSize start");
    if (kGpuBuild) {
      const int32_t status = KORTCnnSingleCharDetectAlg_GetCudaMemSize(&context);
      if (status != 0) return status;
    }
    const uint64_t contextBytes = kGpuBuild ? (context.size + 127) / 128 * 128 : 0;
    const uint64_t total =
        SC_LINE_STATUS_BYTES + SC_CHAR_STATUS_BYTES + SC_RESULT_BYTES + contextBytes;
    uint8_t* block =
        static_cast<uint8_t*>(ZNA_MEM_AllocByLocation(total, 128, ZNA_MEM_LOCATION_HOST));
    if (block == nullptr) return HCNN_ERR_ALLOC;
    memset(block, 0, total);
    buf->pBlock = block;
    buf->pLineStatus = block;
    buf->pCharStatus = block + SC_LINE_STATUS_BYTES;
    buf->pResult = reinterpret_cast<ZRKCNN_CHAR_DETECT_LINE*>(block + SC_LINE_STATUS_BYTES +
                                                              SC_CHAR_STATUS_BYTES);
    if (kGpuBuild) {
      context.base = block + SC_LINE_STATUS_BYTES + SC_CHAR_STATUS_BYTES + SC_RESULT_BYTES;
      SC_INFO("KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3 start");
      const int32_t status =
          KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(&context, &buf->pCudaHandle);
      SC_INFO("KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3 end");
      if (status != 0 || buf->pCudaHandle == nullptr) {
        SC_LOG("%s return [%x]", "KORTCnnCharDetectAlg_CreateCudaHandle_V3",
               static_cast<unsigned>(status));
        return status != 0 ? status : HCNN_ERR_ALLOC;
      }
    }
  }
  if (kGpuBuild && buf->pCudaHandle == nullptr) {
    // The block was kept after a failed context: try the context again.
    ZRK_MEM_TAB context;
    memset(&context, 0, sizeof(context));
    int32_t status = KORTCnnSingleCharDetectAlg_GetCudaMemSize(&context);
    if (status != 0) return status;
    context.base = static_cast<uint8_t*>(buf->pBlock) + SC_LINE_STATUS_BYTES +
                   SC_CHAR_STATUS_BYTES + SC_RESULT_BYTES;
    status = KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(&context, &buf->pCudaHandle);
    if (status != 0 || buf->pCudaHandle == nullptr) return status != 0 ? status : HCNN_ERR_ALLOC;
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
    record.subtype = 4;
    SC_INFO("KORTCnnSingleSingleCharDetectAlg_CreateModelHandle start");
    const int32_t status =
        KORTCnnSingleCharDetectAlg_CreateModelHandle(&record, buf->stModelTab, &buf->pModel);
    if (status != 0 || buf->pModel == nullptr) {
      SC_LOG("KORTCnnSingleSingleCharDetectAlg_CreateModelHandle return[%x]",
             static_cast<unsigned>(status));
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
    // No model could be built from what was loaded (it failed before and its
    // bytes are gone, or the path was reset): nothing to run on.
    SC_LOG("m_sModelFileName is null");
    return HCNN_ERR_NO_MODEL;
  }
  // The pool goes under the instance: a pool change rebuilds both.
  if (CnnModule_WantedThreads(m_hModule) != m_nThreadNum) DestroyInstance(buf);
  int32_t status = AllocThreadPoolBuf(m_hModule, &m_nThreadNum, &buf->pPoolMemory, &buf->hPool);
  if (status != 0) {
    SC_LOG("AllocThreadPoolBuf return[%x]", static_cast<unsigned>(status));
    return status;
  }
  if (size.width < 1 || size.height < 1) return 0;
  if (buf->alg_handle != nullptr && size.width == buf->nWidth && size.height == buf->nHeight &&
      !reload)
    return 0;
  DestroyInstance(buf);
  ZRKCNN_CHAR_DETECT_CREATE_PARAM create;
  memset(&create, 0, sizeof(create));
  create.max_height = size.height;
  create.max_width = size.width;
  create.process_flags = ZRKCNN_CHAR_DETECT_FLAG_LINES;
  create.gpu_context = buf->pCudaHandle;
  create.model = buf->pModel;
  create.pool = buf->hPool;
  create.thread_count = static_cast<int32_t>(m_nThreadNum);
  SC_INFO("KORTCnnSingleSingleCharDetectAlg_GetMemSize start");
  status = KORTCnnSingleCharDetectAlg_GetMemSize(&create, buf->stAlgTab);
  if (status != 0) {
    SC_LOG("%s return [%x]", "KORTCnnDetectAlg_GetMemSize", static_cast<unsigned>(status));
    memset(buf->stAlgTab, 0, sizeof(buf->stAlgTab));
    return status;
  }
  status = AlgCommon_AllocMemTabV3(buf->stAlgTab, 8);
  if (status != 0) {
    SC_LOG("%s return [%x]", "AlgCommon_AllocMemTabV3", static_cast<unsigned>(status));
    DestroyInstance(buf);
    return status;
  }
  SC_INFO("KORTCnnSingleCharDetectAlg_CreateHandle_V2 start");
  status = KORTCnnSingleCharDetectAlg_CreateHandle_V2(&create, buf->stAlgTab, &buf->alg_handle);
  if (status == 0 && buf->alg_handle != nullptr) {
    buf->nWidth = size.width;
    buf->nHeight = size.height;
    {
      // Bytes that arrived meanwhile are the next run's new model.
      std::lock_guard<std::mutex> hold(m_lock);
      if (m_pModelData == nullptr) m_nModelReload = 0;
    }
    return 0;
  }
  SC_LOG("KORTCnnSingleCharDetectAlg_CreateHandle_V2 return[%x]", static_cast<unsigned>(status));
  buf->alg_handle = nullptr;
  DestroyInstance(buf);
  return status != 0 ? status : HCNN_ERR_ALLOC;
}

void CMyAlgorithmManager::DeleteModuBuf(SingleCharModuBuf* buf) {
  if (buf == nullptr) return;
  // Instance first, then the model, the pool, the context and the block.
  DestroyInstance(buf);
  if (buf->pModel != nullptr) AlgCommon_FreeMemTabV3(buf->stModelTab, 8);
  buf->pModel = nullptr;
  CnnModule_FreeThreadPool(&m_nThreadNum, &buf->pPoolMemory, &buf->hPool);
  KORTCnnSingleCharDetectAlg_DestroyCudaHandle(buf->pCudaHandle);
  ZNA_MEM_FreeByLocation(buf->pBlock, ZNA_MEM_LOCATION_HOST);
  memset(buf, 0, sizeof(*buf));
}

}  // namespace singlechar
