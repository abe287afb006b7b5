/*
 * Copies a finished run out of the algorithm's output record into objects that callers can keep
 * reading. Fill checks the counts of the whole record first and copies afterwards, so a refused
 * record changes nothing here. The string objects are allocated on the first Fill and overwritten
 * by later ones, which keeps pointers from GetStringInfo usable until the result is destroyed.
 */
#include <string.h>

#include "sdk/ocr/cnnocr_impl.h"

namespace TQLInternal {
namespace CNNOCRImpl {

using Tessaly::CNNOCR::TQL_CNNOCR_MAX_CHARS;
using Tessaly::CNNOCR::TQL_CNNOCR_TEXT_BYTES;

void CCNNOCRStringInfoImpl::GetString(char* text) {
  if (text == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  // The whole buffer is copied whatever the text length, so a short text still needs the full 51
  // bytes at the destination.
  memcpy(text, m_szText, sizeof(m_szText));
}

void CCNNOCRStringInfoImpl::GetCharScore(float* scores) {
  if (scores == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Input param can't be null.");
  memcpy(scores, m_fCharScore, sizeof(m_fCharScore));
}

CCNNOCRResultImpl::~CCNNOCRResultImpl() {
  for (int32_t i = 0; i < m_nStringInfoCapacity; ++i) delete m_ppStringInfo[i];
  delete[] m_ppStringInfo;
}

Tessaly::CNNOCR::ICNNOCRStringInfo* CCNNOCRResultImpl::GetStringInfo(int32_t index) {
  if (index < 0 || index >= m_nStringInfoNum) TQLFail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  return m_ppStringInfo[index];
}

int32_t CCNNOCRResultImpl::GetCharFlag(int32_t index) {
  // The bound is the fixed table size, not the length of a text: flag 49 can be read after a
  // five-character line.
  if (index < 0 || index >= TQL_CNNOCR_MAX_CHARS) TQLFail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  return m_nFlags[index];
}

void CCNNOCRResultImpl::Fill(const TQL_OCR_PROCESS_OUTPUT& output) {
  // A count of 51 would name a score the record does not hold.
  for (int k = 0; k < TQL_OCR_CANDIDATES; ++k)
    if (output.char_count[k] < 0 || output.char_count[k] > TQL_CNNOCR_MAX_CHARS)
      TQLFail(Tessaly::TQL_ERR_RANGE, "Input param is out of range.");
  if (m_ppStringInfo == nullptr) {
    // The trailing parentheses zero the pointers. If a later allocation throws, the destructor
    // still deletes only real objects or nulls.
    m_ppStringInfo = new CCNNOCRStringInfoImpl*[TQL_OCR_CANDIDATES]();
    m_nStringInfoCapacity = TQL_OCR_CANDIDATES;
    for (int k = 0; k < TQL_OCR_CANDIDATES; ++k) m_ppStringInfo[k] = new CCNNOCRStringInfoImpl;
  }
  m_fScore = output.score;
  memcpy(m_nFlags, output.flag, sizeof(m_nFlags));
  m_nStringInfoNum = TQL_OCR_CANDIDATES;
  for (int k = 0; k < TQL_OCR_CANDIDATES; ++k) {
    CCNNOCRStringInfoImpl& info = *m_ppStringInfo[k];
    info.m_nCharNum = output.char_count[k];
    memcpy(info.m_szText, output.text[k], TQL_CNNOCR_TEXT_BYTES);
    memcpy(info.m_fCharScore, output.char_score[k], sizeof(info.m_fCharScore));
  }
}

}  // namespace CNNOCRImpl
}  // namespace TQLInternal
