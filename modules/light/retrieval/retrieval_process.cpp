// The retrieval module's run: hand the pending files and run parameters to
// the tool, match the whole image and write the matches.
#include <stdio.h>
#include <string.h>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/ov_module_io.h"
#include "modules/light/retrieval/retrieval_module.h"

using namespace Tessaly::CNNRetrieval;

// Carries out one run: Process checks the ROI, ProcessAlg brings the tool up to date and matches,
// and ProcessOutput writes the results. A RetrievalRunInfo takes the match count and time from the
// second step to the third, while the details stay behind m_pRetrievalResult, so ProcessOutput
// depends on the pointer ProcessAlg stored. The tool is created on the first run that needs it and
// kept for later ones. ProcessAlg takes m_mtxParam in short blocks to collect what the parameter
// setters left pending.
#define RLOG(...) ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_ERROR, __VA_ARGS__)

int32_t OvModule_OutputImage(void* hOutput, const char* imageName, const char* widthName,
                             const char* heightName, const char* formatName,
                             Tessaly::ITQLImage* image) {
  if (hOutput == nullptr || imageName == nullptr || widthName == nullptr ||
      heightName == nullptr || formatName == nullptr || image == nullptr)
    return MODU_ERR_ARG;
  const int32_t width = static_cast<int32_t>(image->GetWidth());
  const int32_t height = static_cast<int32_t>(image->GetHeight());
  int32_t format = 0x01080001;
  // A length of 0 stands for a pixel type not handled below. The record then stays empty, yet the
  // size and the initial format value are still written.
  int64_t length = 0;
  const int32_t type = image->GetPixelFormat();
  if (type == MODU_IMAGE_MONO8) length = static_cast<int64_t>(width) * height;
  if (type == MODU_IMAGE_RGB_PACKED) {
    format = 0x02180014;
    // The 3ll makes the product 64-bit, so a large image cannot overflow before it is compared
    // with the plane's size. A 100 x 50 image gives 15000.
    length = 3ll * width * height;
  }
  OvImageRecord record{};
  if (length > 0) {
    const Tessaly::TQLImagePlane* plane = image->GetImageData(0);
    // A plane shorter than its pixels is not handed out.
    if (plane != nullptr && plane->data != nullptr && plane->size >= length) {
      record.pData = plane->data;
      record.nDataLen = static_cast<int32_t>(length);
    }
  }
  if (int32_t status = OV_M_SetImage(hOutput, imageName, 0, &record)) return status;
  if (int32_t status = OV_M_SetInt(hOutput, widthName, 0, width)) return status;
  if (int32_t status = OV_M_SetInt(hOutput, heightName, 0, height)) return status;
  return OV_M_SetInt(hOutput, formatName, 0, format);
}

int32_t CKORTCnnRetrievalModu::Process(void* hInput, void* hOutput, ModuInput* pInput) {
  if (hInput == nullptr || hOutput == nullptr || pInput == nullptr) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "Process", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  // Cleared before the checks, so a run that fails early does not keep the status of the run
  // before.
  m_nModuStatus = 0;
  RetrievalRunInfo run{};
  if (int32_t status = CheckWholeImageRoi(pInput)) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "CheckWholeImageRoi", status);
    return status;
  }
  // Without both an image and an ROI flag the match is skipped and the run record stays zero. If a
  // tool exists from an earlier run, ProcessOutput then reports status 0 and no classes; otherwise
  // it answers MODU_ERR_NO_TOOL.
  if (pInput->nImageFlag != 0 && pInput->nRoiFlag != 0) {
    if (int32_t status = ProcessAlg(pInput, &run)) {
      MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "ProcessAlg", status);
      return status;
    }
  }
  LimitJudge(&run);
  if (int32_t status = ProcessOutput(pInput, &run, hOutput)) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "ProcessOutput", status);
    return status;
  }
  return 0;
}

