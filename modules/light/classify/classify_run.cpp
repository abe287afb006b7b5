// The classification module's run: tool step, limits on the best class,
// outputs.
#include <string.h>

#include "modules/light/classify/classify_module.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_status.h"
#include "modules/light/frame/ov_module_io.h"

using namespace Tessaly::CNNClassify;

namespace {
// Log labels that name the step in which a message arises; kAlg is shared by ProcessAlg and
// RunTool.
const char* const kAlg = "CMyAlgorithmManager::ProcessAlg";
const char* const kLimit = "CMyAlgorithmManager::LimitJudge";
const char* const kOut = "CMyAlgorithmManager::ProcessOutput";

// Copies a prediction's class name into a fixed buffer. Taking the array by reference keeps its
// full length visible to sizeof; a plain pointer parameter would make the memset and the
// terminator use the size of a pointer. The buffer is zeroed first and its last byte forced to
// zero afterwards, so the text ends within the array whatever GetClassName writes into it.
void NameOf(ICNNClassifyPredInfo* info, char (&name)[TQL_CNNCLASSIFY_NAME_BYTES]) {
  memset(name, 0, sizeof(name));
  info->GetClassName(name);
  name[sizeof(name) - 1] = '\0';
}
}  // namespace

// Runs the three steps in a fixed order: ProcessAlg fills run and the starting m_nModuStatus,
// LimitJudge narrows that status, and ProcessOutput writes it out. The first non-zero code ends
// the run and is returned unchanged, so a failed tool step leaves no outputs.
int32_t CMyAlgorithmManager::Process(void* hInput, void* hOutput, ModuInput* pInput) {
  static const char* const kMethod = "CMyAlgorithmManager::Process";
  if (hInput == nullptr || hOutput == nullptr || pInput == nullptr) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "Process", MODU_ERR_ARG);
    return MODU_ERR_ARG;
  }
  ModuRunInfo run{0, 0, 0.0f};
  int32_t status = ProcessAlg(pInput, &run);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessAlg", status);
    return status;
  }
  status = LimitJudge(&run);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kMethod, "LimitJudge", status);
    return status;
  }
  status = ProcessOutput(pInput, &run, hOutput);
  if (status != 0) MODU_LOG_STEP(m_nModuleId, kMethod, "ProcessOutput", status);
  return status;
}

// Feeds one input to the tool and runs it. Errors leave as thrown int32_t codes, so it has to be
// called inside ModuleCatch, as ProcessAlg does.
int32_t CMyAlgorithmManager::RunTool(ModuInput* in) {
  ICNNClassifyTool* tool = m_pClassifyInstance;
#if !(defined(ZRK_WITH_CUDA) && ZRK_WITH_CUDA)
  // CPU builds apply the host's running policy on every run, before the tool gets any input; a
  // non-zero code ends the run here.
  const int32_t policy =
      CnnModu_ApplyRunningPolicy(m_hModule, m_nModuleId, kAlg, tool->GetPerformanceAssistant());
  if (policy != 0) throw policy;
#endif
  tool->SetInputImage(in->pImage);
  for (size_t j = 0; j < in->vtFixRoiShapeObj.size(); ++j) {
    // A null region is logged and skipped, and the remaining regions still reach the tool.
    if (in->vtFixRoiShapeObj[j] == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kAlg, "NULL == modu_input->vtFixRoiShapeObj[%d]", static_cast<int>(j));
      continue;
    }
    tool->SetROI(in->vtFixRoiShapeObj[j]);
  }
  ICNNClassifyBasicParam* param = tool->GetBasicParam();
  if (param == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kAlg, "NULL == pParam");
    throw static_cast<int32_t>(MODU_ERR_ARG);
  }
  // Sent on every run, not just after a change, so a new TopClassK takes effect at the next run
  // without reloading the model.
  param->SetTopK(static_cast<uint32_t>(m_nTopClassK));
  if (m_bModelChanged == 1) {
    // The lock covers both the reading of the path and the clearing of the flag. If LoadModel
    // throws, the flag stays 1 and the next run tries the load again.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    param->LoadModel(m_sModelFileName);
    m_bModelChanged = 0;
  }
  tool->Process();
  return 0;
}

// Creates the tool on the first run that has a model path and keeps it for later runs, then times
// RunTool and hands the outcome to CnnModu_RunRecord. The measured time includes creating the tool
// and loading the model when those happen in this run.
int32_t CMyAlgorithmManager::ProcessAlg(ModuInput* in, ModuRunInfo* run) {
  const double start = GetTickMs();
  if (m_sModelFileName[0] == '\0') {
    CNN_MODU_LOG(m_nModuleId, kAlg, "m_sModelFileName is null");
    return MODU_ERR_ARG;
  }
  m_nModuStatus = 0;
  if (m_pClassifyInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kAlg, "CreateCNNClassifyToolInstance begin");
    const int32_t status = CreateCNNClassifyToolInstance(&m_pClassifyInstance, CNN_MODU_DEVICE);
    CNN_MODU_INFO(m_nModuleId, kAlg, "CreateCNNClassifyToolInstance end");
    if (status != 0 || m_pClassifyInstance == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kAlg, "CreateCNNClassifyToolInstance ret[%x]",
                   static_cast<unsigned>(status));
      // Cleared so that the next run tries the creation again instead of using a half-made tool.
      m_pClassifyInstance = nullptr;
      // Creation can report 0 and still give no tool; that case needs a code of its own, or
      // Process would carry on as if the step had worked.
      return status != 0 ? status : MODU_ERR_NO_TOOL;
    }
  }
  const int32_t status = ModuleCatch(m_nModuleId, kAlg, __LINE__, [&] { return RunTool(in); });
  if (status != 0) CNN_MODU_LOG(m_nModuleId, kAlg, "Process  return [%x].", static_cast<unsigned>(status));
  const float elapsed = static_cast<float>(GetTickMs() - start);
  // The result is fetched just after a successful run, since after a failure it would not belong
  // to this input.
  ICNNClassifyResult* result = status == 0 ? m_pClassifyInstance->GetResult() : nullptr;
  return CnnModu_RunRecord(m_nModuleId, kAlg, status,
                           result != nullptr && result->GetPredNum() > 0, elapsed,
                           "0 >= m_pClassifyInstance->GetResult()->GetPredNum()", &m_nModuStatus,
                           run);
}

