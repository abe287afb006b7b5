/*
 * Holds the OCR tool's model and character filters until the algorithm needs them. A new model is
 * stored and handed to the tool at once, so the tool has to be set beforehand; filters wait until
 * FillMasks writes them into an input record.
 */
#include "sdk/ocr/cnnocr_impl.h"
#include "sdk/tool/tql_model_file.h"

namespace TQLInternal {
namespace CNNOCRImpl {

using Tessaly::ITQLException;
using Tessaly::CNNOCR::TQL_CNNOCR_MAX_FILTERS;

CCNNOCRBasicParamImpl::CCNNOCRBasicParamImpl() : m_filters(1, TQL_CNNOCR_MAX_FILTERS) {}

void CCNNOCRBasicParamImpl::SetCharFilterNum(int32_t count) { m_filters.SetCount(count); }

Tessaly::CNNOCR::TQL_CNNOCR_CHAR_FILTER CCNNOCRBasicParamImpl::GetCharFilter(int32_t index) {
  return m_filters.Get<TQL_CNNOCR_CHAR_FILTER>(index);
}

void CCNNOCRBasicParamImpl::SetCharFilter(int32_t index, const TQL_CNNOCR_CHAR_FILTER* filter) {
  m_filters.Set(index, filter);
}

void CCNNOCRBasicParamImpl::FillMasks(TQL_OCR_PROCESS_INPUT* input) const {
  m_filters.Fill(input);
  // The mode depends only on whether there are filters: three give 2 just as one does.
  input->filter_mode = m_filters.Count() > 0 ? 2 : 0;
}

// The callers store the model before this, so it stays in m_model even when the missing tool makes
// the call throw.
void CCNNOCRBasicParamImpl::HandOver() {
  if (m_pTool == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_PRECONDITION,
                        "Algorithm tool can't be null.");
  m_pTool->InitModel();
}

void CCNNOCRBasicParamImpl::SetModelData(const uint8_t* data, uint32_t size) {
  m_model.Set(data, size);
  HandOver();
}

void CCNNOCRBasicParamImpl::LoadModel(const char* path) {
  TQLLoadModelFile(path, m_model);
  HandOver();
}

}  // namespace CNNOCRImpl
}  // namespace TQLInternal
