#pragma once
// Rotated-box geometry, angle arithmetic and point-array copies shared by the
// heavy module base and the heavy modules. Boxes and annuli are in pixels,
// angles in degrees.
#include <stdint.h>

#include "imaging/prepro/zrkprepro.h"
#include "modules/light/frame/module_records.h"
#include "support/zrk_types.h"

// The corners P0..P3 of a box (P0 the first along -width and -height).
void RoiBox_Corners(const RoiBox* box, ZRK_POINT_F corners[4]);
// Width or height below 1 (or not a number).
bool RoiBox_IsDegenerate(const RoiBox* box);
// Axis-aligned whole-pixel rectangle around the box, clipped to the image;
// (0, 0, 0, 0) for a degenerate box or one with a value that is not finite.
void RoiBox_GetBoundingRect(const RoiBox* box, ZRK_SIZE size, ZRK_RECT* rect);
// The box of four corner points: centre the mean, sides and angle the means
// of the opposite sides, the longer pair as the width.
void QuadToRotatedBox(const ZRK_POINT corners[4], RoiBox* box);
// start + extent, once brought below 180; a full turn ends where it starts.
void Angle_AddWrap180(float start, float extent, float* end);

enum : int32_t {
  ANNULUS_START_TO_END = 1,  // extent from the start to the end angle
  ANNULUS_END_TO_START = 2,  // extent from the end to the start, the end the start angle
};
// {centre, inner, outer, start, extent}; equal angles give a full circle.
void RoiAnnulus_Make(ZRK_POINT_F centre, float outer, float inner, float start, float end,
                     RoiAnnulus* out, int32_t direction);

// Point arrays owned through malloc: the destination takes the source's
// count, its old array is freed and a new one receives the points (count 0
// when the allocation fails).
void Polygon_Free(ZRK_POLYGON_F* polygon);
void Polygon_AssignArray(ZRK_POLYGON_F* dst, const ZRK_POLYGON_F* src);
// The same for the integer points of a kind-4 region shape; the two twins
// overwrite the destination's point pointer (free an owned one first).
void Polygon_FreeShapePoints(ZRKPREPRO_SHAPE* shape);
void Polygon_AssignArrayI(ZRKPREPRO_SHAPE* dst, const ZRKPREPRO_SHAPE* src);
// Float points into a kind-4 shape, each coordinate truncated toward zero
// (saturated at the 32-bit range).
void Polygon_AssignArrayFtoI(ZRKPREPRO_SHAPE* dst, const ZRK_POLYGON_F* src);
