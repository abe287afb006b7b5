/*
 * Runs character recognition: it turns the image, the region and the filters into one input
 * record, calls the algorithm and stores the answer. Process has to be given an image first, while
 * the region is optional. The model does not travel with a run; it goes over in InitModel, which
 * the parameter object calls when a model is set. The two C functions at the end create and
 * destroy the tool.
 */
#include <string.h>

#include "sdk/charrecog/charrecog_impl.h"
#include "sdk/tool/tql_tool_factory.h"
#include "sdk/tool/tql_tool_image.h"
#include "sdk/tool/tql_tool_shape.h"

namespace TQLInternal {
namespace CNNCharRecogImpl {

namespace {

const char kToolName[] = "CNNCharRecog";
constexpr int32_t kProcessCode = 5;

}  // namespace

CCNNCharRecogToolImpl::CCNNCharRecogToolImpl(int32_t deviceType)
    : CTQLToolWithSettings(TQL_ALGORITHM_CHAR_RECOG, deviceType) {
  m_pBasicParam = new CCNNCharRecogBasicParamImpl;
  m_pBasicParam->SetTool(this);
}

CCNNCharRecogToolImpl::~CCNNCharRecogToolImpl() {
  if (m_pROI != nullptr) DestroyShapeInstance(m_pROI);
  delete m_pBasicParam;
  delete m_pResult;
}

void CCNNCharRecogToolImpl::SetInputImage(Tessaly::ITQLImage* image) {
  TakeInputImage(image, "Input image to be processed can't be null.");
}

void CCNNCharRecogToolImpl::SetROI(Tessaly::ITQLShape* shape) {
  TQLKeepShapeCopy(m_pROI, shape, TQLIsRectangleObject);
}

Tessaly::CNNCharRecog::ICNNCharRecogResult* CCNNCharRecogToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNCharRecogToolImpl::InitModel() {
  TQLHandOverModel(m_hAlgorithm, m_pBasicParam->Model(), TQL_MODEL_OCR);
}

void CCNNCharRecogToolImpl::Process() {
  // Cleared before anything can throw, so a failed run never exposes the result of an earlier one.
  m_bResultValid = false;
  CheckRun(m_pBasicParam);

  TQLApplyRunSettings(m_hAlgorithm, *m_pPerformanceAssistant);

  TQL_CHAR_RECOG_INPUT input;
  TQL_CHAR_RECOG_OUTPUT output;
  // Fields that are not written below reach the algorithm as zero, such as the angle of a
  // whole-image run.
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  ZRK_IMAGE image;
  TQLCheckImageStatus(m_pInputImage, &image);
  input.image = &image;
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  m_pBasicParam->FillMasks(&input);
  if (m_pROI != nullptr) {
    // SetROI passes TQLIsRectangleObject as its filter, which is why the cast is used without a
    // null check.
    auto* rect = dynamic_cast<Tessaly::ITQLRectangle*>(m_pROI);
    input.center_x = rect->GetCenterX();
    input.center_y = rect->GetCenterY();
    input.width = rect->GetWidth();
    input.height = rect->GetHeight();
    input.angle = rect->GetAngle();
  } else {
    // Without a region the whole image is one upright box: 301 x 75 pixels give the centre (150.5,
    // 37.5).
    const float w = static_cast<float>(m_pInputImage->GetWidth());
    const float h = static_cast<float>(m_pInputImage->GetHeight());
    input.center_x = w * 0.5f;
    input.center_y = h * 0.5f;
    input.width = w;
    input.height = h;
  }

  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);

  if (m_pResult == nullptr) m_pResult = new CCNNCharRecogResultImpl;
  m_pResult->Fill(output);
  m_bResultValid = true;
}

}  // namespace CNNCharRecogImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNCharRecogToolInstance(Tessaly::CNNCharRecog::ICNNCharRecogTool** tool,
                                       int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNCharRecogImpl::CCNNCharRecogToolImpl>(
      tool, deviceType);
}

int32_t DestroyCNNCharRecogToolInstance(Tessaly::CNNCharRecog::ICNNCharRecogTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
