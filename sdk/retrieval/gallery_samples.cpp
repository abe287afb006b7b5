/*
 * Holds the samples waiting to be registered and the info objects through which a gallery is
 * reported. The sample set keeps bare pointers in the order of adding, next to a count per label
 * that enforces both limits. The counts are taken when a sample is added and do not follow a later
 * change of its label, which is why the manager checks group sizes again while registering.
 */
#include <string.h>

#include "sdk/retrieval/gallery_impl.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

using Tessaly::TQL_ERR_ARG;
using Tessaly::TQL_ERR_RANGE;

namespace {

void check_label_buffer(const char* label) {
  if (label == nullptr) Fail(TQL_ERR_ARG, "Input label name can't be null.");
}

// GetLabelName writes all 1,024 bytes whatever the label's length, so the buffer must have the
// full size.
std::string label_of(ICNNGallerySample* sample) {
  char label[TQL_RETRIEVAL_LABEL_BYTES] = {};
  sample->GetLabelName(label);
  return std::string(label, static_cast<size_t>(LabelLength(label)));
}

}  // namespace

CCNNGallerySampleImpl::~CCNNGallerySampleImpl() {
  if (m_pRegion != nullptr) DestroyShapeInstance(m_pRegion);
}

// Keeps the pointer only, so the image has to outlive any Register that uses the sample.
void CCNNGallerySampleImpl::SetImage(Tessaly::ITQLImage* image) {
  if (image == nullptr) Fail(TQL_ERR_ARG, "Register image can't be null.");
  m_pImage = image;
}

void CCNNGallerySampleImpl::GetLabelName(char* label) {
  check_label_buffer(label);
  memcpy(label, m_szLabel, sizeof(m_szLabel));
}

void CCNNGallerySampleImpl::SetLabelName(const char* label) {
  check_label_buffer(label);
  const int32_t length = LabelLength(label);
  if (length == 0 || length >= TQL_RETRIEVAL_LABEL_BYTES) Fail(TQL_ERR_RANGE, "Invalid Label name.");
  // Clears the rest of a longer former label and provides the closing zero.
  memset(m_szLabel, 0, sizeof(m_szLabel));
  memcpy(m_szLabel, label, static_cast<size_t>(length));
}

// Both limits are checked before either container changes, so a refused sample leaves the set as
// it was. The caller keeps ownership, and adding one sample twice counts twice.
void CCNNGallerySampleSetImpl::AddSample(ICNNGallerySample* sample) {
  if (sample == nullptr) Fail(TQL_ERR_ARG, "Sample can't be null.");
  const std::string label = label_of(sample);
  char text[96];
  const auto found = m_labelCounts.find(label);
  if (found != m_labelCounts.end() && found->second >= TQL_GALLERY_MAX_SAMPLES) {
    snprintf(text, sizeof(text), "Register num in single class can't be greater than %d.",
             TQL_GALLERY_MAX_SAMPLES);
    Fail(TQL_ERR_ARG, text);
  }
  // Only a label not seen before can exceed the class limit; a known one passes even when its
  // count is 0.
  if (found == m_labelCounts.end() &&
      m_labelCounts.size() >= static_cast<size_t>(TQL_GALLERY_MAX_CLASSES)) {
    snprintf(text, sizeof(text), "Total class num can't be greater than %d.",
             TQL_GALLERY_MAX_CLASSES);
    Fail(TQL_ERR_ARG, text);
  }
  m_samples.push_back(sample);
  ++m_labelCounts[label];
}

ICNNGallerySample* CCNNGallerySampleSetImpl::GetSample(int32_t index) {
  if (index < 0 || index >= GetSampleNum()) Fail(TQL_ERR_RANGE, "Index is out of range.");
  return m_samples[static_cast<size_t>(index)];
}

void CCNNGallerySampleSetImpl::RemoveSample(int32_t index) {
  if (index < 0 || index >= GetSampleNum()) Fail(TQL_ERR_RANGE, "Index is out of range.");
  // The label must be read before the entry is erased, and through the sample, which therefore has
  // to be alive still.
  const auto found = m_labelCounts.find(label_of(m_samples[static_cast<size_t>(index)]));
  // The label stays counted among the labels, also at 0.
  if (found != m_labelCounts.end() && found->second > 0) --found->second;
  m_samples.erase(m_samples.begin() + index);
}

// Forgets the labels as well, which removing samples one by one does not, and so frees all class
// places. The samples themselves are not destroyed.
void CCNNGallerySampleSetImpl::ClearSamples() {
  m_samples.clear();
  m_labelCounts.clear();
}

CCNNGallerySampleSetImpl* CCNNGalleryBasicParamImpl::SampleSet() {
  if (m_pSampleSet == nullptr) m_pSampleSet = new CCNNGallerySampleSetImpl;
  return m_pSampleSet;
}

CCNNGalleryClassInfoImpl::~CCNNGalleryClassInfoImpl() { TQLDestroyImage(m_pSampleImage); }

Tessaly::ITQLImage* CCNNGalleryClassInfoImpl::GetSampleImage() {
  return TQLEnsureImage(m_pSampleImage);
}

void CCNNGalleryClassInfoImpl::GetLabelName(char* label) {
  check_label_buffer(label);
  memcpy(label, m_szLabel, sizeof(m_szLabel));
}

// The caller's buffer must hold 1,024 bytes, since all of them are zeroed. Stored names have at
// most 1,023 bytes, so a zero always follows.
void CCNNGalleryTotalInfoImpl::GetLabelName(int32_t index, char* label) {
  if (index < 0 || index >= GetClassNum()) Fail(TQL_ERR_RANGE, "Index is out of range.");
  if (label == nullptr) Fail(TQL_ERR_ARG, "Label name can't be null.");
  memset(label, 0, TQL_RETRIEVAL_LABEL_BYTES);
  const std::string& name = m_labels[static_cast<size_t>(index)];
  memcpy(label, name.data(), name.size());
}

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
