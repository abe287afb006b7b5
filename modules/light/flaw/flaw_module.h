#pragma once
// The flaw module: segments flaws in the fixed region with the
// segmentation v2 tool and writes its class image, score images, score
// histogram, class names and gray values.
#include <stdint.h>

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/light/frame/module_cnn_helpers.h"
#include "modules/light/frame/module_base.h"
#include "sdk/segmentv2/tql_cnnsegmentv2.h"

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

  // Callers hold m_mtxTool.
  int32_t ParseModel();
  int32_t ProcessAlg(ModuInput* pInput, ModuRunInfo* pRun);
  int32_t LimitJudge(ModuRunInfo* pRun);
  int32_t ProcessOutput(ModuInput* pInput, ModuRunInfo* pRun, void* hOutput);
  int32_t StringSplitVector(const std::string& text, const std::string& separator,
                            std::vector<std::string>* parts);
  void ReleaseTool();
  void ResetMembers();

 private:
  int32_t SetModelPath(const std::string& value);
  int32_t GetRunParam(const char* name, char* buffer, int32_t size, uint32_t* length);
  int32_t SetRunParam(const char* name, const std::string& value);
  // One score image and its three size outputs under the given names.
  int32_t OutputScoreImage(void* hOutput, Tessaly::CNNSegmentV2::ICNNSegmentV2ClassInfo* info,
                           const char* image, const char* width, const char* height,
                           const char* format);

  int32_t m_bModelChanged;
  char m_sModelFileName[MODU_MODEL_PATH_CAPACITY];
  int32_t m_nModuStatus;
  std::mutex m_mtxModel;
  int32_t m_nDeepLearnModelType;
  int32_t m_nMinScore;
  std::mutex m_mtxParam;
  std::map<std::string, std::pair<int32_t, int32_t>> m_mapFlawClassInfo;
  std::list<std::string> m_lstFlawClassName;
  std::vector<std::string> m_vtNeedOutputFlawName;
  std::string m_strFlawNameOfDisplayScoreImg;
  bool m_bSaveModelData;
  std::string m_strTempPath;
  Tessaly::CNNSegmentV2::ICNNSegmentV2Tool* m_pSegmentInstance;
  // The tool takes no lock of its own: every call to it, from a run or a
  // parameter, holds this one.
  std::mutex m_mtxTool;
};
