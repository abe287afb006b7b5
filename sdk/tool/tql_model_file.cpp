/*
 * Loads a model file into a model holder and copies one holder to another, with the pending flag
 * telling TQLHandOverModel whether a model is waiting.
 */
#include "sdk/tool/tql_model_file.h"

#include <string.h>

#include "sdk/common/tql_exception.h"

namespace TQLInternal {

using namespace Tessaly;

// The entries are matched by position: extension, whether an empty file is allowed, then one
// failure for each check.
const TQLFileKind kTQLModelFile = {
    "bin",
    false,
    {TQL_ERRTYPE_INPUT, TQL_ERR_ARG, "File path cannot be NULL."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_PATH, "Illegal file path(The file path is empty or too long)."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_PATH, "Illegal file path(The file path has no extension)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_FORMAT, "The path of importing model file is error."},
    {TQL_ERRTYPE_INPUT, TQL_ERR_ARG, "Illegal file path(The file does not exist)."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_FILE, "Failed to open file."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_ARG, "Model file can't be empty."},
    {TQL_ERRTYPE_INTERNAL, kTQLErrLimit, "Model file is too large."},
    {TQL_ERRTYPE_INTERNAL, TQL_ERR_RESOURCE, "Read buffer from local file failed."},
};

// If the read throws, the flag keeps its earlier value.
void TQLLoadModelFile(const char* path, TQLModelData& model) {
  TQLReadWholeFile(path, kTQLModelFile, model.buffer);
  model.pending = true;
}

void TQLCopyModel(const TQLModelData& from, TQLModelData& to) {
  to.buffer.Free();
  // The whole capacity is copied, not just size bytes: a buffer of capacity 5000 holding 2 bytes
  // yields the same again. The two holders must be different objects, since the target is freed
  // first.
  if (from.buffer.capacity > 0) {
    to.buffer.Reserve(from.buffer.capacity);
    memcpy(to.buffer.data, from.buffer.data, static_cast<size_t>(from.buffer.capacity));
    to.buffer.size = from.buffer.size;
  }
  to.pending = from.pending;
}

}  // namespace TQLInternal
