// One run of the OCR module: records, the tool on every ROI, the limits and
// the outputs.
#include <stdio.h>
#include <string.h>

#include <new>

#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/ov_module_io.h"
#include "modules/light/ocr/ocr_module.h"

namespace {

// Runs one image through an OCR tool: Process sizes and zeroes one record per ROI, picks one of
// two tools by m_nProcessType, lets RunRois fill the records, narrows their statuses in LimitJudge
// and writes them out in ProcessOutput. The steps share m_pRoiResult, m_nRoiNum and the debug
// blocks, so DoAlgorithInit has to come first. A status of 0 is a judgement on the text and still
// reaches the outputs, while a nonzero return code stops the run at that step.
const char kMethod[] = "CKORTOcrDlModu::Process";
const int32_t kMaxDebugBlocksKept = 10;

// Summed in double so that adding many float scores loses little precision; no characters give 0
// instead of a division by zero.
float MeanScore(const float* scores, int32_t count) {
  if (count <= 0) return 0.0f;
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += scores[i];
  return static_cast<float>(sum / count);
}

// Bounds counts reported by the tool before they index the fixed arrays of a record: with a high
// of 5, -1 becomes 0 and 9 becomes 5.
int32_t Clamp(int32_t v, int32_t high) { return v < 0 ? 0 : (v > high ? high : v); }

}  // namespace

int32_t CKORTOcrDlModu::Process(void* hInput, void* hOutput, ModuInput* in) {
  if (hInput == nullptr || in == nullptr) return MODU_ERR_ARG;
  ModuleLog_Write(ModuleLog_GetLogger(), MODULE_LOG_INFO, "[ModuId:%d] [%s@%d] Process start",
                  m_nModuleId, kMethod, __LINE__);
  m_nModuStatus = 0;
  // The record array, the ROI loops and the outputs count by this value, so it is set before
  // DoAlgorithInit.
  m_nRoiNum = static_cast<int32_t>(in->vtFixRoiShapeObj.size());
  int32_t ret = DoAlgorithInit();
  if (ret != 0) {
    LIGHT_LOG(m_nModuleId, "DoAlgorithInit fail. nRet:[%x]", static_cast<unsigned>(ret));
    return ret;
  }
  // Checked after DoAlgorithInit, so a run refused here leaves zeroed records rather than those of
  // the previous image.
  if (in->nImageFlag != 1 || in->nRoiFlag == 0) {
    LIGHT_LOG(m_nModuleId, "ProcessAlg is not run");
    return MODU_ERR_SET_PARAM;
  }
  ModuRunInfo run{};
  ret = m_nProcessType == OCR_PROCESS_OCR ? ProcessAlg(in, &run) : ProcessAlgEx(in, &run);
  if (ret != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessAlg Or ProcessAlgEx fail.", ret);
    return ret;
  }
  ret = LimitJudge(&run);
  if (ret != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "LimitJudge", ret);
    return ret;
  }
  ret = ProcessOutput(in, &run, hOutput);
  if (ret != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessOutput", ret);
    return ret;
  }
  return 0;
}

// Brings the per-ROI stores up to m_nRoiNum. The records are zeroed at each run, which lets the
// later steps treat an untouched record as status 0 with no text.
int32_t CKORTOcrDlModu::DoAlgorithInit() {
  const size_t rois = static_cast<size_t>(m_nRoiNum);
  if (m_bDebugFlag != 0) {
    while (m_vecDebugInfo.size() < rois) {
      uint8_t* block = new (std::nothrow) uint8_t[OCR_DEBUG_BLOCK]();
      if (block == nullptr) {
        LIGHT_LOG(m_nModuleId, "Creat debug info error:[i = %d][size = %d]",
                  static_cast<int32_t>(m_vecDebugInfo.size()), OCR_DEBUG_BLOCK);
        return MODU_ERR_ALLOC;
      }
      m_vecDebugInfo.push_back(DebugInfoBlock{block, OCR_DEBUG_BLOCK});
    }
    // A few surplus blocks are kept so that a varying ROI count does not
    // allocate at every image.
    if (m_vecDebugInfo.size() > rois &&
        m_vecDebugInfo.size() > static_cast<size_t>(kMaxDebugBlocksKept)) {
      // Trimming goes down to the ROI count, not to the limit: 12 blocks and 4 ROIs leave 4, while
      // 8 blocks and 4 ROIs stay at 8.
      while (m_vecDebugInfo.size() > rois) {
        delete[] m_vecDebugInfo.back().pBlock;
        m_vecDebugInfo.pop_back();
      }
    }
  }
  if (m_nRoiNum > m_nRoiResultCap) {
    // The old records are dropped, not copied, since the new ones are zeroed below anyway. A
    // smaller ROI count keeps the larger array.
    delete[] m_pRoiResult;
    m_pRoiResult = new (std::nothrow) OcrRoiResult[rois];
    if (m_pRoiResult == nullptr) {
      // With the capacity back at 0, the next run that has a ROI tries the allocation again
      // instead of using the null pointer.
      m_nRoiResultCap = 0;
      return MODU_ERR_RESULT_RECORDS;
    }
    m_nRoiResultCap = m_nRoiNum;
  }
  // With no ROI the pointer may still be null, hence the test.
  if (rois > 0) memset(m_pRoiResult, 0, rois * sizeof(OcrRoiResult));
  return 0;
}

