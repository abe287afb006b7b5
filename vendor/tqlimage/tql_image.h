#pragma once
// Companion image library: image objects with up to four planes, owning
// their pixels or wrapping the caller's.
#include <stdint.h>

#include "vendor/tqlimage/tql_companion.h"

namespace Tessaly {

// One plane (40 bytes): data first, the row pitch at byte 16.
struct TQLImagePlane {
  void* data;
  int32_t size;       // bytes of the plane
  int32_t capacity;   // bytes of the plane (kept equal to size)
  int32_t pitch;      // bytes per row
  uint8_t reserved[20];
};

// The planes handed to WrapPlanes: four entries, then a zeroed tail.
struct TQLImagePlaneTable {
  TQLImagePlane plane[4];
  uint8_t reserved[32];
};

static_assert(sizeof(TQLImagePlane) == 40, "plane entry");
static_assert(sizeof(TQLImagePlaneTable) == 192, "plane table");

// Pixel formats laid out by Reinit and written by SaveBitmap.
enum : int32_t {
  TQL_PIXEL_MONO8 = 1,
  TQL_PIXEL_RGB_PLANAR = 200,
  TQL_PIXEL_RGB_PACKED = 201,
};

class TQL_COMPANION_API ITQLImage {
 public:
  virtual ~ITQLImage() {}
  virtual uint32_t GetWidth() = 0;
  virtual uint32_t GetHeight() = 0;
  virtual int32_t GetPixelFormat() = 0;
  // Plane i, or (past the last plane) the failure of the current plane
  // protocol: null by default (see TQLImageStandIn_SetPlaneFailure).
  virtual const TQLImagePlane* GetImageData(int32_t plane) = 0;
  // Wraps the caller's planes (entries up to the first null data pointer);
  // the caller keeps them alive.
  virtual void WrapPlanes(uint32_t width, uint32_t height, int32_t format,
                          const TQLImagePlaneTable* planes) = 0;
  // An image of its own, zero-filled, of a format above.
  virtual void Reinit(uint32_t width, uint32_t height, int32_t format) = 0;
  // 8-bit grey or 24-bit colour bitmap; the file is created 0600 and a
  // symbolic link at the path is refused.
  virtual void SaveBitmap(const char* path, int32_t reserved) = 0;
  // Run information attached to the image (copied in; out pointer into the
  // image's copy, valid until the next set).
  virtual void GetPrivateData(void** data, int32_t* length) = 0;
  virtual void SetPrivateData(const void* data, int32_t length) = 0;
};

}  // namespace Tessaly

// How a plane query past the last plane fails.
enum : int32_t {
  TQL_PLANE_FAILURE_NULL = 0,      // returns null
  TQL_PLANE_FAILURE_INTEGER = 1,   // throws int32_t 0x80100005
  TQL_PLANE_FAILURE_CALLBACK = 2,  // calls raise(0x80100005), which throws
};

extern "C" {
TQL_COMPANION_API int32_t CreateImageInstance(Tessaly::ITQLImage** image);
TQL_COMPANION_API int32_t DestroyImageInstance(Tessaly::ITQLImage* image);
// Process-wide choice of the plane protocol, for tests of both protocols
// the callers must accept; raise is used by TQL_PLANE_FAILURE_CALLBACK.
TQL_COMPANION_API void TQLImageStandIn_SetPlaneFailure(int32_t mode,
                                                       void (*raise)(int32_t code));
}
