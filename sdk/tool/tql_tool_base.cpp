/*
 * Holds the parts shared by tool objects and turns a failed check into an exception. The
 * constructor takes the handle, the assistant and the saver in that order. For a run,
 * TakeInputImage stores the borrowed image, CheckRunInputs tests what is in place, and StartRun
 * prepares the handle for processing.
 */
#include "sdk/tool/tql_tool_base.h"

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

using Tessaly::ITQLException;

void TQLFail(int32_t code, const char* text) {
  throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, code, text);
}

void TQLRefuseDeepCopy() {
  TQLFail(Tessaly::TQL_ERR_UNSUPPORTED,
          "Deep copy construction is not supported in the current version");
}

void TQLCheckModelPresent(const TQLModelData& model) {
  if (model.PendingWithoutData())
    TQLFail(Tessaly::TQL_ERR_PRECONDITION,
         "Model data can't be null and the length of model data can't be 0.");
}

CTQLToolParts::CTQLToolParts(int32_t algorithmType, int32_t deviceType, bool withAssistant) {
  m_hAlgorithm = TQLCreateAlgorithmHandle(algorithmType, deviceType);
  try {
    if (withAssistant)
      m_pPerformanceAssistant = new PerformanceAssistantImpl::CTQLPerformanceAssistantImpl;
    m_pDebugImageSaver = new CTQLDebugImageSaveTool;
  } catch (...) {
    // The destructor does not run when a constructor body throws, so what was taken is given back
    // here. The assistant is null or complete, and the saver is the last allocation, so it never
    // needs a delete.
    delete m_pPerformanceAssistant;
    TQLDestroyAlgorithmHandle(m_hAlgorithm);
    throw;
  }
}

CTQLToolParts::~CTQLToolParts() {
  TQLDestroyAlgorithmHandle(m_hAlgorithm);
  delete m_pPerformanceAssistant;
  delete m_pDebugImageSaver;
  m_pInputImage = nullptr;
}

void CTQLToolParts::TakeInputImage(Tessaly::ITQLImage* image, const char* nullText) {
  if (image == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, nullText);
  m_pInputImage = image;
}

void CTQLToolParts::CheckRunInputs(const void* basicParam) const {
  if (m_hAlgorithm == nullptr)
    TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Algorithm handle can't be null.");
  if (m_pInputImage == nullptr)
    TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Input image can't be null.");
  if (basicParam == nullptr) TQLFail(Tessaly::TQL_ERR_PRECONDITION, "Basic param can't be null.");
}

void CTQLToolParts::StartRun(TQLModelData& model, int32_t modelType) {
  // A setting that fails throws before the hand-over, so the model stays pending with its bytes
  // for the next run.
  if (m_pPerformanceAssistant != nullptr)
    TQLApplyRunSettings(m_hAlgorithm, *m_pPerformanceAssistant);
  TQLHandOverModel(m_hAlgorithm, model, modelType);
}

void CTQLToolParts::SaveDebugImage(const char* toolName, const char* imageName,
                                   Tessaly::ITQLImage* image, const char* text) {
  // Status 0 ends the condition as false and nothing is thrown.
  if (const int32_t status = m_pDebugImageSaver->SaveImage(toolName, imageName, image))
    TQLFail(status, text);
}

}  // namespace TQLInternal