// The whole image is matched: an ROI that leaves part of it out would be
// ignored, so it is refused instead.
int32_t CKORTCnnRetrievalModu::CheckWholeImageRoi(ModuInput* pInput) {
  if (pInput->pImage == nullptr) return 0;
  const float w = static_cast<float>(pInput->pImage->GetWidth());
  const float h = static_cast<float>(pInput->pImage->GetHeight());
  for (Tessaly::ITQLShape* shape : pInput->vtFixRoiShapeObj) {
    Tessaly::ITQLShapeBounds* bounds = dynamic_cast<Tessaly::ITQLShapeBounds*>(shape);
    // Null entries and shapes without bounds are skipped, since dynamic_cast gives null for both.
    // An empty list passes too.
    if (bounds == nullptr) continue;
    const Tessaly::TQLBoundingBox b = bounds->GetBoundingBox();
    // For a 640 x 480 image a box at 0, 0 of 640 x 480 passes, while one at 10, 0 of 630 x 480 is
    // refused because its x is above 0. Testing the negated whole also refuses a box with a NaN
    // value, for which each comparison is false.
    if (!(b.x <= 0.0f && b.y <= 0.0f && b.x + b.width >= w && b.y + b.height >= h))
      return MODU_ERR_ROI_VALUE;
  }
  return 0;
}

int32_t CKORTCnnRetrievalModu::ProcessAlg(ModuInput* pInput, RetrievalRunInfo* pRun) {
  {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    // Both paths are required before the tool is created. The lock is released again at once,
    // which is why the load steps below test the paths a second time.
    if (m_sModelFileName[0] == '\0' || m_sGalleryFileName[0] == '\0') {
      RLOG("[ModuId:%d] [%s@%d] Model or Gallary File Path is null", m_nModuleId, __FUNCTION__,
           __LINE__);
      return MODU_ERR_NO_MODEL;
    }
  }
  const double start = GetTickMs();
  int32_t matches = 0;
  const int32_t result = ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    if (m_pRetrievalInstance == nullptr) {
      const int32_t status =
          CreateCNNRetrievalToolInstance(&m_pRetrievalInstance, RETRIEVAL_DEVICE_TYPE);
      if (status != 0) {
        // Set back to null so that the next run tries again and neither ProcessOutput nor
        // ReleaseTools takes a failed creation for a live tool.
        m_pRetrievalInstance = nullptr;
        RLOG("[ModuId:%d] [%s@%d] CreateCNNRetrievalToolInstance fail return[%x]", m_nModuleId,
             __FUNCTION__, __LINE__, static_cast<unsigned>(status));
        throw status;
      }
    }
#if !(defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA)
    // Applied on each run of the CPU build, before the input is set; the GPU build leaves it out.
    if (int32_t status = CnnModu_ApplyRunningPolicy(
            m_hModule, m_nModuleId, __FUNCTION__, m_pRetrievalInstance->GetPerformanceAssistant(),
            true))
      throw status;
#endif
    m_pRetrievalInstance->SetInputImage(pInput->pImage);
    for (size_t j = 0; j < pInput->vtFixRoiShapeObj.size(); ++j)
      if (pInput->vtFixRoiShapeObj[j] == nullptr)
        RLOG("[ModuId:%d] [%s@%d] NULL == modu_input->vtFixRoiShapeObj[%d]", m_nModuleId,
             __FUNCTION__, __LINE__, static_cast<int32_t>(j));
    ICNNRetrievalBasicParam* basic = m_pRetrievalInstance->GetBasicParam();
    {
      std::lock_guard<std::mutex> lock(m_mtxParam);
      // The lock is held during the load so that the path cannot change under it. The flag drops
      // after LoadModel returns, so if that throws, the file stays pending for the next run. The
      // gallery follows the same pattern, after the model.
      if (m_bModelChanged == 1 && m_sModelFileName[0] != '\0') {
        basic->LoadModel(m_sModelFileName);
        m_bModelChanged = 0;
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mtxParam);
      if (m_bGalleryChanged == 1 && m_sGalleryFileName[0] != '\0') {
        basic->LoadGallery(m_sGalleryFileName);
        m_bGalleryChanged = 0;
      }
    }
    {
      std::lock_guard<std::mutex> lock(m_mtxParam);
      if (m_bRunParamChanged) {
        // One changed value sends the whole map again. The flag is cleared after the loop, so an
        // exception midway leaves the full set to be sent next time.
        for (const auto& entry : m_mapRunParam)
          m_pRetrievalInstance->SetRunParam(entry.first.c_str(), entry.second.c_str());
        m_bRunParamChanged = false;
      }
    }
    m_pRetrievalInstance->Process();
    m_pRetrievalResult = m_pRetrievalInstance->GetResult();
    if (m_pRetrievalResult == nullptr) {
      RLOG("[ModuId:%d] [%s@%d] Point of Result is NULL.", m_nModuleId, __FUNCTION__, __LINE__);
      throw static_cast<int32_t>(MODU_ERR_MODEL_ARG);
    }
    // Read as the last step, so matches is still 0 when anything before it fails.
    matches = m_pRetrievalResult->GetMatchNum();
    return 0;
  });
  if (result != 0)
    RLOG("[ModuId:%d] [%s@%d] KORTCnnRetrieval_Process return[%x]", m_nModuleId, __FUNCTION__,
         __LINE__, static_cast<unsigned>(result));
  const double end = GetTickMs();
  // No match is still a successful run: 3 matches give status 1, while 0 matches give status 0
  // with result 0. The time covers creation and loading as well, so a run that does either takes
  // longer.
  m_nModuStatus = (result == 0 && matches != 0) ? 1 : 0;
  *pRun = RetrievalRunInfo{matches, m_nModuStatus, result, static_cast<float>(end - start)};
  return result;
}

