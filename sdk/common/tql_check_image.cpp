#include "sdk/common/tql_check_image.h"

#include <string.h>

#include "sdk/common/tql_exception.h"

int32_t TQLFilterPixelFormat(int32_t format) {
  const bool known = (format >= 1 && format <= 3) || (format >= 100 && format <= 105) ||
                     (format >= 200 && format <= 205) || (format >= 300 && format <= 307);
  return known ? format : 0;
}

void TQLCheckImage(Tessaly::ITQLImage* image, ZRK_IMAGE* descriptor) {
  using Tessaly::ITQLException;
  if (image == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_ARG,
                        "input image is null.");
  if (descriptor == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INTERNAL, Tessaly::TQL_ERR_ARG,
                        "output image is null.");
  memset(descriptor, 0, sizeof(*descriptor));
  descriptor->width = static_cast<int32_t>(image->GetWidth());
  descriptor->height = static_cast<int32_t>(image->GetHeight());
  descriptor->format = TQLFilterPixelFormat(image->GetPixelFormat());
  for (int32_t i = 0; i < 4; ++i) {
    const Tessaly::TQLImagePlane* plane = nullptr;
    try {
      plane = image->GetImageData(i);
    } catch (const ITQLException& e) {
      if (e.GetErrorCode() == Tessaly::TQL_ERR_RANGE) break;
      throw ITQLException(e);
    }
    if (plane == nullptr) break;
    descriptor->plane[i] = static_cast<uint8_t*>(plane->data);
    descriptor->pitch[i] = plane->pitch;
  }
}
