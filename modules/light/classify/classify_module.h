/*
 * Keeps the model path, the limits, the last status and the tool of one classification module
 * together. Init follows construction, since it fetches the module id and applies the defaults.
 * SetParam and LoadModuleData store a model path together with a changed flag, both under the
 * mutex. ReleaseTool destroys the tool and puts the settings back to their start values.
 */
#pragma once
// The classification module: classifies the fixed region with the
// classification tool, reports the best classes and judges the best one
// against the user's limits.
#include <stdint.h>

#include <mutex>
#include <string>

#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_base.h"
#include "sdk/classify/tql_cnnclassify.h"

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
  int32_t LimitJudge(ModuRunInfo* pRun);
  int32_t ProcessOutput(ModuInput* pInput, ModuRunInfo* pRun, void* hOutput);
  void ReleaseTool();
  void ResetMembers();

 private:
  int32_t RunTool(ModuInput* pInput);

  int32_t m_nTopClassK;
  // Set along with a new path, to mark a model that is still to be loaded.
  int32_t m_bModelChanged;
  char m_sModelFileName[MODU_MODEL_PATH_CAPACITY];
  int32_t m_nModuStatus;
  CountLimitRecord m_stNumLimit;
  FloatLimitRecord m_stProbLimit;
  CountLimitRecord m_stLabelLimit;
  NameLimitRecord m_stCategoryNameLimit;
  // Not recursive: a method that holds it must not call another one that takes it, such as
  // SetParam with LoadModelPath.
  std::mutex m_mtxParam;
  bool m_bSaveModelData;
  std::string m_strTempPath;
  // Owned by this object; null while there is no tool.
  Tessaly::CNNClassify::ICNNClassifyTool* m_pClassifyInstance;
};
