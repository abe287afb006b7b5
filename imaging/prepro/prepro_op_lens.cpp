// Operation 24: radial lens undistortion of a ROI through a coordinate map in
// sixteenths of a pixel, kept in block 0 and rebuilt when the ROI size or the
// parameters change.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) { return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127; }

int32_t map_mem_size(ZRK_SIZE s, uint64_t e, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (s.width < 8 || s.height < 8) return ZRK_ERR_PLANE_SIZE;
  uint64_t a;
  if (!zrk_mul_u64((uint64_t)s.width * (uint64_t)s.height, e, &a)) return ZRKPREPRO_ERR_MEM_PLAN;
  a = r128(a);
  if (a > ((uint64_t)INT64_MAX - 128) / 2) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = 2 * a + 128;
  return ZRK_OK;
}

int32_t map_init(ZRK_SIZE s, void* area, ZRKPREPRO_LENS_MAP** record, int32_t bits) {
  if (!area || !record) return ZRK_ERR_NULL;
  if (s.width < 8 || s.height < 8) return ZRK_ERR_PLANE_SIZE;
  ZRKPREPRO_LENS_MAP* m = static_cast<ZRKPREPRO_LENS_MAP*>(area);
  memset(m, 0, 128);
  m->width = s.width;
  m->height = s.height;
  m->strength = 0.0001f;
  m->zoom = 1.0f;
  m->valid = 0;
  m->bits = bits;
  m->x_map = static_cast<uint8_t*>(area) + 128;
  m->y_map = static_cast<uint8_t*>(m->x_map) +
             r128((uint64_t)s.width * (uint64_t)s.height * (uint64_t)(bits / 8));
  *record = m;
  return ZRK_OK;
}

template <typename T>
void build(T* xm, T* ym, int32_t w, int32_t h, float k, float q, T none) {
  const float cx = (float)(w - 1) * 0.5f, cy = (float)(h - 1) * 0.5f;
  const float R = cy > cx ? cy : cx;
  const float inv = 1.0f / k;
  const float A = inv * R, B = inv * inv * (R * R);
  const float xmax = (float)(w - 1), ymax = (float)(h - 1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      const float dx = ((float)x - cx) * q, dy = ((float)y - cy) * q;
      const float t = dx * dx + dy * dy;
      float s;
      bool ok = true;
      if (k > 0.0f) {
        s = A / sqrtf(t + B);
      } else if (B > t) {
        s = A / sqrtf(B - t);
      } else {
        s = 0.0f;
        ok = false;
      }
      const float sx = s * dx + cx, sy = s * dy + cy;
      if (ok && sx >= 0.0f && sx <= xmax && sy >= 0.0f && sy <= ymax) {
        xm[i] = (T)(int32_t)(sx * 16.0f + 0.5f);
        ym[i] = (T)(int32_t)(sy * 16.0f + 0.5f);
      } else {
        xm[i] = none;
        ym[i] = none;
      }
    }
  }
}

bool near(float a, float b) { return fabs((double)(a - b)) <= (double)0.0001f; }

// A source position of one destination pixel.
struct Tap {
  int32_t ix, iy, fx, fy;
  bool edge;  // last row or column: the pixel as it is
};

template <typename T>
bool tap(const T* xm, const T* ym, size_t i, T none, int32_t w, int32_t h, Tap* t) {
  const T X = xm[i], Y = ym[i];
  if (X == none || Y == none) return false;
  const int32_t x = (int32_t)X, y = (int32_t)Y;
  t->ix = x >> 4;
  t->fx = x & 15;
  t->iy = y >> 4;
  t->fy = y & 15;
  t->edge = t->iy >= h - 1 || t->ix >= w - 1;
  return true;
}

inline uint8_t blend(const uint8_t* p, int32_t pitch, int32_t step, const Tap& t) {
  const uint8_t* a = p + (ptrdiff_t)t.iy * pitch + (ptrdiff_t)t.ix * step;
  if (t.edge) return a[0];
  const int32_t gx = 16 - t.fx, gy = 16 - t.fy;
  return (uint8_t)((a[0] * gx * gy + a[step] * t.fx * gy + a[pitch] * gx * t.fy +
                    a[pitch + step] * t.fx * t.fy) >> 8);
}

struct View {
  const uint8_t* p[3];
  int32_t pitch[3];
  uint8_t* d[3];
};

