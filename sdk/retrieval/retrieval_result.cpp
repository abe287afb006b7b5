/*
 * Manages the memory behind a retrieval result: an array of match infos, each owning its sample
 * image. The array only ever grows, and the match number says how many infos are in use. Copies
 * are deep, and a failed allocation in copying or growing frees everything built so far before it
 * throws.
 */
#include <string.h>

#include <new>

#include "sdk/common/tql_check_image.h"
#include "sdk/retrieval/retrieval_impl.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

using Tessaly::ITQLException;

namespace {

// The same pixels in a new image of its own.
void copy_image(Tessaly::ITQLImage* from, Tessaly::ITQLImage*& to) {
  TQLEnsureImage(to);
  ZRK_IMAGE src;
  TQLCheckImage(from, &src);
  // An image without pixels is copied as a new image that is left as created.
  if (src.width <= 0 || src.height <= 0) return;
  to->Reinit(static_cast<uint32_t>(src.width), static_cast<uint32_t>(src.height), from->GetPixelFormat());
  ZRK_IMAGE dst;
  // Read after Reinit, which sets the size and format the planes now have.
  TQLCheckImage(to, &dst);
  for (int k = 0; k < 4 && src.plane[k] != nullptr && dst.plane[k] != nullptr; ++k) {
    // The two images may pad their rows differently. With pitches of 100 and 104, 100 bytes are
    // copied per row while each side advances by its own pitch.
    const int32_t row = dst.pitch[k] < src.pitch[k] ? dst.pitch[k] : src.pitch[k];
    for (int32_t y = 0; y < src.height; ++y)
      memcpy(dst.plane[k] + static_cast<int64_t>(y) * dst.pitch[k],
             src.plane[k] + static_cast<int64_t>(y) * src.pitch[k], static_cast<size_t>(row));
  }
}

}  // namespace

CCNNRetrievalMatchInfoImpl::CCNNRetrievalMatchInfoImpl(const CCNNRetrievalMatchInfoImpl& other)
    : m_fSimilarity(other.m_fSimilarity), m_nSampleIndex(other.m_nSampleIndex) {
  memcpy(m_szLabel, other.m_szLabel, sizeof(m_szLabel));
  if (other.m_pSampleImage == nullptr) return;
  // The destructor does not run for an object whose constructor throws, so the image has to be
  // released here.
  try {
    copy_image(other.m_pSampleImage, m_pSampleImage);
  } catch (...) {
    TQLDestroyImage(m_pSampleImage);
    throw;
  }
}

CCNNRetrievalMatchInfoImpl::~CCNNRetrievalMatchInfoImpl() { TQLDestroyImage(m_pSampleImage); }

void CCNNRetrievalMatchInfoImpl::GetLabelName(char* label) {
  if (label == nullptr) Fail(Tessaly::TQL_ERR_ARG, "Input array can not be null.");
  // Copies just the label and its zero, 4 bytes for "cat", and leaves the rest of the buffer as it
  // was.
  memcpy(label, m_szLabel, static_cast<size_t>(LabelLength(m_szLabel)) + 1);
}

Tessaly::ITQLImage* CCNNRetrievalMatchInfoImpl::GetSampleImage() {
  return TQLEnsureImage(m_pSampleImage);
}

CCNNRetrievalResultImpl::CCNNRetrievalResultImpl(const CCNNRetrievalResultImpl& other)
    : Tessaly::CNNRetrieval::ICNNRetrievalResult() {
  if (other.m_nCapacity == 0) return;
  // The trailing parentheses set all pointers to null.
  m_ppMatch = new (std::nothrow) CCNNRetrievalMatchInfoImpl*[other.m_nCapacity]();
  bool ok = m_ppMatch != nullptr;
  for (int32_t i = 0; ok && i < other.m_nCapacity; ++i) {
    // Raised before the info is created, so FreeMatches covers this slot too; deleting a null
    // entry does nothing.
    m_nCapacity = i + 1;
    try {
      m_ppMatch[i] = new (std::nothrow) CCNNRetrievalMatchInfoImpl(*other.m_ppMatch[i]);
    } catch (...) {
      m_ppMatch[i] = nullptr;
    }
    ok = m_ppMatch[i] != nullptr;
  }
  if (!ok) {
    FreeMatches();
    Fail(Tessaly::TQL_ERR_RESOURCE, "Deep copy Top info array fail.");
  }
  m_nMatchNum = other.m_nMatchNum;
}

CCNNRetrievalResultImpl::~CCNNRetrievalResultImpl() { FreeMatches(); }

// Resets every field, so it also serves a half-built array and may run again.
void CCNNRetrievalResultImpl::FreeMatches() {
  for (int32_t i = 0; i < m_nCapacity; ++i) delete m_ppMatch[i];
  delete[] m_ppMatch;
  m_ppMatch = nullptr;
  m_nCapacity = 0;
  m_nMatchNum = 0;
}

Tessaly::CNNRetrieval::ICNNRetrievalMatchInfo* CCNNRetrievalResultImpl::GetMatchInfo(int32_t index) {
  if (index < 0 || index >= m_nMatchNum) Fail(Tessaly::TQL_ERR_RANGE, "Index is out of range.");
  return m_ppMatch[index];
}

// With 10 infos, a count of 3 keeps all ten and a count of 12 replaces them with twelve new ones,
// so pointers to the old infos end there.
void CCNNRetrievalResultImpl::SetMatchNum(int32_t count) {
  if (count < 0) Fail(Tessaly::TQL_ERR_ARG, "Top number can't be less than 0.");
  if (count <= m_nCapacity) {
    m_nMatchNum = count;
    return;
  }
  // The old infos go first, so a failed allocation leaves an empty result, not the former one.
  FreeMatches();
  m_ppMatch = new (std::nothrow) CCNNRetrievalMatchInfoImpl*[count]();
  bool ok = m_ppMatch != nullptr;
  for (int32_t i = 0; ok && i < count; ++i) {
    m_nCapacity = i + 1;
    m_ppMatch[i] = new (std::nothrow) CCNNRetrievalMatchInfoImpl;
    ok = m_ppMatch[i] != nullptr;
  }
  if (!ok) {
    FreeMatches();
    Fail(Tessaly::TQL_ERR_RESOURCE, "Alloc buffer for Top info array fail.");
  }
  m_nMatchNum = count;
}

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