// Blanks a record, which also sets its status to 0 and sends ProcessOutput into its no-text
// branch. With keepConfidence only the first score is lost: 0.4, 0.3, 0.1 becomes 0, 0.3, 0.1.
void CKORTOcrDlModu::ClearRecord(OcrRoiResult* r, bool keepConfidence) {
  float conf[OCR_CANDIDATES];
  memcpy(conf, r->fConfidence, sizeof(conf));
  memset(r, 0, sizeof(*r));
  if (keepConfidence) {
    memcpy(r->fConfidence, conf, sizeof(conf));
    r->fConfidence[0] = 0.0f;
  }
}

// Both process types' ROI loop on their tool: a ROI whose set-up or run
// failed has no result of its own (the tool may still hold the previous
// ROI's); the run fails only when every ROI did.
template <typename Tool>
int32_t CKORTOcrDlModu::RunRois(ModuInput* in, ModuRunInfo* run, Tool* tool, bool ex,
                                const char* func, const char* method, double start) {
  // overall is the judgement over the ROIs and starts as passed, while failed counts errors.
  // status belongs to the current ROI and after the loop holds the last one's.
  int32_t overall = 1, failed = 0, status = 0;
  for (int32_t j = 0; j < m_nRoiNum; ++j) {
    status = 0;
    Tessaly::ITQLShape* shape = in->vtFixRoiShapeObj[static_cast<size_t>(j)];
    if (shape == nullptr) {
      CNN_MODU_LOG(m_nModuleId, func, "NULL == modu_input->vtFixRoiShapeObj[%d]", j);
      // The record stays zeroed and is not counted as failed; its status 0 still pulls the run's
      // status down in LimitJudge.
      continue;
    }
    // A box is cut to the image, as the other modules cut theirs.
    Tessaly::ITQLRectangle* clipped = nullptr;
    if (shape->GetShapeType() == Tessaly::TQL_SHAPE_RECTANGLE && in->pImage != nullptr) {
      auto* rect = static_cast<Tessaly::ITQLRectangle*>(shape);
      const float given[5] = {rect->GetCenterX(), rect->GetCenterY(), rect->GetWidth(),
                              rect->GetHeight(), rect->GetAngle()};
      float box[5];
      memcpy(box, given, sizeof(box));
      status = OvModule_ClipBoxToImage(box, static_cast<int32_t>(in->pImage->GetWidth()),
                                       static_cast<int32_t>(in->pImage->GetHeight()));
      // The comparison is by bytes, so an unchanged box keeps the host's own shape and no
      // rectangle is created.
      if (status == 0 && memcmp(box, given, sizeof(box)) != 0) {
        if (CreateRectangleInstance(&clipped, box[0], box[1], box[2], box[3]) != 0 ||
            clipped == nullptr) {
          status = MODU_ERR_ALLOC;
        } else {
          clipped->SetAngle(box[4]);
          shape = clipped;
        }
      }
    }
    // A failed cut or creation skips the tool and is counted like a tool failure below.
    if (status == 0)
      status = ModuleCatch(m_nModuleId, method, __LINE__, [&]() -> int32_t {
        tool->SetROI(shape);
        tool->Process();
        return 0;
      });
    // Destroyed after the run on success and failure alike; the host's shape is left alone.
    if (clipped != nullptr) DestroyRectangleInstance(clipped);
    if (status != 0) {
      ++failed;
      if (ex) {
        CNN_MODU_LOG(m_nModuleId, func, "RoiIndex = %d, KORTOCR SetROI OR Run return[%x]", j,
                     static_cast<unsigned>(status));
      } else {
        // The comma is the full-width one of the host's code page.
        CNN_MODU_LOG(m_nModuleId, func,
                     "RoiIndex = %d\xA3\xAC"
                     "KORTOCR SetROI OR Run return[%x]",
                     j, static_cast<unsigned>(status));
      }
    }
    // Done before the failure check, so debug data is also fetched for a ROI that failed.
    if (ex) {
      UpdateDebugInfoEx(j);
    } else {
      UpdateDebugInfo(j);
    }
    if (status != 0) {
      ClearRecord(&m_pRoiResult[j], false);
      overall = 0;
      continue;
    }
    if (ex) {
      GetOcrResultEx(j, &overall);
    } else {
      GetOcrResult(j, &overall);
    }
  }
  const double end = GetTickMs();
  m_nModuStatus = overall;
  run->nStatus = overall;
  // When all ROIs failed, the last one's code is returned and Process stops without outputs. With
  // 2 of 3 failed the result is 0, and the failures show only as records of status 0.
  run->nRet = (m_nRoiNum > 0 && failed == m_nRoiNum) ? status : 0;
  // start was taken before the tool was set up, so its creation and a model load count in the time
  // of the run that did them.
  run->fTime = static_cast<float>(end - start);
  return run->nRet;
}

