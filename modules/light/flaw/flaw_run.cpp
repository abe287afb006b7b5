// The flaw module's run: one tool run on the last fixed region, then the
// class image, score images, histogram, class names and gray values.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "modules/light/flaw/flaw_module.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"

using namespace Tessaly::CNNSegmentV2;

namespace {
// Runs the segmentation tool once for an input and writes what it found to the host. Process holds
// m_mtxTool from before ProcessAlg until ProcessOutput returns, because the result is read through
// the same tool instance that a model load would change. ProcessAlg sets m_nModuStatus and the run
// time; ProcessOutput then writes a set of outputs that depends on the model type, stopping at the
// first failure. Missing results are thrown as int32_t codes inside ModuleCatch, while failures of
// the output writers are returned.
const char* const kAlg = "CMyAlgorithmManager::ProcessAlg";
const char* const kOut = "CMyAlgorithmManager::ProcessOutput";

// An 8-bit image object as the writer's record; rows wider than the image
// are packed into `packed` first, since the host takes width x height bytes.
bool ImageRecordOf(Tessaly::ITQLImage* image, std::vector<uint8_t>* packed, ModuImageRecord* rec) {
  // Zeroing first leaves the plane and pitch entries that an 8-bit image does not use at null and
  // 0.
  memset(rec, 0, sizeof(*rec));
  const Tessaly::TQLImagePlane* plane = image->GetImageData(0);
  if (plane == nullptr || plane->data == nullptr) return false;
  const uint32_t w = image->GetWidth(), h = image->GetHeight();
  rec->nFormat = image->GetPixelFormat();
  rec->nWidth = static_cast<int32_t>(w);
  rec->nHeight = static_cast<int32_t>(h);
  rec->nPitch[0] = static_cast<int32_t>(w);
  // With no padding the record points straight into the tool's image, so it must be used before
  // the tool's next run or load.
  if (static_cast<uint32_t>(plane->pitch) == w) {
    rec->pPlane[0] = static_cast<uint8_t*>(plane->data);
    return true;
  }
  // A pitch below the width cannot hold a full row, so the image is refused rather than read past
  // its rows.
  if (static_cast<uint32_t>(plane->pitch) < w) return false;
  // The cast makes the product size_t, so a large image does not wrap in 32 bits. With width 96
  // and pitch 128, row 2 is copied from byte 256 to byte 192.
  packed->resize(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y)
    memcpy(packed->data() + static_cast<size_t>(y) * w,
           static_cast<const uint8_t*>(plane->data) + static_cast<size_t>(y) * plane->pitch, w);
  // The record now points into the caller's vector, which must stay alive and unchanged until the
  // record has been written.
  rec->pPlane[0] = packed->data();
  return true;
}
}  // namespace

int32_t CMyAlgorithmManager::Process(void* hInput, void* hOutput, ModuInput* pInput) {
  if (hInput == nullptr || hOutput == nullptr || pInput == nullptr) return MODU_ERR_ARG;
  m_nModuStatus = 0;
  // These values stand when the tool is not run, so the reported run time is then 0.
  ModuRunInfo run{1, 0, 0.0f};
  // Parameter calls that reach the tool wait for this run.
  std::lock_guard<std::mutex> tool(m_mtxTool);
  if (pInput->nImageFlag != 0 && pInput->nRoiFlag != 0) {
    const int32_t status = ProcessAlg(pInput, &run);
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, "CMyAlgorithmManager::Process", "ProcessAlg", status);
      // A failed run returns before ProcessOutput, so the host gets the code and no ModuStatus.
      return status;
    }
  }
  LimitJudge(&run);
  return ProcessOutput(pInput, &run, hOutput);
}

int32_t CMyAlgorithmManager::ProcessAlg(ModuInput* in, ModuRunInfo* run) {
  const double start = GetTickMs();
  // The stored path marks a usable model: SetModelPath empties it before a load and fills it after
  // ParseModel succeeds.
  if (m_sModelFileName[0] == '\0') {
    CNN_MODU_LOG(m_nModuleId, kAlg, "m_sModelFileName is null");
    return MODU_ERR_ARG;
  }
  if (m_pSegmentInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kAlg, "NULL == m_pSegmentInstance");
    return MODU_ERR_NO_TOOL;
  }
  m_nModuStatus = 0;
  const int32_t status = ModuleCatch(m_nModuleId, kAlg, __LINE__, [&]() -> int32_t {
    m_pSegmentInstance->SetInputImage(in->pImage);
    // Null shapes are logged and skipped. The others are set one after another with a single
    // Process call after the loop, so this is not one run per region.
    for (size_t j = 0; j < in->vtFixRoiShapeObj.size(); ++j) {
      if (in->vtFixRoiShapeObj[j] == nullptr) {
        CNN_MODU_LOG(m_nModuleId, kAlg, "NULL == modu_input->vtFixRoiShapeObj[%d]",
                     static_cast<int>(j));
        continue;
      }
      m_pSegmentInstance->SetROI(in->vtFixRoiShapeObj[j]);
    }
    // Called with or without a mask; passing null when the flag is not 1 states the choice anew
    // for each run.
    m_pSegmentInstance->SetRegionImage(in->nMaskFlag == 1 ? in->pMaskImage : nullptr);
    m_pSegmentInstance->Process();
    return 0;
  });
  // Taken before the status is looked at, so the time in the run record covers failed runs as
  // well.
  const double end = GetTickMs();
  if (status != 0)
    CNN_MODU_LOG(m_nModuleId, kAlg, "Process  return [%x].", static_cast<unsigned>(status));
  else
    m_nModuStatus = 1;
  *run = ModuRunInfo{m_nModuStatus, status, static_cast<float>(end - start)};
  return status;
}

