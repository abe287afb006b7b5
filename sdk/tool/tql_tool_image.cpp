/*
 * Prepares companion images for the algorithm layer and converts them afterwards. An image is
 * created on first use, given a fixed size and described by a ZRK_IMAGE whose planes the algorithm
 * fills; a planar result can then be repacked in place. Reinit replaces the planes, so a
 * descriptor taken before it must not be used after it.
 */
#include "sdk/tool/tql_tool_image.h"

#include <string.h>

#include <vector>

#include "sdk/common/tql_check_image.h"
#include "sdk/common/tql_exception.h"
#include "support/plane/zrk_plane.h"

namespace TQLInternal {

using Tessaly::ITQLException;
using Tessaly::ITQLImage;

enum { kSampleSide = 256 };

void TQLCheckImageStatus(ITQLImage* image, ZRK_IMAGE* descriptor) {
  // The planes found before the status stay in the descriptor.
  try {
    TQLCheckImage(image, descriptor);
  } catch (int32_t status) {
    // Only a thrown int32_t is handled here; an ITQLException from the check passes through
    // unchanged.
    if (status != Tessaly::TQL_ERR_RANGE)
      throw ITQLException(Tessaly::TQL_ERRTYPE_INPUT, status, "Get image data fail.");
  }
}

ITQLImage* TQLEnsureImage(ITQLImage*& image) {
  if (image != nullptr) return image;
  ITQLImage* created = nullptr;
  const int32_t status = CreateImageInstance(&created);
  if (status != 0 || created == nullptr)
    throw ITQLException(Tessaly::TQL_ERRTYPE_INPUT, status != 0 ? status : Tessaly::TQL_ERR_RESOURCE,
                        "Create image sample fail.");
  // Stored only after success, so a failed creation leaves the reference null and the next call
  // tries again.
  image = created;
  return image;
}

void TQLDestroyImage(ITQLImage*& image) {
  if (image != nullptr) DestroyImageInstance(image);
  image = nullptr;
}

void TQLPrepareSampleImage(ITQLImage* image, ZRK_IMAGE* descriptor) {
  image->Reinit(kSampleSide, kSampleSide, Tessaly::TQL_PIXEL_RGB_PLANAR);
  TQLCheckImage(image, descriptor);
}

void TQLPlanarToPacked(ITQLImage* image) {
  if (image->GetPixelFormat() != Tessaly::TQL_PIXEL_RGB_PLANAR) return;
  ZRK_IMAGE planar;
  TQLCheckImage(image, &planar);
  const ZRK_SIZE size = {planar.width, planar.height};
  if (size.width <= 0 || size.height <= 0) return;
  // All three planes are tested before anything changes, so an image that fails here keeps its
  // format and content.
  for (int k = 0; k < 3; ++k)
    if (planar.plane[k] == nullptr || planar.pitch[k] < size.width) return;
  // The planes go away with Reinit: keep them side by side first.
  const size_t plane_bytes = static_cast<size_t>(size.width) * size.height;
  // A 4 x 2 image has 8 bytes a plane: the copy takes 24, with planes starting at 0, 8 and 16.
  std::vector<uint8_t> copy(3 * plane_bytes);
  ZRK_PLANES3 planes;
  for (int k = 0; k < 3; ++k) {
    planes.plane[k] = copy.data() + k * plane_bytes;
    // Drops the row padding of the source, which is why the merge below can use the width as the
    // pitch.
    zrkutil_copy_u8(planar.plane[k], planar.pitch[k], static_cast<uint8_t*>(planes.plane[k]),
                    size.width, size);
  }
  image->Reinit(static_cast<uint32_t>(size.width), static_cast<uint32_t>(size.height),
                Tessaly::TQL_PIXEL_RGB_PACKED);
  ZRK_IMAGE packed;
  TQLCheckImage(image, &packed);
  zrkutil_merge_c3_u8(&planes, size.width, packed.plane[0], packed.pitch[0], size);
}

}  // namespace TQLInternal
