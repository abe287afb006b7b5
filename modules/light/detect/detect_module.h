/*
 * Keeps settings and tool apart until a run. SetParam and LoadModuleData store the model path and
 * the run parameters and mark them as changed; Process hands them to the tool when it next runs.
 * Process calls ProcessAlg, LimitJudge and ProcessOutput in that order, and they share the tool's
 * result and m_nModuStatus.
 */
#pragma once
// The detection module: finds objects in the fixed region with the
// detection tool and judges each object and their count against the
// user's limits.
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_base.h"
#include "sdk/detect/tql_cnndetect.h"

class CMyAlgorithmManager : public COvAlgModuleBase {
 public:
  using COvAlgModuleBase::Process;
  CMyAlgorithmManager();
  ~CMyAlgorithmManager() override;

  int32_t Init();
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) override;
  int32_t Process(void* hInput, void* hOutput, ModuInput* pInput) override;

  int32_t ProcessAlg(ModuInput* pInput, ModuRunInfo* pRun);
  int32_t LimitJudge(std::vector<int32_t>* pObjStates);
  // Needs objStates as LimitJudge filled it for the same result, one entry per object in the same
  // order.
  int32_t ProcessOutput(ModuInput* pInput, const ModuRunInfo* pRun,
                        const std::vector<int32_t>& objStates, void* hOutput);
  void ReleaseTool();
  void ResetMembers();

 private:
  // Run parameter names of the module and the algorithm's keys.
  static const char* RunParamKey(const char* name);
  int32_t RunTool(ModuInput* pInput);

  // 1 while a path waits to be loaded; RunTool sets it to 0 once LoadModel has returned.
  int32_t m_bModelChanged;
  char m_sModelFileName[MODU_MODEL_PATH_CAPACITY];
  int32_t m_nModuStatus;
  CountLimitRecord m_stNumLimit;
  FloatLimitRecord m_stScoreLimit;
  CountLimitRecord m_stClassLimit;
  NameLimitRecord m_stCategoryNameLimit;
  // Held while the model path or m_mapRunParam is read or changed by the parameter calls, and
  // while RunTool passes them to the tool.
  std::mutex m_mtxParam;
  float m_fObjRadiusRate;
  bool m_bSaveModelData;
  std::string m_strTempPath;
  Tessaly::CNNDetect::ICNNDetectTool* m_pCnnDetectInstance;
  int32_t m_bRunParamChanged;
  // Keyed by the algorithm's key, not by the module's parameter name.
  std::map<std::string, std::string> m_mapRunParam;
};
