#pragma once
// Implementation classes of the detection tool library.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/detect/tql_cnndetect.h"
#include "sdk/tool/tql_predict_array.h"
#include "sdk/tool/tql_region_choice.h"
#include "sdk/tool/tql_region_tool.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_detect_records.h"

namespace TQLInternal {
namespace CNNDetectImpl {

class CCNNDetectBasicParamImpl : public Tessaly::CNNDetect::ICNNDetectBasicParam {
 public:
  CCNNDetectBasicParamImpl() = default;
  // Same bytes in a buffer of the source's capacity, same pending flag.
  CCNNDetectBasicParamImpl(const CCNNDetectBasicParamImpl& other);
  CCNNDetectBasicParamImpl& operator=(const CCNNDetectBasicParamImpl&) = delete;

  void SetModelData(const uint8_t* data, uint32_t size) override { m_model.Set(data, size); }
  void LoadModel(const char* path) override;
  TQLModelData& Model() { return m_model; }

 private:
  TQLModelData m_model;
};

class CCNNDetectPredInfoImpl : public Tessaly::CNNDetect::ICNNDetectPredInfo {
 public:
  CCNNDetectPredInfoImpl() = default;
  // Clones the box, if any.
  CCNNDetectPredInfoImpl(const CCNNDetectPredInfoImpl& other);
  CCNNDetectPredInfoImpl& operator=(const CCNNDetectPredInfoImpl&) = delete;
  ~CCNNDetectPredInfoImpl() override;

  int32_t GetClassIndex() override { return m_nClassIndex; }
  float GetScore() override { return m_fScore; }
  Tessaly::ITQLRectangle* GetBox() override;
  void GetClassName(char* name) override;

  // Copies one item; a name without terminator is cut at 127 characters.
  void Fill(const TQL_DETECT_ITEM& item);

 private:
  int32_t m_nClassIndex = 0;
  float m_fScore = 0.0f;
  Tessaly::ITQLRectangle* m_pBox = nullptr;
  char m_szClassName[TQL_DETECT_NAME_BYTES] = {};
};

class CCNNDetectResultImpl : public Tessaly::CNNDetect::ICNNDetectResult {
 public:
  CCNNDetectResultImpl() = default;
  CCNNDetectResultImpl(const CCNNDetectResultImpl& other);
  CCNNDetectResultImpl& operator=(const CCNNDetectResultImpl&) = delete;

  int32_t GetPredictNumber() override { return m_preds.Count(); }
  Tessaly::CNNDetect::ICNNDetectPredInfo* GetPredictInfo(int32_t index) override {
    return m_preds.At(index);
  }
  void SetPredictNumber(int32_t n);
  int32_t GetCapacity() const { return m_preds.Capacity(); }
  CCNNDetectPredInfoImpl* Pred(int32_t index) { return m_preds.At(index); }

 private:
  TQLPredictArray<CCNNDetectPredInfoImpl> m_preds;
};

class CCNNDetectToolImpl : public CTQLRegionTool<Tessaly::CNNDetect::ICNNDetectTool> {
 public:
  explicit CCNNDetectToolImpl(int32_t deviceType);
  CCNNDetectToolImpl(const CCNNDetectToolImpl&);
  CCNNDetectToolImpl& operator=(const CCNNDetectToolImpl&) = delete;
  ~CCNNDetectToolImpl() override;

  Tessaly::CNNDetect::ICNNDetectBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNDetect::ICNNDetectResult* GetResult() override;
  void Process() override;
  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }

 private:
  CCNNDetectBasicParamImpl* m_pBasicParam = nullptr;
  CCNNDetectResultImpl* m_pResult = nullptr;
  bool m_bResultValid = false;
};

}  // namespace CNNDetectImpl
}  // namespace TQLInternal
