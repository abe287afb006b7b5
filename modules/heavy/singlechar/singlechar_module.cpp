// Lifecycle and run road of the single-character module.
#include <string.h>

#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/singlechar/cnn_module_common.h"
#include "modules/heavy/singlechar/cnn_module_steps.h"
#include "modules/heavy/singlechar/singlechar_alg.h"
#include "modules/heavy/singlechar/singlechar_log.h"
#include "modules/heavy/singlechar/singlechar_module.h"
#include "vendor/ovmodule/ov_module_frame.h"
#include "code/src/libcuda/qdev_context.h"
#include "modules/light/frame/module_temp_files.h"

namespace singlechar {

namespace {

// Filled by position in the order of CnnStepNames. Neither start name is null, so the sizing and
// the creation of the instance each log a start line.
const CnnStepNames kStepNames = {
    "KORTCnnSingleSingleCharDetectAlg_CreateModelHandle", "KORTCnnDetectAlg_GetMemSize",
    "KORTCnnSingleSingleCharDetectAlg_GetMemSize", "KORTCnnSingleCharDetectAlg_CreateHandle_V2",
    "KORTCnnSingleCharDetectAlg_CreateHandle_V2"};

// Hundredths as the task module takes them, truncated (0.29 gives 28).
int32_t key_percent(float value) { return static_cast<int32_t>(static_cast<double>(value) * 100.0); }

}  // namespace

CMyAlgorithmManager::CMyAlgorithmManager() {
  // A null pBlock is how AllocModuBuf knows that nothing has been allocated yet, so the buffer
  // must be zero before its first use.
  memset(&modu_buf, 0, sizeof(modu_buf));
  // ResetMember leaves the model bytes, their size and the thread count alone, so they get their
  // first values here.
  m_pModelData = nullptr;
  m_nModelSize = 0;
  m_nModelReload = 0;
  m_nThreadNum = 1;
  m_bSaveModelDataEnable = 0;
  ResetMember();
}

CMyAlgorithmManager::~CMyAlgorithmManager() {
  DeInit();
  RemoveTempFile(m_sModelFileName);
}

// Restores the built-in settings. The buffers, the model bytes and the thread count are not
// touched; DeInit releases the first two before it calls this.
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
  // Zeroed records have nEnable 0, so no count or score limit applies and CheckCharByFontFilter
  // passes every character until a parameter enables them.
  memset(&m_stNumLimit, 0, sizeof(m_stNumLimit));
  memset(&m_stScoreLimit, 0, sizeof(m_stScoreLimit));
  memset(&m_stVerify, 0, sizeof(m_stVerify));
  m_nFontFilterEnable = 0;
  m_nFontFilterNum = 0;
  m_sFontFilterInfo.clear();
  memset(&m_stKeys, 0, sizeof(m_stKeys));
  memset(&m_stProcIn, 0, sizeof(m_stProcIn));
}

// Can run more than once: the pointer is nulled after the free, and freeing null does nothing, so
// the destructor may follow an earlier call.
void CMyAlgorithmManager::DeInit() {
  free(m_pModelData);
  m_pModelData = nullptr;
  m_nModelSize = 0;
  DeleteModuBuf(&modu_buf);
  ResetMember();
}

int32_t CMyAlgorithmManager::Init() {
  bool defaults = false;
  const int32_t status = CnnModule_BeginInit(m_hModule, &m_nModuleId, "CMyAlgorithmManager::Init",
                                             &m_sTempDir, &defaults);
  // A status of 0 without defaults is the module made for a loaded solution, which keeps its
  // built-in settings here.
  if (status != 0 || !defaults) return status;
  // Defaults that cannot be read leave the built-in settings.
  int32_t config = 0;
  // The status of each SetParam is not looked at, so one refused value does not keep the later
  // ones from being set.
  CnnModule_ApplyDefaults(
      m_hModule, [this](const char* n, const char* v, int32_t l) { return SetParam(n, v, l); },
      &config);
  return 0;
}

// Runs detection, judgement and output in that order, because they share m_nStatus and modu_buf:
// ProcessAlg fills them, LimitJudge lowers the status and ProcessOutput reads the result. An error
// in the first two returns before any output is written.
int32_t CMyAlgorithmManager::Process(void* hInput, void* hOutput,
                                     _ALGORITHM_BASE_MODU_INPUT* input) {
  if (hInput == nullptr || hOutput == nullptr || input == nullptr) return HCNN_ERR_ARG;
  if (kCnnGpuBuild && !CnnModule_DeviceUsable(true)) return HCNN_ERR_NO_GPU;
  m_nStatus = 0;
  _SINGLE_CHAR_MODU_OUTPUT summary;
  memset(&summary, 0, sizeof(summary));
  // Without a valid image and region the detection is skipped but the outputs are still written,
  // with status 0 and 0 lines.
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

// Packs the settings into the key list in the form the task module takes: scores as hundredths,
// switches as 0 or 1.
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
    // The key follows from the position in values, so that array must keep the order of the task
    // module's keys; an entry put in the middle would shift all after it. With the default score
    // 0.5, key ZRKCNN_CDK_FIRST + 1 gets 50.
    list->pairs[k].key = ZRKCNN_CDK_FIRST + k;
    list->pairs[k].value = values[k];
  }
}

