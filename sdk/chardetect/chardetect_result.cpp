/*
 * Implements copying, cleanup and on-demand box creation for the parameter and result objects.
 * Each box belongs to one prediction and is made and released through the rectangle functions, not
 * with new and delete.
 */
#include "sdk/chardetect/chardetect_impl.h"
#include "sdk/tool/tql_model_file.h"

namespace TQLInternal {
namespace CNNCharDetectImpl {

using Tessaly::ITQLException;

namespace {

const TQLPredictTexts kPredictTexts = {"Predict number can not be less than 0.",
                                       "Alloc buffer for predict info array fail."};

}  // namespace

CCNNCharDetectBasicParamImpl::CCNNCharDetectBasicParamImpl(const CCNNCharDetectBasicParamImpl& other)
    : Tessaly::CNNCharDetect::ICNNCharDetectBasicParam() {
  TQLCopyModel(other.m_model, m_model);
}

void CCNNCharDetectBasicParamImpl::LoadModel(const char* path) { TQLLoadModelFile(path, m_model); }

CCNNCharDetectPredInfoImpl::CCNNCharDetectPredInfoImpl(const CCNNCharDetectPredInfoImpl& other)
    : Tessaly::CNNCharDetect::ICNNCharDetectPredInfo(), m_fScore(other.m_fScore) {
  // A source without a box gives a copy without one; the copy's own GetBox then creates it when
  // asked.
  if (other.m_pBox != nullptr) m_pBox = dynamic_cast<Tessaly::ITQLRectangle*>(other.m_pBox->Clone());
}

CCNNCharDetectPredInfoImpl::~CCNNCharDetectPredInfoImpl() {
  if (m_pBox != nullptr) DestroyRectangleInstance(m_pBox);
}

Tessaly::ITQLRectangle* CCNNCharDetectPredInfoImpl::GetBox() {
  if (m_pBox != nullptr) return m_pBox;
  // m_pBox is set only after success, so a failed creation leaves it null and the next call tries
  // again.
  Tessaly::ITQLRectangle* box = nullptr;
  // The companion's own code is not passed on.
  if (CreateRectangleInstance(&box, 1.0f, 1.0f, 1.0f, 1.0f) != 0 || box == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_RESOURCE,
                        "Create predict box fail.");
  // Kept for later calls, so callers get the same box each time and Process can overwrite its
  // values.
  m_pBox = box;
  return m_pBox;
}

CCNNCharDetectResultImpl::CCNNCharDetectResultImpl(const CCNNCharDetectResultImpl& other)
    : Tessaly::CNNCharDetect::ICNNCharDetectResult(),
      m_preds(other.m_preds, "Deep copy predict info array fail.") {}

void CCNNCharDetectResultImpl::SetPredictNumber(int32_t n) { m_preds.SetNumber(n, kPredictTexts); }

}  // namespace CNNCharDetectImpl
}  // namespace TQLInternal
