/*
 * Computes corners, bounding rectangles and fitted boxes for rotated rectangles, normalises
 * annulus angles, and copies point arrays held in malloc memory. Bounding rectangles build on the
 * corner calculation and on the degenerate test, and conversions to whole pixels go through one
 * saturating helper. The copy functions share an allocation helper that returns null for an empty
 * or failed request, which they turn into a null pointer with count 0.
 */
#include "modules/heavy/frame/roi_geometry.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.29578f;

// Casting a float outside the int32 range is undefined in C++, so such values saturate and NaN
// becomes 0. The upper limit is the largest float below 2^31.
int32_t trunc_to_i32(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483520.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

template <typename P>
P* alloc_points(int32_t count) {
  if (count < 1) return nullptr;
  return static_cast<P*>(malloc(sizeof(P) * static_cast<size_t>(count)));
}

}  // namespace

// The halves are folded into co and si. Only P0 and P3 are computed; P2 and P1 are their mirror
// images through the centre. Centre (10, 10), size 8 x 4, angle 0 gives (6, 8), (14, 8), (14, 12),
// (6, 12).
void RoiBox_Corners(const RoiBox* box, ZRK_POINT_F c[4]) {
  const float a = box->fAngle * kDegToRad;
  const float co = cosf(a) * 0.5f, si = sinf(a) * 0.5f;
  const float cx = box->fCenterX, cy = box->fCenterY, w = box->fWidth, h = box->fHeight;
  c[0] = {cx - co * w + si * h, cy - si * w - co * h};
  c[3] = {cx - co * w - si * h, cy - si * w + co * h};
  c[2] = {2 * cx - c[0].x, 2 * cy - c[0].y};
  c[1] = {2 * cx - c[3].x, 2 * cy - c[3].y};
}

// The negated comparisons are deliberate in effect: NaN fails >= and so counts as degenerate,
// which a plain < 1 would miss.
bool RoiBox_IsDegenerate(const RoiBox* box) { return !(box->fWidth >= 1) || !(box->fHeight >= 1); }

void RoiBox_GetBoundingRect(const RoiBox* box, ZRK_SIZE size, ZRK_RECT* rect) {
  *rect = ZRK_RECT{0, 0, 0, 0};
  const float v[5] = {box->fCenterX, box->fCenterY, box->fWidth, box->fHeight, box->fAngle};
  for (float x : v)
    if (!isfinite(x)) return;
  if (RoiBox_IsDegenerate(box)) return;
  ZRK_POINT_F c[4];
  RoiBox_Corners(box, c);
  float lx = c[0].x, hx = c[0].x, ly = c[0].y, hy = c[0].y;
  for (int k = 1; k < 4; ++k) {
    lx = fminf(lx, c[k].x);
    hx = fmaxf(hx, c[k].x);
    ly = fminf(ly, c[k].y);
    hy = fmaxf(hy, c[k].y);
  }
  // A box beyond the right or lower edge stays empty; the clamp only keeps the
  // conversions below in range.
  lx = fminf(fmaxf(0.0f, lx), static_cast<float>(size.width));
  ly = fminf(fmaxf(0.0f, ly), static_cast<float>(size.height));
  // The high side stops at the last pixel index, one less than the limit for the low side, so a
  // box past the right edge of a 100-wide image gets x = 100, hx = 99 and a width of 0.
  hx = fminf(static_cast<float>(size.width - 1), hx);
  hy = fminf(static_cast<float>(size.height - 1), hy);
  rect->x = trunc_to_i32(lx + 0.5f);
  rect->y = trunc_to_i32(ly + 0.5f);
  // Both end pixels count: lx 6.4 and hx 13.7 give x = 6 and width 7 + 1 = 8, columns 6 to 13.
  const float w = hx - static_cast<float>(rect->x), h = hy - static_cast<float>(rect->y);
  rect->width = w < 0 ? 0 : trunc_to_i32(w) + 1;
  rect->height = h < 0 ? 0 : trunc_to_i32(h) + 1;
  if (rect->width < 0) rect->width = 0;
  if (rect->height < 0) rect->height = 0;
}

