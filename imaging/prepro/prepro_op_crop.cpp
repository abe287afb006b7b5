// Operation 20: a rotated rectangle cut out upright into a crop buffer, then
// resized into the destination, for one-plane, three-plane and packed 3-byte
// sources.
#include <math.h>

#include <algorithm>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "support/cpu/zrk_cpu.h"
#include "support/resize/zrk_resize.h"
#include "support/zrk_memtab.h"
#include "zrkcnn/util/crop_rotated.h"

namespace zrkprepro {

namespace {

inline uint64_t r128(uint64_t v) { return v > UINT64_MAX - 127 ? UINT64_MAX : (v + 127) & ~(uint64_t)127; }
inline uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline uint64_t area(ZRK_SIZE s) { return (uint64_t)s.width * (uint64_t)s.height; }

bool sse42() {
  int32_t sse = 0;
  zrkutil_sse_level(&sse);
  return sse >= 6;
}

// The resize work, or on SSE4.2 the larger of it and the crop's scratch.
uint64_t work_need(ZRK_SIZE from, ZRK_SIZE to) {
  uint64_t work = 0;
  zrkutil_resize_mem_size_u8(from, to, &work);
  if (sse42()) {
    uint64_t crop = 0;
    zrkcnn_crop_rotated_mem_size(from, &crop);
    work = std::max(work, crop);
  }
  return work;
}

int32_t check_sizes(ZRK_SIZE a, ZRK_SIZE b, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (a.width < 1 || a.height < 1 || b.width < 1 || b.height < 1) return ZRK_ERR_PLANE_SIZE;
  return ZRK_OK;
}

struct CropRect {
  float cx, cy, w, h, angle, scale, aspect;
};
struct CropOpt {
  int32_t interp, border, fill;
};

}  // namespace

int32_t zrkprepro_crop_mem_size_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  int32_t s = check_sizes(size, size2, bytes);
  if (s != ZRK_OK) return s;
  const uint64_t v = add(r128(area(size)), work_need(size, size2));
  if (v > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = v;
  return ZRK_OK;
}

int32_t zrkprepro_crop_mem_size2_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  int32_t s = check_sizes(size, size2, bytes);
  if (s != ZRK_OK) return s;
  const uint64_t v = add(r128(area(size)), r128(work_need(size, size2)));
  if (v > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = v;
  return ZRK_OK;
}

int32_t zrkprepro_crop_rgb_mem_size_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  int32_t s = check_sizes(size, size2, bytes);
  if (s != ZRK_OK) return s;
  const uint64_t v = add(add(r128(area(size)), std::max(r128(area(size2)), r128(area(size)))),
                         r128(work_need(size, size2)));
  if (v > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = v;
  return ZRK_OK;
}

namespace {

// One format's crop: planes 1 (format 1), 3 with their own pitches (200), or
// the three channels of packed pixels (201).
int32_t crop_entry(const ZRK_IMAGE* src, const CropRect& r, ZRK_IMAGE* dst, ZRK_SIZE* out,
                   const CropOpt& o, void* scratch, uint64_t scratch_bytes, bool avx_allowed) {
  const int32_t f = src->format;
  const int32_t W = src->width, H = src->height;
  const int32_t planes = f == ZRK_IMG_RGB_PLANAR ? 3 : 1;
  // 1. plane checks
  for (int32_t k = 0; k < planes; ++k)
    if (!src->plane[k]) return ZRK_ERR_NULL;
  if (W < 1 || H < 1) return ZRK_ERR_PLANE_SIZE;
  if ((int64_t)src->pitch[0] < (f == ZRK_IMG_RGB_PACKED ? 3 * (int64_t)W : W))
    return ZRK_ERR_PLANE_PITCH;
  // 2. to 6.
  for (int32_t k = 0; k < planes; ++k)
    if (!dst->plane[k]) return ZRK_ERR_NULL;
  if (!scratch) return ZRK_ERR_NULL;
  if (!(r.aspect >= 1.1920929e-7f) || !(r.scale >= 1.1920929e-7f)) return ZRK_ERR_PARAM;
  if (!(r.h >= 1.0f) || !(r.w >= 1.0f) || r.w * r.h > (float)W * (float)H) return ZRK_ERR_PARAM;
  if (!(r.angle >= -3.1415927f && r.angle <= 3.1415927f)) return ZRK_ERR_PARAM;
  if (o.interp < 1 || o.interp > 16 || o.border < 1 || o.border > 2 || o.fill < 0 || o.fill > 255)
    return ZRK_ERR_PARAM;
  // Sizes. The crop buffer holds the source area: a crop that rounding makes
  // larger, or an output the scratch cannot serve, is refused.
  const float wf = r.w + 0.5f, hf = r.h + 0.5f;
  if (!(wf < 2.0e9f && hf < 2.0e9f)) return ZRK_ERR_PARAM;
  const ZRK_SIZE crop = {(int32_t)wf, (int32_t)hf};
  if (area(crop) > area(ZRK_SIZE{W, H})) return ZRK_ERR_PARAM;
  const float ohf = (float)crop.height * r.scale + 0.5f;
  const float owf = (float)crop.width * (r.scale * r.aspect) + 0.5f;
  if (!(ohf < 2.0e9f && owf < 2.0e9f)) return ZRK_ERR_PARAM;
  const ZRK_SIZE os = {(int32_t)owf, (int32_t)ohf};
  if (os.width < 1 || os.height < 1) return ZRK_ERR_PARAM;
  const uint64_t bpp = f == ZRK_IMG_RGB_PACKED ? 3 : 1;
  for (int32_t k = 0; k < planes; ++k)
    if (bpp * area(os) > geom_plane_room(dst, k)) return ZRK_ERR_IMG_SIZE;
  const uint64_t crop_bytes = r128(area(crop));
  const uint64_t chan_bytes = f == ZRK_IMG_RGB_PACKED ? std::max(r128(area(os)), r128(area(ZRK_SIZE{W, H}))) : 0;
  uint64_t work = 0;
  zrkutil_resize_mem_size_u8(crop, os, &work);
  const bool sse = sse42();
  if (sse) {
    uint64_t cs = 0;
    zrkcnn_crop_rotated_mem_size(ZRK_SIZE{W, H}, &cs);
    work = std::max(work, cs);
  }
  if (add(add(crop_bytes, chan_bytes), work) > scratch_bytes) return ZRK_ERR_PARAM;

  uint8_t* cbuf = static_cast<uint8_t*>(scratch);
  uint8_t* chan = cbuf + crop_bytes;
  uint8_t* wbuf = chan + chan_bytes;
  int32_t avx = 0;
  zrkutil_avx_level(&avx);
  const ZRK_ROTATED_RECT rect = {r.cx, r.cy, r.w, r.h, r.angle};
  const int32_t channels = f == ZRK_IMG_RGB_PACKED ? 3 : planes;
  for (int32_t k = 0; k < channels; ++k) {
    const uint8_t* sp;
    int32_t spitch;
    if (f == ZRK_IMG_RGB_PACKED) {
      for (int32_t y = 0; y < H; ++y) {
        const uint8_t* s = src->plane[0] + (ptrdiff_t)y * src->pitch[0] + k;
        uint8_t* d = chan + (ptrdiff_t)y * W;
        for (int32_t x = 0; x < W; ++x) d[x] = s[3 * x];
      }
      sp = chan;
      spitch = W;
    } else {
      sp = src->plane[k];
      spitch = src->pitch[k];
    }
    ZRKCNN_CROP_SIZE got = {0, 0};
    int32_t flag = 0;
    if (sse)
      zrkcnn_crop_rotated_checked(sp, spitch, ZRK_SIZE{W, H}, cbuf, &got, rect, o.interp, o.border,
                                  o.fill, &flag, wbuf);
    else
      zrkcnn_crop_rotated(sp, spitch, ZRK_SIZE{W, H}, cbuf, &got, rect, o.interp, o.border, o.fill,
                          &flag);
    if ((int32_t)got.width != crop.width || (int32_t)got.height != crop.height) return ZRK_ERR_PARAM;
    uint8_t* rd = f == ZRK_IMG_RGB_PACKED ? chan : dst->plane[k];
    if (!sse)
      zrkutil_resize_u8(cbuf, crop.width, crop, rd, os.width, os, o.interp, wbuf);
    else if (avx_allowed && avx == 2)
      zrkutil_resize_u8_avx(cbuf, crop.width, crop, rd, os.width, os, o.interp, wbuf);
    else
      zrkutil_resize_u8_sse(cbuf, crop.width, crop, rd, os.width, os, o.interp, wbuf);
    if (f == ZRK_IMG_RGB_PACKED) {
      const int64_t n = area(os);
      uint8_t* d = dst->plane[0] + k;
      for (int64_t i = 0; i < n; ++i) d[3 * i] = chan[i];
    }
  }
  *out = os;
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_crop_rotated_rect(const void* in, uint64_t in_size, void* out,
                                    uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_CROP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_CROP_IN& r = *static_cast<const ZRKPREPRO_CROP_IN*>(in);
  const CropRect rect = {r.cx, r.cy, r.w, r.h, r.angle * 0.017453292f, r.scale, r.aspect};
  ZRK_IMAGE* src = r.src;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  int32_t s = check_image(src);
  if (s == ZRK_OK) s = check_image(dst);
  if (s != ZRK_OK) return s;
  if (src->width < 8 || src->height < 8 || src->width > h->max_w || src->height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  if (h->roi_limit_on == 1 && (rect.h > (float)h->roi_limit_h || rect.w > (float)h->roi_limit_w))
    return ZRK_ERR_PARAM;
  const int32_t f = src->format;
  if (f != ZRK_IMG_MONO8 && f != ZRK_IMG_RGB_PLANAR && f != ZRK_IMG_RGB_PACKED)
    return ZRK_ERR_IMG_FORMAT;
  const ZRKPREPRO_CROP_BLOCK& c = h->params.crop;
  const CropOpt opt = {c.crop_interp, c.crop_border, c.crop_fill};
  ZRK_SIZE o = {0, 0};
  s = crop_entry(src, rect, dst, &o, opt, h->scratch, scratch_capacity(h),
                 f == ZRK_IMG_MONO8 && h->roi_limit_on == 0);
  if (s != ZRK_OK) o = ZRK_SIZE{0, 0};
  dst->format = f;
  dst->width = o.width;
  dst->height = o.height;
  if (f == ZRK_IMG_RGB_PACKED)
    dst->pitch[0] = 3 * o.width;
  else if (f == ZRK_IMG_RGB_PLANAR)
    dst->pitch[0] = dst->pitch[1] = dst->pitch[2] = o.width;
  else
    dst->pitch[0] = o.width;
  return s;
}

}  // namespace zrkprepro
