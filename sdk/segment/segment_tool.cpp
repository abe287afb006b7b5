/*
 * Implements a segmentation run from the checked input image to the finished segment map. Process
 * hands the model to the algorithm, describes the image and the optional region in an input
 * record, sizes the map and has the algorithm write straight into it. Failures leave by exception,
 * so the result becomes visible only after the last step. The C functions at the end create and
 * destroy the tool.
 */
#include <string.h>

#include "sdk/common/tql_check_image.h"
#include "sdk/segment/segment_impl.h"
#include "sdk/tool/tql_model_file.h"
#include "sdk/tool/tql_segment_image.h"
#include "sdk/tool/tql_tool_factory.h"
#include "src/Algorithms/include/tql_segment_records.h"

namespace TQLInternal {
namespace CNNSegmentImpl {

using Tessaly::ITQLException;

namespace {

const char kToolName[] = "CNNSegment";
constexpr int32_t kRegionFlagImage = 1;  // the run reads the region image

}  // namespace

void CCNNSegmentBasicParamImpl::LoadModel(const char* path) { TQLLoadModelFile(path, m_model); }

CCNNSegmentResultImpl::CCNNSegmentResultImpl() {
  TQLCreateImageOnce(m_pSegmentMap, "Create image instance fail.");
}

CCNNSegmentResultImpl::~CCNNSegmentResultImpl() {
  if (m_pSegmentMap != nullptr) DestroyImageInstance(m_pSegmentMap);
}

CCNNSegmentToolImpl::CCNNSegmentToolImpl(int32_t deviceType)
    : CTQLRegionTool(TQL_ALGORITHM_SEGMENT, deviceType, "Create prepro mask tool instance fail.",
                     "Input image to be processed can't be null.", false) {
  m_pBasicParam = new CCNNSegmentBasicParamImpl;
}

CCNNSegmentToolImpl::~CCNNSegmentToolImpl() {
  delete m_pBasicParam;
  delete m_pResult;
}

Tessaly::CNNSegment::ICNNSegmentResult* CCNNSegmentToolImpl::GetResult() {
  // Null before the first successful run and again after a run that failed, even though the object
  // may still exist.
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNSegmentToolImpl::Process() {
  // Cleared before the first call that can throw; otherwise a failed run would still offer the
  // previous run's result.
  m_bResultValid = false;
  CheckRun(m_pBasicParam);
  StartRun(m_pBasicParam->Model(), TQL_MODEL_SEGMENT);

  TQL_SEGMENT_INPUT input;
  TQL_SEGMENT_OUTPUT output;
  // Without a region image nothing below sets region or region_flag, so the zeros are what tells
  // the algorithm that there is none.
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  ZRK_IMAGE image;
  TQLCheckImage(m_pInputImage, &image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  input.image = &image;
  // Declared outside the branch because input.region points at it until the algorithm has run.
  ZRK_IMAGE region;
  Tessaly::ITQLImage* regionImage = m_pRegion->Choose(image.width, image.height, &input.roi);
  if (regionImage != nullptr) {
    TQLCheckImage(regionImage, &region);
    input.region = &region;
    input.region_flag = kRegionFlagImage;
    SaveDebugImage(kToolName, "RegionImage", regionImage, "Failed to save region image.");
  }

  // A result whose map cannot be made is not kept: the next run tries again.
  if (m_pResult == nullptr) m_pResult = new CCNNSegmentResultImpl;
  Tessaly::ITQLImage* map = m_pResult->GetSegmentMap();
  // The map takes the size of the whole input image, whatever the region, so map and image
  // coordinates agree.
  TQLReinitMap(map, m_pInputImage->GetWidth(), m_pInputImage->GetHeight(), &output.map);
  // Throws on a failing status, so the class count and the valid flag are set only for a finished
  // map.
  TQLProcessOrThrow(m_hAlgorithm, TQL_SEGMENT_CODE_ONE_CLASS, &input, &output);
  SaveDebugImage(kToolName, "SegmentMap", map, "Failed to save segment map.");
  m_pResult->SetClassNum(output.class_count);
  m_bResultValid = true;
}

}  // namespace CNNSegmentImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNSegmentToolInstance(Tessaly::CNNSegment::ICNNSegmentTool** tool,
                                     int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNSegmentImpl::CCNNSegmentToolImpl>(
      tool, deviceType);
}

int32_t DestroyCNNSegmentToolInstance(Tessaly::CNNSegment::ICNNSegmentTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
