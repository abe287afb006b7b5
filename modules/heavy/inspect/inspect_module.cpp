// Lifecycle, run road and outputs of the inspection module.
#include "modules/heavy/inspect/inspect_module.h"

#include <stdlib.h>
#include <string.h>

#include "code/src/libcuda/qdev_context.h"
#include "modules/heavy/frame/alg_common.h"
#include "modules/heavy/inspect/inspect_alg.h"
#include "modules/heavy/inspect/inspect_log.h"
#include "modules/heavy/singlechar/cnn_module_steps.h"
#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/ov_module_io.h"
#include "modules/light/frame/module_temp_files.h"

namespace {
const CnnStepNames kStepNames = {"KORTCnnInspectAlg_CreateModelHandle",
                                 "KORTCnnInspectAlg_GetMemSize", nullptr,
                                 "KORTCnnInspectAlg_CreateHandle_V3", nullptr};
}  // namespace

CKORTCnnInspectModu::CKORTCnnInspectModu() {
  memset(&modu_buf, 0, sizeof(modu_buf));
  // ResetMember frees this pointer, so it has to be null before the first call.
  m_pModelData = nullptr;
  ResetMember();
}

CKORTCnnInspectModu::~CKORTCnnInspectModu() {
  DeInit();
  RemoveTempFile(m_sModelFileName);
}

// Also runs from the constructor. It zeroes modu_buf without releasing what it holds, so a live
// buffer has to go through DeleteModuBuf first.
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
  // Has to come before ResetMember, which would wipe the handles and leave nothing to release them
  // by.
  DeleteModuBuf(&modu_buf);
  ResetMember();
}

int32_t CKORTCnnInspectModu::Init() {
  bool defaults = false;
  int32_t status = CnnModule_BeginInit(m_hModule, &m_nModuleId, "CKORTCnnInspectModu::Init",
                                       &m_sTempDir, &defaults);
  // Success without the defaults flag ends Init here with 0, and no parameter is set.
  if (status != 0 || !defaults) return status;
  int32_t config = 0;
  status = CnnModule_ApplyDefaults(
      m_hModule, [this](const char* n, const char* v, int32_t l) { return SetParam(n, v, l); },
      &config);
  if (status != 0) {
    IN_LOG("New param value list fail.");
    return status;
  }
  // Two results are kept apart: status tells whether the defaults could be applied at all, and
  // config, filled on the way, becomes the result of Init.
  return config;
}

int32_t CKORTCnnInspectModu::Process(void* hInput, void* hOutput,
                                     _ALGORITHM_BASE_MODU_INPUT* input) {
  if (hInput == nullptr || hOutput == nullptr || input == nullptr) return HCNN_ERR_ARG;
  // Cleared first so that a skipped run cannot report the success of the run before.
  m_nStatus = 0;
  InspectModuOutput summary;
  memset(&summary, 0, sizeof(summary));
  // Without an image or a ROI the algorithm is skipped, yet the outputs are still written:
  // ModuStatus is 0 and there is no residual image. If the algorithm itself fails, Process returns
  // early and writes no output.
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
  double start = 0;
  // AllocModuBuf is handed in as a callback and builds the instance and the residual buffer for
  // the given size. Both are used below, so a failure has to end the run here.
  int32_t status = CnnModule_BeginRun(
      image, INSPECT_MIN_SIDE, ModelRefs(), &m_nStatus,
      CnnLogWhere{m_nModuleId, "CKORTCnnInspectModu::ProcessAlg"}, &start,
      [this](ZRK_SIZE size) { return AllocModuBuf(size, &modu_buf); });
  if (status != 0) return status;
  ZRKCNN_INSPECT_PROC_IN2 in;
  memset(&in, 0, sizeof(in));
  in.image = &input->stImage;
  in.mask = &input->stMaskImage;
  in.roi = input->stRoiRect;
  // Just the value 1 switches the mask on; the mask pointer is set in either case.
  in.mask_flag = input->nMaskValid == 1 ? 1 : 0;
  // A reference into summary, so ProcessOutput sees the sizes and the plane that are filled in
  // here.
  ZRK_IMAGE& residual = summary->stResidual;
  memset(&residual, 0, sizeof(residual));
  residual.format = ZRK_IMG_MONO8;
  residual.width = image.width;
  residual.height = image.height;
  residual.pitch[0] = image.width;
  // The pixels stay owned by modu_buf and last until the instance is rebuilt or deleted, so they
  // have to be output within the same run. The rows are packed: a 640x480 image takes 307200
  // bytes.
  residual.plane[0] = modu_buf.pResidual;
  ZRKCNN_INSPECT_PROC_OUT out{&residual};
  status = KORTCnnInspectAlg_Process(modu_buf.alg_handle, &in, &out);
  IN_INFO("KORTCnnInspectAlg_Process return[%x]", static_cast<unsigned>(status));
  // Turns the library's 0 for success into 1, the value ProcessOutput tests before it touches the
  // residual image.
  summary->nStatus = status == 0 ? 1 : 0;
  m_nStatus = summary->nStatus;
  summary->nRet = status;
  summary->fTime = static_cast<float>(GetTickMs() - start);
  return status;
}

