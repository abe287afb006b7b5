/*
 * Runs instance segmentation on the input image and keeps the outcome in a result object that is
 * reused from run to run. Process hands over the model, describes image and region in an input
 * record, lets the algorithm write straight into the result's segment map and then copies the
 * returned items into the instance objects. GetResult shows that object only while the latest run
 * has completed, so an input image must be set and Process must return without throwing first. The
 * exported functions at the end create and destroy the tool.
 */
#include <string.h>

#include "sdk/common/tql_check_image.h"
#include "sdk/instseg/instseg_impl.h"
#include "sdk/tool/tql_segment_image.h"
#include "sdk/tool/tql_tool_factory.h"

namespace TQLInternal {
namespace CNNInstanceSegmentImpl {

using Tessaly::ITQLException;

namespace {

const char kToolName[] = "CNNInstanceSegment";
constexpr int32_t kProcessCode = 2;

}  // namespace

CCNNInstanceSegmentToolImpl::CCNNInstanceSegmentToolImpl(int32_t deviceType)
    : CTQLRegionTool(TQL_ALGORITHM_INSTANCE_SEG, deviceType, "Create prepro mask tool fail.",
                     "The input image to be processed can't be null.") {
  m_pBasicParam = new CCNNInstanceSegmentBasicParamImpl;
}

// The base part is built without an algorithm type or device, since the body throws at once and no
// copy comes into being.
CCNNInstanceSegmentToolImpl::CCNNInstanceSegmentToolImpl(const CCNNInstanceSegmentToolImpl&)
    : CTQLRegionTool() {
  TQLRefuseDeepCopy();
}

CCNNInstanceSegmentToolImpl::~CCNNInstanceSegmentToolImpl() {
  delete m_pBasicParam;
  delete m_pResult;
}

Tessaly::CNNInstanceSegment::ICNNInstanceSegmentResult* CCNNInstanceSegmentToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNInstanceSegmentToolImpl::Process() {
  // Cleared before anything can throw, so after a failed run GetResult gives null instead of the
  // results of an earlier image.
  m_bResultValid = false;
  CheckRun(m_pBasicParam);
  StartRun(m_pBasicParam->Model(), TQL_MODEL_INSTANCE_SEG);

  TQL_INSTANCE_SEG_INPUT input;
  TQL_INSTANCE_SEG_OUTPUT output;
  // Zeroed records give the fields that are not set below a defined value: without a region image,
  // region stays empty and region_flag stays 0.
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  TQLCheckImage(m_pInputImage, &input.image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  // Yields either a rectangle in input.roi or a region image. With neither an ROI nor a region
  // set, the rectangle is the whole image.
  Tessaly::ITQLImage* region = m_pRegion->Choose(input.image.width, input.image.height, &input.roi);
  if (region != nullptr) {
    TQLCheckImage(region, &input.region);
    input.region_flag = TQL_REGION_IMAGE;
    SaveDebugImage(kToolName, "RegionImage", region, "Failed to save region image.");
  }

  if (m_pResult == nullptr) m_pResult = new CCNNInstanceSegmentResultImpl;
  Tessaly::ITQLImage* map = m_pResult->GetSegmentMap();
  if (map == nullptr) TQLFail(Tessaly::TQL_ERR_RESOURCE, "Get Segment map failed.");
  ZRK_IMAGE mapRecord;
  // The map has to have the input's size before the call, because the algorithm gets its pixels
  // through mapRecord. That local must stay alive until the call returns.
  TQLReinitMap(map, m_pInputImage->GetWidth(), m_pInputImage->GetHeight(), &mapRecord);
  output.segment_map = &mapRecord;

  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
  // Items are read only from an array that is there.
  if (output.count > 0 && output.items == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, Tessaly::TQL_ERR_ARG,
                        "Algorithm process fail.");
  // Refuses a negative count. A count of -2 passes the check above, which looks only at counts
  // over 0, and is thrown here.
  m_pResult->SetSegmentNumber(output.count);
  for (int32_t i = 0; i < output.count; ++i) {
    CCNNInstanceSegmentInfoImpl* info = m_pResult->Info(i);
    if (info == nullptr)
      TQLFail(Tessaly::TQL_ERR_RESOURCE, "The element of segment info array can't be null.");
    // Copies the values out of the item, so the result does not depend on the algorithm's array
    // after the run.
    info->Fill(output.items[i]);
  }
  SaveDebugImage(kToolName, "SegmentMap", map, "Failed to save segment map.");
  m_bResultValid = true;
}

}  // namespace CNNInstanceSegmentImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNInstanceSegmentToolInstance(
    Tessaly::CNNInstanceSegment::ICNNInstanceSegmentTool** tool, int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<
      TQLInternal::CNNInstanceSegmentImpl::CCNNInstanceSegmentToolImpl>(tool, deviceType);
}

int32_t DestroyCNNInstanceSegmentToolInstance(
    Tessaly::CNNInstanceSegment::ICNNInstanceSegmentTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