int32_t CKORTOcrDlModu::ProcessAlg(ModuInput* in, ModuRunInfo* run) {
  {
    // The lock ends with this block because OCRInstanceInit takes the same mutex, and a std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (m_sModelFileName[0] == '\0') {
      LIGHT_LOG(m_nModuleId, "m_sModelFileName is null");
      return MODU_ERR_NO_MODEL;
    }
  }
  const double start = GetTickMs();
  int32_t ret = OCRInstanceInit(in);
  if (ret != 0) {
    LIGHT_LOG(m_nModuleId, "OCRInstanceInit fail. return[%x]", static_cast<unsigned>(ret));
    return ret;
  }
  // Done at each run, once the tool exists, so a changed filter setting takes effect with the next
  // image.
  ret = UpdateFontFilterParam();
  if (ret != 0) {
    LIGHT_LOG(m_nModuleId, "UpdateFontFilterParam fail return[%x]", static_cast<unsigned>(ret));
    return ret;
  }
  return RunRois(in, run, m_pOCRInstance, false, __func__, "CKORTOcrDlModu::ProcessAlg", start);
}

int32_t CKORTOcrDlModu::ProcessAlgEx(ModuInput* in, ModuRunInfo* run) {
  {
    // Scoped as in ProcessAlg: OCRInstanceInitEx locks m_mtxParam again.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (m_sModelFileName[0] == '\0') {
      LIGHT_LOG(m_nModuleId, "m_sModelFileName is null");
      return MODU_ERR_NO_MODEL;
    }
  }
  const double start = GetTickMs();
  int32_t ret = OCRInstanceInitEx(in);
  if (ret != 0) {
    LIGHT_LOG(m_nModuleId, "KORTOCR_Create Resource fail. return[%x]", static_cast<unsigned>(ret));
    return ret;
  }
  ret = UpdateFontFilterParamEx();
  if (ret != 0) {
    LIGHT_LOG(m_nModuleId, "UpdateFontFilterParam fail return[%x]", static_cast<unsigned>(ret));
    return ret;
  }
  return RunRois(in, run, m_pOCRInstanceEx, true, __func__, "CKORTOcrDlModu::ProcessAlgEx",
                 start);
}

namespace {

// The ROI status from the font filter, then the confidence floor.
void JudgeRecord(OcrRoiResult* r, bool filterOn, float minConfidence, int32_t* overall,
                 bool* clear) {
  r->nStatus = 1;
  if (filterOn) {
    const int32_t k = r->nCharNum[0];
    // With the filter on, an empty text counts as failed, and one refused character is enough:
    // flags 1, 1, 0 for three characters give status 0.
    if (k <= 0) r->nStatus = 0;
    for (int32_t i = 0; i < k && i < OCR_TEXT_BYTES; ++i)
      if (r->nFilterFlag[i] == 0) r->nStatus = 0;
  }
  *clear = minConfidence > r->fConfidence[0];
  // A score equal to the floor passes: with a floor of 0.5, 0.5 stays and 0.49 makes the caller
  // clear the record.
  if (*clear) r->nStatus = 0;
  *overall = (*overall != 0 && r->nStatus != 0) ? 1 : 0;
}

}  // namespace

