#pragma once
// CKORTCnnCharDetectModu: finds the characters in the ROI of an image with
// the character detection tool, one run per image, and judges the object
// count and each object's score against the limits.
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_model_files.h"
#include "modules/light/frame/module_cnn_helpers.h"
#include "sdk/chardetect/tql_cnnchardetect.h"

#if ZRK_WITH_CUDA
#define CHARDETECT_MODULE_LIBRARY "KORTCnnCharDetectModu"
#else
#define CHARDETECT_MODULE_LIBRARY "KORTCnnCharDetectModuC"
#endif

// The object count, then the run record shared with the other modules.
struct CharDetectRunInfo {
  int32_t nObjNum;
  ModuRunInfo stRun;
};

class CKORTCnnCharDetectModu : public COvAlgModuleBase {
 public:
  CKORTCnnCharDetectModu();
  ~CKORTCnnCharDetectModu() override;
  using COvAlgModuleBase::Process;

  int32_t Init();
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) override;
  int32_t Process(void* hInput, void* hOutput, ModuInput* pInput) override;

  int32_t ProcessAlg(ModuInput* pInput, CharDetectRunInfo* pRun);
  int32_t LimitJudge(CharDetectRunInfo* pRun);
  int32_t ProcessOutput(ModuInput* pInput, CharDetectRunInfo* pRun, void* hOutput);
  void ReleaseTool();
  void ResetMembers();

 protected:
  LightModelPath ModelPath() { return {m_sModelFileName, &m_bModelChanged, &m_mtxParam}; }

  int32_t m_bModelChanged;
  char m_sModelFileName[MODU_MODEL_PATH_CAPACITY];
  int32_t m_nModuStatus;
  CountLimitRecord m_stNumLimit;
  FloatLimitRecord m_stScoreLimit;
  std::mutex m_mtxParam;
  bool m_bSaveModelData;
  std::string m_strTempPath;
  bool m_bRunParamChanged;
  std::vector<uint8_t> m_vecObjStatus;
  std::map<std::string, std::string> m_mapRunParam;
  Tessaly::CNNCharDetect::ICNNCharDetectTool* m_pCharDetectInstance;
  Tessaly::CNNCharDetect::ICNNCharDetectResult* m_pResult;
  int32_t m_nCnnModelType;
  CharDetectRunInfo m_stRun;  // the last run's count, status, code and time
};
