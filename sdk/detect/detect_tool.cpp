#include <string.h>

#include "sdk/detect/detect_impl.h"
#include "sdk/tool/tql_tool_factory.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNDetectImpl {

namespace {

const char kToolName[] = "CNNDetect";
constexpr int32_t kProcessCode = 2;

}  // namespace

CCNNDetectToolImpl::CCNNDetectToolImpl(int32_t deviceType)
    : CTQLRegionTool(TQL_ALGORITHM_DETECT, deviceType, "Create prepro mask tool fail.",
                     "The input image to be processed can't be null.") {
  m_pBasicParam = new CCNNDetectBasicParamImpl;
}

CCNNDetectToolImpl::CCNNDetectToolImpl(const CCNNDetectToolImpl&)
    : CTQLRegionTool() {
  TQLRefuseDeepCopy();
}

CCNNDetectToolImpl::~CCNNDetectToolImpl() {
  delete m_pBasicParam;
  delete m_pResult;
}

Tessaly::CNNDetect::ICNNDetectResult* CCNNDetectToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNDetectToolImpl::Process() {
  m_bResultValid = false;
  CheckRun(m_pBasicParam);

  StartRun(m_pBasicParam->Model(), TQL_MODEL_DETECT);

  TQL_DETECT_INPUT input;
  memset(&input, 0, sizeof(input));
  TQLCheckImageStatus(m_pInputImage, &input.image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  Tessaly::ITQLImage* region = m_pRegion->Choose(input.image.width, input.image.height, &input.roi);
  if (region != nullptr) {
    TQLDescribeRegion(region, &input.region);
    input.region_flag = TQL_REGION_IMAGE;
    SaveDebugImage(kToolName, "RegionImage", region, "Failed to save region image.");
  }

  TQL_DETECT_OUTPUT output;
  memset(&output, 0, sizeof(output));
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);

  // A count without items would be read from nowhere.
  if (output.count > 0 && output.items == nullptr)
    TQLFail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  if (m_pResult == nullptr) m_pResult = new CCNNDetectResultImpl;
  m_pResult->SetPredictNumber(output.count);
  for (int32_t k = 0; k < output.count; ++k) {
    CCNNDetectPredInfoImpl* pred = m_pResult->Pred(k);
    if (pred == nullptr)
      TQLFail(Tessaly::TQL_ERR_RESOURCE, "The element of predict info array can't be null.");
    const TQL_DETECT_ITEM& item = output.items[k];
    pred->Fill(item);
    Tessaly::ITQLRectangle* box = pred->GetBox();
    if (box == nullptr) TQLFail(Tessaly::TQL_ERR_RESOURCE, "Predict box can't be null.");
    box->SetCenterX(item.center_x);
    box->SetCenterY(item.center_y);
    box->SetWidth(item.width);
    box->SetHeight(item.height);
    box->SetAngle(item.angle);
  }
  m_bResultValid = true;
}

}  // namespace CNNDetectImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNDetectToolInstance(Tessaly::CNNDetect::ICNNDetectTool** tool, int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNDetectImpl::CCNNDetectToolImpl>(tool,
                                                                                      deviceType);
}

int32_t DestroyCNNDetectToolInstance(Tessaly::CNNDetect::ICNNDetectTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
