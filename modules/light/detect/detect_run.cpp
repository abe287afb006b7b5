// The detection module's run: tool step, limits, outputs.
#include <string.h>

#include <algorithm>

#include "modules/light/detect/detect_module.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"

using namespace Tessaly::CNNDetect;

namespace {
const char* const kAlg = "CMyAlgorithmManager::ProcessAlg";
const char* const kLimit = "CMyAlgorithmManager::LimitJudge";
const char* const kOut = "CMyAlgorithmManager::ProcessOutput";
}  // namespace

// Carries one input through tool, limits and outputs, and returns the first non-zero code.
int32_t CMyAlgorithmManager::Process(void* hInput, void* hOutput, ModuInput* pInput) {
  static const char* const kMethod = "CMyAlgorithmManager::Process";
  if (hInput == nullptr || hOutput == nullptr || pInput == nullptr) return MODU_ERR_ARG;
  // Cleared here as well as in ProcessAlg, because ProcessAlg returns before its own reset when no
  // model path is set.
  m_nModuStatus = 0;
  ModuRunInfo run{0, 0, 0.0f};
  int32_t status = ProcessAlg(pInput, &run);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessAlg", status);
    return status;
  }
  // Made anew for each run, since LimitJudge appends; states left from an earlier run would break
  // the size check in ProcessOutput.
  std::vector<int32_t> states;
  status = LimitJudge(&states);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "LimitJudge", status);
    return status;
  }
  return ProcessOutput(pInput, &run, states, hOutput);
}

// Passes the input and pending settings to the tool, then runs it. It reports errors by throwing
// int32_t codes, which ModuleCatch in ProcessAlg turns into a status.
int32_t CMyAlgorithmManager::RunTool(ModuInput* in) {
  ICNNDetectTool* tool = m_pCnnDetectInstance;
#if !(defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA)
  const int32_t policy =
      CnnModu_ApplyRunningPolicy(m_hModule, m_nModuleId, kAlg, tool->GetPerformanceAssistant());
  // Thrown before the image is set, so the tool does no work under a policy that failed.
  if (policy != 0) throw policy;
#endif
  tool->SetInputImage(in->pImage);
  for (size_t j = 0; j < in->vtFixRoiShapeObj.size(); ++j) {
    if (in->vtFixRoiShapeObj[j] == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kAlg, "NULL == modu_input->vtFixRoiShapeObj[%d]", static_cast<int>(j));
      continue;
    }
    tool->SetROI(in->vtFixRoiShapeObj[j]);
  }
  // Set on every run, with null when the input has no mask, so that a mask from the previous image
  // does not stay in force.
  tool->SetRegionImage(in->nMaskFlag == 1 ? in->pMaskImage : nullptr);
  if (m_bModelChanged == 1) {
    // Keeps SetParam from changing the path during the load. The flag is cleared last, so a load
    // that throws is tried again at the next run.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    ICNNDetectBasicParam* param = tool->GetBasicParam();
    if (param == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kAlg, "NULL == pParam");
      throw static_cast<int32_t>(MODU_ERR_ARG);
    }
    param->LoadModel(m_sModelFileName);
    m_bModelChanged = 0;
  }
  if (m_bRunParamChanged == 1) {
    std::lock_guard<std::mutex> lock(m_mtxParam);
    // The whole map is sent after any change, not just the changed entry. A std::map is walked in
    // key order, so AngleEnable goes before EndAngle whatever order the user set them in. If a
    // call throws, the flag stays 1 and the next run sends them all again.
    for (const auto& entry : m_mapRunParam) tool->SetRunParam(entry.first.c_str(), entry.second.c_str());
    m_bRunParamChanged = 0;
  }
  tool->Process();
  return 0;
}

// Makes the tool when there is none yet, runs it and records status and time. The time also covers
// creating the tool and loading the model when they fall into this run.
int32_t CMyAlgorithmManager::ProcessAlg(ModuInput* in, ModuRunInfo* run) {
  const double start = GetTickMs();
  if (m_sModelFileName[0] == '\0') {
    CNN_MODU_LOG(m_nModuleId, kAlg, "m_sModelFileName is null");
    return MODU_ERR_ARG;
  }
  m_nModuStatus = 0;
  if (m_pCnnDetectInstance == nullptr) {
    const int32_t status = CreateCNNDetectToolInstance(&m_pCnnDetectInstance, CNN_MODU_DEVICE);
    CNN_MODU_INFO(m_nModuleId, kAlg, "m_pCnnDetectInstance end");
    if (status != 0 || m_pCnnDetectInstance == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kAlg, "m_pCnnDetectInstance ret[%x]", static_cast<unsigned>(status));
      // Lets the next run try the creation again.
      m_pCnnDetectInstance = nullptr;
      // A status of 0 without a tool is still a failure and gets its own code.
      return status != 0 ? status : MODU_ERR_NO_TOOL;
    }
  }
  const int32_t status = ModuleCatch(m_nModuleId, kAlg, __LINE__, [&] { return RunTool(in); });
  if (status != 0) CNN_MODU_LOG(m_nModuleId, kAlg, "Process  return [%x].", static_cast<unsigned>(status));
  const float elapsed = static_cast<float>(GetTickMs() - start);
  // After a failed run no result is read, and the record is told that nothing was found.
  ICNNDetectResult* result = status == 0 ? m_pCnnDetectInstance->GetResult() : nullptr;
  return CnnModu_RunRecord(m_nModuleId, kAlg, status, result != nullptr && result->GetPredictNumber() > 0,
                           elapsed, "0 >= GetPredictNumber()", &m_nModuStatus, run);
}

