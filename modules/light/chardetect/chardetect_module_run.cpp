// One run of the character detection module: the tool once on the image,
// the count and score limits, the per-object outputs.
#include <string.h>

#include "modules/light/chardetect/chardetect_module.h"
#include "modules/light/frame/module_catch.h"
#include "modules/light/frame/module_codes.h"
#include "modules/light/frame/module_log.h"
#include "modules/light/frame/ov_module_io.h"

namespace {

#if ZRK_WITH_CUDA
// Passed to the tool factory when ProcessAlg creates the instance. In the build that takes this
// value, the running policy step of ProcessAlg is compiled out.
const int32_t kDeviceType = 2;
#else
// The build with this value also applies the host's running policy to the tool before each run.
const int32_t kDeviceType = 1;
#endif

}  // namespace

// An error from ProcessAlg or LimitJudge returns before ProcessOutput, so a failed run writes
// neither ModuStatus nor ObjNum. An input without an image or ROI skips both steps and goes
// straight to the output, which still needs the tool and a result from an earlier run.
int32_t CKORTCnnCharDetectModu::Process(void* hInput, void* hOutput, ModuInput* in) {
  if (hInput == nullptr || hOutput == nullptr || in == nullptr) return MODU_ERR_ARG;
  m_nModuStatus = 0;
  // Together with the status reset above, this makes a skipped run report 0 objects and status 0
  // instead of the values of the run before.
  m_stRun = CharDetectRunInfo{0, {0, 0, 0.0f}};
  int32_t ret = 0;
  if (in->nImageFlag != 0 && in->nRoiFlag != 0) {
    ret = ProcessAlg(in, &m_stRun);
    if (ret != 0) {
      LIGHT_LOG(m_nModuleId, "ProcessAlg return[%x]", static_cast<unsigned>(ret));
      return ret;
    }
    ret = LimitJudge(&m_stRun);
    if (ret != 0) {
      LIGHT_LOG(m_nModuleId, "LimitJudge return[%x]", static_cast<unsigned>(ret));
      return ret;
    }
  }
  ret = ProcessOutput(in, &m_stRun, hOutput);
  if (ret != 0) LIGHT_LOG(m_nModuleId, "ProcessOutput return[%x]", static_cast<unsigned>(ret));
  return ret;
}

// Runs the tool and leaves its result in m_pResult for LimitJudge and ProcessOutput. The count,
// status, return code and time go to run, also when the run fails.
int32_t CKORTCnnCharDetectModu::ProcessAlg(ModuInput* in, CharDetectRunInfo* run) {
  {
    // The block ends the lock early. The same non-recursive mutex is taken again further down on
    // this thread, so holding it through the run would deadlock.
    std::lock_guard<std::mutex> lock(m_mtxParam);
    if (m_sModelFileName[0] == '\0') {
      LIGHT_LOG(m_nModuleId, "m_sModelFileName is null");
      return MODU_ERR_NO_MODEL;
    }
  }
  const double start = GetTickMs();
  int32_t count = 0;
  const int32_t ret =
      ModuleCatch(m_nModuleId, "CKORTCnnCharDetectModu::ProcessAlg", __LINE__, [&]() -> int32_t {
        // The tool is created by the first run that has a model path and is then kept, so later
        // runs save that cost.
        if (m_pCharDetectInstance == nullptr) {
          const int32_t made = CreateCNNCharDetectToolInstance(&m_pCharDetectInstance, kDeviceType);
          if (made != 0) {
            // Null again, so the next run retries the creation instead of using a half-made tool.
            m_pCharDetectInstance = nullptr;
            LIGHT_LOG(m_nModuleId, "CreateCNNCharDetectToolInstance fail return[%x]",
                      static_cast<unsigned>(made));
            // Leaves the lambda as an int32_t exception, the same way as a failed running policy
            // below, whose code Process hands back to its caller.
            throw made;
          }
        }
#if !ZRK_WITH_CUDA
        if (const int32_t policy = CnnModu_ApplyRunningPolicy(
                m_hModule, m_nModuleId, __func__,
                m_pCharDetectInstance->GetPerformanceAssistant(), true))
          throw policy;
#endif
        m_pCharDetectInstance->SetInputImage(in->pImage);
        // Each usable ROI replaces the one before it, so the last non-null entry counts: {first,
        // nullptr, second} runs on second.
        for (size_t i = 0; i < in->vtFixRoiShapeObj.size(); ++i) {
          if (in->vtFixRoiShapeObj[i] == nullptr) {
            LIGHT_LOG(m_nModuleId, "NULL == modu_input->vtFixRoiShapeObj[%d]",
                      static_cast<int32_t>(i));
            continue;
          }
          m_pCharDetectInstance->SetROI(in->vtFixRoiShapeObj[i]);
        }
        {
          // Path, parameter map and both flags are read and cleared under the lock, so a change
          // made under the same lock falls either wholly before or wholly after this handover.
          std::lock_guard<std::mutex> lock(m_mtxParam);
          if (m_bModelChanged == 1 && m_sModelFileName[0] != '\0') {
            m_pCharDetectInstance->GetBasicParam()->LoadModel(m_sModelFileName);
            // Cleared only once LoadModel has come back. If it throws, the flag stays 1 and the
            // next run tries the load again.
            m_bModelChanged = 0;
          }
          if (m_bRunParamChanged) {
            // One changed parameter sends the whole map again, which overwrites values set
            // directly on the tool for those keys.
            for (const auto& kv : m_mapRunParam)
              m_pCharDetectInstance->SetRunParam(kv.first.c_str(), kv.second.c_str());
            m_bRunParamChanged = false;
          }
        }
        // The previous result is not kept past a run that fails.
        m_pResult = nullptr;
        m_pCharDetectInstance->Process();
        m_pResult = m_pCharDetectInstance->GetResult();
        // A missing result is an error, unlike a result with no predictions, which is a good run
        // with count 0.
        if (m_pResult == nullptr) {
          LIGHT_LOG(m_nModuleId, "Point of Result is NULL.");
          return MODU_ERR_MODEL_ARG;
        }
        count = m_pResult->GetPredictNumber();
        return 0;
      });
  if (ret != 0)
    LIGHT_LOG(m_nModuleId, "KORTCnnCharDetect_Process return[%x]", static_cast<unsigned>(ret));
  // The time includes creating the tool and loading the model, so the first run after a model
  // change can be much longer than the rest.
  const double end = GetTickMs();
  // Finding nothing gives status 0 although the return code is 0. The limits applied later can
  // only lower this value, never raise it.
  m_nModuStatus = (ret == 0 && count != 0) ? 1 : 0;
  *run = CharDetectRunInfo{count, {m_nModuStatus, ret, static_cast<float>(end - start)}};
  return ret;
}

