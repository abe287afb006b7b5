#pragma once
// The model and gallery buffers that the retrieval tool's and the gallery
// manager's basic parameters share, with their file loaders.
#include <stdint.h>

#include "sdk/tool/tql_tool_algorithm.h"

namespace TQLInternal {
namespace CNNRetrievalImpl {

struct CTQLRetrievalFiles {
  TQLModelData model;
  TQLByteBuffer gallery;
  bool galleryChanged = true;

  void LoadModel(const char* path);
  void LoadGallery(const char* path);
};

// Common texts of the retrieval library.
[[noreturn]] void Fail(int32_t code, const char* text);
// Length of a label within its 1,024 bytes; 1,024 when it has no zero.
int32_t LabelLength(const char* label);

}  // namespace CNNRetrievalImpl
}  // namespace TQLInternal
