#pragma once
// Element records of a run's input as the host helpers fill them.
#include <stdint.h>

struct RoiBox {
  float fCenterX, fCenterY, fWidth, fHeight, fAngle;
};

// The sixth value is the end angle in stored parameters and the extent
// (sweep) in a run's input.
struct RoiAnnulus {
  float fCenterX, fCenterY, fInnerRadius, fOuterRadius, fStartAngle, fAngleOrExtent;
};

struct FixtureRecord {
  float fPointX, fPointY, fAngle, fScaleX, fScaleY;
  int32_t nReserved[6];
};

struct ModuImageRecord {
  int32_t nFormat;  // 1 mono 8-bit, 200 RGB planar, 201 RGB packed
  int32_t nWidth;
  int32_t nHeight;
  int32_t nPitch[4];
  uint8_t* pPlane[4];
};

// Module image format codes.
enum : int32_t {
  MODU_IMAGE_MONO8 = 1,
  MODU_IMAGE_RGB_PLANAR = 200,
  MODU_IMAGE_RGB_PACKED = 201,
};
