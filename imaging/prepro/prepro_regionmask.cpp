// Region masks (operation 17) and region extraction (operation 18).
#include "support/zrk_memtab.h"
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_mask.h"
#include "imaging/prepro/prepro_internal.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"
#include "support/shapes/zrk_shapes.h"

namespace zrkprepro {

namespace {

constexpr float kDegToRad = 0.017453292f;


// v + 0.5 truncated toward zero, saturated to the i32 range.
inline int32_t round_half(float v) {
  const float r = v + 0.5f;
  if (r >= 2147483647.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return (int32_t)r;
}
inline int32_t trunc_i32(float v) {
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

uint64_t kind_need(ZRK_SIZE size, uint32_t kind) {
  uint64_t a = 0, b = 0;
  switch (kind) {
    case ZRKPREPRO_SHAPE_ROTATED_BOX:
      zrkprepro_rotrect_mem_size(size, &a);
      return a;
    case ZRKPREPRO_SHAPE_SECTOR:
      zrkprepro_sector_mem_size(size, &a);
      zrkprepro_mask_draw_mem_size(size, &b);
      return std::max(a, b);
    case ZRKPREPRO_SHAPE_POLYGON:
      zrkprepro_mask_draw_mem_size(size, &a);
      zrkprepro_polygon_fill_mem_size(size, &b);
      return std::max(a, b);
    default:
      return 0;
  }
}

bool finite_all(const float* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!isfinite(v[i])) return false;
  return true;
}

// Copies the shape and turns its angles into radians. Refuses, before
// anything is drawn, a polygon of more than 100 points, a non-finite float
// field, and a kind that the create record's shape mask did not size the
// scratch for (drawing it could run past the scratch block).
int32_t convert_shape(const ZRKPREPRO_HANDLE* h, const ZRKPREPRO_SHAPE& in, ZRKPREPRO_SHAPE* out) {
  *out = in;
  switch (in.kind) {
    case ZRKPREPRO_SHAPE_ROTATED_BOX:
      if (!finite_all(&in.param.rbox.cx, 5)) return ZRK_ERR_PARAM;
      out->param.rbox.angle = in.param.rbox.angle * kDegToRad;
      break;
    case ZRKPREPRO_SHAPE_CIRCLE:
      if (!finite_all(&in.param.circle.cx, 3)) return ZRK_ERR_PARAM;
      break;
    case ZRKPREPRO_SHAPE_SECTOR:
      if (!finite_all(&in.param.sector.cx, 6)) return ZRK_ERR_PARAM;
      out->param.sector.range = in.param.sector.range * kDegToRad;
      out->param.sector.start = in.param.sector.start * kDegToRad;
      break;
    case ZRKPREPRO_SHAPE_POLYGON:
      if (in.param.polygon.count > 100) return ZRK_ERR_PARAM;
      break;
    default:
      break;
  }
  if (in.kind <= ZRKPREPRO_SHAPE_POLYGON && h->shape_mask != 0 &&
      !(h->shape_mask & (1u << in.kind)))
    return ZRK_ERR_PARAM;
  return ZRK_OK;
}

int32_t check_plane(const void* plane, int32_t pitch, ZRK_SIZE size) {
  if (plane == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  return ZRK_OK;
}

}  // namespace

// The checked shape drawn: every kind rewrites the whole area.
static void zrkprepro_rasterize_shape(const ZRKPREPRO_SHAPE* shape, uint8_t* plane,
                                      int32_t pitch, ZRK_SIZE size, uint32_t* crossing,
                                      void* scratch) {
  const ZRKPREPRO_SHAPE& s = *shape;
  *crossing = 0;
  switch (s.kind) {
    case ZRKPREPRO_SHAPE_BOX: {
      const ZRK_RECT r = {s.param.box.x, s.param.box.y, s.param.box.width, s.param.box.height};
      zrkutil_set_u8(0, plane, pitch, size);
      zrkutil_fill_rect_u8(plane, pitch, size, r, 255);
      break;
    }
    case ZRKPREPRO_SHAPE_ROTATED_BOX: {
      const ZRK_POINT c = {round_half(s.param.rbox.cx), round_half(s.param.rbox.cy)};
      const ZRK_SIZE box = {round_half(s.param.rbox.width), round_half(s.param.rbox.height)};
      // A box that rounds to no width or height covers nothing (its corners
      // would run the other way round).
      if (box.width < 1 || box.height < 1) {
        zrkutil_set_u8(0, plane, pitch, size);
        break;
      }
      zrkprepro_draw_rotated_rect(plane, pitch, size, c, box, s.param.rbox.angle, scratch);
      break;
    }
    case ZRKPREPRO_SHAPE_CIRCLE: {
      const ZRK_POINT c = {round_half(s.param.circle.cx), round_half(s.param.circle.cy)};
      zrkutil_set_u8(0, plane, pitch, size);
      zrkutil_fill_circle_u8(plane, pitch, size, c, trunc_i32(s.param.circle.radius), 255);
      break;
    }
    case ZRKPREPRO_SHAPE_SECTOR: {
      ZRK_RING_SECTOR r = {s.param.sector.cx,      s.param.sector.cy,    s.param.sector.r_inner,
                           s.param.sector.r_outer, s.param.sector.start, s.param.sector.range};
      zrkutil_set_u8(0, plane, pitch, size);
      zrkprepro_draw_annulus_sector(plane, pitch, size, &r, 255, scratch);
      break;
    }
    case ZRKPREPRO_SHAPE_POLYGON:
      zrkutil_set_u8(0, plane, pitch, size);
      zrkprepro_draw_polygon(plane, pitch, size, s.param.polygon.points, s.param.polygon.count,
                                  scratch, crossing);
      break;
    default:
      break;
  }
}

int32_t zrkprepro_shape_scratch_size(ZRK_SIZE size, uint32_t shape_mask, uint64_t* bytes) {
  if (bytes == nullptr) return ZRK_ERR_NULL;
  if (shape_mask < 1 || shape_mask > 31) return ZRK_ERR_PARAM;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  uint64_t need = 0;
  for (uint32_t kind = 0; kind <= ZRKPREPRO_SHAPE_POLYGON; ++kind)
    if (shape_mask & (1u << kind)) need = std::max(need, kind_need(size, kind));
  need = zrk_round128_sat(need);
  if (need > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = need;
  return ZRK_OK;
}

int32_t zrkprepro_shape_scratch_size_all(ZRK_SIZE size, uint64_t* bytes) {
  return zrkprepro_shape_scratch_size(size, 31, bytes);
}

// Boxes and circles need no scratch, so a handle sized for them alone may
// have none; the scratch is required only by the kinds that use it.
int32_t zrkprepro_draw_shape(const ZRKPREPRO_SHAPE* shape, uint8_t* plane, int32_t pitch,
                             ZRK_SIZE size, uint32_t* crossing, void* scratch) {
  if (shape == nullptr || crossing == nullptr) return ZRK_ERR_NULL;
  if (shape->kind > ZRKPREPRO_SHAPE_POLYGON) return ZRK_ERR_PARAM;
  if (shape->kind == ZRKPREPRO_SHAPE_POLYGON) {
    if (shape->param.polygon.count < 1 || shape->param.polygon.count > 100) return ZRK_ERR_PARAM;
    if (shape->param.polygon.points == nullptr) return ZRK_ERR_NULL;
  }
  if (scratch == nullptr && kind_need(size, shape->kind) > 0) return ZRK_ERR_NULL;
  const int32_t s = check_plane(plane, pitch, size);
  if (s != ZRK_OK) return s;
  zrkprepro_rasterize_shape(shape, plane, pitch, size, crossing, scratch);
  return ZRK_OK;
}

int32_t zrkprepro_draw_roi_mask(const void* in, uint64_t in_size, ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_SHAPE_IN)) return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_SHAPE_IN* rec = static_cast<const ZRKPREPRO_SHAPE_IN*>(in);
  const ZRK_IMAGE* mask = rec->image;
  int32_t s = check_image(mask);
  if (s != ZRK_OK) return s;
  if (mask->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
  const int32_t w = mask->width, hh = mask->height;
  if (w < 8 || hh < 8 || w > h->max_w || hh > h->max_h) return ZRK_ERR_IMG_SIZE;
  if (w > kMaskMaxSide || hh > kMaskMaxSide) return ZRK_ERR_IMG_SIZE;
  if (h->roi_limit_on == 1 && (hh > h->roi_limit_h || w > h->roi_limit_w)) return ZRK_ERR_PARAM;
  ZRKPREPRO_SHAPE shape;
  if ((s = convert_shape(h, rec->shape, &shape)) != ZRK_OK) return s;
  uint32_t crossing = 0;
  s = zrkprepro_draw_shape(&shape, mask->plane[0], mask->pitch[0], ZRK_SIZE{w, hh}, &crossing, h->scratch);
  if (s != ZRK_OK) return s;
  return crossing ? ZRK_ERR_PARAM : ZRK_OK;
}

namespace {

// The destination record as the operation leaves it, also after a failure
// that follows a supported format (then with width, height and pitch 0).
void set_extract_record(ZRK_IMAGE* dst, int32_t format, int32_t w, int32_t h) {
  dst->format = format;
  dst->width = w;
  dst->height = h;
  dst->pitch[0] = format == ZRK_IMG_RGB_PACKED ? 3 * w : w;
}

int32_t extract(const ZRK_IMAGE* src, ZRK_IMAGE* dst, const ZRKPREPRO_SHAPE& shape,
                const ZRKPREPRO_HANDLE* h, ZRK_RECT* box) {
  const int32_t w = src->width, hh = src->height;
  uint8_t* mask = static_cast<uint8_t*>(h->scratch);
  const ZRK_SIZE size = {w, hh};
  const uint64_t mask_bytes = (uint64_t)w * (uint64_t)hh;
  memset(mask, 0, (size_t)mask_bytes);
  // The rasterisers' scratch starts on the 128-byte boundary behind the mask,
  // as the memory plan reserves it.
  uint32_t crossing = 0;
  int32_t s = zrkprepro_draw_shape(&shape, mask, w, size, &crossing, mask + zrk_round128_sat(mask_bytes));
  if (s != ZRK_OK) return s;
  if (crossing) return ZRK_ERR_PARAM;
  int32_t found = 0;
  zrkutil_mask_bounding_box(mask, w, size, box, &found);
  if (!found) return ZRK_ERR_PARAM;

  // The caller's planes must hold the box: pitch[0] x height bytes each.
  const uint64_t bpp = src->format == ZRK_IMG_RGB_PACKED ? 3 : 1;
  const uint64_t need = (uint64_t)box->width * (uint64_t)box->height * bpp;
  const uint64_t room = (uint64_t)std::max(dst->pitch[0], 0) * (uint64_t)std::max(dst->height, 0);
  if (need > room) return ZRK_ERR_IMG_SIZE;

  const ZRKPREPRO_EXTRACT_BLOCK& p = h->params.extract;
  const bool copy = p.mode == 1;
  const uint8_t inside = (uint8_t)p.inside_value, outside = (uint8_t)p.outside_value;
  const int32_t planes = src->format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
  const int32_t sp = src->pitch[0];
  const int32_t bw = box->width, row_bytes = bw * (int32_t)bpp;
  for (int32_t k = 0; k < planes; ++k) {
    for (int32_t y = 0; y < box->height; ++y) {
      const uint8_t* m = mask + (ptrdiff_t)(box->y + y) * w + box->x;
      const uint8_t* sr = src->plane[k] + (ptrdiff_t)(box->y + y) * sp + (ptrdiff_t)box->x * bpp;
      uint8_t* dr = dst->plane[k] + (ptrdiff_t)y * row_bytes;
      for (int32_t x = 0; x < bw; ++x)
        for (uint64_t c = 0; c < bpp; ++c)
          dr[x * bpp + c] = m[x] ? (copy ? sr[x * bpp + c] : inside) : outside;
    }
  }
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_apply_roi_mask(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                       ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_SHAPE_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_SHAPE_IN* rec = static_cast<const ZRKPREPRO_SHAPE_IN*>(in);
  const ZRK_IMAGE* src = rec->image;
  int32_t s = check_image(src);
  if (s != ZRK_OK) return s;
  const int32_t w = src->width, hh = src->height;
  if (w < 8 || hh < 8 || w > h->max_w || hh > h->max_h) return ZRK_ERR_IMG_SIZE;
  if (w > kMaskMaxSide || hh > kMaskMaxSide) return ZRK_ERR_IMG_SIZE;
  if (h->roi_limit_on != 0) return ZRK_ERR_TAG;
  ZRKPREPRO_SHAPE shape;
  if ((s = convert_shape(h, rec->shape, &shape)) != ZRK_OK) return s;

  const int32_t format = src->format;
  if (format != ZRK_IMG_MONO8 && format != ZRK_IMG_RGB_PACKED && format != ZRK_IMG_RGB_PLANAR)
    return ZRK_ERR_IMG_FORMAT;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  if (dst == nullptr) return ZRK_ERR_NULL;
  const int32_t planes = format == ZRK_IMG_RGB_PLANAR ? 3 : 1;
  bool missing = h->scratch == nullptr;
  for (int32_t k = 0; k < planes; ++k) missing |= src->plane[k] == nullptr || dst->plane[k] == nullptr;
  const int64_t row = format == ZRK_IMG_RGB_PACKED ? 3 * (int64_t)w : w;
  if (missing)
    s = ZRK_ERR_NULL;
  else if (row > src->pitch[0])
    s = ZRK_ERR_IMG_PITCH;
  ZRK_RECT box = {0, 0, 0, 0};
  if (s == ZRK_OK) s = extract(src, dst, shape, h, &box);
  if (s != ZRK_OK) box = ZRK_RECT{0, 0, 0, 0};
  set_extract_record(dst, format, box.width, box.height);
  return s;
}

}  // namespace zrkprepro