void QuadToRotatedBox(const ZRK_POINT p[4], RoiBox* box) {
  float x[4], y[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = static_cast<float>(p[k].x);
    y[k] = static_cast<float>(p[k].y);
  }
  box->fCenterX = (x[0] + x[1] + x[2] + x[3]) / 4.0f;
  box->fCenterY = (y[0] + y[1] + y[2] + y[3]) / 4.0f;
  const float a1 = (atan2f(y[1] - y[0], x[1] - x[0]) + atan2f(y[2] - y[3], x[2] - x[3])) / 2.0f;
  const float a2 = (atan2f(y[1] - y[2], x[1] - x[2]) + atan2f(y[0] - y[3], x[0] - x[3])) / 2.0f;
  auto len = [&](int i, int j) { return sqrtf((x[i] - x[j]) * (x[i] - x[j]) + (y[i] - y[j]) * (y[i] - y[j])); };
  const float l1 = (len(1, 0) + len(2, 3)) / 2.0f, l2 = (len(1, 2) + len(0, 3)) / 2.0f;
  // The first pair of sides becomes the width only when it is more than one pixel longer. Means of
  // 10.5 and 10 therefore give width 10 and height 10.5, with the angle taken from the second
  // pair.
  if (l1 > l2 + 1.0f) {
    box->fWidth = l1;
    box->fHeight = l2;
    box->fAngle = a1 * kRadToDeg;
  } else {
    box->fWidth = l2;
    box->fHeight = l1;
    box->fAngle = a2 * kRadToDeg;
  }
}

// Only one turn is subtracted: 150 + 60 gives -150, while exactly 180 stays. Without the full-turn
// case a start of -180 would come back as 180.
void Angle_AddWrap180(float start, float extent, float* end) {
  if (extent == 360.0f) {
    *end = start;
    return;
  }
  float e = start + extent;
  if (e > 180.0f) e -= 360.0f;
  *end = e;
}

void RoiAnnulus_Make(ZRK_POINT_F centre, float outer, float inner, float start, float end,
                     RoiAnnulus* out, int32_t direction) {
  if (direction == ANNULUS_END_TO_START) {
    const float t = start;
    start = end;
    end = t;
  }
  out->fCenterX = centre.x;
  out->fCenterY = centre.y;
  out->fInnerRadius = inner;
  out->fOuterRadius = outer;
  out->fStartAngle = start;
  // An end at or below the start gains a full turn: 170 to -170 gives 360 - 340 = 20, and equal
  // angles give 360.
  out->fAngleOrExtent = end > start ? end - start : 360.0f + (end - start);
}

void Polygon_Free(ZRK_POLYGON_F* polygon) {
  free(polygon->points);
  polygon->points = nullptr;
  polygon->count = 0;
}

// The self-assignment test is needed because dst is freed before src is read; for the same reason
// two different polygons must not share one array. A source with a count but no points yields that
// many zero points.
void Polygon_AssignArray(ZRK_POLYGON_F* dst, const ZRK_POLYGON_F* src) {
  if (dst == src) return;
  Polygon_Free(dst);
  ZRK_POINT_F* p = alloc_points<ZRK_POINT_F>(src->count);
  if (p != nullptr && src->points != nullptr)
    memcpy(p, src->points, sizeof(ZRK_POINT_F) * static_cast<size_t>(src->count));
  else if (p != nullptr)
    memset(p, 0, sizeof(ZRK_POINT_F) * static_cast<size_t>(src->count));
  dst->points = p;
  dst->count = p != nullptr ? src->count : 0;
}

void Polygon_FreeShapePoints(ZRKPREPRO_SHAPE* shape) {
  if (shape->kind != ZRKPREPRO_SHAPE_POLYGON) return;
  free(const_cast<ZRK_POINT*>(shape->param.polygon.points));
  shape->param.polygon.points = nullptr;
  shape->param.polygon.count = 0;
}

// Neither this nor the float variant sets dst's kind. The caller has to make it a polygon, or
// Polygon_FreeShapePoints will later skip the array.
void Polygon_AssignArrayI(ZRKPREPRO_SHAPE* dst, const ZRKPREPRO_SHAPE* src) {
  const int32_t n = src->param.polygon.count;
  ZRK_POINT* p = alloc_points<ZRK_POINT>(n);
  if (p != nullptr && src->param.polygon.points != nullptr)
    memcpy(p, src->param.polygon.points, sizeof(ZRK_POINT) * static_cast<size_t>(n));
  else if (p != nullptr)
    memset(p, 0, sizeof(ZRK_POINT) * static_cast<size_t>(n));
  dst->param.polygon.points = p;
  dst->param.polygon.count = p != nullptr ? n : 0;
}

// Unlike the integer copy, a source without points gives an empty polygon here, not zero points.
void Polygon_AssignArrayFtoI(ZRKPREPRO_SHAPE* dst, const ZRK_POLYGON_F* src) {
  ZRK_POINT* p = src->points != nullptr ? alloc_points<ZRK_POINT>(src->count) : nullptr;
  for (int32_t i = 0; p != nullptr && i < src->count; ++i)
    p[i] = ZRK_POINT{trunc_to_i32(src->points[i].x), trunc_to_i32(src->points[i].y)};
  dst->param.polygon.points = p;
  dst->param.polygon.count = p != nullptr ? src->count : 0;
}
