/*
 * Creates result images on demand and resets them to 8-bit maps of the size a run asks for.
 */
#include "sdk/tool/tql_segment_image.h"

#include "sdk/common/tql_check_image.h"
#include "sdk/common/tql_exception.h"

namespace TQLInternal {

using Tessaly::ITQLException;

Tessaly::ITQLImage* TQLCreateImageOnce(Tessaly::ITQLImage*& image, const char* text) {
  if (image != nullptr) return image;
  Tessaly::ITQLImage* created = nullptr;
  int32_t status = CreateImageInstance(&created);
  // Success without an image counts as a resource failure.
  if (status == 0 && created == nullptr) status = Tessaly::TQL_ERR_RESOURCE;
  if (status != 0) {
    if (text == nullptr) throw ITQLException(Tessaly::TQL_ERRTYPE_INPUT, status);
    throw ITQLException(Tessaly::TQL_ERRTYPE_INPUT, status, text);
  }
  // Stored only on success, so after a failure the next call tries again.
  image = created;
  return image;
}

void TQLReinitMap(Tessaly::ITQLImage* image, uint32_t width, uint32_t height,
                  ZRK_IMAGE* descriptor) {
  image->Reinit(width, height, Tessaly::TQL_PIXEL_MONO8);
  TQLCheckImage(image, descriptor);
}

}  // namespace TQLInternal
