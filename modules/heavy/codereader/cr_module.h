#pragma once
// The code-reading tool module: reads its fifteen models once, runs the
// code-reading algorithm on the ROI's bounding rectangle, judges the count
// and text limits, writes the code outputs and grades the codes it read.
#include <stdint.h>

#include "modules/heavy/codereader/cr_module_types.h"
#include "modules/heavy/codereader/cr_params.h"
#include "modules/heavy/frame/heavy_base.h"
#include "modules/light/frame/module_helpers.h"

namespace code_recg_modu {

// Visible so that the library can export its members.
class __attribute__((visibility("default"))) CMyAlgorithmManager : public CKORTAlgorithmBaseModu {
 public:
  CMyAlgorithmManager();
  ~CMyAlgorithmManager() override;

  using CKORTAlgorithmBaseModu::Process;
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t Process(void* hInput, void* hOutput, _ALGORITHM_BASE_MODU_INPUT* pInput) override;

  int32_t Init();
  void DeInit();
  void ResetMember();
  int32_t ReadModelFile();
  int32_t AllocRecgBuf(_ZNA_SIZE_I size, _CODE_RECG_MODU_BUF* buf);
  void DeleteModuBuf(_CODE_RECG_MODU_BUF* recg, _TDGRADE_MODU_BUF* grade);
  int32_t ProcessRecgAlg(_ALGORITHM_BASE_MODU_INPUT* pInput, _CODE_RECG_MODU_OUTPUT* pOut);
  int32_t LimitJudge(_CODE_RECG_MODU_OUTPUT* pOut);
  int32_t ProcessRecgOutput(_ALGORITHM_BASE_MODU_INPUT* pInput, _CODE_RECG_MODU_OUTPUT* pOut,
                            void* hOutput);
  int32_t AllocGradeBuf(_ZNA_SIZE_I size, _TDGRADE_MODU_BUF* buf);
  int32_t ProcessGradeAlg(_ALGORITHM_BASE_MODU_INPUT* pInput, _TDGRADE_MODU_OUTPUT* pOut,
                          int32_t nCount, _CODE_DIMENSION_TYPE type);
  int32_t ProcessGradeOutput(_ALGORITHM_BASE_MODU_INPUT* pInput, _TDGRADE_MODU_OUTPUT* pGrade,
                             _CODE_RECG_MODU_OUTPUT* pRecg, void* hOutput);

  // Members, in the order the module keeps them; public for the tests.
  _CODE_RECG_MODU_BUF m_stRecgBuf{};
  _TDGRADE_MODU_BUF m_stGradeBuf{};
  int32_t m_nModelsRead = 0;
  int32_t m_nPoolsReady = 0;
  int32_t m_nModelReady = 0;
  int32_t m_nImageReady = 0;
  CodeRecgModuParams m_stParams{};
  uint32_t m_nModuStatus = 0;
  CountLimitRecord m_stNumLimit{};
  CharVerifyRecord m_stTextFilter{};

  // Gradable codes first: Data Matrix and QR, then Code 128 and Code 39.
  void ReorderForGrading(int32_t count);

 private:
  void FreeGradeBuf(_TDGRADE_MODU_BUF* buf);
  int32_t ReleaseGradeBlock1(_TDGRADE_MODU_BUF* buf);
  void BuildGradeList(void* list) const;
};

}  // namespace code_recg_modu
