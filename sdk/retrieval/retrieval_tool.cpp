/*
 * Runs one retrieval: checks the model and gallery, starts the run, fills the input record and
 * lets the algorithm write matches and sample pictures. The result object is created on the first
 * run and reused after that. Its validity mark is lowered first and raised last, so a result is
 * given out only after a run that got through every step.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sdk/common/tql_check_image.h"
#include "sdk/retrieval/retrieval_impl.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

using Tessaly::ITQLException;

namespace {

const char kToolName[] = "CNNRetrievalInfer";
constexpr int32_t kProcessCode = 1;

}  // namespace

CCNNRetrievalToolImpl::CCNNRetrievalToolImpl(int32_t deviceType)
    : CTQLToolWithSettings(TQL_ALGORITHM_RETRIEVAL, deviceType) {
  m_pBasicParam = new CCNNRetrievalBasicParamImpl;
}

CCNNRetrievalToolImpl::CCNNRetrievalToolImpl(const CCNNRetrievalToolImpl&)
    : CTQLToolWithSettings() {
  TQLRefuseDeepCopy();
}

CCNNRetrievalToolImpl& CCNNRetrievalToolImpl::operator=(const CCNNRetrievalToolImpl&) {
  Fail(Tessaly::TQL_ERR_UNSUPPORTED,
       "Deep assignment construction is not supported in the current version");
}

CCNNRetrievalToolImpl::~CCNNRetrievalToolImpl() {
  if (m_pRegion != nullptr) DestroyShapeInstance(m_pRegion);
  delete m_pBasicParam;
  delete m_pResult;
}

void CCNNRetrievalToolImpl::SetInputImage(Tessaly::ITQLImage* image) {
  TakeInputImage(image, "The input image to be processed can't be null.");
}

// Gives null before the first run and after a failed one, even though the object may exist.
Tessaly::CNNRetrieval::ICNNRetrievalResult* CCNNRetrievalToolImpl::GetResult() {
  return m_bResultValid ? m_pResult : nullptr;
}

// The result must have its infos before the algorithm is called, because sample pictures are
// written directly into their images.
void CCNNRetrievalToolImpl::Process() {
  m_bResultValid = false;
  CheckRunInputs(m_pBasicParam);
  CTQLRetrievalFiles& files = m_pBasicParam->Files();
  TQLCheckModelPresent(files.model);
  if (files.gallery.size == 0 || files.gallery.data == nullptr)
    Fail(Tessaly::TQL_ERR_PRECONDITION, "Invalid gallery.");

  // Follows the gallery check, so a missing gallery ends the run before the model is passed on.
  StartRun(files.model, TQL_MODEL_RETRIEVAL);

  files.galleryChanged = false;
  TQL_RETRIEVAL_INPUT input;
  TQL_RETRIEVAL_OUTPUT output;
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  // The loaded gallery goes along on every run, whatever the changed mark held.
  input.gallery = files.gallery.data;
  input.gallery_size = files.gallery.size;
  TQLCheckImage(m_pInputImage, &input.image);
  SaveDebugImage(kToolName, "InputImage", m_pInputImage, "Failed to save input image.");
  input.region = {0, 0, input.image.width, input.image.height};

  char top[TQL_RUN_PARAM_BYTES] = {};
  GetRunParam("TopNum", top);
  // Text that is not a number, or none at all, gives 0.
  int32_t n = atoi(top);
  // Keeps n from 1 up to the maximum, the number of infos prepared below: 0 and -5 become 1, and 5
  // stays 5.
  n = n < 1 ? 1 : (n > TQL_RETRIEVAL_MAX_MATCHES ? TQL_RETRIEVAL_MAX_MATCHES : n);
  if (m_pResult == nullptr) m_pResult = new CCNNRetrievalResultImpl;
  m_pResult->SetMatchNum(n);
  for (int32_t i = 0; i < n; ++i)
    TQLPrepareSampleImage(m_pResult->Match(i)->GetSampleImage(), &output.match[i].sample_image);

  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);

  // Only the entries given a sample image above can hold a match.
  const int32_t m = output.match_count;
  if (m > n) Fail(Tessaly::TQL_ERR_RANGE, "Input param is out of range.");
  // Asking for 5 and getting 2 leaves five infos allocated and two visible. A negative count is
  // refused in here.
  m_pResult->SetMatchNum(m);
  for (int32_t i = 0; i < m; ++i) {
    const TQL_RETRIEVAL_MATCH& entry = output.match[i];
    CCNNRetrievalMatchInfoImpl* info = m_pResult->Match(i);
    info->m_fSimilarity = entry.similarity;
    info->m_nSampleIndex = entry.sample_index;
    const int32_t length = LabelLength(entry.label);
    // Unlike in a gallery query, an empty label is a failure here.
    if (length == 0 || length >= TQL_RETRIEVAL_LABEL_BYTES)
      Fail(Tessaly::TQL_ERR_RANGE, "Label name is empty or too long.");
    memset(info->m_szLabel, 0, sizeof(info->m_szLabel));
    memcpy(info->m_szLabel, entry.label, static_cast<size_t>(length));
    Tessaly::ITQLImage* sample = info->GetSampleImage();
    TQLPlanarToPacked(sample);
    // Room for "SampleImage_" with 12 bytes, a label of up to 1,023 and the zero: 1,036 of 1,040.
    char name[16 + TQL_RETRIEVAL_LABEL_BYTES];
    snprintf(name, sizeof(name), "%s_%s", "SampleImage", info->m_szLabel);
    SaveDebugImage(kToolName, name, sample, "Failed to save sample image.");
  }
  // A throw anywhere above skips this, so matches that are only partly filled in stay hidden.
  m_bResultValid = true;
}

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
