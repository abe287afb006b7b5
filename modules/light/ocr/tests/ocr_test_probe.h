/*
 * Derives from the OCR module and exposes inherited state, so that tests can check what a run left
 * behind. Most accessors only read; the two tool getters hand out the module's live tools, so a
 * change made through them reaches later runs.
 */
#pragma once
// The OCR module with its state in reach of the tests.
#include "modules/light/ocr/ocr_module.h"

class OcrProbe : public CKORTOcrDlModu {
 public:
  int32_t process_type() const { return m_nProcessType; }
  const char* model() const { return m_sModelFileName; }
  int32_t model_changed() const { return m_bModelChanged; }
  void set_temp(const std::string& dir) { m_strTempPath = dir; }
  size_t debug_blocks() const { return m_vecDebugInfo.size(); }
  const std::map<std::string, std::string>& run_params() const { return m_mapRunParam; }
  bool run_params_changed() const { return m_bRunParamChanged; }
  Tessaly::CNNOCR::ICNNOCRTool* ocr_tool() { return m_pOCRInstance; }
  Tessaly::CNNCharRecog::ICNNCharRecogTool* recog_tool() { return m_pOCRInstanceEx; }
  // The index is not checked: i must be below debug_blocks().
  const DebugInfoBlock& debug_block(size_t i) const { return m_vecDebugInfo[i]; }
};
