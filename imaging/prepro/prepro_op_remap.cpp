// Operation 25: a whole image resampled through a camera model (projective
// matrix, radial distortion, or both). Every destination pixel's source pixel
// and bilinear weights are laid in the scratch, then the source is sampled.
//
// The model takes pixel coordinates counted from 1 and gives source
// coordinates counted from 1; the sampler works from 0, so the identity model
// returns the image unchanged.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

namespace {

constexpr float kEps = 1.1920929e-7f;

inline uint64_t r128(uint64_t v) { return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127; }

// v rounded half away from zero; a value beyond 32 bits or NaN gives INT64_MIN.
int64_t round_f(float v) {
  if (!(fabsf(v) < 4.0e9f)) return INT64_MIN;
  return v >= 0.0f ? (int64_t)(v + 0.5f) : (int64_t)(v - 0.5f);
}
int64_t trunc_f(float v) {
  if (!(fabsf(v) < 4.0e9f)) return INT64_MIN;
  return (int64_t)v;
}

struct Planes {
  int32_t* index;
  uint16_t* w[4];  // w00, w01, w10, w11
};

void zrkprepro_remap_weights(float x, float y, ZRK_SIZE s, size_t i, const Planes& p) {
  // Inside: 0 <= x <= w - 1 and 0 <= y <= h - 1 (NaN outside); the
  // neighbours beyond the last column or row are clamped by the sampler.
  if (!(x >= 0.0f && x <= (float)(s.width - 1) && y >= 0.0f && y <= (float)(s.height - 1))) {
    p.index[i] = 0;
    p.w[0][i] = p.w[1][i] = p.w[2][i] = p.w[3][i] = 0;
    return;
  }
  const int32_t ix = (int32_t)x, iy = (int32_t)y;
  const int32_t fx = std::min((int32_t)((x - (float)ix) * 128.0f), 128);
  const int32_t fy = std::min((int32_t)((y - (float)iy) * 128.0f), 128);
  const int32_t gx = 128 - fx, gy = 128 - fy;
  p.index[i] = iy * s.width + ix;
  p.w[0][i] = (uint16_t)(gx * gy);
  p.w[1][i] = (uint16_t)(fx * gy);
  p.w[2][i] = (uint16_t)(gx * fy);
  p.w[3][i] = (uint16_t)(fx * fy);
}

void project(const float* H, float x, float y, float* hx, float* hy) {
  const float den = y * H[7] + x * H[6] + H[8];
  const float inv = fabsf(den) > kEps ? 1.0f / den : 1.0f;
  *hx = inv * (y * H[1] + x * H[0] + H[2]);
  *hy = inv * (y * H[4] + x * H[3] + H[5]);
}

void zrkprepro_remap_map_a(ZRK_SIZE s, const float* m, int32_t variant, const Planes& p) {
  const float cx = m[9], cy = m[10], k = m[11];
  for (int32_t r = 0; r < s.height; ++r) {
    for (int32_t c = 0; c < s.width; ++c) {
      float px = (float)(c + 1), py = (float)(r + 1);
      if (variant != 2) project(m, px, py, &px, &py);
      if (variant != 1) {
        const float dx = px - cx, dy = py - cy;
        float sc = k * (dx * dx + dy * dy) + 1.0f;
        for (int n = 0; n < 9; ++n) {
          const float ex = dx * sc + cx - cx, ey = dy * sc + cy - cy;
          sc = k * (ex * ex + ey * ey) + 1.0f;
        }
        px = dx * sc + cx;
        py = dy * sc + cy;
      }
      zrkprepro_remap_weights(px - 1.0f, py - 1.0f, s, (size_t)r * s.width + c, p);
    }
  }
}

void zrkprepro_remap_map_b(ZRK_SIZE s, const float* m, int32_t variant, const Planes& p) {
  const float cx = m[10], cy = m[11], kx = m[12], ky = m[13], a = m[14], b = m[15];
  for (int32_t r = 0; r < s.height; ++r) {
    for (int32_t c = 0; c < s.width; ++c) {
      float px = (float)(c + 1), py = (float)(r + 1);
      if (variant != 2) project(m + 1, px, py, &px, &py);
      if (variant != 1) {
        const float dx = px - cx, dy = py - cy;
        const float r2 = dy * dy * a + dx * dx;
        const float qx = dx * kx * r2 + px + (b * kx) * dx * (r2 * r2);
        const float qy = dy * ky * r2 + py + (b * ky) * dy * (r2 * r2);
        px = qx;
        py = qy;
      }
      zrkprepro_remap_weights(px - 1.0f, py - 1.0f, s, (size_t)r * s.width + c, p);
    }
  }
}

// The checks of both layouts, then the layout's map.
int32_t remap_check(bool layout_a, ZRK_SIZE s, const float* m, int32_t variant, const Planes* p) {
  if (s.width < 8 || s.height < 8) return ZRK_ERR_IMG_SIZE;
  if (variant < 1 || variant > 3) return ZRK_ERR_PARAM;
  if (!m) return ZRK_ERR_NULL;
  const float mw = layout_a ? m[12] : m[16], mh = layout_a ? m[13] : m[17];
  if (trunc_f(mw) != s.width || trunc_f(mh) != s.height) return ZRK_ERR_PARAM;
  if (layout_a) {
    if (variant == 1 && !(m[8] >= kEps)) return ZRK_ERR_PARAM;
    if (variant != 1 && fabsf(m[9]) < kEps && fabsf(m[10]) < kEps && fabsf(m[11]) < 2.220446e-16f)
      return ZRK_ERR_PARAM;
  } else if (variant != 2 && !(m[9] >= kEps)) {
    return ZRK_ERR_PARAM;
  }
  if (!p || !p->index || !p->w[0] || !p->w[1] || !p->w[2] || !p->w[3]) return ZRK_ERR_NULL;
  if (layout_a)
    zrkprepro_remap_map_a(s, m, variant, *p);
  else
    zrkprepro_remap_map_b(s, m, variant, *p);
  return ZRK_OK;
}

int32_t zrkprepro_remap_check_a(ZRK_SIZE s, const float* m, int32_t variant, const Planes* p) {
  return remap_check(true, s, m, variant, p);
}

int32_t zrkprepro_remap_check_b(ZRK_SIZE s, const float* m, int32_t variant, const Planes* p) {
  return remap_check(false, s, m, variant, p);
}

struct Tap {
  int32_t ix, iy, x1, y1;
  int32_t w00, w01, w10, w11;
  bool outside;
};

inline Tap tap_of(const Planes& p, size_t i, ZRK_SIZE s) {
  Tap t;
  const int32_t idx = p.index[i];
  t.iy = idx / s.width;
  t.ix = idx - t.iy * s.width;
  t.x1 = t.ix + 1 < s.width ? t.ix + 1 : t.ix;
  t.y1 = t.iy + 1 < s.height ? t.iy + 1 : t.iy;
  t.w00 = (int16_t)p.w[0][i];
  t.w01 = (int16_t)p.w[1][i];
  t.w10 = (int16_t)p.w[2][i];
  t.w11 = (int16_t)p.w[3][i];
  t.outside = (p.w[0][i] | p.w[1][i] | p.w[2][i] | p.w[3][i]) == 0;
  return t;
}

// Bilinear over pixels `step` bytes apart, starting at byte `off` of a row.
inline uint8_t value(const uint8_t* plane, int32_t pitch, const Tap& t, int32_t step, int32_t off) {
  const uint8_t* r0 = plane + (ptrdiff_t)t.iy * pitch + off;
  const uint8_t* r1 = plane + (ptrdiff_t)t.y1 * pitch + off;
  const int32_t a = (int32_t)t.ix * step, b = (int32_t)t.x1 * step;
  const int32_t v = t.w00 * r0[a] + t.w01 * r0[b] + t.w10 * r1[a] + t.w11 * r1[b];
  return (uint8_t)(v >> 14);
}

}  // namespace