// Reads the result right after the ROI's run, before the same tool goes on to the next ROI. Text
// and character scores come per candidate, but one score covers the whole result, so only
// fConfidence[0] is filled.
void CKORTOcrDlModu::GetOcrResult(int32_t j, int32_t* overall) {
  OcrRoiResult* r = &m_pRoiResult[j];
  const int32_t ret =
      ModuleCatch(m_nModuleId, "CKORTOcrDlModu::GetOcrResult", __LINE__, [&]() -> int32_t {
        m_pOCRResult = m_pOCRInstance->GetResult();
        if (m_pOCRResult == nullptr) return MODU_ERR_NO_TOOL;
        const int32_t n = Clamp(m_pOCRResult->GetStringInfoNum(), OCR_CANDIDATES);
        for (int32_t i = 0; i < n; ++i) {
          Tessaly::CNNOCR::ICNNOCRStringInfo* info = m_pOCRResult->GetStringInfo(i);
          // A missing candidate keeps its zeroed slot, so the later ones keep their index.
          if (info == nullptr) continue;
          info->GetString(r->szText[i]);
          r->szText[i][Tessaly::CNNOCR::TQL_CNNOCR_TEXT_BYTES - 1] = '\0';
          info->GetCharScore(r->fCharScore[i]);
          r->nCharNum[i] = Clamp(info->GetCharNum(), Tessaly::CNNOCR::TQL_CNNOCR_MAX_CHARS);
        }
        const int32_t filters = Clamp(m_pOCRInstance->GetBasicParam()->GetCharFilterNum(),
                                      Tessaly::CNNOCR::TQL_CNNOCR_MAX_FILTERS);
        // There is one flag per configured filter, while JudgeRecord reads one per character. With
        // 4 filters and a text of 5 characters the fifth flag stays 0 and the ROI fails.
        for (int32_t i = 0; i < filters; ++i) r->nFilterFlag[i] = m_pOCRResult->GetCharFlag(i);
        r->fConfidence[0] = m_pOCRResult->GetScore();
        return 0;
      });
  if (ret != 0) {
    // Removes whatever was copied before the error, so no half-filled record reaches the outputs.
    ClearRecord(r, false);
    *overall = 0;
    return;
  }
  bool clear = false;
  JudgeRecord(r, m_bFontFilterEnable != 0, m_fMinConfidence, overall, &clear);
  if (clear) ClearRecord(r, true);
}

// Follows GetOcrResult for the other tool, with two differences: each candidate brings its own
// score, and the tool writes the filter flags into the array itself.
void CKORTOcrDlModu::GetOcrResultEx(int32_t j, int32_t* overall) {
  OcrRoiResult* r = &m_pRoiResult[j];
  const int32_t ret =
      ModuleCatch(m_nModuleId, "CKORTOcrDlModu::GetOcrResultEx", __LINE__, [&]() -> int32_t {
        m_pOCRResultEx = m_pOCRInstanceEx->GetResult();
        if (m_pOCRResultEx == nullptr) return MODU_ERR_NO_TOOL;
        const int32_t n = Clamp(m_pOCRResultEx->GetCharRecogInfoNum(), OCR_CANDIDATES);
        for (int32_t i = 0; i < n; ++i) {
          Tessaly::CNNCharRecog::ICNNCharRecogInfo* info = m_pOCRResultEx->GetCharRecogInfo(i);
          if (info == nullptr) continue;
          info->GetRecogString(r->szText[i]);
          r->szText[i][OCR_TEXT_BYTES - 1] = '\0';
          info->GetCharConfidence(r->fCharScore[i]);
          r->nCharNum[i] =
              Clamp(info->GetCharNum(), Tessaly::CNNCharRecog::TQL_CNNCHARRECOG_MAX_CHARS);
          r->fConfidence[i] = info->GetScore();
        }
        m_pOCRResultEx->GetCharFilterEffect(r->nFilterFlag);
        return 0;
      });
  if (ret != 0) {
    ClearRecord(r, false);
    *overall = 0;
    return;
  }
  bool clear = false;
  JudgeRecord(r, m_bFontFilterEnable != 0, m_fMinConfidence, overall, &clear);
  if (clear) ClearRecord(r, true);
}

