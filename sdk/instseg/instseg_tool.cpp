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

[[noreturn]] void fail(int32_t code, const char* text) {
  throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, code, text);
}

}  // namespace

CCNNInstanceSegmentToolImpl::CCNNInstanceSegmentToolImpl(int32_t deviceType)
    : CTQLToolWithSettings(TQL_ALGORITHM_INSTANCE_SEG, deviceType) {
  try {
    m_pRegion = new CTQLRegionChoice("Create prepro mask tool fail.");
    m_pBasicParam = new CCNNInstanceSegmentBasicParamImpl;
  } catch (...) {
    delete m_pRegion;
    throw;
  }
}

CCNNInstanceSegmentToolImpl::CCNNInstanceSegmentToolImpl(const CCNNInstanceSegmentToolImpl&)
    : CTQLToolWithSettings() {
  fail(Tessaly::TQL_ERR_UNSUPPORTED, "Deep copy construction is not supported in the current version");
}

CCNNInstanceSegmentToolImpl::~CCNNInstanceSegmentToolImpl() {
  delete m_pRegion;
  delete m_pBasicParam;
  delete m_pResult;
}

void CCNNInstanceSegmentToolImpl::SetInputImage(Tessaly::ITQLImage* image) {
  if (image == nullptr)
    fail(Tessaly::TQL_ERR_ARG, "The input image to be processed can't be null.");
  m_pInputImage = image;
  m_pRegion->SetInputImage(image);
}

Tessaly::CNNInstanceSegment::ICNNInstanceSegmentResult* CCNNInstanceSegmentToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNInstanceSegmentToolImpl::Process() {
  m_bResultValid = false;
  CheckRun(m_pBasicParam);
  StartRun(m_pBasicParam->Model(), TQL_MODEL_INSTANCE_SEG);

  TQL_INSTANCE_SEG_INPUT input;
  TQL_INSTANCE_SEG_OUTPUT output;
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  TQLCheckImage(m_pInputImage, &input.image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  Tessaly::ITQLImage* region = m_pRegion->Choose(input.image.width, input.image.height, &input.roi);
  if (region != nullptr) {
    TQLCheckImage(region, &input.region);
    input.region_flag = TQL_REGION_IMAGE;
    SaveDebugImage(kToolName, "RegionImage", region, "Failed to save region image.");
  }

  if (m_pResult == nullptr) m_pResult = new CCNNInstanceSegmentResultImpl;
  Tessaly::ITQLImage* map = m_pResult->GetSegmentMap();
  if (map == nullptr) fail(Tessaly::TQL_ERR_RESOURCE, "Get Segment map failed.");
  ZRK_IMAGE mapRecord;
  TQLReinitMap(map, m_pInputImage->GetWidth(), m_pInputImage->GetHeight(), &mapRecord);
  output.segment_map = &mapRecord;

  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
  // Items are read only from an array that is there.
  if (output.count > 0 && output.items == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, Tessaly::TQL_ERR_ARG,
                        "Algorithm process fail.");
  m_pResult->SetSegmentNumber(output.count);
  for (int32_t i = 0; i < output.count; ++i) {
    CCNNInstanceSegmentInfoImpl* info = m_pResult->Info(i);
    if (info == nullptr)
      fail(Tessaly::TQL_ERR_RESOURCE, "The element of segment info array can't be null.");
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
