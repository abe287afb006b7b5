/*
 * Runs one text-line reading. Process checks the tool, builds an input record from the image, the
 * filter masks and the region, calls the algorithm and copies its output into a result object that
 * the tool owns. The valid flag falls at the start of a run and rises only at its end, so
 * GetResult gives null after a throw anywhere in between. An input image must be set before
 * Process, while a region is optional. The two C functions at the end create and destroy the tool.
 */
#include <string.h>

#include "sdk/ocr/cnnocr_impl.h"
#include "sdk/tool/tql_tool_factory.h"
#include "sdk/tool/tql_tool_image.h"
#include "sdk/tool/tql_tool_shape.h"

namespace TQLInternal {
namespace CNNOCRImpl {

using Tessaly::ITQLException;

namespace {

const char kToolName[] = "CNNOCR";

}  // namespace

CCNNOCRToolImpl::CCNNOCRToolImpl(int32_t deviceType)
    : CTQLToolParts(TQL_ALGORITHM_OCR, deviceType) {
  m_pBasicParam = new CCNNOCRBasicParamImpl;
  m_pBasicParam->SetTool(this);
}

CCNNOCRToolImpl::~CCNNOCRToolImpl() {
  if (m_pROI != nullptr) DestroyShapeInstance(m_pROI);
  delete m_pBasicParam;
  delete m_pResult;
}

void CCNNOCRToolImpl::SetInputImage(Tessaly::ITQLImage* image) {
  TakeInputImage(image, "Input image to be processed can't be null.");
}

void CCNNOCRToolImpl::SetROI(Tessaly::ITQLShape* shape) {
  TQLKeepShapeCopy(m_pROI, shape, TQLIsRectangleShape);
}

Tessaly::CNNOCR::ICNNOCRResult* CCNNOCRToolImpl::GetResult() {
  // A failed run hides the result object without deleting it; the next successful run fills the
  // same one again.
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNOCRToolImpl::InitModel() { TQLHandOverModel(m_hAlgorithm, m_pBasicParam->Model(), TQL_MODEL_OCR); }

void CCNNOCRToolImpl::Process() {
  m_bResultValid = false;
  CheckRun(m_pBasicParam);

  ZRK_IMAGE image;
  TQLCheckImageStatus(m_pInputImage, &image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");

  TQL_OCR_PROCESS_INPUT input;
  // Zeroing also sets the angle, which the whole-image branch below never assigns.
  memset(&input, 0, sizeof(input));
  input.image = &image;
  m_pBasicParam->FillMasks(&input);
  if (m_pROI != nullptr) {
    auto* rect = dynamic_cast<Tessaly::ITQLRectangle*>(m_pROI);
    if (rect == nullptr) TQLFail(Tessaly::TQL_ERR_UNSUPPORTED, "Unsupported shape type.");
    input.center_x = rect->GetCenterX();
    input.center_y = rect->GetCenterY();
    input.width = rect->GetWidth();
    input.height = rect->GetHeight();
    input.angle = rect->GetAngle();
  } else {
    // Without a region the box covers the image around its centre: 640 by 480 gives centre (320,
    // 240).
    input.center_x = static_cast<float>(image.width) * 0.5f;
    input.center_y = static_cast<float>(image.height) * 0.5f;
    input.width = static_cast<float>(image.width);
    input.height = static_cast<float>(image.height);
  }

  // The algorithm writes its run information into the fourth plane field;
  // a fourth plane of the image must not be taken for it.
  image.plane[3] = nullptr;
  image.pitch[3] = 0;
  TQL_OCR_PROCESS_OUTPUT output;
  memset(&output, 0, sizeof(output));
  const int32_t status = TQL_Algorithm_Process(m_hAlgorithm, 1, &input, &output);
  if (image.plane[3] != nullptr) {
    const auto* info = reinterpret_cast<const TQL_OCR_RUN_INFO*>(image.plane[3]);
    // This comes before the status check so that the run information reaches the image even when
    // the run failed and the throw below follows.
    m_pInputImage->SetPrivateData(info->data, info->length);
  }
  if (status != 0)
    throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, status, "Algorithm process fail.");

  if (m_pResult == nullptr) m_pResult = new CCNNOCRResultImpl;
  m_pResult->Fill(output);
  m_bResultValid = true;
}

}  // namespace CNNOCRImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNOCRToolInstance(Tessaly::CNNOCR::ICNNOCRTool** tool, int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNOCRImpl::CCNNOCRToolImpl>(tool, deviceType);
}

int32_t DestroyCNNOCRToolInstance(Tessaly::CNNOCR::ICNNOCRTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
