/*
 * Edits and reads a gallery of labelled images by handing input and output records to one
 * algorithm handle, with the operation field telling query, delete and register apart. Each of
 * these goes through Prepare, which also picks the current gallery: the buffer filled from a file,
 * or the block returned by the last edit. Delete and register make their returned block current,
 * while queries leave the choice alone. Loading or clearing raises a flag that switches back to
 * the buffer, so the latest of these actions decides what the next operation or save works on.
 */
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/common/tql_check_image.h"
#include "sdk/retrieval/gallery_impl.h"
#include "sdk/tool/tql_tool_image.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

using Tessaly::ITQLException;
using Tessaly::TQL_ERR_ARG;
using Tessaly::TQL_ERR_PRECONDITION;
using Tessaly::TQL_ERR_RANGE;

namespace {

const char kToolName[] = "CNNGallery";
constexpr int32_t kProcessCode = 3;

// Accepts 1 to 1,023 bytes. A label with no zero in its first 1,024 bytes measures 1,024 and is
// refused here, so later copies have room for the zero.
void check_label(const char* label) {
  if (label == nullptr) Fail(TQL_ERR_ARG, "Invalid label name.");
  const int32_t length = LabelLength(label);
  if (length == 0 || length >= TQL_RETRIEVAL_LABEL_BYTES)
    Fail(TQL_ERR_RANGE, "The length of the label name is out of range.");
}

// Call it after check_label and after Prepare, which zeroes the whole input. The copy leaves out
// the closing zero, which the memset supplies.
void put_label(TQL_GALLERY_INPUT& input, const char* label) {
  memset(input.label, 0, sizeof(input.label));
  memcpy(input.label, label, static_cast<size_t>(LabelLength(label)));
}

// The label an output names: up to its zero, which it must hold.
std::string label_out(const TQL_GALLERY_OUTPUT& output) {
  // A length of 0 passes: a query for a label that the gallery lacks is answered with an empty
  // one.
  const int32_t length = LabelLength(output.label);
  if (length >= TQL_RETRIEVAL_LABEL_BYTES) Fail(TQL_ERR_RANGE, "Label name is empty or too long.");
  return std::string(output.label, static_cast<size_t>(length));
}

// Like Fail, but with the input error type, for mistakes in a path the caller passed.
[[noreturn]] void fail_input(int32_t code, const char* text) {
  throw ITQLException(Tessaly::TQL_ERRTYPE_INPUT, code, text);
}

}  // namespace

CCNNGalleryManagerImpl::CCNNGalleryManagerImpl(int32_t deviceType)
    : CTQLToolParts(TQL_ALGORITHM_GALLERY, deviceType) {
  m_pBasicParam = new CCNNGalleryBasicParamImpl;
}

// The source is left unnamed because nothing of it is read, so no owned pointer ends up in two
// managers.
CCNNGalleryManagerImpl::CCNNGalleryManagerImpl(const CCNNGalleryManagerImpl&)
    : Tessaly::CNNRetrieval::ICNNGalleryManager(), CTQLToolParts() {
  TQLRefuseDeepCopy();
}

CCNNGalleryManagerImpl& CCNNGalleryManagerImpl::operator=(const CCNNGalleryManagerImpl&) {
  Fail(Tessaly::TQL_ERR_UNSUPPORTED,
       "Deep assignment construction is not supported in the current version");
}

// The edited gallery is not freed here, since m_pEditedGallery only points at a block that the
// algorithm returned.
CCNNGalleryManagerImpl::~CCNNGalleryManagerImpl() {
  delete m_pBasicParam;
  delete m_pClassInfo;
  delete m_pTotalInfo;
}

// One object serves every query, so a pointer from an earlier Query shows the values of the latest
// one.
CCNNGalleryClassInfoImpl* CCNNGalleryManagerImpl::ClassInfo() {
  if (m_pClassInfo == nullptr) m_pClassInfo = new CCNNGalleryClassInfoImpl;
  return m_pClassInfo;
}

// After a load, the first call lowers the flag and picks the buffer. A Register that follows makes
// its own block current with the flag down, so a save then writes that block.
void CCNNGalleryManagerImpl::CurrentGallery(const uint8_t** data, int64_t* size) {
  CTQLRetrievalFiles& files = m_pBasicParam->Files();
  if (files.galleryChanged) {
    // Left up, the flag would send every later call back to the buffer and lose the edits.
    files.galleryChanged = false;
    m_bUseLoadedGallery = true;
  }
  // An empty buffer yields null even while it still has storage, as it does after ClearGallery.
  if (m_bUseLoadedGallery) {
    *data = files.gallery.size > 0 ? files.gallery.data : nullptr;
    *size = files.gallery.size;
  } else {
    *data = m_pEditedGallery;
    *size = m_nEditedGallerySize;
  }
}