// Copies the private data attached to the tool's input image into the block of ROI j. Data of
// another size than OCR_DEBUG_BLOCK is logged and not copied, as the blocks have exactly that
// size.
void CKORTOcrDlModu::CopyDebugInfo(int32_t j, Tessaly::ITQLImage* image) {
  void* data = nullptr;
  int32_t size = 0;
  if (image != nullptr) image->GetPrivateData(&data, &size);
  if (data != nullptr && size == OCR_DEBUG_BLOCK) {
    // DoAlgorithInit makes blocks only while debugging is on, so both the flag and the index are
    // tested. With debugging off the data is dropped without a log line.
    if (m_bDebugFlag != 0 && static_cast<size_t>(j) < m_vecDebugInfo.size()) {
      memcpy(m_vecDebugInfo[static_cast<size_t>(j)].pBlock, data, OCR_DEBUG_BLOCK);
      m_vecDebugInfo[static_cast<size_t>(j)].nSize = size;
    }
    return;
  }
  LIGHT_LOG(m_nModuleId, "pDebugInfo = [%x], iDebugSize = %d",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), size);
}

// A failure here is only logged; it changes neither the ROI's status nor the run's code.
void CKORTOcrDlModu::UpdateDebugInfo(int32_t j) {
  const int32_t ret =
      ModuleCatch(m_nModuleId, "CKORTOcrDlModu::UpdateDebugInfo", __LINE__, [&]() -> int32_t {
        CopyDebugInfo(j, m_pOCRInstance->GetInputImage());
        return 0;
      });
  if (ret != 0) LIGHT_LOG(m_nModuleId, "GetPrivateData fail = [%x]", static_cast<unsigned>(ret));
}

void CKORTOcrDlModu::UpdateDebugInfoEx(int32_t j) {
  const int32_t ret =
      ModuleCatch(m_nModuleId, "CKORTOcrDlModu::UpdateDebugInfoEx", __LINE__, [&]() -> int32_t {
        CopyDebugInfo(j, m_pOCRInstanceEx->GetInputImage());
        return 0;
      });
  if (ret != 0) LIGHT_LOG(m_nModuleId, "GetPrivateData fail = [%x]", static_cast<unsigned>(ret));
}

// Adds the character and count limits to the statuses. They are only lowered here, and a broken
// limit is no error: the function returns 0 and the outputs still follow.
int32_t CKORTOcrDlModu::LimitJudge(ModuRunInfo* run) {
  for (int32_t j = 0; j < m_nRoiNum; ++j) {
    OcrRoiResult* r = &m_pRoiResult[j];
    // Both checks look at the first candidate only.
    const int32_t a = CheckTextByCharFilter(r->szText[0], r->nCharNum[0], &m_stCharVerify);
    const int32_t b = CheckValueInRange(r->nCharNum[0], &m_stNumLimit);
    r->nStatus = (r->nStatus != 0 && a != 0 && b != 0) ? 1 : 0;
    run->nStatus = (run->nStatus != 0 && r->nStatus != 0) ? 1 : 0;
  }
  m_nModuStatus = run->nStatus;
  return 0;
}

// Leaves the calling function with the first nonzero code, so outputs after a refused one are not
// written.
#define OCR_OUT(call)           \
  do {                          \
    const int32_t out_ = call;  \
    if (out_ != 0) return out_; \
  } while (0)

