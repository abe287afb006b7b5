// ROI masks: the shape record checked and turned into one filler call.
#include <math.h>

#include <algorithm>

#include "support/contour/zrk_contour.h"
#include "support/plane/zrk_plane.h"
#include "support/shapes/zrk_shapes.h"
#include "support/zrk_memtab.h"
#include "support/zrk_status.h"

namespace {

// int(v), truncating towards zero, saturated to the i32 range (v finite).
inline int32_t trunc_sat(float v) {
  // INT32_MAX has no exact float form, so the test uses 2^31, the first value too large for the
  // cast.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

inline bool finite_all(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!isfinite(v[i])) return false;
  return true;
}

// What the outline fillers need of the plane and the work block.
int32_t check_outline_plane(ZRK_SIZE size, const void* work) {
  // Only the rotated rectangle and polygon cases come through here; the other shapes ignore work,
  // which may then be null.
  if (!work) return ZRK_ERR_NULL;
  if ((uintptr_t)work % 8 != 0) return ZRK_ERR_MEM_ALIGN;
  if (size.width > ZRK_CONTOUR_MAX_SIDE || size.height > ZRK_CONTOUR_MAX_SIDE)
    return ZRK_ERR_PARAM;
  return ZRK_OK;
}

}  // namespace

extern "C" {

int32_t zrkutil_polygon_fill_work_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  uint64_t fill = 0, plane = 0;
  const int32_t st = zrkutil_fill_work_size(size, &fill);
  if (st != ZRK_OK) return st;
  // A polygon reaching over the plane's edge may be filled at a shifted position, and its visible
  // part is then parked in work with rows packed tightly. That takes at most width * height bytes,
  // 5000 for a 100 x 50 plane.
  if (!zrk_mul_u64((uint64_t)size.width, (uint64_t)size.height, &plane) ||
      !zrk_round128(plane, &plane))
    return ZRK_ERR_PARAM;
  *bytes = std::max(fill, plane);
  return ZRK_OK;
}

int32_t zrkutil_roi_work_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  uint64_t fill = 0, polygon = 0;
  int32_t st = zrkutil_fill_work_size(size, &fill);
  if (st == ZRK_OK) st = zrkutil_polygon_fill_work_size(size, &polygon);
  if (st != ZRK_OK) return st;
  *bytes = std::max(fill, polygon);
  return ZRK_OK;
}

// Handles one shape per call: parameters are checked first, then the mask is cleared, then the
// filler paints 255. A call rejected by those checks therefore leaves the old mask intact, whereas
// a filler that returns an error leaves it all zero. An empty plane succeeds before mask is even
// looked at.
int32_t zrkutil_draw_roi_mask(const ZRK_ROI_SHAPE* shape, uint8_t* mask, int32_t pitch,
                              ZRK_SIZE size, void* work) {
  if (!shape) return ZRK_ERR_NULL;
  if (size.width <= 0 || size.height <= 0) return ZRK_OK;
  if (!mask) return ZRK_ERR_NULL;

  int32_t status = ZRK_OK;
  switch (shape->type) {
    case ZRK_ROI_RECT:
      zrkutil_set_u8(0, mask, pitch, size);
      zrkutil_fill_rect_u8(mask, pitch, size, shape->param.rect, 255);
      return ZRK_OK;

    case ZRK_ROI_ROTATED_RECT: {
      const ZRK_ROTATED_RECT& r = shape->param.rotated_rect;
      const float v[5] = {r.center_x, r.center_y, r.width, r.height, r.angle};
      if (!finite_all(v, 5)) return ZRK_ERR_PARAM;
      if ((status = check_outline_plane(size, work)) != ZRK_OK) return status;
      const ZRK_POINT c{trunc_sat(r.center_x + 0.5f), trunc_sat(r.center_y + 0.5f)};
      const ZRK_SIZE s{trunc_sat(r.width + 0.5f), trunc_sat(r.height + 0.5f)};
      const int32_t lim = ZRK_SHAPE_ROTATED_LIMIT;
      // Sizes are bounded only from above, since the outline code draws nothing for a width or
      // height of zero or less.
      if (c.x < -lim || c.x > lim || c.y < -lim || c.y > lim || s.width > lim || s.height > lim)
        return ZRK_ERR_PARAM;
      zrkutil_set_u8(0, mask, pitch, size);
      status = zrkutil_fill_rotated_rect_u8(mask, pitch, size, c, s, r.angle, work);
      break;
    }

    case ZRK_ROI_CIRCLE: {
      const ZRK_ROI_CIRCLE_PARAM& c = shape->param.circle;
      const float v[3] = {c.center_x, c.center_y, c.radius};
      if (!finite_all(v, 3)) return ZRK_ERR_PARAM;
      zrkutil_set_u8(0, mask, pitch, size);
      // The centre gets 0.5 added before truncation but the radius does not: centre 10.5 becomes
      // 11, while radius 5.9 becomes 5.
      zrkutil_fill_circle_u8(mask, pitch, size,
                             ZRK_POINT{trunc_sat(c.center_x + 0.5f), trunc_sat(c.center_y + 0.5f)},
                             trunc_sat(c.radius), 255);
      return ZRK_OK;
    }

    case ZRK_ROI_RING_SECTOR: {
      const ZRK_RING_SECTOR& s = shape->param.sector;
      const float v[6] = {s.center_x, s.center_y, s.inner_radius, s.outer_radius, s.start, s.range};
      if (!finite_all(v, 6)) return ZRK_ERR_PARAM;
      zrkutil_set_u8(0, mask, pitch, size);
      zrkutil_fill_ring_sector_u8(mask, pitch, size, s, 255);
      return ZRK_OK;
    }

    case ZRK_ROI_POLYGON: {
      const ZRK_ROI_POLYGON_PARAM& p = shape->param.polygon;
      if (p.count < 0) return ZRK_ERR_PARAM;
      // A null list is accepted with a count of 0, which yields a cleared mask.
      if (p.count > 0 && !p.points) return ZRK_ERR_NULL;
      if ((status = check_outline_plane(size, work)) != ZRK_OK) return status;
      zrkutil_set_u8(0, mask, pitch, size);
      int32_t refused = 0;
      // The points must be writable and not in use by another thread: a polygon reaching outside
      // the plane may be translated in place during the fill and moved back before the call
      // returns.
      status = zrkutil_fill_polygon_u8(mask, pitch, size, p.points, p.count, work, &refused);
      break;
    }

    default:
      // An unlisted type selects the whole plane rather than reporting an error.
      zrkutil_set_u8(255, mask, pitch, size);
      return ZRK_OK;
  }
  // An outline that could not be filled leaves no half-drawn shape behind.
  if (status != ZRK_OK) zrkutil_set_u8(0, mask, pitch, size);
  return status;
}

}  // extern "C"
