/*
 * Holds two recognition tools side by side in one module: the plain members belong to the OCR
 * tool, those ending in Ex to the character recognition tool. m_nProcessType names the set in use
 * and is derived whenever a model path is accepted. Parameters arrive as text through SetParam and
 * are kept in members, with some queued for the tool in a map. Tools, results and debug blocks are
 * raw pointers, which ReleaseTools has to free before ResetMembers clears them.
 */
#pragma once
// CKORTOcrDlModu: reads the text line of every fixed ROI with the OCR tool
// (process type 1001) or the character recognition tool (1002), chosen by
// the model file's type, and judges the best text against the limits.
#include <stdint.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/light/frame/module_base.h"
#include "modules/light/frame/module_helpers.h"
#include "modules/light/frame/module_model_files.h"
#include "modules/light/frame/module_cnn_helpers.h"
#include "sdk/charrecog/tql_cnncharrecog.h"
#include "sdk/ocr/tql_cnnocr.h"

#if ZRK_WITH_CUDA
// A relative model path is resolved beside the library of this name, so the GPU build and the
// other one each need their own.
#define OCR_MODULE_LIBRARY "KORTOcrDlModu"
#else
#define OCR_MODULE_LIBRARY "KORTOcrDlModuC"
#endif

enum : int32_t {
  OCR_PROCESS_OCR = 1001,
  OCR_PROCESS_CHARRECOG = 1002,
  OCR_CANDIDATES = 5,
  OCR_TEXT_BYTES = 101,
  OCR_DEBUG_BLOCK = 32768,
};

// The first index is the candidate, the second the position in its text, so szText takes 5 * 101 =
// 505 bytes. nFilterFlag has one row for the whole ROI, not one per candidate.
struct OcrRoiResult {
  char szText[OCR_CANDIDATES][OCR_TEXT_BYTES];
  float fCharScore[OCR_CANDIDATES][OCR_TEXT_BYTES];
  int32_t nCharNum[OCR_CANDIDATES];
  int32_t nFilterFlag[OCR_TEXT_BYTES];
  float fConfidence[OCR_CANDIDATES];
  int32_t nStatus;
};

// Copying this record copies the pointer alone. The block belongs to m_vecDebugInfo and is freed
// with delete[], so it must come from new[].
struct DebugInfoBlock {
  uint8_t* pBlock;
  int64_t nSize;
};

// A character filter as both tools take it.
struct OcrCharFilter {
  int32_t nFilterType;
  char szCustomChars[128];
  uint8_t reserved[28];
};
// Checks the size only, 4 + 128 + 28 = 160 bytes; a change in the order of the fields would pass
// unnoticed.
static_assert(sizeof(OcrCharFilter) == sizeof(Tessaly::CNNOCR::TQL_CNNOCR_CHAR_FILTER),
              "filter record");

// One font-filter item ("0".."5", "7", "6:<hex>") as a filter record.
int32_t ConvertToFontFilter(const char* item, OcrCharFilter* filter);

class CKORTOcrDlModu : public COvAlgModuleBase {
 public:
  CKORTOcrDlModu();
  ~CKORTOcrDlModu() override;
  using COvAlgModuleBase::Process;

  int32_t Init();
  int32_t GetParam(const char* szParamName, char* pBuff, int32_t nBuffSize,
                   uint32_t* pDataLen) override;
  int32_t SetParam(const char* szParamName, const char* pData, int32_t nDataLen) override;
  int32_t SaveModuleData(SAVE_MODULE_DATA_PARAM* pSaveParam) override;
  int32_t LoadModuleData(SAVE_MODULE_DATA_PARAM* pLoadParam) override;
  int32_t Process(void* hInput, void* hOutput, ModuInput* pInput) override;

  int32_t OCRInstanceInit(ModuInput* pInput);
  int32_t OCRInstanceInitEx(ModuInput* pInput);
  int32_t UpdateFontFilterParam();
  int32_t UpdateFontFilterParamEx();
  int32_t DoAlgorithInit();
  int32_t ProcessAlg(ModuInput* pInput, ModuRunInfo* pRun);
  int32_t ProcessAlgEx(ModuInput* pInput, ModuRunInfo* pRun);
  template <typename Tool>
  int32_t RunRois(ModuInput* in, ModuRunInfo* run, Tool* tool, bool ex, const char* func,
                  const char* method, double start);
  void GetOcrResult(int32_t roi, int32_t* overall);
  void GetOcrResultEx(int32_t roi, int32_t* overall);
  void UpdateDebugInfo(int32_t roi);
  void UpdateDebugInfoEx(int32_t roi);
  int32_t LimitJudge(ModuRunInfo* pRun);
  int32_t ProcessOutput(ModuInput* pInput, ModuRunInfo* pRun, void* hOutput);
  void ReleaseTools();
  // Frees nothing: calling it while tools or blocks are still held would leak them.
  void ResetMembers();

 protected:
  // Hands out the addresses of the members, not copies, so the shared path functions change this
  // module directly.
  LightModelPath ModelPath() { return {m_sModelFileName, &m_bModelChanged, &m_mtxParam}; }
  void ClearRecord(OcrRoiResult* r, bool keepConfidence);
  // Filters from the font-filter text onto a tool's basic parameters.
  template <typename Param, typename Filter>
  int32_t ApplyFontFilter(Param* param);
  void CopyDebugInfo(int32_t roi, Tessaly::ITQLImage* image);

  float m_fMinConfidence;
  // 1 after a path is accepted, 0 after a reset or a missing file. Guarded by m_mtxParam, like the
  // path.
  int32_t m_bModelChanged;
  char m_sModelFileName[MODU_MODEL_PATH_CAPACITY];
  int32_t m_nRoiNum;
  int32_t m_nModuStatus;
  CountLimitRecord m_stNumLimit;
  FloatLimitRecord m_stScoreLimit;
  CharVerifyRecord m_stCharVerify;
  OcrRoiResult* m_pRoiResult;
  int32_t m_nRoiResultCap;
  int32_t m_bFontFilterEnable;
  int32_t m_nFontFilterNum;
  std::string m_strFontFilterInfo;
  std::mutex m_mtxParam;
  std::vector<DebugInfoBlock> m_vecDebugInfo;
  int32_t m_bDebugFlag;
  bool m_bSaveModelData;
  std::string m_strTempPath;
  bool m_bRunParamChanged;
  // Keyed by the tool's parameter name, so a newer value replaces one still waiting.
  std::map<std::string, std::string> m_mapRunParam;
  Tessaly::CNNOCR::ICNNOCRTool* m_pOCRInstance;
  Tessaly::CNNOCR::ICNNOCRResult* m_pOCRResult;
  Tessaly::CNNCharRecog::ICNNCharRecogTool* m_pOCRInstanceEx;
  Tessaly::CNNCharRecog::ICNNCharRecogResult* m_pOCRResultEx;
  int32_t m_nProcessType;
};