// Callers fill in label and operation afterwards, because both records are zeroed here. That
// zeroing also leaves the fields no operation sets at null or 0.
void CCNNGalleryManagerImpl::Prepare(bool runSettings, TQL_GALLERY_INPUT& input,
                                     TQL_GALLERY_OUTPUT& output) {
  if (m_hAlgorithm == nullptr) Fail(TQL_ERR_PRECONDITION, "Algorithm handle can't be null.");
  if (m_pBasicParam == nullptr) Fail(TQL_ERR_PRECONDITION, "Basic param can't be null.");
  TQLModelData& model = m_pBasicParam->Files().model;
  TQLCheckModelPresent(model);
  // Comes before the gallery is chosen, so a model that fails to initialise ends the operation
  // with the gallery flag untouched.
  TQLHandOverModel(m_hAlgorithm, model, TQL_MODEL_RETRIEVAL);
  if (runSettings) TQLApplyRunSettings(m_hAlgorithm, *m_pPerformanceAssistant);
  memset(&input, 0, sizeof(input));
  memset(&output, 0, sizeof(output));
  CurrentGallery(&input.gallery, &input.gallery_size);
}

// Keeps the pointer without copying the bytes, so the block has to stay valid until another
// gallery becomes current.
void CCNNGalleryManagerImpl::KeepEditedGallery(const TQL_GALLERY_OUTPUT& output) {
  m_pEditedGallery = output.gallery;
  m_nEditedGallerySize = output.gallery_size;
  m_bUseLoadedGallery = false;
}

Tessaly::CNNRetrieval::ICNNGalleryClassInfo* CCNNGalleryManagerImpl::Query(const char* label) {
  check_label(label);
  TQL_GALLERY_INPUT input;
  TQL_GALLERY_OUTPUT output;
  Prepare(false, input, output);
  put_label(input, label);
  input.operation = TQL_GALLERY_OP_QUERY;
  CCNNGalleryClassInfoImpl* info = ClassInfo();
  Tessaly::ITQLImage* image = info->GetSampleImage();
  // The algorithm writes the sample picture straight into the planes of the info's own image, so
  // these must be set up before the call.
  TQLPrepareSampleImage(image, &output.sample_image);
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);

  // Checked before the info is touched, so a label without a zero throws and leaves the previous
  // label and count in place.
  const std::string found = label_out(output);
  memset(info->m_szLabel, 0, sizeof(info->m_szLabel));
  memcpy(info->m_szLabel, found.data(), found.size());
  info->m_nRegisterNum = output.sample_count;
  // The planes are interleaved for the caller only now, after the algorithm has filled them and
  // before the debug copy is saved.
  TQLPlanarToPacked(image);
  SaveDebugImage(kToolName, "QueryImage", image, "Failed to save query image.");
  return info;
}

int32_t CCNNGalleryManagerImpl::DeleteClass(const char* label) {
  check_label(label);
  TQL_GALLERY_INPUT input;
  TQL_GALLERY_OUTPUT output;
  Prepare(false, input, output);
  put_label(input, label);
  input.operation = TQL_GALLERY_OP_DELETE;
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
  // Skipped when the call above throws, so a failed deletion leaves the former gallery current.
  KeepEditedGallery(output);
  return output.class_count;
}

// Makes one call more than there are classes: the first learns the count, the others read one
// label each. Three classes give the indexes 0, 0, 1, 2. The input label stays empty, so
// class_index selects the class.
Tessaly::CNNRetrieval::ICNNGalleryTotalInfo* CCNNGalleryManagerImpl::GetTotalInfo() {
  TQL_GALLERY_INPUT input;
  TQL_GALLERY_OUTPUT output;
  Prepare(false, input, output);
  input.class_index = 0;
  input.operation = TQL_GALLERY_OP_QUERY;
  // Queries fill a sample image even when just the labels are wanted, so the class info's image is
  // lent and may lose the picture of an earlier Query.
  TQLPrepareSampleImage(ClassInfo()->GetSampleImage(), &output.sample_image);
  TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
  const int32_t count = output.class_count;
  if (m_pTotalInfo == nullptr) m_pTotalInfo = new CCNNGalleryTotalInfoImpl;
  // Emptied before the count is checked, so a refused count leaves no old labels behind.
  m_pTotalInfo->m_labels.clear();
  if (count < 0) Fail(TQL_ERR_ARG, "Invalid class num.");
  // More classes than a gallery holds is not a gallery.
  if (count > TQL_GALLERY_MAX_CLASSES) Fail(TQL_ERR_RANGE, "Invalid class num.");
  m_pTotalInfo->m_labels.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    input.class_index = i;
    // The output record is reused, so the label of the previous class must not show through.
    memset(output.label, 0, sizeof(output.label));
    TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
    m_pTotalInfo->m_labels[static_cast<size_t>(i)] = label_out(output);
  }
  return m_pTotalInfo;
}

