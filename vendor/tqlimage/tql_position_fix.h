#pragma once
// Companion position-fix tool: moves a shape from the pose at which it was
// drawn (init) to the pose of the current image (run).
#include <stdint.h>

#include "vendor/tqlimage/tql_companion.h"
#include "vendor/tqlimage/tql_shape.h"

namespace Tessaly {

// A pose: point, angle in degrees, per-axis scale, then zeros.
struct TQLFixPose {
  float x;
  float y;
  float angle;
  float scale_x;
  float scale_y;
  float reserved[6];
};
static_assert(sizeof(TQLFixPose) == 44, "pose record");

// Fix modes: 1 none, 2 shift x, 3 shift y, 4 shift, 5 rotation and shift,
// 6 rotation, per-axis scale and shift.
enum : int32_t { TQL_FIX_MODE_SIMILARITY = 6 };

class TQL_COMPANION_API ITQLPositionFixParam {
 public:
  virtual ~ITQLPositionFixParam() {}
  virtual void SetImageSize(TQLSize size) = 0;
  virtual void SetInitPose(const TQLFixPose& pose) = 0;
  virtual void SetRunPose(const TQLFixPose& pose) = 0;
  virtual void SetFixMode(int32_t mode) = 0;
  // Borrowed until the next Process.
  virtual void SetInputShape(ITQLShape* shape) = 0;
};

class TQL_COMPANION_API ITQLPositionFixResult {
 public:
  virtual ~ITQLPositionFixResult() {}
  // Owned by the tool, of the input's type; rewritten by the next Process.
  virtual ITQLShape* GetFixedShape() = 0;
};

class TQL_COMPANION_API ITQLPositionFixTool {
 public:
  virtual ~ITQLPositionFixTool() {}
  virtual ITQLPositionFixParam* GetParam() = 0;
  virtual ITQLPositionFixResult* GetResult() = 0;
  virtual void Process() = 0;
};

}  // namespace Tessaly

extern "C" {
TQL_COMPANION_API int32_t CreatePositionFixToolInstance(Tessaly::ITQLPositionFixTool** tool);
TQL_COMPANION_API int32_t DestroyPositionFixToolInstance(Tessaly::ITQLPositionFixTool* tool);
}
