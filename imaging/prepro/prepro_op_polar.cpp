// Operation 19 and the polar core it shares with operation 3: an annulus
// sector unwrapped into one row per radius and one column per angle step.
#include <math.h>

#include "imaging/leaf/leaf_bands.h"
#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

// An annulus sector is resampled into a dense plane: each output row stands for a radius and each
// column for an angle, and the source is sampled at the point they give. The check and the
// resampler derive the output size from the same function, so the room test matches what is
// written. The operation entry validates the images, converts degrees to radians and picks the
// SIMD or scalar checked core. The bare core validates nothing, so its callers must have checked
// the sector first.
ZRK_SIZE polar_out_size(const ZRKPREPRO_POLAR_PARAM& p) {
  const float ar = fabsf(p.range);
  const float hf = p.r_outer - p.r_inner;
  // This is minus the arc length at the mean radius. Radii 10 and 20 with a range of 1 radian give
  // -15, hence a width of 16 and a height of 11.
  const float wf = -0.5f * (ar * p.r_outer + ar * p.r_inner);
  // The negated comparisons also catch NaN, and the bounds keep the integer casts and the added 1
  // within 32 bits. The 0 x 0 result becomes ZRK_ERR_PARAM in polar_check.
  if (!(hf >= 0.0f && hf < 2.0e9f) || !(wf <= 0.0f && wf > -2.0e9f)) return ZRK_SIZE{0, 0};
  return ZRK_SIZE{1 - (int32_t)wf, (int32_t)hf + 1};
}

namespace {

bool sampling_ok(const ZRKPREPRO_POLAR_OPT& opt) {
  return (opt.interp == 1 || opt.interp == 2 || opt.interp == 4) &&
         (opt.direction == 1 || opt.direction == 2) && (opt.row_order == 1 || opt.row_order == 2);
}

}  // namespace

ZRKPREPRO_POLAR_PARAM polar_walk(ZRKPREPRO_POLAR_PARAM p, const ZRKPREPRO_POLAR_OPT& opt) {
  // Direction 2 walks the same sector from its far end: start 0.5 with range 1 becomes start 1.5
  // with range -1. The output size does not change, as it uses the absolute range.
  if (opt.direction == 2) {
    p.start = p.start + p.range;
    p.range = -p.range;
  }
  return p;
}

void zrkprepro_polar_u8(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                        const ZRKPREPRO_POLAR_PARAM* sector, uint8_t* dst, ZRK_SIZE* out,
                        const ZRKPREPRO_POLAR_OPT* opt) {
  const ZRKPREPRO_POLAR_PARAM p = polar_walk(*sector, *opt);
  const ZRK_SIZE o = polar_out_size(p);
  *out = o;
  // Dividing by the width, not the width less one, stops the last column one step short of the
  // end, so a full circle does not repeat its first column.
  const float step = p.range / (float)o.width;
  const int32_t interp = opt->interp, order = opt->row_order;
  zrkprepro_geom::geom_rows(o.height, o.width, [&](int32_t k0, int32_t k1) {
    for (int32_t k = k0; k < k1; ++k) {
      // With radii 10 and 20, order 2 starts at 20 and moves inward, while the other order starts
      // at 11 and moves outward.
      const float r = order == 2 ? p.r_outer - (float)k : p.r_inner + 1.0f + (float)k;
      uint8_t* d = dst + (ptrdiff_t)k * o.width;
      // The angle restarts on every row, so the accumulated rounding is the same however the rows
      // are split into bands.
      float a = p.start;
      for (int32_t j = 0; j < o.width; ++j) {
        // The sine is subtracted because image rows grow downward, which makes positive angles
        // turn counter-clockwise.
        const float x = p.cx + r * cosf(a), y = p.cy - r * sinf(a);
        d[j] = interp == 1   ? zrkprepro_sample_nearest(src, pitch, size, x, y)
               : interp == 4 ? zrkprepro_sample_bicubic(src, pitch, size, x, y)
                             : zrkprepro_sample_bilinear(src, pitch, size, x, y);
        a += step;
      }
    }
  });
}