// Judges each object by class index, name and score, and appends one state per object in the order
// of the result. m_nModuStatus is combined with &=, so it stays good just when the count and every
// object pass.
int32_t CMyAlgorithmManager::LimitJudge(std::vector<int32_t>* states) {
  if (m_pCnnDetectInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kLimit, "NULL == m_pCnnDetectInstance");
    return MODU_ERR_NO_TOOL;
  }
  return ModuleCatch(m_nModuleId, kLimit, __LINE__, [&]() -> int32_t {
    ICNNDetectResult* result = m_pCnnDetectInstance->GetResult();
    if (result == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
    const int32_t n = result->GetPredictNumber();
    // Judged outside the loop, so the count limit also works on an empty result: 0 objects fail an
    // enabled range of 1 to 5.
    m_nModuStatus &= CheckValueInRange(n, &m_stNumLimit);
    for (int32_t i = 0; i < n; ++i) {
      ICNNDetectPredInfo* info = result->GetPredictInfo(i);
      if (info == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
      char name[TQL_CNNDETECT_NAME_BYTES] = {0};
      info->GetClassName(name);
      name[sizeof(name) - 1] = '\0';
      // Starts as passed, and each failed limit clears it. States of 1, 0, 1 for three objects
      // give a module status of 0, while the first and third object keep their own 1.
      int32_t state = 1;
      state &= CheckValueInRange(info->GetClassIndex(), &m_stClassLimit);
      state &= CheckCategoryName(name, &m_stCategoryNameLimit);
      state &= CheckFloatInRange(info->GetScore(), &m_stScoreLimit);
      states->push_back(state);
      m_nModuStatus &= state;
    }
    return 0;
  });
}

// Writes the module status and the count, then ten values per object, then the region box. The
// first failing output ends the work, and what was written before it stays.
int32_t CMyAlgorithmManager::ProcessOutput(ModuInput* in, const ModuRunInfo* run,
                                           const std::vector<int32_t>& states, void* out) {
  // Comes first, so the time is reported even when an output fails later.
  CnnModu_ReportRuntime(m_hModule, run->fTime);
  if (m_pCnnDetectInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kOut, "NULL == m_pCnnDetectInstance");
    return MODU_ERR_NO_TOOL;
  }
  return ModuleCatch(m_nModuleId, kOut, __LINE__, [&]() -> int32_t {
    ICNNDetectResult* result = m_pCnnDetectInstance->GetResult();
    if (result == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
    const int32_t n = result->GetPredictNumber();
    int32_t status = OvModule_OutputScalar_32i(out, m_nModuStatus, "ModuStatus", 0);
    if (status == 0) status = OvModule_OutputScalar_32i(out, n, "ObjNum", 0);
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", status);
      return status;
    }
    // The loop indexes states by object number, so a shorter vector would be read past its end. An
    // empty result needs no states and passes. ModuStatus and ObjNum have already been written
    // when this throws.
    if (n >= 1 && static_cast<int32_t>(states.size()) != n) {
      CNN_MODU_LOG(m_nModuleId, kOut, "vctObjStates.size()[%d] != objNum[%d]",
                   static_cast<int>(states.size()), n);
      throw static_cast<int32_t>(MODU_ERR_GENERAL);
    }
    for (int32_t i = 0; i < n; ++i) {
      ICNNDetectPredInfo* info = result->GetPredictInfo(i);
      if (info == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
      Tessaly::ITQLRectangle* box = info->GetBox();
      // An object without a box stops the output before its first value is written.
      if (box == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
      char name[TQL_CNNDETECT_NAME_BYTES] = {0};
      info->GetClassName(name);
      name[sizeof(name) - 1] = '\0';
      const float w = box->GetWidth(), h = box->GetHeight();
      // The first non-zero code ends the || chain and stays in status, so the order of these calls
      // is the order in which outputs appear.
      if ((status = OvModule_OutputScalar_32i(out, info->GetClassIndex(), "ObjClass", i)) != 0 ||
          (status = OvModule_OutputScalar_32f(out, info->GetScore(), "ObjConf", i)) != 0 ||
          (status = OvModule_OutputString_char(out, name, "ClassName", i)) != 0 ||
          (status = OvModule_OutputScalar_32f(out, box->GetCenterX(), "ObjCenterX", i)) != 0 ||
          (status = OvModule_OutputScalar_32f(out, box->GetCenterY(), "ObjCenterY", i)) != 0 ||
          (status = OvModule_OutputScalar_32f(out, w, "ObjBoxWidth", i)) != 0 ||
          (status = OvModule_OutputScalar_32f(out, h, "ObjBoxHeight", i)) != 0 ||
          (status = OvModule_OutputScalar_32f(out, box->GetAngle(), "ObjBoxAngle", i)) != 0 ||
          (status = OvModule_OutputScalar_32i(out, states[static_cast<size_t>(i)], "ObjStatus", i)) != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", status);
        return status;
      }
      // The radius follows the shorter side of the box: 40 x 20 with a rate of 0.15 gives 20 *
      // 0.15 = 3.
      status = OvModule_OutputScalar_32f(out, std::min(w, h) * m_fObjRadiusRate, "ObjRadius", i);
      if (status != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ObjRadius", status);
        return status;
      }
    }
    // Written once per run, also when no object was found.
    status = CnnModu_OutputRegionBox(out, in->stOutputBox, false);
    if (status != 0) {
      MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", status);
      return status;
    }
    return 0;
  });
}