template <typename T>
void sample(int32_t format, const View& v, int32_t w, int32_t h, const T* xm, const T* ym, T none) {
  Tap t;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t)y * w + x;
      const bool has = tap(xm, ym, i, none, w, h, &t);
      switch (format) {
        case ZRK_IMG_MONO8:
          v.d[0][(size_t)y * w + x] = has ? blend(v.p[0], v.pitch[0], 1, t) : 0;
          break;
        case ZRK_IMG_RGB_PLANAR:
          for (int k = 0; k < 3; ++k)
            v.d[k][(size_t)y * w + x] = has ? blend(v.p[k], v.pitch[k], 1, t) : 0;
          break;
        case ZRK_IMG_RGB_PACKED:
          for (int k = 0; k < 3; ++k)
            v.d[0][(size_t)y * 3 * w + 3 * x + k] = has ? blend(v.p[0] + k, v.pitch[0], 3, t) : 0;
          break;
        case 106: {
          uint8_t* d = v.d[0] + (size_t)y * 2 * w + 2 * x;
          if (!has) {
            d[0] = 0;
            d[1] = 128;
            break;
          }
          d[0] = blend(v.p[0], v.pitch[0], 2, t);
          // Even pixels carry the first chroma, odd ones the second, each
          // taken from the sample's own pixel pair.
          const int32_t off = 4 * (t.ix >> 1) + 1 + 2 * (x & 1);
          const uint8_t* c = v.p[0] + (ptrdiff_t)t.iy * v.pitch[0] + off;
          d[1] = t.edge ? c[0] : (uint8_t)((c[v.pitch[0]] * t.fy + c[0] * (16 - t.fy)) >> 4);
          break;
        }
        default: {  // 102
          v.d[0][(size_t)y * w + x] = has ? blend(v.p[0], v.pitch[0], 1, t) : 0;
          if ((y & 1) == 0 && (x & 1) == 0) {
            uint8_t* dc = v.d[1] + (size_t)(y / 2) * w + x;
            if (has) {
              const uint8_t* c = v.p[1] + (ptrdiff_t)(t.iy >> 1) * v.pitch[1] + (t.ix & ~1);
              dc[0] = c[0];
              dc[1] = c[1];
            } else {
              dc[0] = dc[1] = 128;
            }
          }
        }
      }
    }
  }
}

}  // namespace

int32_t zrkprepro_lens_map16_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  return map_mem_size(size, 2, bytes);
}
int32_t zrkprepro_lens_map32_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  return map_mem_size(size, 4, bytes);
}
int32_t zrkprepro_lens_map16_init(ZRK_SIZE size, void* area, ZRKPREPRO_LENS_MAP** record) {
  return map_init(size, area, record, 16);
}
int32_t zrkprepro_lens_map32_init(ZRK_SIZE size, void* area, ZRKPREPRO_LENS_MAP** record) {
  return map_init(size, area, record, 32);
}

void zrkprepro_lens_map16_build(uint16_t* x_map, uint16_t* y_map, int32_t w, int32_t h, float k,
                                float q) {
  build<uint16_t>(x_map, y_map, w, h, k, q, (uint16_t)0xFFFF);
}
void zrkprepro_lens_map32_build(int32_t* x_map, int32_t* y_map, int32_t w, int32_t h, float k,
                                float q) {
  build<int32_t>(x_map, y_map, w, h, k, q, -1);
}

void zrkprepro_lens_model(float z, float d, float* k, float* q) {
  *k = fabsf(d) < 0.0001f ? 0.0001f : d * 0.03125f;
  *q = z > 0.0f ? (256.0f - z) * 0.00390625f : z < 0.0f ? 0.98039216f - z / 51.0f : 1.0f;
  if (*k < 0.0f) *q = -*q;
}

