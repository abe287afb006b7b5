#include <string.h>

#include "sdk/detect/detect_impl.h"
#include "sdk/tool/tql_model_file.h"
#include "sdk/tool/tql_tool_shape.h"

namespace TQLInternal {
namespace CNNDetectImpl {

using Tessaly::ITQLException;

namespace {

const TQLPredictTexts kPredictTexts = {"Predict number can't be less than 0.",
                                       "Alloc buffer for predict info array fail."};

}  // namespace

CCNNDetectBasicParamImpl::CCNNDetectBasicParamImpl(const CCNNDetectBasicParamImpl& other)
    : Tessaly::CNNDetect::ICNNDetectBasicParam() {
  TQLCopyModel(other.m_model, m_model);
}

void CCNNDetectBasicParamImpl::LoadModel(const char* path) { TQLLoadModelFile(path, m_model); }

CCNNDetectPredInfoImpl::CCNNDetectPredInfoImpl(const CCNNDetectPredInfoImpl& other)
    : Tessaly::CNNDetect::ICNNDetectPredInfo(),
      m_nClassIndex(other.m_nClassIndex),
      m_fScore(other.m_fScore) {
  memcpy(m_szClassName, other.m_szClassName, sizeof(m_szClassName));
  if (other.m_pBox != nullptr) m_pBox = dynamic_cast<Tessaly::ITQLRectangle*>(other.m_pBox->Clone());
}

CCNNDetectPredInfoImpl::~CCNNDetectPredInfoImpl() {
  if (m_pBox != nullptr) DestroyRectangleInstance(m_pBox);
}

Tessaly::ITQLRectangle* CCNNDetectPredInfoImpl::GetBox() {
  return TQLCreateBoxOnce(m_pBox, "Create predict box fail.");
}

void CCNNDetectPredInfoImpl::GetClassName(char* name) {
  if (name == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_ARG,
                        "Input param can't be null.");
  memcpy(name, m_szClassName, sizeof(m_szClassName));
}

void CCNNDetectPredInfoImpl::Fill(const TQL_DETECT_ITEM& item) {
  m_nClassIndex = item.class_index;
  m_fScore = item.score;
  memset(m_szClassName, 0, sizeof(m_szClassName));
  memcpy(m_szClassName, item.class_name, strnlen(item.class_name, sizeof(m_szClassName) - 1));
}

CCNNDetectResultImpl::CCNNDetectResultImpl(const CCNNDetectResultImpl& other)
    : Tessaly::CNNDetect::ICNNDetectResult(),
      m_preds(other.m_preds, "Deep copy predict info array fail.") {}

void CCNNDetectResultImpl::SetPredictNumber(int32_t n) { m_preds.SetNumber(n, kPredictTexts); }

}  // namespace CNNDetectImpl
}  // namespace TQLInternal
