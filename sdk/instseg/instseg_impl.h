/*
 * Declares the objects behind the instance segmentation interfaces. The tool points to a parameter
 * object, which holds the model data, and to a result object, which keeps the found instances in a
 * growing array with a segment map beside them. Each instance takes its values from one item
 * record through Fill and offers them through the interface getters. The four classes declare a
 * copy constructor but delete assignment, so existing objects cannot be overwritten by one
 * another.
 */
#pragma once
// Implementation classes of the instance segmentation tool library.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/common/tql_performance_assistant.h"
#include "sdk/instseg/tql_cnninstancesegment.h"
#include "sdk/tool/tql_predict_array.h"
#include "sdk/tool/tql_region_choice.h"
#include "sdk/tool/tql_region_tool.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"
#include "src/Algorithms/include/tql_detect_records.h"

namespace TQLInternal {
namespace CNNInstanceSegmentImpl {

class CCNNInstanceSegmentBasicParamImpl
    : public Tessaly::CNNInstanceSegment::ICNNInstanceSegmentBasicParam {
 public:
  CCNNInstanceSegmentBasicParamImpl() = default;
  CCNNInstanceSegmentBasicParamImpl(const CCNNInstanceSegmentBasicParamImpl& other);
  CCNNInstanceSegmentBasicParamImpl& operator=(const CCNNInstanceSegmentBasicParamImpl&) = delete;

  void LoadModel(const char* path) override;
  // Returns a reference to the stored model and not a copy, so changes made through it, such as to
  // the pending state, affect this object.
  TQLModelData& Model() { return m_model; }

 private:
  TQLModelData m_model;
};

class CCNNInstanceSegmentInfoImpl : public Tessaly::CNNInstanceSegment::ICNNInstanceSegmentInfo {
 public:
  CCNNInstanceSegmentInfoImpl() = default;
  // Clones the box and the contour, if any.
  CCNNInstanceSegmentInfoImpl(const CCNNInstanceSegmentInfoImpl& other);
  // Assignment is deleted because the box and contour are raw pointers; a memberwise assignment
  // would leave two instances pointing to the same shapes.
  CCNNInstanceSegmentInfoImpl& operator=(const CCNNInstanceSegmentInfoImpl&) = delete;
  ~CCNNInstanceSegmentInfoImpl() override;

  int32_t GetClassIndex() override { return m_nClassIndex; }
  float GetScore() override { return m_fScore; }
  Tessaly::ITQLRectangle* GetBox() override;
  void GetClassName(char* name) override;
  Tessaly::ITQLPolygon* GetContour() override;

  // Copies one item: at most 16 contour points, a name of at most 127
  // characters.
  void Fill(const TQL_INSTANCE_SEG_ITEM& item);

 private:
  int32_t m_nClassIndex = 0;
  float m_fScore = 0.0f;
  // Both shapes start as null, so code that copies or destroys an instance has to cope with one
  // that was never filled.
  Tessaly::ITQLRectangle* m_pBox = nullptr;
  Tessaly::ITQLPolygon* m_pContour = nullptr;
  // Zero-filled, so the name reads as an empty string before the first Fill.
  char m_szClassName[TQL_DETECT_NAME_BYTES] = {};
};

class CCNNInstanceSegmentResultImpl
    : public Tessaly::CNNInstanceSegment::ICNNInstanceSegmentResult {
 public:
  CCNNInstanceSegmentResultImpl() = default;
  // Duplicates every allocated instance and the segment map's pixels.
  CCNNInstanceSegmentResultImpl(const CCNNInstanceSegmentResultImpl& other);
  CCNNInstanceSegmentResultImpl& operator=(const CCNNInstanceSegmentResultImpl&) = delete;
  ~CCNNInstanceSegmentResultImpl() override;

  Tessaly::ITQLImage* GetSegmentMap() override;
  int32_t GetSegmentNumber() override { return m_infos.Count(); }
  Tessaly::CNNInstanceSegment::ICNNInstanceSegmentInfo* GetSegmentInfo(int32_t index) override {
    return m_infos.At(index);
  }

  void SetSegmentNumber(int32_t n);
  int32_t GetCapacity() const { return m_infos.Capacity(); }
  // Looks up the same element as GetSegmentInfo but returns the concrete class, which gives access
  // to Fill.
  CCNNInstanceSegmentInfoImpl* Info(int32_t index) { return m_infos.At(index); }

 private:
  TQLPredictArray<CCNNInstanceSegmentInfoImpl> m_infos;
  Tessaly::ITQLImage* m_pSegmentMap = nullptr;
};

class CCNNInstanceSegmentToolImpl : public CTQLRegionTool<Tessaly::CNNInstanceSegment::ICNNInstanceSegmentTool> {
 public:
  explicit CCNNInstanceSegmentToolImpl(int32_t deviceType);
  CCNNInstanceSegmentToolImpl(const CCNNInstanceSegmentToolImpl&);
  CCNNInstanceSegmentToolImpl& operator=(const CCNNInstanceSegmentToolImpl&) = delete;
  ~CCNNInstanceSegmentToolImpl() override;

  Tessaly::ITQLPerformanceAssistant* GetPerformanceAssistant() override {
    return m_pPerformanceAssistant;
  }
  Tessaly::CNNInstanceSegment::ICNNInstanceSegmentBasicParam* GetBasicParam() override {
    return m_pBasicParam;
  }
  Tessaly::CNNInstanceSegment::ICNNInstanceSegmentResult* GetResult() override;
  void Process() override;

 private:
  CCNNInstanceSegmentBasicParamImpl* m_pBasicParam = nullptr;
  CCNNInstanceSegmentResultImpl* m_pResult = nullptr;
  // Kept apart from m_pResult, so the result object can stay allocated while there is no valid
  // result to offer. It starts as false because no run has taken place.
  bool m_bResultValid = false;
};

}  // namespace CNNInstanceSegmentImpl
}  // namespace TQLInternal
