/*
 * Reads model and gallery files into the shared buffers and marks them as changed, using one table
 * per file kind to turn each failure into its own error. The marks are picked up later, when an
 * operation hands the model over or chooses its gallery.
 */
#include "sdk/retrieval/retrieval_files.h"

#include <string.h>

#include "sdk/common/tql_exception.h"
#include "src/Algorithms/include/tql_retrieval_records.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

namespace {

using namespace Tessaly;

// The entries are positional, so their order must follow the fields of TQLFileKind.
const TQLFileKind kModelFile = {
    "bin",
    false,
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_ARG, "Model file path cannot be NULL."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_PATH,
     "Illegal model file path(The file path is empty or too long)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_PATH, "Illegal model file path(The file path has no extension)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_FORMAT, "The path of importing model file is error."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_ARG, "Illegal model file path(The file does not exist)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_FILE, "Failed to open file."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_ARG, "Model file can't be empty."},
    {TQL_ERRTYPE_INTERNAL, kTQLErrLimit, "Model file is too large."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_RESOURCE, "Read buffer from local file failed."},
};

// A null, overlong or extensionless path counts as an input error here, but as an internal one for
// models.
const TQLFileKind kGalleryFile = {
    "gall",
    true,
    {TQL_ERRTYPE_INPUT, TQL_ERR_ARG, "Gallery file path cannot be NULL."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_PATH,
     "Illegal gallery file path(The file path is empty or too long)."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_PATH, "Illegal gallery file path(The file path has no extension)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_FORMAT, "The path of importing gallery file is error."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_ARG, "Illegal gallery file path(The file does not exist)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_FILE, "Failed to open file."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_ARG, "Failed to get file size."},
    {TQL_ERRTYPE_INTERNAL, kTQLErrLimit, "Gallery file is too large."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_RESOURCE, "Read buffer from local file failed."},
};

}  // namespace

// The mark is set after the read, so a read that throws does not announce a new model.
void CTQLRetrievalFiles::LoadModel(const char* path) {
  TQLReadWholeFile(path, kModelFile, model.buffer);
  model.pending = true;
}

void CTQLRetrievalFiles::LoadGallery(const char* path) {
  TQLReadWholeFile(path, kGalleryFile, gallery);
  galleryChanged = true;
}

void Fail(int32_t code, const char* text) {
  throw ITQLException(TQL_ERRTYPE_INTERNAL, code, text);
}

// Reads at most 1,024 bytes, so a label without a zero can be measured too. A null label must be
// refused beforehand.
int32_t LabelLength(const char* label) {
  return static_cast<int32_t>(strnlen(label, TQL_RETRIEVAL_LABEL_BYTES));
}

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