// Each comma-separated code filters one character position: "1,3" gives filter_count 2, with word0
// 0x3FF for the first and 0xFFFFFFC00 for the second. One bad code fails the whole run.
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
    // Replaces the class bit that ConvertToFontFilter gives for "7" with the task module's own
    // constant, so it must come after the conversion.
    if (parts[k] == "7") {
      f.word0 = 0;
      f.word1 = ZRKCNN_CHAR_DETECT_SPACE_WORD1;
    }
  }
  return 0;
}

// Runs the task module on one image and leaves the lines in modu_buf.pResult and their count in
// the summary.
int32_t CMyAlgorithmManager::ProcessAlg(_ALGORITHM_BASE_MODU_INPUT* input,
                                        _SINGLE_CHAR_MODU_OUTPUT* summary) {
  const ZRK_IMAGE& image = input->stImage;
  double start = 0;
  int32_t status = CnnModule_BeginRun(
      image, SC_MIN_SIDE, ModelRefs(), &m_nStatus,
      CnnLogWhere{m_nModuleId, "CMyAlgorithmManager::ProcessAlg"}, &start,
      [this](ZRK_SIZE size) { return AllocModuBuf(size, &modu_buf); });
  if (status != 0) return status;
  // Keys are set on every run, after AllocModuBuf: that call may have made a new instance, which
  // has none of them yet, and settings may have changed since the last run.
  FillKeys(&m_stKeys);
  status = KORTCnnSingleCharDetectAlg_SetAllConfig(modu_buf.alg_handle, &m_stKeys);
  if (status != 0) {
    SC_LOG("KORTCnnSingleCharDetectAlg_SetAllConfig return[%x]", static_cast<unsigned>(status));
    m_nStatus = 0;
    return status;
  }
  ZRKCNN_CHAR_DETECT_PROC_IN& in = m_stProcIn;
  // Drops the previous run's filters, so filter_count stays 0 when the font filter is off.
  memset(&in, 0, sizeof(in));
  if (m_nFontFilterEnable != 0 && (status = FillFontFilters(&in)) != 0) return status;
  memset(modu_buf.pResult, 0, sizeof(ZRKCNN_CHAR_DETECT_LINE) * SC_MAX_LINES);
  // These point into the caller's input, so m_stProcIn is valid for this run only and is filled
  // anew each time.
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
  // Bounds the copy below: pResult is used for at most SC_MAX_LINES lines, and a negative count or
  // null lines pointer is taken as none.
  int32_t count = out.count < 0 ? 0 : (out.count > SC_MAX_LINES ? SC_MAX_LINES : out.count);
  if (out.lines == nullptr) count = 0;
  // The task module's lines live in its instance: keep this run's in the
  // module's own buffer, which the judgement and the outputs read.
  if (count > 0) memcpy(modu_buf.pResult, out.lines, sizeof(ZRKCNN_CHAR_DETECT_LINE) * count);
  summary->nLineNum = static_cast<uint32_t>(count);
  summary->nStatus = count != 0 ? 1 : 0;
  // Provisional: 1 as soon as a line was found, until LimitJudge finds something out of limits.
  m_nStatus = summary->nStatus;
  summary->nRet = 0;
  // The clock started before AllocModuBuf, so a run that rebuilds the model or instance reports
  // that time too.
  summary->fTime = static_cast<float>(GetTickMs() - start);
  return 0;
}

// Ends only what depends on the image size; the model, pool and context stay for the next
// instance.
void CMyAlgorithmManager::DestroyInstance(SingleCharModuBuf* buf) {
  CnnModule_DestroyInstance(buf, ZRKCNN_CHAR_DETECT_Destroy);
}

// Hands out pointers to the members themselves, so the shared steps can free the bytes and clear
// the reload flag here. They hold m_lock while they touch them.
CnnModelRefs CMyAlgorithmManager::ModelRefs() {
  return CnnModelRefs{&m_lock, &m_pModelData, &m_nModelSize, &m_nModelReload, m_sModelFileName};
}