// Sends one call per pair of label and pixel type, each building on the gallery the previous one
// returned. Returns the class count of the last call, or 0 when there are no samples.
int32_t CCNNGalleryManagerImpl::Register() {
  TQL_GALLERY_INPUT input;
  TQL_GALLERY_OUTPUT output;
  Prepare(true, input, output);
  CCNNGallerySampleSetImpl* set = m_pBasicParam->SampleSet();

  // Labels in byte order, then pixel types in numeric order; list order
  // within a group.
  std::map<std::string, std::map<int32_t, std::vector<Tessaly::ITQLImage*>>> groups;
  // All samples are grouped before the first call, so a missing image or an overfull group throws
  // with the gallery unchanged.
  for (ICNNGallerySample* sample : set->Samples()) {
    char label[TQL_RETRIEVAL_LABEL_BYTES] = {};
    sample->GetLabelName(label);
    Tessaly::ITQLImage* image = sample->GetImage();
    if (image == nullptr) Fail(TQL_ERR_ARG, "Register image can't be null.");
    auto& group = groups[std::string(label, static_cast<size_t>(LabelLength(label)))]
                        [image->GetPixelFormat()];
    // A label changed after the sample was added can gather more images
    // than one call carries.
    if (group.size() >= static_cast<size_t>(TQL_GALLERY_MAX_IMAGES)) {
      char text[96];
      snprintf(text, sizeof(text), "Register num in single class can't be greater than %d.",
               TQL_GALLERY_MAX_SAMPLES);
      Fail(TQL_ERR_ARG, text);
    }
    group.push_back(image);
  }

  int32_t classes = 0;
  for (const auto& byLabel : groups) {
    memset(input.label, 0, sizeof(input.label));
    memcpy(input.label, byLabel.first.data(), byLabel.first.size());
    for (const auto& byType : byLabel.second) {
      // Without this, a group of one image after a group of three would still carry two old
      // records.
      memset(input.images, 0, sizeof(input.images));
      memset(input.regions, 0, sizeof(input.regions));
      const std::vector<Tessaly::ITQLImage*>& images = byType.second;
      for (size_t i = 0; i < images.size(); ++i) {
        TQLCheckImage(images[i], &input.images[i]);
        input.regions[i] = {0, 0, input.images[i].width, input.images[i].height};
        // The longest label, an underscore, the index and the zero fit: 1,023 bytes plus at most
        // 32 more.
        char name[32 + TQL_RETRIEVAL_LABEL_BYTES];
        snprintf(name, sizeof(name), "%s_%d", byLabel.first.c_str(), static_cast<int>(i));
        SaveDebugImage(kToolName, name, images[i], "Failed to save register image.");
      }
      input.image_count = static_cast<int32_t>(images.size());
      input.operation = TQL_GALLERY_OP_REGISTER;
      TQLProcessOrThrow(m_hAlgorithm, kProcessCode, &input, &output);
      // Done after each group, so a failure in a later group keeps what the earlier ones added.
      KeepEditedGallery(output);
      // The next group must start from the block just returned, or it would drop this group's
      // images.
      input.gallery = output.gallery;
      input.gallery_size = output.gallery_size;
      classes = output.class_count;
    }
  }
  return classes;
}

// Works without the algorithm. Raising the flag is what makes an edited block give way to the
// emptied buffer.
void CCNNGalleryManagerImpl::ClearGallery() {
  if (m_pBasicParam == nullptr) Fail(TQL_ERR_PRECONDITION, "Invalid baisc param.");
  m_pBasicParam->SampleSet()->ClearSamples();
  TQLByteBuffer& gallery = m_pBasicParam->Files().gallery;
  // Covers the capacity, not just the size, so bytes of an earlier, larger gallery go too.
  if (gallery.data != nullptr) memset(gallery.data, 0, static_cast<size_t>(gallery.capacity));
  gallery.size = 0;
  m_pBasicParam->Files().galleryChanged = true;
}

void CCNNGalleryManagerImpl::SaveGallery(const char* path) {
  if (path == nullptr) fail_input(TQL_ERR_ARG, "Gallery File path cannot be NULL.");
  const size_t length = strlen(path);
  if (length == 0 || length >= 256)
    fail_input(Tessaly::TQL_ERR_PATH, "Illegal gallery file path(The file path is empty or too long).");
  // A dot anywhere in the path is enough here; the next check looks at the extension itself.
  if (strchr(path, '.') == nullptr)
    fail_input(Tessaly::TQL_ERR_PATH, "Illegal gallery file path(The file path has no extension).");
  if (!TQLHasExtension(path, "gall")) Fail(Tessaly::TQL_ERR_FORMAT, "Illegal gallery file extension.");
  if (!TQLFolderPartUsable(path)) fail_input(TQL_ERR_ARG, "Illegal gallery file path.");
  const uint8_t* data = nullptr;
  int64_t size = 0;
  CurrentGallery(&data, &size);
  // A gallery without data is written as a file of 0 bytes and is no error.
  if (!TQLWriteWholeFile(path, data, data != nullptr ? size : 0))
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_FILE);
}

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
