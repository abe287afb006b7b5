#pragma once
// Implementation classes of the classification tool library.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/classify/tql_cnnclassify.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/tool/tql_predict_array.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_classify_records.h"

namespace TQLInternal {
namespace CNNClassifyImpl {

class CCNNClassifyBasicParam : public Tessaly::CNNClassify::ICNNClassifyBasicParam {
 public:
  CCNNClassifyBasicParam() = default;
  // Same bytes in a buffer of the source's capacity, same flag and top K.
  CCNNClassifyBasicParam(const CCNNClassifyBasicParam& other);
  CCNNClassifyBasicParam& operator=(const CCNNClassifyBasicParam&) = delete;

  uint32_t GetTopK() override { return m_nTopK; }
  void SetTopK(uint32_t k) override;
  void SetModelData(const uint8_t* data, uint32_t size) override { m_model.Set(data, size); }
  void LoadModel(const char* path) override;
  TQLModelData& Model() { return m_model; }

 private:
  uint32_t m_nTopK = 1;
  TQLModelData m_model;
};

class CCNNClassifyPredInfo : public Tessaly::CNNClassify::ICNNClassifyPredInfo {
 public:
  int32_t GetClassIndex() override { return m_nClassIndex; }
  float GetScore() override { return m_fScore; }
  void GetClassName(char* name) override;

  // Copies one item; the name keeps at most 127 characters.
  void Fill(const TQL_CLASSIFY_ITEM& item);

 private:
  int32_t m_nClassIndex = 0;
  float m_fScore = 0.0f;
  char m_szClassName[TQL_CLASS_NAME_BYTES] = {};
};

class CCNNClassifyResultImpl : public Tessaly::CNNClassify::ICNNClassifyResult {
 public:
  CCNNClassifyResultImpl() = default;
  CCNNClassifyResultImpl(const CCNNClassifyResultImpl& other);
  CCNNClassifyResultImpl& operator=(const CCNNClassifyResultImpl&) = delete;

  Tessaly::CNNClassify::ICNNClassifyPredInfo* GetPredInfo(int32_t index) override {
    return m_preds.At(index);
  }
  int32_t GetPredNum() override { return m_preds.Count(); }
  float GetConfidence() override { return m_fConfidence; }

  void SetPredNum(int32_t count);
  void SetConfidence(float confidence) { m_fConfidence = confidence; }
  int32_t GetCapacity() const { return m_preds.Capacity(); }
  CCNNClassifyPredInfo* Pred(int32_t index) { return m_preds.At(index); }

 private:
  TQLPredictArray<CCNNClassifyPredInfo> m_preds;
  float m_fConfidence = 0.0f;
};

class CCNNClassifyToolImpl : public Tessaly::CNNClassify::ICNNClassifyTool, protected CTQLToolParts {
 public:
  explicit CCNNClassifyToolImpl(int32_t deviceType);
  CCNNClassifyToolImpl(const CCNNClassifyToolImpl&);
  CCNNClassifyToolImpl& operator=(const CCNNClassifyToolImpl&) = delete;
  ~CCNNClassifyToolImpl() override;

  Tessaly::ITQLImage* GetInputImage() override { return m_pInputImage; }
  void SetInputImage(Tessaly::ITQLImage* image) override;
  Tessaly::ITQLShape* GetROI() override { return m_pROI; }
  void SetROI(Tessaly::ITQLShape* shape) override;
  Tessaly::CNNClassify::ICNNClassifyBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNClassify::ICNNClassifyResult* GetResult() override;
  void Process() override;
  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }

 private:
  Tessaly::ITQLShape* m_pROI = nullptr;
  CCNNClassifyResultImpl* m_pResult = nullptr;
  CCNNClassifyBasicParam* m_pBasicParam = nullptr;
  int32_t m_nResultValid = 0;
};

// Any ROI as an upright integer rectangle inside a width x height image:
// its bounding rectangle rounded half up and clipped.
ZRK_RECT ClipRoiBoundingRect(Tessaly::ITQLShape* roi, uint32_t width, uint32_t height);

}  // namespace CNNClassifyImpl
}  // namespace TQLInternal