int32_t polar_check(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                    const ZRKPREPRO_POLAR_PARAM* p, const uint8_t* dst, const ZRK_SIZE* out,
                    const ZRKPREPRO_POLAR_OPT* opt, uint64_t dst_room) {
  if (!src || !dst || !out || !opt || !p) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  const float m = (float)(size.width < size.height ? size.width : size.height) - 1.0f;
  // Written as negated comparisons so that a NaN radius is refused too; the angle tests below do
  // the same.
  if (!(p->r_inner < p->r_outer) || !(p->r_inner >= 0.0f) || p->r_outer > m) return ZRK_ERR_PARAM;
  if (!(p->start >= -3.1415927f && p->start <= 3.1415927f)) return ZRK_ERR_PARAM;
  if (!(p->range >= -6.2831855f && p->range <= 6.2831855f)) return ZRK_ERR_PARAM;
  if (!sampling_ok(*opt)) return ZRK_ERR_PARAM;
  if (!(p->cx == p->cx) || !(p->cy == p->cy)) return ZRK_ERR_PARAM;
  const ZRK_SIZE o = polar_out_size(*p);
  if (o.width < 1 || o.height < 1) return ZRK_ERR_PARAM;
  // The product is taken in 64 bits, since two 32-bit sides can overflow a 32-bit area.
  if ((uint64_t)o.width * (uint64_t)o.height > dst_room) return ZRK_ERR_IMG_SIZE;
  return ZRK_OK;
}

int32_t zrkprepro_polar_checked(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                const ZRKPREPRO_POLAR_PARAM* p, uint8_t* dst, ZRK_SIZE* out,
                                const ZRKPREPRO_POLAR_OPT* opt, uint64_t dst_room) {
  const int32_t s = polar_check(src, pitch, size, p, dst, out, opt, dst_room);
  if (s != ZRK_OK) return s;
  zrkprepro_polar_u8(src, pitch, size, p, dst, out, opt);
  return ZRK_OK;
}

void polar_core(const uint8_t* src, int32_t pitch, ZRK_SIZE size, const ZRKPREPRO_POLAR_PARAM& p,
                const ZRKPREPRO_POLAR_OPT& opt, uint8_t* dst, ZRK_SIZE* out, void* scratch,
                uint64_t scratch_bytes) {
  if (cpu_levels().sse >= 6)
    zrkprepro_polar_u8_sse(src, pitch, size, &p, dst, out, &opt, scratch, scratch_bytes);
  else
    zrkprepro_polar_u8(src, pitch, size, &p, dst, out, &opt);
}

int32_t zrkprepro_polar_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  return zrkprepro_polar_unwrap_mem_size(size, bytes);
}

int32_t zrkprepro_polar_unwrap(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                               ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_POLAR_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_POLAR_IN& r = *static_cast<const ZRKPREPRO_POLAR_IN*>(in);
  ZRK_IMAGE* src = r.src;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  int32_t s = check_image(src);
  if (s == ZRK_OK) s = check_image(dst);
  if (s != ZRK_OK) return s;
  if (src->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
  const int32_t w = src->width, hh = src->height;
  if (w < 8 || hh < 8 || w > h->max_w || hh > h->max_h) return ZRK_ERR_IMG_SIZE;
  // Angles arrive in degrees; the factor is pi / 180, so 90 becomes about 1.5708.
  ZRKPREPRO_POLAR_PARAM p = {r.cx, r.cy, r.r_inner, r.r_outer, r.start * 0.017453292f,
                             r.range * 0.017453292f};
  if (h->roi_limit_on == 1) {
    // The whole outer circle counts, even for a narrow sector: limits of 100 x 80 admit an outer
    // radius of 40 but not 41.
    const float d = 2.0f * p.r_outer;
    if (d > (float)h->roi_limit_h || d > (float)h->roi_limit_w ||
        4.0f * p.r_outer * p.r_outer > (float)h->roi_limit_w * (float)h->roi_limit_h)
      return ZRK_ERR_PARAM;
  }
  const ZRKPREPRO_GEOM_BLOCK& g = h->params.geometry;
  const ZRKPREPRO_POLAR_OPT opt = {g.polar_direction, g.polar_row_order, g.geom_interp};

  // The validating core on the whole image, on the processor's road.
  const zrkprepro_geom::PoolScope bands(h->pool, h->threads);
  const int32_t sse = cpu_levels().sse;
  ZRK_SIZE o = {0, 0};
  s = sse >= 6 ? zrkprepro_polar_checked_sse(src->plane[0], src->pitch[0], ZRK_SIZE{w, hh}, &p,
                                             dst->plane[0], &o, &opt, geom_plane_room(dst, 0),
                                             h->scratch, scratch_capacity(h))
               : zrkprepro_polar_checked(src->plane[0], src->pitch[0], ZRK_SIZE{w, hh}, &p,
                                         dst->plane[0], &o, &opt, geom_plane_room(dst, 0));
  // The destination's header changes only after success. Rows are packed without padding, so the
  // pitch equals the new width.
  if (s != ZRK_OK) return s;
  dst->format = ZRK_IMG_MONO8;
  dst->width = o.width;
  dst->height = o.height;
  dst->pitch[0] = o.width;
  return ZRK_OK;
}

}  // namespace zrkprepro