int32_t zrkprepro_lens_undistort(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_OP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_OP_IN& r = *static_cast<const ZRKPREPRO_OP_IN*>(in);
  const ZRK_IMAGE* src = r.src;
  int32_t s = check_image(src);
  if (s != ZRK_OK) return s;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  if (!dst) return ZRK_ERR_NULL;
  if (!dst->plane[0]) return ZRK_ERR_IMG_PLANE;
  if (src->width < 8 || src->height < 8 || src->width > h->max_w || src->height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  if (r.roi_y < 0 || r.roi_y > src->height || r.roi_x < 0 || r.roi_x > src->width ||
      r.roi_h < 1 || (int64_t)r.roi_y + r.roi_h > src->height || r.roi_w < 1 ||
      (int64_t)r.roi_x + r.roi_w > src->width)
    return ZRK_ERR_PARAM;
  if (h->roi_limit_on == 1 && (r.roi_h > h->roi_limit_h || r.roi_w > h->roi_limit_w))
    return ZRK_ERR_PARAM;
  const float z = (float)h->params.lens.zoom * 0.01f;
  const float d = (float)h->params.lens.distortion * 0.01f;

  // The map area of the plan: its entry width is the road, its planning size
  // bounds the ROI it can hold.
  Plan plan;
  if (!handle_plan(h, &plan) || plan.lens_map_bits == 0 || !h->lens_map_area)
    return ZRK_ERR_NULL;
  const int32_t bits = plan.lens_map_bits;
  const int32_t w = r.roi_w, hh = r.roi_h;
  const int32_t f = src->format;
  if (f != ZRK_IMG_MONO8 && f != ZRK_IMG_RGB_PACKED && f != 106 && f != ZRK_IMG_RGB_PLANAR &&
      f != ZRK_IMG_NV12)
    return ZRK_ERR_IMG_FORMAT;
  // Pixel pairs (106, 102) and row pairs (102) need even sizes and origins.
  if ((f == 106 && (w % 2 != 0 || r.roi_x % 2 != 0)) || (f == ZRK_IMG_NV12 && (w % 2 || hh % 2)))
    return ZRK_ERR_PARAM;
  const uint64_t bpp = f == ZRK_IMG_RGB_PACKED ? 3 : f == 106 ? 2 : 1;
  const uint64_t need = bpp * (uint64_t)w * (uint64_t)hh;
  const int32_t planes = f == ZRK_IMG_RGB_PLANAR ? 3 : f == ZRK_IMG_NV12 ? 2 : 1;
  for (int32_t k = 0; k < planes; ++k) {
    const uint64_t want = (f == ZRK_IMG_NV12 && k == 1) ? need / 2 : need;
    const uint64_t room = (f == ZRK_IMG_NV12 && k == 1)
                              ? (uint64_t)std::max(dst->pitch[1], 0) * (uint64_t)std::max(dst->height / 2, 0)
                              : geom_plane_room(dst, k);
    if (want > room) return ZRK_ERR_IMG_SIZE;
  }
  if (bits == 16 && (w >= 4096 || hh >= 4096)) return ZRK_ERR_IMG_SIZE;
  if ((uint64_t)w * (uint64_t)hh > (uint64_t)plan.lens_size.width * (uint64_t)plan.lens_size.height)
    return ZRK_ERR_IMG_SIZE;

  View v;
  memset(&v, 0, sizeof(v));
  for (int32_t k = 0; k < 3; ++k) {
    v.pitch[k] = src->pitch[k];
    v.d[k] = dst->plane[k];
  }
  const ptrdiff_t row = (ptrdiff_t)r.roi_y;
  switch (f) {
    case ZRK_IMG_RGB_PLANAR:
      for (int32_t k = 0; k < 3; ++k) v.p[k] = src->plane[k] + row * src->pitch[k] + r.roi_x;
      break;
    case ZRK_IMG_NV12:
      v.p[0] = src->plane[0];
      v.p[1] = src->plane[1];
      break;
    default:
      v.p[0] = src->plane[0] + row * src->pitch[0] + (ptrdiff_t)r.roi_x * (ptrdiff_t)bpp;
  }
  dst->format = f;
  dst->width = w;
  dst->height = hh;
  dst->pitch[0] = (int32_t)bpp * w;
  if (f == ZRK_IMG_NV12) dst->pitch[1] = w;
  if (f == ZRK_IMG_RGB_PLANAR) dst->pitch[1] = dst->pitch[2] = w;

  // The road's checks.
  for (int32_t k = 0; k < planes; ++k)
    if (!v.p[k] || !v.d[k]) return ZRK_ERR_NULL;
  for (int32_t k = 0; k < planes; ++k)
    if ((int64_t)v.pitch[k] < (int64_t)bpp * w) return ZRK_ERR_PLANE_PITCH;
  if (w < 8 || hh < 8) return ZRK_ERR_PLANE_SIZE;
  if (!(z >= -256.0f && z <= 255.0f && d >= -256.0f && d <= 255.0f)) return ZRK_ERR_PARAM;

  // Lay the record where create has not (or laid it for another width).
  ZRKPREPRO_LENS_MAP* m = static_cast<ZRKPREPRO_LENS_MAP*>(h->lens_map_area);
  uint8_t* const expect_x = static_cast<uint8_t*>(h->lens_map_area) + 128;
  const uint64_t plan_area = (uint64_t)plan.lens_size.width * (uint64_t)plan.lens_size.height;
  uint8_t* const expect_y = expect_x + r128(plan_area * (uint64_t)(bits / 8));
  if (m->x_map != expect_x || m->y_map != expect_y || m->bits != bits) {
    s = map_init(plan.lens_size, h->lens_map_area, &m, bits);
    if (s != ZRK_OK) return s;
  }
  h->lens_map = m;
  float k, q;
  zrkprepro_lens_model(z, d, &k, &q);
  const bool current = m->valid != 0 && near(m->zoom, q) && near(m->strength, k) &&
                       m->height == hh && m->width == w;
  if (!current) {
    m->zoom = q;
    m->strength = k;
    m->height = hh;
    m->width = w;
    if (bits == 16)
      zrkprepro_lens_map16_build((uint16_t*)m->x_map, (uint16_t*)m->y_map, w, hh, k, q);
    else
      zrkprepro_lens_map32_build((int32_t*)m->x_map, (int32_t*)m->y_map, w, hh, k, q);
    m->valid = 1;
  }
  if (bits == 16)
    sample<uint16_t>(f, v, w, hh, (const uint16_t*)m->x_map, (const uint16_t*)m->y_map, 0xFFFF);
  else
    sample<int32_t>(f, v, w, hh, (const int32_t*)m->x_map, (const int32_t*)m->y_map, -1);
  return ZRK_OK;
}

}  // namespace zrkprepro
