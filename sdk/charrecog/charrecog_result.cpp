/*
 * Keeps the candidates of a run and copies them out to callers. Fill checks the counts, lets
 * SetInfoNum make room and then copies scores, texts and confidences into the entries that
 * GetCharRecogInfo hands out. A throw can leave the object half updated, for instance with a new
 * count and old texts; the tool's GetResult returns null in that case.
 */
#include <string.h>

#include <new>

#include "sdk/charrecog/charrecog_impl.h"

namespace TQLInternal {
namespace CNNCharRecogImpl {

using namespace Tessaly::CNNCharRecog;

// The whole array is copied whatever the length of the text, so the caller's buffer has to hold
// TQL_CNNCHARRECOG_TEXT_BYTES bytes.
void CCNNCharRecogInfoImpl::GetRecogString(char* text) {
  if (text == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Recog string can't be null.");
  memcpy(text, m_szText, sizeof(m_szText));
}

void CCNNCharRecogInfoImpl::GetCharConfidence(float* confidences) {
  if (confidences == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Char confidence array can't be null.");
  memcpy(confidences, m_fConfidence, sizeof(m_fConfidence));
}

CCNNCharRecogResultImpl::~CCNNCharRecogResultImpl() { FreeInfos(); }

void CCNNCharRecogResultImpl::FreeInfos() {
  for (int32_t i = 0; i < m_nInfoCapacity; ++i) delete m_ppInfo[i];
  delete[] m_ppInfo;
  m_ppInfo = nullptr;
  m_nInfoCapacity = 0;
  m_nInfoNum = 0;
}

void CCNNCharRecogResultImpl::GetCharFilterEffect(int32_t* effects) {
  if (effects == nullptr) TQLFail(Tessaly::TQL_ERR_ARG, "Char filter effect array can't be null.");
  memcpy(effects, m_nEffect, sizeof(m_nEffect));
}

ICNNCharRecogInfo* CCNNCharRecogResultImpl::GetCharRecogInfo(int32_t index) {
  if (index < 0 || index >= m_nInfoNum) TQLFail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  return m_ppInfo[index];
}

void CCNNCharRecogResultImpl::SetInfoNum(int32_t count) {
  if (count < 0) TQLFail(Tessaly::TQL_ERR_ARG, "Box number can't be less than 0.");
  if (count <= m_nInfoCapacity) {
    m_nInfoNum = count;
    return;
  }
  FreeInfos();
  // The trailing parentheses set the pointers to null, so FreeInfos can clean up after a failure
  // part way through the loop, when the later entries do not exist yet.
  m_ppInfo = new (std::nothrow) CCNNCharRecogInfoImpl*[count]();
  if (m_ppInfo == nullptr) TQLFail(Tessaly::TQL_ERR_RESOURCE, "Alloc buffer for box info array fail.");
  // Set before the loop because FreeInfos deletes as many entries as the capacity says.
  m_nInfoCapacity = count;
  for (int32_t i = 0; i < count; ++i) {
    m_ppInfo[i] = new (std::nothrow) CCNNCharRecogInfoImpl;
    if (m_ppInfo[i] == nullptr) {
      FreeInfos();
      TQLFail(Tessaly::TQL_ERR_RESOURCE, "Alloc buffer for box info array fail.");
    }
  }
  m_nInfoNum = count;
}

void CCNNCharRecogResultImpl::Fill(const TQL_CHAR_RECOG_OUTPUT& output) {
  const int32_t c = output.candidate_count;
  // Beyond ten candidates or 100 characters the record holds nothing.
  if (c > TQL_CHAR_RECOG_CANDIDATES) TQLFail(Tessaly::TQL_ERR_RANGE, "Input param is out of range.");
  SetInfoNum(c);
  // Without candidates the character count is ignored, so even a negative one does not fail the
  // run.
  if (c > 0) {
    if (output.char_count < 0) TQLFail(Tessaly::TQL_ERR_ARG, "Char number can't be less than 0.");
    if (output.char_count > TQL_CHAR_RECOG_MAX_CHARS)
      TQLFail(Tessaly::TQL_ERR_RANGE, "Input param is out of range.");
  }
  for (int32_t j = 0; j < c; ++j) {
    CCNNCharRecogInfoImpl& info = *m_ppInfo[j];
    info.m_fScore = output.score[j];
    info.m_nCharNum = output.char_count;
    memcpy(info.m_szText, output.text[j], TQL_CHAR_RECOG_TEXT_BYTES);
    info.m_szText[TQL_CHAR_RECOG_TEXT_BYTES] = '\0';
    memcpy(info.m_fConfidence, output.char_confidence[j], sizeof(info.m_fConfidence));
  }
  memcpy(m_nEffect, output.filter_effect, sizeof(m_nEffect));
}

}  // namespace CNNCharRecogImpl
}  // namespace TQLInternal