// Narrows m_nModuStatus with &=, so a limit can turn a good status bad but not the reverse; the
// starting value has to come from ProcessAlg. The count is judged first, then score, label and
// name of the best class.
int32_t CMyAlgorithmManager::LimitJudge(ModuRunInfo*) {
  if (m_pClassifyInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kLimit, "NULL == m_pClassifyInstance");
    m_nModuStatus = 0;
    return 0;
  }
  return ModuleCatch(m_nModuleId, kLimit, __LINE__, [&]() -> int32_t {
    ICNNClassifyResult* result = m_pClassifyInstance->GetResult();
    if (result == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kLimit, "NULL == pResult");
      throw static_cast<int32_t>(MODU_ERR_GENERAL);
    }
    const int32_t n = result->GetPredNum();
    m_nModuStatus &= CheckValueInRange(n, &m_stNumLimit);
    // With no prediction there is no best class, and the count limit alone decides.
    if (n > 0) {
      // Index 0 holds the class with the highest score. With TopClassK = 3 the classes at index 1
      // and 2 are output later but not judged.
      ICNNClassifyPredInfo* best = result->GetPredInfo(0);
      if (best == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
      char name[TQL_CNNCLASSIFY_NAME_BYTES];
      NameOf(best, name);
      m_nModuStatus &= CheckFloatInRange(best->GetScore(), &m_stProbLimit);
      m_nModuStatus &= CheckValueInRange(best->GetClassIndex(), &m_stLabelLimit);
      m_nModuStatus &= CheckCategoryName(name, &m_stCategoryNameLimit);
    }
    return 0;
  });
}

int32_t CMyAlgorithmManager::ProcessOutput(ModuInput* in, ModuRunInfo* run, void* out) {
  if (m_pClassifyInstance == nullptr) {
    CNN_MODU_LOG(m_nModuleId, kOut, "NULL == m_pClassifyInstance");
    return MODU_ERR_NO_TOOL;
  }
  CnnModu_ReportRuntime(m_hModule, run->fTime);
  // Written before the result is fetched, so a missing result still leaves ModuStatus among the
  // outputs.
  int32_t status = OvModule_OutputScalar_32i(out, m_nModuStatus, "ModuStatus", 0);
  if (status != 0) {
    MODU_LOG_STEP(m_nModuleId, kOut, "OvModule_OutputScalar_32i", status);
    return status;
  }
  return ModuleCatch(m_nModuleId, kOut, __LINE__, [&]() -> int32_t {
    ICNNClassifyResult* result = m_pClassifyInstance->GetResult();
    if (result == nullptr) {
      CNN_MODU_LOG(m_nModuleId, kOut, "NULL == pResult");
      throw static_cast<int32_t>(MODU_ERR_GENERAL);
    }
    const int32_t n = result->GetPredNum();
    int32_t st = OvModule_OutputScalar_32i(out, n, "ClassNum", 0);
    if (st == 0) st = OvModule_OutputScalar_32f(out, result->GetConfidence(), "Confidence", 0);
    if (st != 0) {
      MODU_LOG_STEP(m_nModuleId, kOut, "OvModule_OutputScalar_32i", st);
      return st;
    }
    for (int32_t i = 0; i < n; ++i) {
      ICNNClassifyPredInfo* info = result->GetPredInfo(i);
      if (info == nullptr) throw static_cast<int32_t>(MODU_ERR_GENERAL);
      char name[TQL_CNNCLASSIFY_NAME_BYTES];
      NameOf(info, name);
      // Each call stores its code in st, and || stops at the first non-zero one. A failure at
      // class i therefore leaves the classes before it complete and class i cut off at the failing
      // output.
      if ((st = OvModule_OutputScalar_32i(out, info->GetClassIndex(), "ClassLabel", i)) != 0 ||
          (st = OvModule_OutputScalar_32f(out, info->GetScore(), "ClassProb", i)) != 0 ||
          (st = OvModule_OutputString_char(out, name, "ClassName", i)) != 0) {
        MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", st);
        return st;
      }
    }
    // The region box comes after the classes, so it is missing when one of them fails.
    st = CnnModu_OutputRegionBox(out, in->stOutputBox, false);
    if (st != 0) MODU_LOG_STEP(m_nModuleId, kOut, "ProcessOutput", st);
    return st;
  });
}
