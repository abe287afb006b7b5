/*
 * Declares the segmentation tool as three cooperating classes. The parameter object holds the
 * model data, the result object owns the segment map image and the class count, and the tool owns
 * both objects and runs the algorithm. Process fills the result, and a flag on the tool decides
 * whether GetResult hands it out.
 */
#pragma once
// Implementation classes of the segmentation tool.
#include <stdint.h>

#include "dispatcher/tql_algorithm.h"
#include "sdk/common/tql_debug_image.h"
#include "sdk/segment/tql_cnnsegment.h"
#include "sdk/tool/tql_region_choice.h"
#include "sdk/tool/tql_region_tool.h"
#include "sdk/tool/tql_tool_algorithm.h"
#include "sdk/tool/tql_tool_base.h"

namespace TQLInternal {
namespace CNNSegmentImpl {

class CCNNSegmentBasicParamImpl : public Tessaly::CNNSegment::ICNNSegmentBasicParam {
 public:
  void SetModelData(const uint8_t* data, uint32_t size) override { m_model.Set(data, size); }
  void LoadModel(const char* path) override;
  TQLModelData& Model() { return m_model; }

 private:
  TQLModelData m_model;
};

class CCNNSegmentResultImpl : public Tessaly::CNNSegment::ICNNSegmentResult {
 public:
  // Creates the segment map ("Create image instance fail.", type 2).
  CCNNSegmentResultImpl();
  ~CCNNSegmentResultImpl() override;
  // The destructor destroys the map image, so a copied result would destroy the same image twice.
  CCNNSegmentResultImpl(const CCNNSegmentResultImpl&) = delete;
  CCNNSegmentResultImpl& operator=(const CCNNSegmentResultImpl&) = delete;

  Tessaly::ITQLImage* GetSegmentMap() override { return m_pSegmentMap; }
  int32_t GetClassNum() override { return m_nClassNum; }
  void SetClassNum(int32_t count) { m_nClassNum = count; }

 private:
  Tessaly::ITQLImage* m_pSegmentMap = nullptr;
  int32_t m_nClassNum = 0;
};

class CCNNSegmentToolImpl : public CTQLRegionTool<Tessaly::CNNSegment::ICNNSegmentTool> {
 public:
  explicit CCNNSegmentToolImpl(int32_t deviceType);
  ~CCNNSegmentToolImpl() override;
  CCNNSegmentToolImpl(const CCNNSegmentToolImpl&) = delete;
  CCNNSegmentToolImpl& operator=(const CCNNSegmentToolImpl&) = delete;

  Tessaly::CNNSegment::ICNNSegmentBasicParam* GetBasicParam() override { return m_pBasicParam; }
  Tessaly::CNNSegment::ICNNSegmentResult* GetResult() override;
  void Process() override;

 private:
  CCNNSegmentBasicParamImpl* m_pBasicParam = nullptr;
  // Null until a run first needs it, then reused, so the result and map pointers stay the same
  // from run to run.
  CCNNSegmentResultImpl* m_pResult = nullptr;
  // Separate from m_pResult because that object survives a failed run while its contents must not
  // be handed out.
  bool m_bResultValid = false;
};

}  // namespace CNNSegmentImpl
}  // namespace TQLInternal