int32_t CKORTCnnInspectModu::ProcessOutput(_ALGORITHM_BASE_MODU_INPUT* input,
                                           const InspectModuOutput* summary, void* hOutput) {
  (void)input;
  // Reported for skipped runs too, with the zero left in summary.
  CnnModu_ReportRuntime(m_hModule, summary->fTime);
  int32_t status = OvModule_OutputScalar_32i(hOutput, static_cast<int32_t>(m_nStatus),
                                             "ModuStatus", 0);
  // After a skipped run the residual record is all zero with a null plane, so it may not be
  // output.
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
  CnnModule_DestroyInstance(buf, ZRKCNN_INSPECT_Destroy);
}

// Hands out pointers to the module's own members, so the shared helpers read and change the model
// state in place. The result must not outlive the module.
CnnModelRefs CKORTCnnInspectModu::ModelRefs() {
  return CnnModelRefs{&m_lock, &m_pModelData, &m_nModelSize, &m_nModelReload, m_sModelFileName};
}

// Works in three stages: the GPU context, made once and kept; the preparation, which decides
// whether an instance has to be built; and the instance with its residual buffer.
int32_t CKORTCnnInspectModu::AllocModuBuf(ZRK_SIZE size, InspectModuBuf* buf) {
  if (kCnnGpuBuild && buf->pCudaHandle == nullptr) {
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
      // Both pointers are cleared after a failure, so the next run starts again with a new block
      // instead of using a freed one.
      ZNA_MEM_FreeByLocation(buf->pBlock, ZNA_MEM_LOCATION_HOST);
      buf->pBlock = nullptr;
      buf->pCudaHandle = nullptr;
      // A zero status with a null handle still counts as a failure; otherwise the caller would go
      // on without a context.
      return status != 0 ? status : HCNN_ERR_ALLOC;
    }
  }
  const CnnLogWhere at{m_nModuleId, "CKORTCnnInspectModu::AllocModuBuf"};
  const CnnModelRefs model = ModelRefs();
  auto destroy = [this](InspectModuBuf* b) { DestroyInstance(b); };
  bool build = false;
  int32_t status =
      CnnModule_PrepareInstance(m_hModule, size, buf, model, &m_nThreadNum, 0,
                                KORTCnnInspectAlg_CreateModelHandle, destroy, at, kStepNames,
                                &build);
  // Success without the build flag means that the present instance can be used again.
  if (status != 0 || !build) return status;
  ZRKCNN_INSPECT_CREATE_PARAM create;
  memset(&create, 0, sizeof(create));
  create.max_height = size.height;
  create.max_width = size.width;
  create.process_flags = ZRKCNN_INSPECT_FLAG_RUN;
  create.gpu_context = buf->pCudaHandle;
  // Model, pool and thread count are read after the preparation, which receives buf and the
  // address of m_nThreadNum and may have changed them.
  create.model = buf->pModel;
  create.thread_count = static_cast<int32_t>(m_nThreadNum);
  create.pool = buf->hPool;
  // The residual image lives with the instance, at its size.
  auto makeResidual = [size](InspectModuBuf* b) {
    // Frees the buffer of the former size first. The sides are widened before the multiplication,
    // since 50000 * 50000 does not fit a 32-bit integer.
    free(b->pResidual);
    b->pResidual = static_cast<uint8_t*>(
        malloc(static_cast<size_t>(size.width) * static_cast<size_t>(size.height)));
    return b->pResidual == nullptr ? HCNN_ERR_ALLOC : 0;
  };
  return CnnModule_CreateInstance(size, buf, &create, KORTCnnInspectAlg_GetMemSize,
                                  KORTCnnInspectAlg_CreateHandle_V3, destroy, makeResidual, model,
                                  at, kStepNames);
}

void CKORTCnnInspectModu::DeleteModuBuf(InspectModuBuf* buf) {
  if (buf == nullptr) {
    IN_LOG("NULL == modu_buf");
    return;
  }
  // The shared helper does not know about the residual buffer, so it is released here. Setting it
  // to null makes a second call harmless for it, as when DeInit runs again from the destructor.
  free(buf->pResidual);
  buf->pResidual = nullptr;
  CnnModule_DeleteModuBuf(
      buf, &m_nThreadNum, [this](InspectModuBuf* b) { DestroyInstance(b); },
      KORTCnnInspectAlg_DestroyCudaHandle);
}
