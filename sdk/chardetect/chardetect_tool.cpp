/*
 * Runs character detection on one image and turns the algorithm's output records into result
 * objects. Process checks the set-up, starts the algorithm with the model, describes the image and
 * an optional region, runs the algorithm and copies each item into a prediction. The two C
 * functions at the end create and destroy the tool through the shared factory helpers.
 */
#include <string.h>

#include "sdk/chardetect/chardetect_impl.h"
#include "sdk/tool/tql_tool_factory.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNCharDetectImpl {

namespace {

const char kToolName[] = "CNNCharDetect";
constexpr int32_t kProcessCode = 2;

}  // namespace

CCNNCharDetectToolImpl::CCNNCharDetectToolImpl(int32_t deviceType)
    : CTQLRegionTool(TQL_ALGORITHM_CHAR_DETECT, deviceType,
                     "Create prepro mask tool instance fail.",
                     "Input image to be processed can not be null.") {
  // Made here, so the model can be set before the first Process.
  m_pBasicParam = new CCNNCharDetectBasicParamImpl;
}

CCNNCharDetectToolImpl::CCNNCharDetectToolImpl(const CCNNCharDetectToolImpl&)
    : CTQLRegionTool() {
  TQLRefuseDeepCopy();
}

CCNNCharDetectToolImpl::~CCNNCharDetectToolImpl() {
  // m_pResult is still null if no run got as far as storing predictions; delete accepts that.
  delete m_pBasicParam;
  delete m_pResult;
}

Tessaly::CNNCharDetect::ICNNCharDetectResult* CCNNCharDetectToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNCharDetectToolImpl::Process() {
  // Cleared first, so a run that ends early cannot leave the previous image's predictions on
  // offer.
  m_bResultValid = false;
  CheckRun(m_pBasicParam);

  StartRun(m_pBasicParam->Model(), TQL_MODEL_CHAR_DETECT);

  // Both image records live in this frame for the algorithm call.
  ZRK_IMAGE image;
  ZRK_IMAGE regionRecord;
  memset(&regionRecord, 0, sizeof(regionRecord));
  TQL_CHAR_DETECT_INPUT input;
  // Zeroed so that region stays null and region_flag 0 when Choose returns no image.
  memset(&input, 0, sizeof(input));
  TQLCheckImageStatus(m_pInputImage, &image);
  input.image = &image;
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  // Uses the width and height from the image record, so TQLCheckImageStatus has to come first. The
  // roi is passed for filling whether or not a region image comes back.
  Tessaly::ITQLImage* region = m_pRegion->Choose(image.width, image.height, &input.roi);
  if (region != nullptr) {
    TQLDescribeRegion(region, &regionRecord);
    input.region = &regionRecord;
    input.region_flag = 1;
    SaveDebugImage(kToolName, "RegionImage", region, "Failed to save region image.");
  }

  TQL_CHAR_DETECT_OUTPUT output;
  // If the algorithm writes nothing, this reads as zero predictions.
  memset(&output, 0, sizeof(output));
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);

  // A count without items would be read from nowhere.
  if (output.count > 0 && output.items == nullptr)
    TQLFail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  if (m_pResult == nullptr) m_pResult = new CCNNCharDetectResultImpl;
  // Sized before the loop, which fetches elements by index. A count of 0 skips the loop and still
  // ends as a valid, empty result.
  m_pResult->SetPredictNumber(output.count);
  for (int32_t k = 0; k < output.count; ++k) {
    CCNNCharDetectPredInfoImpl* pred = m_pResult->Pred(k);
    if (pred == nullptr)
      TQLFail(Tessaly::TQL_ERR_RESOURCE, "The element of predict info array can not be null.");
    const TQL_CHAR_DETECT_ITEM& item = output.items[k];
    pred->SetScore(item.score);
    // Created on first use; a box that already exists has its centre, size and angle all
    // overwritten below.
    Tessaly::ITQLRectangle* box = pred->GetBox();
    if (box == nullptr) TQLFail(Tessaly::TQL_ERR_RESOURCE, "The predict box can not be null.");
    box->SetCenterX(item.center_x);
    box->SetCenterY(item.center_y);
    box->SetWidth(item.width);
    box->SetHeight(item.height);
    box->SetAngle(item.angle);
  }
  // Set only once every score and box is filled in, so GetResult never offers a partly filled
  // result.
  m_bResultValid = true;
}

}  // namespace CNNCharDetectImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNCharDetectToolInstance(Tessaly::CNNCharDetect::ICNNCharDetectTool** tool,
                                        int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNCharDetectImpl::CCNNCharDetectToolImpl>(
      tool, deviceType);
}

int32_t DestroyCNNCharDetectToolInstance(Tessaly::CNNCharDetect::ICNNCharDetectTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