int32_t zrkprepro_remap_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (!bytes) return ZRK_ERR_NULL;
  const uint64_t a = (uint64_t)size.width * (uint64_t)size.height;  // below 2^62
  const uint64_t v = r128(4 * a) + 4 * r128(2 * a);
  if (v > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = v;
  return ZRK_OK;
}

int32_t zrkprepro_remap_model(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_REMAP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_REMAP_IN& r = *static_cast<const ZRKPREPRO_REMAP_IN*>(in);
  const ZRK_IMAGE* src = r.src;
  if (!src) return ZRK_ERR_NULL;
  const float* m = r.m;
  const bool layout_a = round_f(m[12]) == src->width && round_f(m[13]) == src->height;
  if (!layout_a &&
      (round_f(m[16]) != src->width || round_f(m[17]) != src->height || round_f(m[0]) != 2))
    return ZRK_ERR_PARAM;
  int32_t s = check_image(src);
  if (s != ZRK_OK) return s;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  if (!dst) return ZRK_ERR_NULL;
  if (!dst->plane[0]) return ZRK_ERR_IMG_PLANE;
  const int32_t w = src->width, hh = src->height;
  if (w < 8 || hh < 8 || w > h->max_w || hh > h->max_h) return ZRK_ERR_IMG_SIZE;
  if ((s = check_image(dst)) != ZRK_OK) return s;
  if (dst->width != w || dst->height != hh) return ZRK_ERR_IMG_SIZE;
  const ZRK_SIZE size = {w, hh};

  // The scratch was planned for the planning size; a larger image is refused.
  uint64_t need = 0;
  if ((s = zrkprepro_remap_mem_size(size, &need)) != ZRK_OK) return s;
  if (!h->scratch || need > scratch_capacity(h)) return ZRK_ERR_IMG_SIZE;
  const uint64_t a = (uint64_t)w * (uint64_t)hh;
  uint8_t* base = static_cast<uint8_t*>(h->scratch);
  Planes p;
  p.index = reinterpret_cast<int32_t*>(base);
  uint8_t* wp = base + r128(4 * a);
  for (int k = 0; k < 4; ++k) p.w[k] = reinterpret_cast<uint16_t*>(wp + (size_t)k * r128(2 * a));
  const int32_t variant = h->params.remap.variant;

  s = layout_a ? zrkprepro_remap_check_a(size, m, variant, &p)
               : zrkprepro_remap_check_b(size, m, variant, &p);
  if (s != ZRK_OK) return s;
  h->params.remap.model_pending = 0;

  const int32_t f = src->format;
  if (f != ZRK_IMG_MONO8 && f != ZRK_IMG_RGB_PACKED && f != ZRK_IMG_RGB_PLANAR &&
      f != ZRKPREPRO_IMG_PACKED422 && f != ZRK_IMG_NV12)
    return ZRK_ERR_IMG_FORMAT;
  // Pixel pairs of 106 need an even width.
  if (f == ZRKPREPRO_IMG_PACKED422 && w % 2 != 0) return ZRK_ERR_PARAM;
  const uint64_t bpp = f == ZRK_IMG_RGB_PACKED ? 3 : f == ZRKPREPRO_IMG_PACKED422 ? 2 : 1;
  const int32_t planes = f == ZRK_IMG_RGB_PLANAR ? 3 : f == ZRK_IMG_NV12 ? 2 : 1;
  // The destination's planes must hold what is written (its record may be of
  // another format with smaller pitches).
  for (int32_t k = 0; k < planes; ++k) {
    const bool chroma = f == ZRK_IMG_NV12 && k == 1;
    const uint64_t want = chroma ? (uint64_t)w * (uint64_t)(hh / 2) : bpp * a;
    const uint64_t room = chroma ? (uint64_t)std::max(dst->pitch[1], 0) * (uint64_t)(hh / 2)
                                 : geom_plane_room(dst, k);
    if (want > room) return ZRK_ERR_IMG_SIZE;
  }
  dst->format = f;
  dst->pitch[0] = (int32_t)bpp * w;
  if (f == ZRK_IMG_NV12) dst->pitch[1] = w;
  if (f == ZRK_IMG_RGB_PLANAR) dst->pitch[1] = dst->pitch[2] = w;
  for (int32_t k = 0; k < planes; ++k) {
    if (!src->plane[k] || !dst->plane[k]) return ZRK_ERR_NULL;
    const int64_t row = (f == ZRK_IMG_NV12 && k == 1) ? w : (int64_t)bpp * w;
    if (src->pitch[k] < row) return ZRK_ERR_PLANE_PITCH;
  }

  for (int32_t y = 0; y < hh; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      const Tap t = tap_of(p, i, size);
      switch (f) {
        case ZRK_IMG_MONO8:
          dst->plane[0][i] = value(src->plane[0], src->pitch[0], t, 1, 0);
          break;
        case ZRK_IMG_RGB_PLANAR:
          for (int k = 0; k < 3; ++k) dst->plane[k][i] = value(src->plane[k], src->pitch[k], t, 1, 0);
          break;
        case ZRK_IMG_RGB_PACKED:
          for (int k = 0; k < 3; ++k)
            dst->plane[0][3 * i + k] = value(src->plane[0], src->pitch[0], t, 3, k);
          break;
        case ZRKPREPRO_IMG_PACKED422: {
          uint8_t* d = dst->plane[0] + 2 * i;
          if (t.outside) {
            d[0] = 16;
            d[1] = 128;
            break;
          }
          d[0] = value(src->plane[0], src->pitch[0], t, 2, 0);
          // The destination column's chroma kind, from the same kind of the
          // source pairs at the two columns.
          const int32_t kind = x & 1;
          const uint8_t* r0 = src->plane[0] + (ptrdiff_t)t.iy * src->pitch[0];
          const uint8_t* r1 = src->plane[0] + (ptrdiff_t)t.y1 * src->pitch[0];
          const int32_t ca = 4 * (t.ix >> 1) + 1 + 2 * kind, cb = 4 * (t.x1 >> 1) + 1 + 2 * kind;
          d[1] = (uint8_t)((t.w00 * r0[ca] + t.w01 * r0[cb] + t.w10 * r1[ca] + t.w11 * r1[cb]) >> 14);
          break;
        }
        default: {  // 102
          dst->plane[0][i] = t.outside ? 0 : value(src->plane[0], src->pitch[0], t, 1, 0);
          if ((y & 1) == 0 && (x & 1) == 0) {
            uint8_t* dc = dst->plane[1] + (size_t)(y / 2) * w + x;
            if (t.outside) {
              dc[0] = dc[1] = 128;
            } else {
              const uint8_t* c = src->plane[1] + (ptrdiff_t)(t.iy / 2) * src->pitch[1] + (t.ix & ~1);
              dc[0] = c[0];
              dc[1] = c[1];
            }
          }
        }
      }
    }
  }
  return ZRK_OK;
}

}  // namespace zrkprepro
