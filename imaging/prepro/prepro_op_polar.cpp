// Operation 19 and the polar core it shares with operation 3: an annulus
// sector unwrapped into one row per radius and one column per angle step.
#include <math.h>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "support/cpu/zrk_cpu.h"

namespace zrkprepro {

ZRK_SIZE polar_out_size(const ZRKPREPRO_POLAR_PARAM& p) {
  const float ar = fabsf(p.range);
  const float hf = p.r_outer - p.r_inner;
  const float wf = -0.5f * (ar * p.r_outer + ar * p.r_inner);
  if (!(hf >= 0.0f && hf < 2.0e9f) || !(wf <= 0.0f && wf > -2.0e9f)) return ZRK_SIZE{0, 0};
  return ZRK_SIZE{1 - (int32_t)wf, (int32_t)hf + 1};
}

void polar_core(const uint8_t* src, int32_t pitch, ZRK_SIZE size, ZRKPREPRO_POLAR_PARAM p,
                const ZRKPREPRO_POLAR_OPT& opt, uint8_t* dst, ZRK_SIZE out, void* scratch,
                uint64_t scratch_bytes) {
  if (opt.direction == 2) {
    p.start = p.start + p.range;
    p.range = -p.range;
  }
  int32_t sse = 0;
  zrkutil_sse_level(&sse);
  if (sse >= 6 && opt.interp == 2) {
    ZRKPREPRO_POLAR_SECTOR sec;
    sec.centre = ZRK_POINT_F{p.cx, p.cy};
    sec.r_out = p.r_outer;
    sec.r_in = p.r_inner;
    sec.start = p.start;
    sec.range = p.range;
    sec.mode = opt.row_order;
    zrkprepro_polar_unwrap_sse42(src, pitch, size, dst, out, &sec, scratch, scratch ? scratch_bytes : 0);
    return;
  }
  const float step = p.range / (float)out.width;
  for (int32_t k = 0; k < out.height; ++k) {
    const float r = opt.row_order == 2 ? p.r_outer - (float)k : p.r_inner + 1.0f + (float)k;
    uint8_t* d = dst + (ptrdiff_t)k * out.width;
    float a = p.start;
    for (int32_t j = 0; j < out.width; ++j) {
      const float x = p.cx + r * cosf(a), y = p.cy - r * sinf(a);
      d[j] = opt.interp == 1   ? zrkprepro_sample_nearest(src, pitch, size, x, y)
             : opt.interp == 4 ? zrkprepro_sample_bicubic(src, pitch, size, x, y)
                               : zrkprepro_sample_bilinear(src, pitch, size, x, y);
      a += step;
    }
  }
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
  ZRKPREPRO_POLAR_PARAM p = {r.cx, r.cy, r.r_inner, r.r_outer, r.start * 0.017453292f,
                             r.range * 0.017453292f};
  if (h->roi_limit_on == 1) {
    const float d = 2.0f * p.r_outer;
    if (d > (float)h->roi_limit_h || d > (float)h->roi_limit_w ||
        4.0f * p.r_outer * p.r_outer > (float)h->roi_limit_w * (float)h->roi_limit_h)
      return ZRK_ERR_PARAM;
  }
  const ZRKPREPRO_GEOM_BLOCK& g = h->params.geometry;
  const ZRKPREPRO_POLAR_OPT opt = {g.polar_direction, g.polar_row_order, g.geom_interp};

  // The validating core on the whole image.
  if (!src->plane[0] || !dst->plane[0]) return ZRK_ERR_NULL;
  if (src->pitch[0] < w) return ZRK_ERR_PLANE_PITCH;
  const float m = (float)(w < hh ? w : hh) - 1.0f;
  if (!(p.r_inner < p.r_outer) || !(p.r_inner >= 0.0f) || p.r_outer > m) return ZRK_ERR_PARAM;
  if (!(p.start >= -3.1415927f && p.start <= 3.1415927f)) return ZRK_ERR_PARAM;
  if (!(p.range >= -6.2831855f && p.range <= 6.2831855f)) return ZRK_ERR_PARAM;
  if (opt.interp != 1 && opt.interp != 2 && opt.interp != 4) return ZRK_ERR_PARAM;
  if ((opt.direction != 1 && opt.direction != 2) || (opt.row_order != 1 && opt.row_order != 2))
    return ZRK_ERR_PARAM;
  if (!(p.cx == p.cx) || !(p.cy == p.cy)) return ZRK_ERR_PARAM;
  const ZRK_SIZE o = polar_out_size(p);
  if (o.width < 1 || o.height < 1) return ZRK_ERR_PARAM;
  if ((uint64_t)o.width * (uint64_t)o.height > geom_plane_room(dst, 0)) return ZRK_ERR_IMG_SIZE;

  polar_core(src->plane[0], src->pitch[0], ZRK_SIZE{w, hh}, p, opt, dst->plane[0], o, h->scratch,
             scratch_capacity(h));
  dst->format = ZRK_IMG_MONO8;
  dst->width = o.width;
  dst->height = o.height;
  dst->pitch[0] = o.width;
  return ZRK_OK;
}

}  // namespace zrkprepro
