/*
 * Forwards the character filters to a shared table and hands a newly set model straight to the
 * owning tool. SetModelData and LoadModel first store the model in m_model, then call HandOver,
 * whose InitModel reads it back through Model(). FillMasks is the path by which the filters reach
 * a run's input record.
 */
#include "sdk/charrecog/charrecog_impl.h"
#include "sdk/tool/tql_model_file.h"

namespace TQLInternal {
namespace CNNCharRecogImpl {

using Tessaly::ITQLException;
using namespace Tessaly::CNNCharRecog;

CCNNCharRecogBasicParamImpl::CCNNCharRecogBasicParamImpl()
    : m_filters(TQL_CHAR_RECOG_SPACE_WORD1, TQL_CNNCHARRECOG_MAX_FILTERS) {}

void CCNNCharRecogBasicParamImpl::SetCharFilterNum(int32_t count) { m_filters.SetCount(count); }

TQL_CNNCHARRECOG_CHAR_FILTER CCNNCharRecogBasicParamImpl::GetCharFilter(int32_t index) {
  return m_filters.Get<TQL_CNNCHARRECOG_CHAR_FILTER>(index);
}

void CCNNCharRecogBasicParamImpl::SetCharFilter(int32_t index,
                                                const TQL_CNNCHARRECOG_CHAR_FILTER* filter) {
  m_filters.Set(index, filter);
}

void CCNNCharRecogBasicParamImpl::FillMasks(TQL_CHAR_RECOG_INPUT* input) const {
  m_filters.Fill(input);
}

// The tool's constructor sets m_pTool through SetTool. Without it this throws after the model has
// already been stored.
void CCNNCharRecogBasicParamImpl::HandOver() {
  if (m_pTool == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_PRECONDITION,
                        "Algorithm tool can't be null.");
  m_pTool->InitModel();
}

void CCNNCharRecogBasicParamImpl::SetModelData(const uint8_t* data, uint32_t size) {
  m_model.Set(data, size);
  HandOver();
}

void CCNNCharRecogBasicParamImpl::LoadModel(const char* path) {
  TQLLoadModelFile(path, m_model);
  HandOver();
}

}  // namespace CNNCharRecogImpl
}  // namespace TQLInternal
