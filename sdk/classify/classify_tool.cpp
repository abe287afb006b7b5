#include <math.h>
#include <string.h>

#include "sdk/classify/classify_impl.h"
#include "sdk/tool/tql_tool_factory.h"
#include "sdk/tool/tql_tool_image.h"
#include "sdk/tool/tql_tool_shape.h"

namespace TQLInternal {
namespace CNNClassifyImpl {

using Tessaly::ITQLException;

namespace {

const char kToolName[] = "CNNClassify";
constexpr int32_t kProcessCode = 1;

// x + 0.5 in double precision, cut toward zero.
int32_t round_half_up(float v) { return static_cast<int32_t>(trunc(static_cast<double>(v) + 0.5)); }

}  // namespace

ZRK_RECT ClipRoiBoundingRect(Tessaly::ITQLShape* roi, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    TQLFail(Tessaly::TQL_ERR_ARG, "The width and height of input image can not be 0.");
  auto* bounds = dynamic_cast<Tessaly::ITQLShapeBounds*>(roi);
  if (bounds == nullptr) TQLFail(Tessaly::TQL_ERR_UNSUPPORTED, "Unsupported shape type.");
  const Tessaly::TQLBoundingBox box = bounds->GetBoundingBox();
  const float right_edge = box.x + box.width, bottom_edge = box.y + box.height;
  if (box.x >= static_cast<float>(width) || box.y >= static_cast<float>(height) ||
      right_edge < 0.0f || bottom_edge < 0.0f)
    TQLFail(Tessaly::TQL_ERR_ARG,
         "There is no intersection between the bounding rectangle of ROI and the input image.");
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  int32_t left = round_half_up(box.x), top = round_half_up(box.y);
  int32_t right = round_half_up(right_edge), bottom = round_half_up(bottom_edge);
  left = left < 0 ? 0 : left;
  top = top < 0 ? 0 : top;
  right = right > w ? w : right;
  bottom = bottom > h ? h : bottom;
  return ZRK_RECT{left, top, right - left, bottom - top};
}

CCNNClassifyToolImpl::CCNNClassifyToolImpl(int32_t deviceType)
    : CTQLToolParts(TQL_ALGORITHM_CLASSIFY, deviceType) {
  m_pBasicParam = new CCNNClassifyBasicParam;
}

CCNNClassifyToolImpl::CCNNClassifyToolImpl(const CCNNClassifyToolImpl&)
    : Tessaly::CNNClassify::ICNNClassifyTool(), CTQLToolParts() {
  TQLRefuseDeepCopy();
}

CCNNClassifyToolImpl::~CCNNClassifyToolImpl() {
  delete m_pBasicParam;
  delete m_pResult;
  if (m_pROI != nullptr) DestroyShapeInstance(m_pROI);
}

void CCNNClassifyToolImpl::SetInputImage(Tessaly::ITQLImage* image) {
  TakeInputImage(image, "Input image to be processed can not be null.");
}

void CCNNClassifyToolImpl::SetROI(Tessaly::ITQLShape* shape) {
  TQLKeepShapeCopy(m_pROI, shape, TQLIsRegionShape);
}

Tessaly::CNNClassify::ICNNClassifyResult* CCNNClassifyToolImpl::GetResult() {
  return m_nResultValid == 1 ? m_pResult : nullptr;
}

void CCNNClassifyToolImpl::Process() {
  m_nResultValid = 0;
  CheckRun(m_pBasicParam);
  StartRun(m_pBasicParam->Model(), TQL_MODEL_CLASSIFY);

  TQL_CLASSIFY_INPUT input;
  TQL_CLASSIFY_OUTPUT output;
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  TQLCheckImageStatus(m_pInputImage, &input.image);
  SaveDebugImage(kToolName, "InputImg", m_pInputImage, "Failed to save input image.");
  input.top_k = m_pBasicParam->GetTopK();
  const uint32_t width = m_pInputImage->GetWidth(), height = m_pInputImage->GetHeight();
  if (m_pROI != nullptr)
    input.rect = ClipRoiBoundingRect(m_pROI, width, height);
  else
    input.rect = ZRK_RECT{0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height)};
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
  // Items are read only from an array that is there.
  if (output.count > 0 && output.items == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_ALGORITHM, Tessaly::TQL_ERR_ARG,
                        "Algorithm process fail.");

  if (m_pResult == nullptr) m_pResult = new CCNNClassifyResultImpl;
  m_pResult->SetConfidence(output.confidence);
  m_pResult->SetPredNum(output.count);
  for (int32_t k = 0; k < output.count; ++k) m_pResult->Pred(k)->Fill(output.items[k]);
  m_nResultValid = 1;
}

}  // namespace CNNClassifyImpl
}  // namespace TQLInternal

extern "C" {

int32_t CreateCNNClassifyToolInstance(Tessaly::CNNClassify::ICNNClassifyTool** tool,
                                      int32_t deviceType) {
  return TQLInternal::TQLFactoryCreate<TQLInternal::CNNClassifyImpl::CCNNClassifyToolImpl>(
      tool, deviceType);
}

int32_t DestroyCNNClassifyToolInstance(Tessaly::CNNClassify::ICNNClassifyTool* tool) {
  return TQLInternal::TQLFactoryDestroy(tool);
}

}
