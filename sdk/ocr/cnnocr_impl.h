/*
 * Declares the objects behind the OCR interface: a tool, its parameters, and a result made of
 * strings with a score per character. Tool and parameters refer to each other, because a model set
 * on the parameters is passed on through the tool's InitModel. The result takes its values from an
 * output record, so callers read them from the object and not from the record.
 */
#pragma once
// Implementation classes of the OCR tool library.
#include <stdint.h>

#include <map>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/ocr/tql_cnnocr.h"
#include "sdk/tool/tql_char_filter.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_ocr_records.h"

namespace TQLInternal {
namespace CNNOCRImpl {

using Tessaly::CNNOCR::TQL_CNNOCR_CHAR_FILTER;

// Declared ahead because the parameter class keeps a pointer to the tool, which is defined further
// down.
class CCNNOCRToolImpl;

class CCNNOCRBasicParamImpl : public Tessaly::CNNOCR::ICNNOCRBasicParam {
 public:
  CCNNOCRBasicParamImpl();
  CCNNOCRBasicParamImpl(const CCNNOCRBasicParamImpl&) = delete;
  CCNNOCRBasicParamImpl& operator=(const CCNNOCRBasicParamImpl&) = delete;

  int32_t GetCharFilterNum() override { return m_filters.Count(); }
  void SetCharFilterNum(int32_t count) override;
  TQL_CNNOCR_CHAR_FILTER GetCharFilter(int32_t index) override;
  void SetCharFilter(int32_t index, const TQL_CNNOCR_CHAR_FILTER* filter) override;
  void SetModelData(const uint8_t* data, uint32_t size) override;
  void LoadModel(const char* path) override;

  // Has to be called before SetModelData or LoadModel, as both throw while the pointer is null.
  void SetTool(CCNNOCRToolImpl* tool) { m_pTool = tool; }
  // Gives the stored model itself and not a copy, so changes made through the reference stay.
  TQLModelData& Model() { return m_model; }
  // The masks of filters 0 .. count - 1 into the input record.
  void FillMasks(TQL_OCR_PROCESS_INPUT* input) const;

 private:
  void HandOver();

  CTQLCharFilterTable m_filters;
  TQLModelData m_model;
  // Points back without owning: the class has no destructor that would delete the tool.
  CCNNOCRToolImpl* m_pTool = nullptr;
};

class CCNNOCRStringInfoImpl : public Tessaly::CNNOCR::ICNNOCRStringInfo {
 public:
  int32_t GetCharNum() override { return m_nCharNum; }
  void GetString(char* text) override;
  void GetCharScore(float* scores) override;

  // These start zeroed, so a string that has not been filled has empty text and 0 characters.
  char m_szText[Tessaly::CNNOCR::TQL_CNNOCR_TEXT_BYTES] = {};
  float m_fCharScore[Tessaly::CNNOCR::TQL_CNNOCR_MAX_CHARS] = {};
  int32_t m_nCharNum = 0;
};

class CCNNOCRResultImpl : public Tessaly::CNNOCR::ICNNOCRResult {
 public:
  ~CCNNOCRResultImpl() override;
  int32_t GetStringInfoNum() override { return m_nStringInfoNum; }
  Tessaly::CNNOCR::ICNNOCRStringInfo* GetStringInfo(int32_t index) override;
  int32_t GetCharFlag(int32_t index) override;
  float GetScore() override { return m_fScore; }

  // Copies one run's output; a character count outside 0..50 throws
  // before anything is written.
  void Fill(const TQL_OCR_PROCESS_OUTPUT& output);

 private:
  // The capacity is kept apart from the number, and only the number is reported to callers.
  int32_t m_nStringInfoCapacity = 0;
  int32_t m_nStringInfoNum = 0;
  CCNNOCRStringInfoImpl** m_ppStringInfo = nullptr;
  int32_t m_nFlags[Tessaly::CNNOCR::TQL_CNNOCR_MAX_CHARS] = {};
  float m_fScore = 0.0f;
};

// The shared parts are inherited as protected: the methods here can use them, while outside code
// cannot treat the tool as a CTQLToolParts.
class CCNNOCRToolImpl : public Tessaly::CNNOCR::ICNNOCRTool, protected CTQLToolParts {
 public:
  explicit CCNNOCRToolImpl(int32_t deviceType);
  ~CCNNOCRToolImpl() override;
  // Copying is ruled out at compile time, which also keeps two tools from holding the same
  // parameter and result pointers.
  CCNNOCRToolImpl(const CCNNOCRToolImpl&) = delete;
  CCNNOCRToolImpl& operator=(const CCNNOCRToolImpl&) = delete;

  Tessaly::ITQLImage* GetInputImage() override { return m_pInputImage; }
  void SetInputImage(Tessaly::ITQLImage* image) override;
  Tessaly::ITQLShape* GetROI() override { return m_pROI; }
  void SetROI(Tessaly::ITQLShape* shape) override;
  Tessaly::CNNOCR::ICNNOCRBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNOCR::ICNNOCRResult* GetResult() override;
  void Process() override;

  // Hands a pending model to the algorithm layer.
  void InitModel();

 private:
  Tessaly::ITQLShape* m_pROI = nullptr;
  // Kept as the implementation type, so that the tool can reach Model and FillMasks without a
  // cast.
  CCNNOCRBasicParamImpl* m_pBasicParam = nullptr;
  CCNNOCRResultImpl* m_pResult = nullptr;
  bool m_bResultValid = false;
};

}  // namespace CNNOCRImpl
}  // namespace TQLInternal