// Leaves the run record unchanged, so the status set by ProcessAlg is what gets written.
int32_t CKORTCnnRetrievalModu::LimitJudge(RetrievalRunInfo*) { return 0; }

int32_t CKORTCnnRetrievalModu::ProcessOutput(ModuInput*, RetrievalRunInfo* pRun, void* hOutput) {
  // Tested before anything is written, so a module whose tool was never created gives no outputs
  // at all.
  if (m_pRetrievalInstance == nullptr) {
    RLOG("[ModuId:%d] [%s@%d] NULL == m_pRetrievalInstance.", m_nModuleId, __FUNCTION__,
         __LINE__);
    return MODU_ERR_NO_TOOL;
  }
  OvModuleRuntimeInfo runtime{};
  runtime.fAlgorithmTimeMs = pRun->fElapsedMs;
  OV_M_SetModuleRuntimeInfo(m_hModule, &runtime);
  if (int32_t status = OvModule_OutputScalar_32i(hOutput, m_nModuStatus, "ModuStatus", 0)) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "OvModule_OutputScalar_32i", status);
    return status;
  }
  if (int32_t status = OvModule_OutputScalar_32i(hOutput, pRun->nMatchNum, "ClassNum", 0)) {
    MODU_LOG_STEP(m_nModuleId, __FUNCTION__, "OvModule_OutputScalar_32i", status);
    return status;
  }
  // With no matches, ModuStatus and ClassNum are the only outputs, and m_pRetrievalResult is not
  // touched.
  if (pRun->nMatchNum <= 0) return 0;
  return ModuleCatch(m_nModuleId, __FUNCTION__, __LINE__, [&]() -> int32_t {
    // Scalars and labels share one name and are told apart by index i. The first failing call ends
    // the loop, and outputs already written stay.
    for (int32_t i = 0; i < pRun->nMatchNum; ++i) {
      ICNNRetrievalMatchInfo* info = m_pRetrievalResult->GetMatchInfo(i);
      if (info == nullptr) return MODU_ERR_MODEL_ARG;
      if (int32_t s = OvModule_OutputScalar_32i(hOutput, info->GetSampleIndex(), "ImageIndex", i))
        return s;
      char label[RETRIEVAL_LABEL_BYTES] = {};
      info->GetLabelName(label);
      label[sizeof(label) - 1] = '\0';
      if (int32_t s = OvModule_OutputString_char(hOutput, label, "ClassName", i)) return s;
      if (int32_t s = OvModule_OutputScalar_32f(hOutput, info->GetSimilarity(), "Similarity", i))
        return s;
      char names[4][48];
      const char* stems[4] = {"SampleImage", "SampleImageWidth", "SampleImageHeight",
                              "SampleImagePixelFormat"};
      // Images carry the match number in their names because OvModule_OutputImage writes at index
      // 0: match 2 becomes SampleImage2, SampleImageWidth2 and so on. The longest stem has 22
      // characters, so 48 bytes leave ample room for the digits.
      for (int k = 0; k < 4; ++k) snprintf(names[k], sizeof(names[k]), "%s%d", stems[k], i);
      if (int32_t s = OvModule_OutputImage(hOutput, names[0], names[1], names[2], names[3],
                                           info->GetSampleImage()))
        return s;
    }
    return 0;
  });
}
