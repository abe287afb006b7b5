#include <string.h>

#include "sdk/detect/detect_impl.h"
#include "sdk/tool/tql_tool_factory.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNDetectImpl {

using Tessaly::ITQLException;

namespace {

const char kToolName[] = "CNNDetect";
constexpr int32_t kProcessCode = 2;

[[noreturn]] void fail(int32_t code, const char* text) {
  throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, code, text);
}

}  // namespace

CCNNDetectToolImpl::CCNNDetectToolImpl(int32_t deviceType) {
  m_hAlgorithm = TQLCreateAlgorithmHandle(TQL_ALGORITHM_DETECT, deviceType);
  try {
    m_pPerformanceAssistant = new PerformanceAssistantImpl::CTQLPerformanceAssistantImpl;
    m_pRegion = new CTQLRegionChoice("Create prepro mask tool fail.");
    m_pBasicParam = new CCNNDetectBasicParamImpl;
    m_pDebugImageSaver = new CTQLDebugImageSaveTool;
  } catch (...) {
    delete m_pBasicParam;
    delete m_pRegion;
    delete m_pPerformanceAssistant;
    TQLDestroyAlgorithmHandle(m_hAlgorithm);
    throw;
  }
}

CCNNDetectToolImpl::CCNNDetectToolImpl(const CCNNDetectToolImpl&)
    : Tessaly::CNNDetect::ICNNDetectTool() {
  fail(Tessaly::TQL_ERR_UNSUPPORTED, "Deep copy construction is not supported in the current version");
}

CCNNDetectToolImpl::~CCNNDetectToolImpl() {
  TQLDestroyAlgorithmHandle(m_hAlgorithm);
  delete m_pPerformanceAssistant;
  m_pInputImage = nullptr;
  delete m_pRegion;
  delete m_pBasicParam;
  delete m_pResult;
  delete m_pDebugImageSaver;
}

void CCNNDetectToolImpl::SetInputImage(Tessaly::ITQLImage* image) {
  if (image == nullptr)
    fail(Tessaly::TQL_ERR_ARG, "The input image to be processed can't be null.");
  m_pInputImage = image;
  m_pRegion->SetInputImage(image);
}

Tessaly::CNNDetect::ICNNDetectResult* CCNNDetectToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

void CCNNDetectToolImpl::GetRunParam(const char* key, char* value) {
  TQLGetRunParam(m_hAlgorithm, key, value);
}

void CCNNDetectToolImpl::SetRunParam(const char* key, const char* value) {
  TQLSetRunParam(m_hAlgorithm, key, value);
}

void CCNNDetectToolImpl::SaveConfiguration(char* buffer, int32_t bufferSize, int32_t* length) {
  TQLSaveConfiguration(m_hAlgorithm, buffer, bufferSize, length);
}

void CCNNDetectToolImpl::LoadConfiguration(const char* text, int32_t length) {
  TQLLoadConfiguration(m_hAlgorithm, text, length);
}

void CCNNDetectToolImpl::Process() {
  m_bResultValid = false;
  if (m_hAlgorithm == nullptr) fail(Tessaly::TQL_ERR_PRECONDITION, "Algorithm handle can't be null.");
  if (m_pInputImage == nullptr) fail(Tessaly::TQL_ERR_PRECONDITION, "Input image can't be null.");
  if (m_pBasicParam == nullptr) fail(Tessaly::TQL_ERR_PRECONDITION, "Basic param can't be null.");
  if (m_pBasicParam->Model().PendingWithoutData())
    fail(Tessaly::TQL_ERR_PRECONDITION,
         "Model data can't be null and the length of model data can't be 0.");

  TQLApplyRunSettings(m_hAlgorithm, *m_pPerformanceAssistant);
  TQLHandOverModel(m_hAlgorithm, m_pBasicParam->Model(), TQL_MODEL_DETECT);

  TQL_DETECT_INPUT input;
  memset(&input, 0, sizeof(input));
  TQLCheckImageStatus(m_pInputImage, &input.image);
  if (const int32_t status = m_pDebugImageSaver->SaveImage(kToolName, "InputImage", m_pInputImage))
    fail(status, "Failed to save input image.");
  Tessaly::ITQLImage* region = m_pRegion->Choose(input.image.width, input.image.height, &input.roi);
  if (region != nullptr) {
    TQLDescribeRegion(region, &input.region);
    input.region_flag = TQL_REGION_IMAGE;
    if (const int32_t status = m_pDebugImageSaver->SaveImage(kToolName, "RegionImage", region))
      fail(status, "Failed to save region image.");
  }

  TQL_DETECT_OUTPUT output;
  memset(&output, 0, sizeof(output));
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);

  // A count without items would be read from nowhere.
  if (output.count > 0 && output.items == nullptr)
    fail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  if (m_pResult == nullptr) m_pResult = new CCNNDetectResultImpl;
  m_pResult->SetPredictNumber(output.count);
  for (int32_t k = 0; k < output.count; ++k) {
    CCNNDetectPredInfoImpl* pred = m_pResult->Pred(k);
    if (pred == nullptr)
      fail(Tessaly::TQL_ERR_RESOURCE, "The element of predict info array can't be null.");
    const TQL_DETECT_ITEM& item = output.items[k];
    pred->Fill(item);
    Tessaly::ITQLRectangle* box = pred->GetBox();
    if (box == nullptr) fail(Tessaly::TQL_ERR_RESOURCE, "Predict box can't be null.");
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
