// The model holder and the result of the classification tool.
#include <string.h>

#include "sdk/classify/classify_impl.h"
#include "sdk/tool/tql_model_file.h"

namespace TQLInternal {
namespace CNNClassifyImpl {

namespace {

const TQLPredictTexts kPredTexts = {"Predict number can not be less than 0.",
                                    "Alloc buffer for predict info array fail."};

}  // namespace

CCNNClassifyBasicParam::CCNNClassifyBasicParam(const CCNNClassifyBasicParam& other)
    : Tessaly::CNNClassify::ICNNClassifyBasicParam(), m_nTopK(other.m_nTopK) {
  TQLCopyModel(other.m_model, m_model);
}

void CCNNClassifyBasicParam::SetTopK(uint32_t k) {
  if (k == 0) TQLFail(Tessaly::TQL_ERR_RANGE, "Top K can not be 0.");
  m_nTopK = k;
}

void CCNNClassifyBasicParam::LoadModel(const char* path) { TQLLoadModelFile(path, m_model); }

void CCNNClassifyPredInfo::GetClassName(char* name) {
  if (name == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  memcpy(name, m_szClassName, sizeof(m_szClassName));
}

void CCNNClassifyPredInfo::Fill(const TQL_CLASSIFY_ITEM& item) {
  m_nClassIndex = item.class_index;
  m_fScore = item.score;
  memcpy(m_szClassName, item.class_name, sizeof(m_szClassName));
  m_szClassName[sizeof(m_szClassName) - 1] = '\0';
}

CCNNClassifyResultImpl::CCNNClassifyResultImpl(const CCNNClassifyResultImpl& other)
    : Tessaly::CNNClassify::ICNNClassifyResult(),
      m_preds(other.m_preds, "Deep copy predict info array fail."),
      m_fConfidence(other.m_fConfidence) {}

void CCNNClassifyResultImpl::SetPredNum(int32_t count) {
  if (count < 0) TQLFail(Tessaly::TQL_ERR_RANGE, kPredTexts.negative);
  m_preds.SetNumber(count, kPredTexts);
}

}  // namespace CNNClassifyImpl
}  // namespace TQLInternal