int32_t CKORTOcrDlModu::ProcessOutput(ModuInput* in, ModuRunInfo* run, void* hOutput) {
  if (in == nullptr || run == nullptr || hOutput == nullptr) return MODU_ERR_ARG;
  if (m_pOCRInstance == nullptr && m_pOCRInstanceEx == nullptr) {
    LIGHT_LOG(m_nModuleId, "NULL == m_pOCRInstance OR NULL == m_pOCRInstanceEx");
    return MODU_ERR_NO_TOOL;
  }
  CnnModu_ReportRuntime(m_hModule, run->fTime);

  for (int32_t i = 0; i < m_nRoiNum; ++i) {
    const OcrRoiResult* r = &m_pRoiResult[i];
    const int32_t k = r->nCharNum[0];
    if (k > 0) {
      // The floor is used a second time, now on the mean of the character scores, where
      // JudgeRecord took the tool's own score. Below it only the status goes out: a tool score of
      // 0.8, a mean of 0.4 and a floor of 0.5 give ROIStatus but no text and no debug outputs.
      const float m = MeanScore(r->fCharScore[0], k);
      if (m_fMinConfidence > m) {
        OCR_OUT(OvModule_OutputScalar_32i(hOutput, r->nStatus, "ROIStatus", i));
        continue;
      }
      OCR_OUT(OvModule_OutputScalar_32f(hOutput, m, "TextConfOfROI", i));
      OCR_OUT(OvModule_OutputString_char(hOutput, r->szText[0], "OptimalTextOfROI", i));
      OCR_OUT(OvModule_OutputScalar_32i(hOutput, k, "CharNumOfROI", i));
      // The first two candidates go to flat arrays at 2 * i + j: the second candidate of the
      // second ROI has index 3 and the name "2-2". A skipped candidate leaves its index unwritten,
      // so the others do not move.
      for (int32_t j = 0; j < 2; ++j) {
        const int32_t kj = r->nCharNum[j];
        const float mj = MeanScore(r->fCharScore[j], kj);
        // A candidate without characters has a mean of 0, so it is skipped whenever the floor is
        // above 0.
        if (m_fMinConfidence > mj) continue;
        const int32_t at = 2 * i + j;
        char seq[32];
        snprintf(seq, sizeof(seq), "%d-%d", i + 1, j + 1);
        std::string conf;
        for (int32_t c = 0; c < kj; ++c) {
          char one[32];
          // Scores 0.9 and 0.85 become "0.900,0.850".
          snprintf(one, sizeof(one), c == 0 ? "%1.3f" : ",%1.3f",
                   static_cast<double>(r->fCharScore[j][c]));
          conf += one;
        }
        OCR_OUT(OvModule_OutputScalar_32f(hOutput, mj, "TextConf", at));
        OCR_OUT(OvModule_OutputString_char(hOutput, seq, "RoiSeq", at));
        OCR_OUT(OvModule_OutputScalar_32i(hOutput, kj, "CharNum", at));
        OCR_OUT(OvModule_OutputString_char(hOutput, r->szText[j], "Text", at));
        OCR_OUT(OvModule_OutputString_char(hOutput, conf.c_str(), "CharConf", at));
      }
    } else {
      // Records cleared for low confidence end here too. The per-ROI outputs get neutral values,
      // the per-candidate ones nothing.
      OCR_OUT(OvModule_OutputScalar_32f(hOutput, 0.0f, "TextConfOfROI", i));
      OCR_OUT(OvModule_OutputString_char(hOutput, "", "OptimalTextOfROI", i));
      OCR_OUT(OvModule_OutputScalar_32i(hOutput, 0, "CharNumOfROI", i));
    }
    OCR_OUT(OvModule_OutputScalar_32i(hOutput, r->nStatus, "ROIStatus", i));
    if (m_bDebugFlag != 0 && static_cast<size_t>(i) < m_vecDebugInfo.size()) {
      const DebugInfoBlock& b = m_vecDebugInfo[static_cast<size_t>(i)];
      char addr[32];
      // The address goes out as decimal text because a 64-bit pointer does not fit the 32-bit
      // scalar. The module still owns the block: a later run may overwrite or delete it, so a
      // reader has to copy the data before then.
      snprintf(addr, sizeof(addr), "%lld",
               static_cast<long long>(reinterpret_cast<intptr_t>(b.pBlock)));
      OCR_OUT(
          OvModule_OutputScalar_32i(hOutput, static_cast<int32_t>(b.nSize), "DebugInfoSize", i));
      OCR_OUT(OvModule_OutputString_char(hOutput, addr, "DebugInfoAddr", i));
    }
  }
  const int32_t status = run->nStatus;
  const int32_t rois = m_nRoiNum;
  OCR_OUT(OvModule_OutputVector_32i(hOutput, &status, "ModuStatus", 1));
  OCR_OUT(OvModule_OutputVector_32i(hOutput, &rois, "RoiNum", 1));
  return 0;
}