// No limits are applied: the run record is left as it is, and Process ignores the return value.
int32_t CMyAlgorithmManager::LimitJudge(ModuRunInfo*) { return 0; }

int32_t CMyAlgorithmManager::OutputScoreImage(void* out, ICNNSegmentV2ClassInfo* info,
                                              const char* image, const char* width,
                                              const char* height, const char* format) {
  Tessaly::ITQLImage* map = info->GetSegmentMap();
  // Thrown rather than returned, so this method must be called inside a ModuleCatch body, as
  // ProcessOutput does.
  if (map == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
  // Declared beside the record because the record may point into it; both last until the writer
  // returns.
  std::vector<uint8_t> packed;
  ModuImageRecord rec;
  if (!ImageRecordOf(map, &packed, &rec)) throw static_cast<int32_t>(MODU_ERR_GENERAL);
  return OvModule_OutputDstImage_8u_C1R(out, image, width, height, format, &rec);
}

int32_t CMyAlgorithmManager::ProcessOutput(ModuInput* in, ModuRunInfo* run, void* out) {
  CnnModu_ReportRuntime(m_hModule, run->fTime);
  // Written before the tool is checked, so the host gets the status even when there is no tool
  // instance.
  int32_t status = OvModule_OutputVector_32i(out, &m_nModuStatus, "ModuStatus", 1);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", status);
    return status;
  }
  if (m_pSegmentInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kOut, "NULL == m_pSegmentInstance");
    return MODU_ERR_NO_TOOL;
  }
  return ModuleCatch(m_nModuleId, kOut, __LINE__, [&]() -> int32_t {
    ICNNSegmentV2Result* result = m_pSegmentInstance->GetResult();
    if (result == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
    // The type decides the outputs: 3 gives the class image, histogram and minimum score, while 1
    // and 2 give one score image without being asked. Read once, it serves the later steps too.
    const int32_t kind = m_nDeepLearnModelType;
    int32_t st = 0;
    if (kind == 3) {
      Tessaly::ITQLImage* classes = result->GetClassMap();
      if (classes == nullptr) {
        CNN_MODU_LOG(m_nModuleId, kOut, "NULL == pImage");
        throw static_cast<int32_t>(MODU_ERR_GENERAL);
      }
      std::vector<uint8_t> packed;
      ModuImageRecord rec;
      if (!ImageRecordOf(classes, &packed, &rec)) throw static_cast<int32_t>(MODU_ERR_GENERAL);
      st = OvModule_OutputDstImage_8u_C1R(out, "ClassImage", "ClassImageWidth", "ClassImageHeight",
                                          "ClassImagePixelFormat", &rec);
      if (st != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ClassImage", st);
        return st;
      }
      // Zeroed first, so a bin the tool leaves alone reads 0.
      int32_t hist[TQL_CNNSEGMENTV2_HIST_BINS] = {0};
      result->GetScoreHist(hist);
      if ((st = OvModule_OutputVector_32i(out, hist, "ScoreHistogram", TQL_CNNSEGMENTV2_HIST_BINS)) != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ScoreHistogram", st);
        return st;
      }
      if ((st = OvModule_OutputVector_32i(out, &m_nMinScore, "MinScore", 1)) != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "MinScore", st);
        return st;
      }
    }
    // Copies taken under one lock give this run a single consistent set of names. The name
    // parameters are set under m_mtxParam alone, so they can change while the images are being
    // written.
    std::map<std::string, std::pair<int32_t, int32_t>> classInfo;
    std::vector<std::string> needNames;
    std::string display;
    std::list<std::string> names;
    {
      std::lock_guard<std::mutex> lock(m_mtxParam);
      classInfo = m_mapFlawClassInfo;
      needNames = m_vtNeedOutputFlawName;
      display = m_strFlawNameOfDisplayScoreImg;
      names = m_lstFlawClassName;
    }
    if (kind == 1 || kind == 2) {
      // A model of these types may list no class names; its class is then looked up as "Flaw".
      const std::string name = names.empty() ? std::string("Flaw") : names.front();
      ICNNSegmentV2ClassInfo* info = result->GetClassInfo(name.c_str());
      if (info == nullptr) {
        CNN_MODU_LOG(m_nModuleId, kOut, "Can not find image witch need output name[%s]", name.c_str());
        throw static_cast<int32_t>(MODU_ERR_GENERAL);
      }
      st = OutputScoreImage(out, info, "ScoreImage", "ScoreImageWidth", "ScoreImageHeight",
                            "ScoreImagePixelFormat");
      if (st != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ScoreImage", st);
        return st;
      }
    }
    // Tells the step after the loop whether the display class was in the list, so "ScoreImage" is
    // not written twice for it.
    bool scoreWritten = false;
    for (size_t i = 0; i < needNames.size(); ++i) {
      ICNNSegmentV2ClassInfo* info = result->GetClassInfo(needNames[i].c_str());
      if (info == nullptr) {
        CNN_MODU_LOG(m_nModuleId, kOut, "Can not find image witch need output name[%s]",
                     needNames[i].c_str());
        throw static_cast<int32_t>(MODU_ERR_GENERAL);
      }
      char image[128], width[128], height[128], format[128];
      // Output names count from 1 in list order, not by class: the list "b/a" makes b Flaw1 and a
      // Flaw2.
      const int k = static_cast<int>(i) + 1;
      // The longest name, with a ten-digit number, is 35 characters, so 128 bytes hold each of the
      // four.
      snprintf(image, sizeof(image), "Flaw%dScoreImage", k);
      snprintf(width, sizeof(width), "Flaw%dScoreImageWidth", k);
      snprintf(height, sizeof(height), "Flaw%dScoreImageHeight", k);
      snprintf(format, sizeof(format), "Flaw%dScoreImagePixelFormat", k);
      if ((st = OutputScoreImage(out, info, image, width, height, format)) != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "FlawImage", st);
        return st;
      }
      // An empty display name means none is chosen, so it must not match an empty list entry.
      if (!display.empty() && display == needNames[i]) {
        st = OutputScoreImage(out, info, "ScoreImage", "ScoreImageWidth", "ScoreImageHeight",
                              "ScoreImagePixelFormat");
        if (st != 0) {
          MODU_LOG_STEP(m_nModuleId, kOut, "ScoreImage", st);
          return st;
        }
        scoreWritten = true;
      }
    }
    // Handles a display name outside the list. It is limited to type 3 because types 1 and 2 have
    // already written "ScoreImage" above.
    if (!scoreWritten && kind == 3 && !display.empty()) {
      ICNNSegmentV2ClassInfo* info = result->GetClassInfo(display.c_str());
      if (info == nullptr) {
        CNN_MODU_LOG(m_nModuleId, kOut, "Can not find strFlawNameOfDisplayScoreImg[%s]",
                     display.c_str());
        throw static_cast<int32_t>(MODU_ERR_GENERAL);
      }
      st = OutputScoreImage(out, info, "ScoreImage", "ScoreImageWidth", "ScoreImageHeight",
                            "ScoreImagePixelFormat");
      if (st != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ScoreImage", st);
        return st;
      }
    }
    if (!names.empty()) {
      std::vector<int32_t> grays;
      grays.reserve(names.size());
      // Serves as the index of the class name and, after the loop, as the number of gray values.
      int32_t k = 0;
      for (const std::string& name : names) {
        st = OvModule_OutputString_char(out, name.c_str(), "ClassName", k);
        if (st != 0) {
          CNN_MODU_LOG(m_nModuleId, kOut, "OvModule_OutputString_char ClassName fail, ret[%x]",
                       static_cast<unsigned>(st));
          break;
        }
        auto found = classInfo.find(name);
        if (found == classInfo.end()) {
          CNN_MODU_LOG(m_nModuleId, kOut, "mapFlawClassInfoTmp can not find[%s]", name.c_str());
          break;
        }
        // The first of the pair is the gray value: a model with the class text "10:a/20:b" gives
        // 10 for a and 20 for b.
        grays.push_back(found->second.first);
        ++k;
      }
      // Runs even after a name failed, so the names already written get their values: if the
      // second name fails, k is 1 and one value is written.
      const int32_t written = OvModule_OutputVector_32i(out, grays.data(), "GrayValue", k);
      if (written != 0)
        CNN_MODU_LOG(m_nModuleId, kOut, "OvModule_OutputVector_32i GrayValue fail, ret[%x]",
                     static_cast<unsigned>(written));
      // An earlier class name failure takes precedence over the result of this write.
      if (st == 0) st = written;
      if (st != 0) return st;
    }
    st = CnnModu_OutputRegionBox(out, in->stOutputBox, true);
    if (st != 0) MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", st);
    return st;
  });
}