// Must follow a successful ProcessAlg, since it works on m_pResult and on the status set there.
int32_t CKORTCnnCharDetectModu::LimitJudge(CharDetectRunInfo* run) {
  if (m_pResult == nullptr || m_pCharDetectInstance == nullptr) {
    LIGHT_LOG(m_nModuleId, "m_pResult or m_pCharDetectInstance is NULL.");
    return MODU_ERR_ARG;
  }
  m_vecObjStatus.clear();
  // With 32 objects and limits 1 to 31 the module status becomes 0, while each object still gets
  // its own score status below.
  m_nModuStatus &= CheckValueInRange(run->nObjNum, &m_stNumLimit);
  return ModuleCatch(m_nModuleId, "CKORTCnnCharDetectModu::LimitJudge", __LINE__, [&]() -> int32_t {
    for (int32_t i = 0; i < run->nObjNum; ++i) {
      Tessaly::CNNCharDetect::ICNNCharDetectPredInfo* pred = m_pResult->GetPredictInfo(i);
      // An object without prediction data counts as failed, and through the AND below it also
      // fails the whole module.
      const int32_t status =
          pred != nullptr ? CheckFloatInRange(pred->GetScore(), &m_stScoreLimit) : 0;
      m_vecObjStatus.push_back(static_cast<uint8_t>(status));
      m_nModuStatus &= status;
    }
    // ProcessAlg stored the status before the limits were applied, so the copy in run has to be
    // refreshed.
    run->stRun.nStatus = m_nModuStatus;
    return 0;
  });
}

int32_t CKORTCnnCharDetectModu::ProcessOutput(ModuInput* in, CharDetectRunInfo* run,
                                              void* hOutput) {
  if (in == nullptr || run == nullptr || hOutput == nullptr) {
    LIGHT_LOG(m_nModuleId, "Param modu_output or modu_input is NULL.");
    return MODU_ERR_ARG;
  }
  // Stops an input without image or ROI that arrives before any successful run, since no result
  // exists then.
  if (m_pResult == nullptr || m_pCharDetectInstance == nullptr) {
    LIGHT_LOG(m_nModuleId, "m_pResult or m_pCharDetectInstance is NULL.");
    return MODU_ERR_ARG;
  }
  CnnModu_ReportRuntime(m_hModule, run->stRun.fTime);

  int32_t ret = OvModule_OutputScalar_32i(hOutput, m_nModuStatus, "ModuStatus", 0);
  if (ret != 0) return ret;
  ret = OvModule_OutputScalar_32i(hOutput, run->nObjNum, "ObjNum", 0);
  // With no objects only ModuStatus and ObjNum are written, and the per-object names stay absent
  // from the output.
  if (ret != 0 || run->nObjNum <= 0) return ret;
  return ModuleCatch(
      m_nModuleId, "CKORTCnnCharDetectModu::ProcessOutput", __LINE__, [&]() -> int32_t {
        int32_t out = 0;
        for (int32_t i = 0; i < run->nObjNum; ++i) {
          Tessaly::CNNCharDetect::ICNNCharDetectPredInfo* pred = m_pResult->GetPredictInfo(i);
          if (pred == nullptr) return MODU_ERR_ARG;
          Tessaly::ITQLRectangle* box = pred->GetBox();
          if (box == nullptr) return MODU_ERR_ARG;
          // The table fixes the order of the float outputs. Writing stops at the first failure, so
          // the values before it remain and the later ones are missing.
          const struct {
            const char* name;
            float value;
          } floats[] = {{"ObjConf", pred->GetScore()},      {"ObjCenterX", box->GetCenterX()},
                        {"ObjCenterY", box->GetCenterY()},  {"ObjBoxWidth", box->GetWidth()},
                        {"ObjBoxHeight", box->GetHeight()}, {"ObjBoxAngle", box->GetAngle()}};
          for (const auto& f : floats) {
            out = OvModule_OutputScalar_32f(hOutput, f.value, f.name, i);
            if (out != 0) return out;
          }
          // Objects share their index with the statuses LimitJudge pushed. An index past the end
          // is reported as 0.
          const int32_t status = static_cast<size_t>(i) < m_vecObjStatus.size()
                                     ? m_vecObjStatus[static_cast<size_t>(i)]
                                     : 0;
          out = OvModule_OutputScalar_32i(hOutput, status, "ObjStatus", i);
          if (out != 0) return out;
        }
        return out;
      });
}