// Brings the buffers up to date in three stages: the block and GPU context, made once; then the
// model and pool; then the instance for this image size. Each stage uses the ones before it, and a
// run where nothing changed passes through without allocating an instance.
int32_t CMyAlgorithmManager::AllocModuBuf(ZRK_SIZE size, SingleCharModuBuf* buf) {
  if (buf->pBlock == nullptr) {
    ZRK_MEM_TAB context;
    memset(&context, 0, sizeof(context));
    SC_INFO("KORTCnniSingleCharDetectAlg_GetCudaMemSize start");
    if (kCnnGpuBuild) {
      const int32_t status = KORTCnnSingleCharDetectAlg_GetCudaMemSize(&context);
      if (status != 0) return status;
    }
    // Rounds the context size up to a multiple of 128: 1000 becomes 1024. A CPU build reserves
    // nothing.
    const uint64_t contextBytes = kCnnGpuBuild ? (context.size + 127) / 128 * 128 : 0;
    const uint64_t total =
        SC_LINE_STATUS_BYTES + SC_CHAR_STATUS_BYTES + SC_RESULT_BYTES + contextBytes;
    uint8_t* block =
        static_cast<uint8_t*>(ZNA_MEM_AllocByLocation(total, 128, ZNA_MEM_LOCATION_HOST));
    if (block == nullptr) return HCNN_ERR_ALLOC;
    memset(block, 0, total);
    // Stored before the context is made, so that a failure there leaves the block owned by buf:
    // the next call retries and DeleteModuBuf can free it.
    buf->pBlock = block;
    buf->pLineStatus = block;
    buf->pCharStatus = block + SC_LINE_STATUS_BYTES;
    // Layout of the block: line statuses, character statuses, results, then the GPU context. The
    // retry below must use the same offsets.
    buf->pResult = reinterpret_cast<ZRKCNN_CHAR_DETECT_LINE*>(block + SC_LINE_STATUS_BYTES +
                                                              SC_CHAR_STATUS_BYTES);
    if (kCnnGpuBuild) {
      context.base = block + SC_LINE_STATUS_BYTES + SC_CHAR_STATUS_BYTES + SC_RESULT_BYTES;
      SC_INFO("KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3 start");
      const int32_t status =
          KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3(&context, &buf->pCudaHandle);
      SC_INFO("KORTCnnSingleCharDetectAlg_CreateCudaHandle_V3 end");
      // A null handle counts as a failure even with status 0, which would otherwise be returned as
      // success.
      if (status != 0 || buf->pCudaHandle == nullptr) {
        SC_LOG("%s return [%x]", "KORTCnnCharDetectAlg_CreateCudaHandle_V3",
               static_cast<unsigned>(status));
        return status != 0 ? status : HCNN_ERR_ALLOC;
      }
    }
  }
  if (kCnnGpuBuild && buf->pCudaHandle == nullptr) {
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
  const CnnLogWhere at{m_nModuleId, "CMyAlgorithmManager::AllocModuBuf"};
  const CnnModelRefs model = ModelRefs();
  auto destroy = [this](SingleCharModuBuf* b) { DestroyInstance(b); };
  bool build = false;
  int32_t status = CnnModule_PrepareInstance(m_hModule, size, buf, model, &m_nThreadNum, 4,
                                             KORTCnnSingleCharDetectAlg_CreateModelHandle,
                                             destroy, at, kStepNames, &build);
  // With status 0 and build false the present instance already fits: the same size, model and
  // pool.
  if (status != 0 || !build) return status;
  ZRKCNN_CHAR_DETECT_CREATE_PARAM create;
  memset(&create, 0, sizeof(create));
  create.max_height = size.height;
  create.max_width = size.width;
  create.process_flags = ZRKCNN_CHAR_DETECT_FLAG_LINES;
  // The instance works on this context, model and pool, so they must outlive it; that is why the
  // shared steps end the instance before replacing any model or pool.
  create.gpu_context = buf->pCudaHandle;
  create.model = buf->pModel;
  create.pool = buf->hPool;
  // Read after CnnModule_PrepareInstance, which gets the count by pointer for its pool step.
  create.thread_count = static_cast<int32_t>(m_nThreadNum);
  // The finish step does nothing, as the status and result buffers live in the block and not with
  // the instance.
  return CnnModule_CreateInstance(
      size, buf, &create, KORTCnnSingleCharDetectAlg_GetMemSize,
      KORTCnnSingleCharDetectAlg_CreateHandle_V2, destroy, [](SingleCharModuBuf*) { return 0; },
      model, at, kStepNames);
}

// The shared step ends the context before the block, because the context's memory lies inside it,
// and then zeroes buf, so a later AllocModuBuf starts from the beginning.
void CMyAlgorithmManager::DeleteModuBuf(SingleCharModuBuf* buf) {
  if (buf == nullptr) return;
  CnnModule_DeleteModuBuf(
      buf, &m_nThreadNum, [this](SingleCharModuBuf* b) { DestroyInstance(b); },
      KORTCnnSingleCharDetectAlg_DestroyCudaHandle);
}

}  // namespace singlechar
