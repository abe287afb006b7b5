/*
 * Declares the classes behind the recognition tool interface and settles who owns what among them.
 * The tool owns one parameter object, a copy of the region and one result, which it creates once
 * the algorithm has first answered. Setting a model leads from the parameter object back into the
 * tool's InitModel, while a run goes from Process through FillMasks to the algorithm and then into
 * the result's Fill. GetResult shows that result as long as the last run succeeded.
 */
#pragma once
// Implementation classes of the character recognition tool library.
#include <stdint.h>

#include <map>

#include "dispatcher/tql_algorithm.h"
#include "sdk/charrecog/tql_cnncharrecog.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/tool/tql_char_filter.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_chardetect_records.h"

namespace TQLInternal {
namespace CNNCharRecogImpl {

using Tessaly::CNNCharRecog::TQL_CNNCHARRECOG_CHAR_FILTER;

class CCNNCharRecogToolImpl;

class CCNNCharRecogBasicParamImpl : public Tessaly::CNNCharRecog::ICNNCharRecogBasicParam {
 public:
  CCNNCharRecogBasicParamImpl();
  CCNNCharRecogBasicParamImpl(const CCNNCharRecogBasicParamImpl&) = delete;
  CCNNCharRecogBasicParamImpl& operator=(const CCNNCharRecogBasicParamImpl&) = delete;

  int32_t GetCharFilterNum() override { return m_filters.Count(); }
  void SetCharFilterNum(int32_t count) override;
  TQL_CNNCHARRECOG_CHAR_FILTER GetCharFilter(int32_t index) override;
  void SetCharFilter(int32_t index, const TQL_CNNCHARRECOG_CHAR_FILTER* filter) override;
  void SetModelData(const uint8_t* data, uint32_t size) override;
  void LoadModel(const char* path) override;

  // Borrowed back pointer: the tool sets itself here in its constructor and deletes this object in
  // its destructor, so the pointer stays valid for this object's life.
  void SetTool(CCNNCharRecogToolImpl* tool) { m_pTool = tool; }
  TQLModelData& Model() { return m_model; }
  // The masks of filters 0 .. count - 1 and the count into the input record.
  void FillMasks(TQL_CHAR_RECOG_INPUT* input) const;

 private:
  void HandOver();

  CTQLCharFilterTable m_filters;
  TQLModelData m_model;
  CCNNCharRecogToolImpl* m_pTool = nullptr;
};

// One candidate reading. The result's Fill writes the public fields directly, and later runs reuse
// the object, so a caller's pointer can show new values after the next Process.
class CCNNCharRecogInfoImpl : public Tessaly::CNNCharRecog::ICNNCharRecogInfo {
 public:
  float GetScore() override { return m_fScore; }
  int32_t GetCharNum() override { return m_nCharNum; }
  void GetRecogString(char* text) override;
  void GetCharConfidence(float* confidences) override;

  float m_fScore = 0.0f;
  int32_t m_nCharNum = 0;
  // Longer than the record's text block by the closing zero that Fill writes behind it.
  char m_szText[Tessaly::CNNCharRecog::TQL_CNNCHARRECOG_TEXT_BYTES] = {};
  float m_fConfidence[Tessaly::CNNCharRecog::TQL_CNNCHARRECOG_MAX_CHARS] = {};
};

class CCNNCharRecogResultImpl : public Tessaly::CNNCharRecog::ICNNCharRecogResult {
 public:
  CCNNCharRecogResultImpl() = default;
  CCNNCharRecogResultImpl(const CCNNCharRecogResultImpl&) = delete;
  CCNNCharRecogResultImpl& operator=(const CCNNCharRecogResultImpl&) = delete;
  ~CCNNCharRecogResultImpl() override;

  int32_t GetCharRecogInfoNum() override { return m_nInfoNum; }
  void GetCharFilterEffect(int32_t* effects) override;
  Tessaly::CNNCharRecog::ICNNCharRecogInfo* GetCharRecogInfo(int32_t index) override;

  // Copies one run's output; counts the record cannot hold throw first.
  void Fill(const TQL_CHAR_RECOG_OUTPUT& output);
  int32_t GetCapacity() const { return m_nInfoCapacity; }

 private:
  void SetInfoNum(int32_t count);
  void FreeInfos();

  // Owns m_nInfoCapacity entries, of which the first m_nInfoNum belong to the current run. The
  // number in use can shrink without freeing; growth beyond the capacity replaces the entries and
  // ends the life of pointers handed out earlier.
  CCNNCharRecogInfoImpl** m_ppInfo = nullptr;
  int32_t m_nInfoCapacity = 0;
  int32_t m_nInfoNum = 0;
  int32_t m_nEffect[Tessaly::CNNCharRecog::TQL_CNNCHARRECOG_MAX_FILTERS] = {};
};

class CCNNCharRecogToolImpl : public CTQLToolWithSettings<Tessaly::CNNCharRecog::ICNNCharRecogTool> {
 public:
  explicit CCNNCharRecogToolImpl(int32_t deviceType);
  ~CCNNCharRecogToolImpl() override;
  CCNNCharRecogToolImpl(const CCNNCharRecogToolImpl&) = delete;
  CCNNCharRecogToolImpl& operator=(const CCNNCharRecogToolImpl&) = delete;

  Tessaly::ITQLImage* GetInputImage() override { return m_pInputImage; }
  void SetInputImage(Tessaly::ITQLImage* image) override;
  Tessaly::ITQLShape* GetROI() override { return m_pROI; }
  void SetROI(Tessaly::ITQLShape* shape) override;
  Tessaly::CNNCharRecog::ICNNCharRecogBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNCharRecog::ICNNCharRecogResult* GetResult() override;
  void Process() override;
  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }

  // Hands a pending model to the algorithm layer.
  void InitModel();

 private:
  Tessaly::ITQLShape* m_pROI = nullptr;
  CCNNCharRecogBasicParamImpl* m_pBasicParam = nullptr;
  CCNNCharRecogResultImpl* m_pResult = nullptr;
  // Cleared at the start of Process and set at its end, so a run that throws hides m_pResult
  // without deleting it.
  bool m_bResultValid = false;
};

}  // namespace CNNCharRecogImpl
}  // namespace TQLInternal
