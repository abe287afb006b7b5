#pragma once
// Companion pre-processing mask tool: an 8-bit mask of the input image's
// size, 255 inside the region shapes (the whole image when there are none)
// and 0 elsewhere and inside the shield shapes.
#include <stdint.h>

#include "vendor/tqlimage/tql_companion.h"
#include "vendor/tqlimage/tql_image.h"
#include "vendor/tqlimage/tql_shape.h"

namespace Tessaly {

// Most vertices of a polygon the mask tool draws.
enum : int32_t { TQL_MASK_MAX_POLYGON_POINTS = 100 };

class TQL_COMPANION_API ITQLPreproMaskTool {
 public:
  virtual ~ITQLPreproMaskTool() {}
  // Borrowed; only its size is read.
  virtual void SetInputImage(ITQLImage* image) = 0;
  // Owned by the tool, valid until the next GenerateMask.
  virtual ITQLImage* GetMaskImage() = 0;
  virtual void GenerateMask() = 0;
  // Keeps a copy; roi true: region, false: shield.
  virtual void AddShape(ITQLShape* shape, bool roi) = 0;
  virtual void ClearShape() = 0;
};

}  // namespace Tessaly

extern "C" {
TQL_COMPANION_API int32_t CreatePreproMaskToolInstance(Tessaly::ITQLPreproMaskTool** tool);
TQL_COMPANION_API int32_t DestroyPreproMaskToolInstance(Tessaly::ITQLPreproMaskTool* tool);
}
