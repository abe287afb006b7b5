/*
 * Ties the detection tool to the objects it hands out. The tool owns one parameter object, holding
 * the model, and one result object, holding the predictions with their scores and boxes. Callers
 * receive plain pointers to these, while ownership stays inside. Process fills the result, and
 * GetResult releases it to the caller only after a completed run.
 */
#pragma once
// Implementation classes of the character detection tool library.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/chardetect/tql_cnnchardetect.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/tool/tql_predict_array.h"
#include "sdk/tool/tql_region_choice.h"
#include "sdk/tool/tql_region_tool.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_chardetect_records.h"

namespace TQLInternal {
namespace CNNCharDetectImpl {

class CCNNCharDetectBasicParamImpl : public Tessaly::CNNCharDetect::ICNNCharDetectBasicParam {
 public:
  CCNNCharDetectBasicParamImpl() = default;
  CCNNCharDetectBasicParamImpl(const CCNNCharDetectBasicParamImpl& other);
  CCNNCharDetectBasicParamImpl& operator=(const CCNNCharDetectBasicParamImpl&) = delete;

  void SetModelData(const uint8_t* data, uint32_t size) override { m_model.Set(data, size); }
  void LoadModel(const char* path) override;
  // Gives Process the model that SetModelData or LoadModel filled.
  TQLModelData& Model() { return m_model; }

 private:
  TQLModelData m_model;
};

class CCNNCharDetectPredInfoImpl : public Tessaly::CNNCharDetect::ICNNCharDetectPredInfo {
 public:
  CCNNCharDetectPredInfoImpl() = default;
  // Clones the box, if any.
  CCNNCharDetectPredInfoImpl(const CCNNCharDetectPredInfoImpl& other);
  // Memberwise assignment would leave two objects destroying the same box.
  CCNNCharDetectPredInfoImpl& operator=(const CCNNCharDetectPredInfoImpl&) = delete;
  ~CCNNCharDetectPredInfoImpl() override;

  Tessaly::ITQLRectangle* GetBox() override;
  float GetScore() override { return m_fScore; }
  void SetScore(float score) { m_fScore = score; }

 private:
  float m_fScore = 0.0f;
  // Owned; stays null until the first GetBox or a copy from an object that has a box.
  Tessaly::ITQLRectangle* m_pBox = nullptr;
};

class CCNNCharDetectResultImpl : public Tessaly::CNNCharDetect::ICNNCharDetectResult {
 public:
  CCNNCharDetectResultImpl() = default;
  CCNNCharDetectResultImpl(const CCNNCharDetectResultImpl& other);
  CCNNCharDetectResultImpl& operator=(const CCNNCharDetectResultImpl&) = delete;

  int32_t GetPredictNumber() override { return m_preds.Count(); }
  Tessaly::CNNCharDetect::ICNNCharDetectPredInfo* GetPredictInfo(int32_t index) override {
    return m_preds.At(index);
  }
  void SetPredictNumber(int32_t n);
  // The same element as GetPredictInfo, but as the implementation type, so that Process can call
  // SetScore.
  CCNNCharDetectPredInfoImpl* Pred(int32_t index) { return m_preds.At(index); }

 private:
  TQLPredictArray<CCNNCharDetectPredInfoImpl> m_preds;
};

class CCNNCharDetectToolImpl : public CTQLRegionTool<Tessaly::CNNCharDetect::ICNNCharDetectTool> {
 public:
  explicit CCNNCharDetectToolImpl(int32_t deviceType);
  // Defined only to refuse the copy; see TQLRefuseDeepCopy in its body.
  CCNNCharDetectToolImpl(const CCNNCharDetectToolImpl&);
  CCNNCharDetectToolImpl& operator=(const CCNNCharDetectToolImpl&) = delete;
  ~CCNNCharDetectToolImpl() override;

  Tessaly::CNNCharDetect::ICNNCharDetectBasicParam* GetBasicParam() override {
    return m_pBasicParam;
  }
  // Null before the first completed Process, and again after a run that did not complete.
  Tessaly::CNNCharDetect::ICNNCharDetectResult* GetResult() override;
  void Process() override;
  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }

 private:
  CCNNCharDetectBasicParamImpl* m_pBasicParam = nullptr;
  // Created by the first run that gets as far as storing predictions and reused by later ones, so
  // a pointer from GetResult shows new contents after the next Process.
  CCNNCharDetectResultImpl* m_pResult = nullptr;
  // Cleared at the start of Process and set as its last step.
  bool m_bResultValid = false;
};

}  // namespace CNNCharDetectImpl
}  // namespace TQLInternal
