// Operation 20: a rotated rectangle cut out upright into a crop buffer, then
// resized into the destination, for one-plane, three-plane and packed 3-byte
// sources.
#include <math.h>

#include <algorithm>

#include "imaging/leaf/leaf_bands.h"
#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "support/resize/zrk_resize.h"
#include "support/zrk_memtab.h"
#include "support/crop/crop_rotated.h"

namespace zrkprepro {

namespace {

// Saturates instead of wrapping, so a sum of huge sizes stays huge and fails the later comparisons
// instead of passing as a small number.
inline uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// A negative side counts as 0, and both sides are widened before the product: 50000 x 50000 gives
// 2500000000, which would not fit in 32 bits.
inline uint64_t area(ZRK_SIZE s) { return (uint64_t)std::max(s.width, 0) * (uint64_t)std::max(s.height, 0); }

// Both the scratch sizes and the choice of road ask this one question, so plan_crop reserves the
// crop's share exactly when it also sets the SSE4.2 road.
bool sse42() { return cpu_levels().sse >= 6; }

// The resize work, or on SSE4.2 the larger of it and the crop's scratch for
// a source of size `src`.
uint64_t work_need(ZRK_SIZE src, ZRK_SIZE from, ZRK_SIZE to) {
  uint64_t work = 0;
  zrkutil_resize_mem_size_u8(from, to, &work);
  if (sse42()) {
    uint64_t crop = 0;
    zrkcnn_crop_rotated_mem_size(src, &crop);
    work = std::max(work, crop);
  }
  return work;
}

// A null result pointer is reported ahead of a bad size. Both sizes need at least one pixel on
// each side.
int32_t check_sizes(ZRK_SIZE a, ZRK_SIZE b, uint64_t* bytes) {
  if (!bytes) return ZRK_ERR_NULL;
  if (a.width < 1 || a.height < 1 || b.width < 1 || b.height < 1) return ZRK_ERR_PLANE_SIZE;
  return ZRK_OK;
}

// Writes *bytes only when the total is accepted, so a refused plan leaves the caller's value as it
// was. A total saturated to UINT64_MAX is above INT64_MAX and ends here as ZRKPREPRO_ERR_MEM_PLAN.
int32_t checked(uint64_t v, uint64_t* bytes) {
  if (v > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = v;
  return ZRK_OK;
}

}  // namespace

// Crop buffer for the whole source area plus the work of resizing from that full size to size2.
// The pointer is written untested; the checked front below tests it first.
void zrkprepro_crop_resize_mem_size(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  *bytes = add(zrk_round128_sat(area(size)), work_need(size, size, size2));
}

// Same two shares as above, but the work share goes through the 128 rounding as well.
void zrkprepro_crop_resize_mem_size2(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  *bytes = add(zrk_round128_sat(area(size)), zrk_round128_sat(work_need(size, size, size2)));
}

// Adds the channel plane that zrkprepro_crop_c3 needs. That plane first holds a full source
// channel and then the resized output, hence the larger of the two areas and not their sum.
void zrkprepro_crop_resize_rgb_mem_size(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  *bytes = add(add(zrk_round128_sat(area(size)), std::max(zrk_round128_sat(area(size2)), zrk_round128_sat(area(size)))),
               zrk_round128_sat(work_need(size, size, size2)));
}

int32_t zrkprepro_crop_mem_size_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  int32_t s = check_sizes(size, size2, bytes);
  if (s != ZRK_OK) return s;
  uint64_t v = 0;
  // Planned into a local, so that *bytes is touched only once checked() has accepted the total.
  zrkprepro_crop_resize_mem_size(size, size2, &v);
  return checked(v, bytes);
}

// Also refuses a total above 2^63 - 1, like the other two fronts.
int32_t zrkprepro_crop_mem_size2_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  int32_t s = check_sizes(size, size2, bytes);
  if (s != ZRK_OK) return s;
  uint64_t v = 0;
  zrkprepro_crop_resize_mem_size2(size, size2, &v);
  return checked(v, bytes);
}

int32_t zrkprepro_crop_rgb_mem_size_checked(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  int32_t s = check_sizes(size, size2, bytes);
  if (s != ZRK_OK) return s;
  uint64_t v = 0;
  zrkprepro_crop_resize_rgb_mem_size(size, size2, &v);
  return checked(v, bytes);
}

namespace {

// Selects the resize function that crop_plane calls. The entries name the fastest road they allow,
// and plan_crop lowers it to what the processor offers.
enum class Resize { Portable, Sse, Avx };

// Where the crop and the resize of one entry go.
struct CropPlan {
  ZRK_SIZE crop;  // trunc(w + 0.5) x trunc(h + 0.5)
  ZRK_SIZE out;   // the resized output
  // Starts at the first byte of the scratch. It stays unwritten when crop_plane can crop straight
  // into the destination.
  uint8_t* cbuf;  // crop buffer, pitch crop.width
  // Filled at the source width, then overwritten with output rows at the output width.
  uint8_t* chan;  // channel plane of packed sources (else NULL)
  uint8_t* work;  // resize work
  Resize road;
  bool sse;       // the crop's SSE4.2 road
};

// Checks 2 to 6 of the entries, after the source plane checks.
int32_t check_args(ZRK_SIZE size, const ZRKPREPRO_CROP_RECT* r, bool dst_planes,
                   const ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* o, const void* scratch) {
  // The callers fold their destination pointer tests into dst_planes, so one and three planes
  // share this check.
  if (!r || !dst_planes || !out || !o || !scratch) return ZRK_ERR_NULL;
  // Written as a negated >= so that NaN, for which each comparison is false, is refused too.
  if (!(r->aspect >= 1.1920929e-7f) || !(r->scale >= 1.1920929e-7f)) return ZRK_ERR_PARAM;
  // Only the area is held against the source, not the single sides: a rectangle may be longer than
  // the source is wide if it is thin enough. The float product is a first test; plan_crop repeats
  // it in integers on the rounded sides.
  if (!(r->h >= 1.0f) || !(r->w >= 1.0f) || r->w * r->h > (float)size.width * (float)size.height)
    return ZRK_ERR_PARAM;
  // The angle is in radians here, both ends included. zrkprepro_crop_rotated_rect converts from
  // degrees before it calls.
  if (!(r->angle >= -3.1415927f && r->angle <= 3.1415927f)) return ZRK_ERR_PARAM;
  // interp goes on to both the crop and the resize, border and fill to the crop alone. The limit
  // on fill keeps it within one byte.
  if (o->interp < 1 || o->interp > 16 || o->border < 1 || o->border > 2 || o->fill < 0 ||
      o->fill > 255)
    return ZRK_ERR_PARAM;
  return ZRK_OK;
}

// Sizes and scratch of one entry. The crop buffer holds the source area
// (crop_limited: the crop alone), so a crop that rounding makes larger than
// the source area is refused; so is an output the scratch cannot serve or
// a destination plane (room bytes each) cannot hold.
int32_t plan_crop(ZRK_SIZE size, const ZRKPREPRO_CROP_RECT& r, bool crop_limited, bool packed,
                  const uint64_t* room, int32_t planes, void* scratch, uint64_t scratch_bytes,
                  Resize fast, CropPlan* p) {
  // Adding 0.5 and truncating rounds to the nearest pixel: 10.4 becomes 10 and 10.5 becomes 11.
  const float wf = r.w + 0.5f, hf = r.h + 0.5f;
  // The bound must come before the casts below, because converting a float outside the int32_t
  // range is undefined. It also stops infinity and NaN.
  if (!(wf < 2.0e9f && hf < 2.0e9f)) return ZRK_ERR_PARAM;
  p->crop = ZRK_SIZE{(int32_t)wf, (int32_t)hf};
  // Rounding can enlarge a crop that passed check_args: 1.5 x 6 on a source of 9 pixels has area
  // 9, but rounds to 2 x 6 = 12 pixels and is refused.
  if (area(p->crop) > area(size)) return ZRK_ERR_PARAM;
  // The output follows from the rounded crop, and aspect acts on the width alone. A 100 x 40 crop
  // with scale 0.5 and aspect 2 gives height trunc(20.5) = 20 and width trunc(100.5) = 100.
  const float ohf = (float)p->crop.height * r.scale + 0.5f;
  const float owf = (float)p->crop.width * (r.scale * r.aspect) + 0.5f;
  if (!(ohf < 2.0e9f && owf < 2.0e9f)) return ZRK_ERR_PARAM;
  p->out = ZRK_SIZE{(int32_t)owf, (int32_t)ohf};
  // A small scale can round a side to nothing: 40 rows at scale 0.01 give trunc(0.9) = 0.
  if (p->out.width < 1 || p->out.height < 1) return ZRK_ERR_PARAM;
  const uint64_t bpp = packed ? 3 : 1;
  // All rooms are tested before any pixel is written. A packed destination is one plane that needs
  // three bytes for each pixel.
  for (int32_t k = 0; k < planes; ++k)
    if (bpp * area(p->out) > room[k]) return ZRK_ERR_IMG_SIZE;
  const uint64_t crop_bytes = zrk_round128_sat(area(crop_limited ? p->crop : size));
  // Must agree with the channel share in zrkprepro_crop_resize_rgb_mem_size, since both describe
  // the same plane used in two roles.
  const uint64_t chan_bytes = packed ? std::max(zrk_round128_sat(area(p->out)), zrk_round128_sat(area(size))) : 0;
  const uint64_t work = work_need(size, p->crop, p->out);
  // The saturating sums matter here: a wrapped total could look small enough to fit.
  if (add(add(crop_bytes, chan_bytes), work) > scratch_bytes) return ZRK_ERR_PARAM;
  // The scratch is laid out as crop buffer, channel plane, work. Without a channel plane its share
  // is 0 and the work follows the crop buffer directly.
  p->cbuf = static_cast<uint8_t*>(scratch);
  p->chan = packed ? p->cbuf + crop_bytes : nullptr;
  p->work = p->cbuf + crop_bytes + chan_bytes;
  p->sse = sse42();
  // Without SSE4.2 the requested road is ignored. With it, Avx drops to Sse unless the reported
  // avx level is 2.
  p->road = !p->sse ? Resize::Portable : fast;
  if (p->road == Resize::Avx && cpu_levels().avx != 2) p->road = Resize::Sse;
  return ZRK_OK;
}

// Whether the n bytes at dst meet the plane's bytes.
bool overlaps(const uint8_t* src, int32_t pitch, ZRK_SIZE size, const uint8_t* dst, uint64_t n) {
  // Compared as integers, because ordering pointers into unrelated buffers is not defined by the
  // language.
  const uintptr_t s0 = (uintptr_t)src, d0 = (uintptr_t)dst;
  // The last row counts only its width: 4 x 3 pixels at pitch 10 span 2 * 10 + 4 = 24 bytes.
  // Padding between rows is included, so a destination inside it also counts as overlapping.
  const uint64_t bytes = (uint64_t)(size.height - 1) * (uint64_t)pitch + (uint64_t)size.width;
  const uintptr_t s1 = s0 + (uintptr_t)bytes;
  // Both ranges are half open, so buffers that merely touch do not overlap.
  return d0 < s1 && s0 < d0 + (uintptr_t)n;
}

// Rotated crop of one 8-bit plane into the crop buffer, then its resize into
// dst (pitch: the output width).
int32_t crop_plane(const uint8_t* src, int32_t pitch, ZRK_SIZE size, const ZRKPREPRO_CROP_RECT& r,
                   const ZRKPREPRO_CROP_OPT& o, const CropPlan& p, uint8_t* dst) {
  const ZRK_ROTATED_RECT rect = {r.cx, r.cy, r.w, r.h, r.angle};
  ZRKCNN_CROP_SIZE got = {0, 0};
  int32_t flag = 0;
  // The size alone first (no rows), then the rows in bands over the scope's
  // pool; each band carries its own positions scratch.
  zrkcnn_crop_rotated_checked_rows(src, pitch, size, p.cbuf, &got, rect, o.interp, o.border,
                                   o.fill, &flag, nullptr, 0, 0);
  // The buffers were sized from plan_crop's own rounding, so the crop routine must arrive at the
  // same size before any row is written.
  if ((int32_t)got.width != p.crop.width || (int32_t)got.height != p.crop.height)
    return ZRK_ERR_PARAM;
  const bool sse = p.sse;
  // At equal sizes every resize road is a plain copy: crop straight into dst,
  // unless dst overlaps the source (the packed road crops its channel plane
  // into itself).
  const bool direct = p.out.width == p.crop.width && p.out.height == p.crop.height &&
                      !overlaps(src, pitch, size, dst, area(p.crop));
  // Rows are written at the crop width. In the direct case that equals the output width, so the
  // pitch is right for either target.
  uint8_t* const target = direct ? dst : p.cbuf;
  // The lambda refers to locals of this function, and the resize below reads the whole crop, so
  // all bands must have finished before control goes on.
  zrkprepro_geom::geom_rows(p.crop.height, p.crop.width, [&](int32_t first, int32_t end) {
    alignas(16) unsigned char band_scratch[ZRKCNN_CROP_ROWS_SCRATCH];
    // Size and flag are local to the band, so bands running at the same time never write to a
    // shared variable.
    ZRKCNN_CROP_SIZE band_size;
    int32_t band_flag;
    zrkcnn_crop_rotated_checked_rows(src, pitch, size, target, &band_size, rect, o.interp,
                                     o.border, o.fill, &band_flag,
                                     sse ? band_scratch : nullptr, first, end);
  });
  // The destination already holds the final pixels, and the crop buffer was not filled.
  if (direct) return ZRK_OK;
  const int32_t cp = p.crop.width, op = p.out.width;
  switch (p.road) {
    case Resize::Avx:
      zrkutil_resize_u8_avx(p.cbuf, cp, p.crop, dst, op, p.out, o.interp, p.work);
      break;
    case Resize::Sse:
      zrkutil_resize_u8_sse(p.cbuf, cp, p.crop, dst, op, p.out, o.interp, p.work);
      break;
    default:
      zrkutil_resize_u8(p.cbuf, cp, p.crop, dst, op, p.out, o.interp, p.work);
  }
  return ZRK_OK;
}

int32_t crop_one_plane(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                       const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst, uint64_t dst_room,
                       ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                       uint64_t scratch_bytes, bool limited) {
  // The source is checked first, so its error wins over one in the arguments. With one byte per
  // pixel a row needs size.width bytes.
  int32_t s = geom_check_plane(src, pitch, size, size.width);
  if (s == ZRK_OK) s = check_args(size, rect, dst != nullptr, out, opt, scratch);
  if (s != ZRK_OK) return s;
  CropPlan p;
  // The single room is passed as an array of one. The limited variant stops at the SSE resize; the
  // other may use AVX.
  s = plan_crop(size, *rect, limited, false, &dst_room, 1, scratch, scratch_bytes,
                limited ? Resize::Sse : Resize::Avx, &p);
  if (s == ZRK_OK) s = crop_plane(src, pitch, size, *rect, *opt, p, dst);
  // The caller's size is set only after success.
  if (s == ZRK_OK) *out = p.out;
  return s;
}

// Three planes, each with its own pitch; the source check is made with the
// pitch of plane 0, as the source record's check has covered the others.
int32_t crop_three_planes(const uint8_t* const src[3], const int32_t pitch[3], ZRK_SIZE size,
                          const ZRKPREPRO_CROP_RECT* rect, uint8_t* const dst[3],
                          const uint64_t dst_room[3], ZRK_SIZE* out,
                          const ZRKPREPRO_CROP_OPT* opt, void* scratch, uint64_t scratch_bytes,
                          bool limited) {
  // The arrays themselves must exist before the loop below indexes them.
  if (!src || !pitch) return ZRK_ERR_NULL;
  int32_t s = ZRK_OK;
  for (int32_t k = 0; k < 3 && s == ZRK_OK; ++k)
    s = geom_check_plane(src[k], pitch[0], size, size.width);
  if (s != ZRK_OK) return s;
  const bool dst_ok = dst && dst_room && dst[0] && dst[1] && dst[2];
  if ((s = check_args(size, rect, dst_ok, out, opt, scratch)) != ZRK_OK) return s;
  CropPlan p;
  // One plan serves the three planes, which therefore reuse the same crop buffer and work area one
  // after another.
  s = plan_crop(size, *rect, limited, false, dst_room, 3, scratch, scratch_bytes, Resize::Sse, &p);
  for (int32_t k = 0; k < 3 && s == ZRK_OK; ++k)
    s = crop_plane(src[k], pitch[k], size, *rect, *opt, p, dst[k]);
  // A plane that fails ends the loop and leaves *out alone, though earlier planes may already have
  // been written.
  if (s == ZRK_OK) *out = p.out;
  return s;
}

}  // namespace

int32_t zrkprepro_crop_u8(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                          const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst, uint64_t dst_room,
                          ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                          uint64_t scratch_bytes) {
  // The crop buffer is reckoned at the full source area here.
  return crop_one_plane(src, pitch, size, rect, dst, dst_room, out, opt, scratch, scratch_bytes,
                        false);
}

int32_t zrkprepro_crop_u8_limited(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                  const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst,
                                  uint64_t dst_room, ZRK_SIZE* out,
                                  const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                                  uint64_t scratch_bytes) {
  // Only the crop's own area is reserved for the crop buffer, so a small rectangle gets by with
  // less scratch.
  return crop_one_plane(src, pitch, size, rect, dst, dst_room, out, opt, scratch, scratch_bytes,
                        true);
}

int32_t zrkprepro_crop_planes3(const uint8_t* const src[3], const int32_t pitch[3], ZRK_SIZE size,
                               const ZRKPREPRO_CROP_RECT* rect, uint8_t* const dst[3],
                               const uint64_t dst_room[3], ZRK_SIZE* out,
                               const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                               uint64_t scratch_bytes) {
  return crop_three_planes(src, pitch, size, rect, dst, dst_room, out, opt, scratch,
                           scratch_bytes, false);
}

int32_t zrkprepro_crop_planes3_limited(const uint8_t* const src[3], const int32_t pitch[3],
                                       ZRK_SIZE size, const ZRKPREPRO_CROP_RECT* rect,
                                       uint8_t* const dst[3], const uint64_t dst_room[3],
                                       ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt,
                                       void* scratch, uint64_t scratch_bytes) {
  return crop_three_planes(src, pitch, size, rect, dst, dst_room, out, opt, scratch,
                           scratch_bytes, true);
}

// Each channel is copied out of the packed pixels into the channel plane
// (pitch W), cropped, resized back into the channel plane and written into
// every third byte of the destination.
int32_t zrkprepro_crop_c3(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                          const ZRKPREPRO_CROP_RECT* rect, uint8_t* dst, uint64_t dst_room,
                          ZRK_SIZE* out, const ZRKPREPRO_CROP_OPT* opt, void* scratch,
                          uint64_t scratch_bytes) {
  // Widened before the product: a width of 800000000 would need 2400000000 bytes, beyond int32_t.
  int32_t s = geom_check_plane(src, pitch, size, 3 * (int64_t)size.width);
  if (s == ZRK_OK) s = check_args(size, rect, dst != nullptr, out, opt, scratch);
  if (s != ZRK_OK) return s;
  CropPlan p;
  s = plan_crop(size, *rect, false, true, &dst_room, 1, scratch, scratch_bytes, Resize::Sse, &p);
  if (s != ZRK_OK) return s;
  const int32_t W = size.width, H = size.height;
  // The channels take turns in the same channel plane, which has to be refilled each time because
  // the previous turn left its output there.
  for (int32_t k = 0; k < 3; ++k) {
    for (int32_t y = 0; y < H; ++y) {
      const uint8_t* sr = src + (ptrdiff_t)y * pitch + k;
      uint8_t* d = p.chan + (ptrdiff_t)y * W;
      for (int32_t x = 0; x < W; ++x) d[x] = sr[3 * x];
    }
    // Source and destination are the same plane, so crop_plane sees the overlap and always goes
    // through the crop buffer. Only then is the channel overwritten, when its source pixels are no
    // longer needed.
    if ((s = crop_plane(p.chan, W, size, *rect, *opt, p, p.chan)) != ZRK_OK) return s;
    // The output rows lie without gaps, so one flat loop covers them. For k = 1, pixel 2 lands at
    // byte 3 * 2 + 1 = 7.
    const int64_t n = area(p.out);
    uint8_t* d = dst + k;
    for (int64_t i = 0; i < n; ++i) d[3 * i] = p.chan[i];
  }
  *out = p.out;
  return ZRK_OK;
}

int32_t zrkprepro_crop_rotated_rect(const void* in, uint64_t in_size, void* out,
                                    uint64_t out_size, ZRKPREPRO_HANDLE* h) {
  // The sizes must match exactly before either pointer is read as its record.
  if (in_size != sizeof(ZRKPREPRO_CROP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_CROP_IN& r = *static_cast<const ZRKPREPRO_CROP_IN*>(in);
  // Degrees become radians here: 90 turns into about 1.5708.
  const ZRKPREPRO_CROP_RECT rect = {r.cx,    r.cy,     r.w,       r.h, r.angle * 0.017453292f,
                                    r.scale, r.aspect};
  ZRK_IMAGE* src = r.src;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  // Has to stay alive until the return, because the crop's bands run over the pool of this scope.
  const zrkprepro_geom::PoolScope bands(h->pool, h->threads);
  int32_t s = check_image(src);
  if (s == ZRK_OK) s = check_image(dst);
  if (s != ZRK_OK) return s;
  if (src->width < 8 || src->height < 8 || src->width > h->max_w || src->height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  // The limit is held against the unrounded sides: 100.4 against a limit of 100 is refused,
  // although it would round to 100.
  if (h->roi_limit_on == 1 && (rect.h > (float)h->roi_limit_h || rect.w > (float)h->roi_limit_w))
    return ZRK_ERR_PARAM;
  const int32_t f = src->format;
  if (f != ZRK_IMG_MONO8 && f != ZRK_IMG_RGB_PLANAR && f != ZRK_IMG_RGB_PACKED)
    return ZRK_ERR_IMG_FORMAT;
  const ZRKPREPRO_CROP_BLOCK& c = h->params.crop;
  const ZRKPREPRO_CROP_OPT opt = {c.crop_interp, c.crop_border, c.crop_fill};
  const ZRK_SIZE size = {src->width, src->height};
  // The same flag that turns on the side limit also selects the entries with the smaller crop
  // buffer.
  const bool limited = h->roi_limit_on == 1;
  void* scratch = h->scratch;
  const uint64_t scratch_bytes = scratch_capacity(h);
  ZRK_SIZE o = {0, 0};
  if (f == ZRK_IMG_RGB_PLANAR) {
    const uint8_t* const sp[3] = {src->plane[0], src->plane[1], src->plane[2]};
    uint8_t* const dp[3] = {dst->plane[0], dst->plane[1], dst->plane[2]};
    const uint64_t room[3] = {geom_plane_room(dst, 0), geom_plane_room(dst, 1),
                              geom_plane_room(dst, 2)};
    s = (limited ? zrkprepro_crop_planes3_limited : zrkprepro_crop_planes3)(
        sp, src->pitch, size, &rect, dp, room, &o, &opt, scratch, scratch_bytes);
  } else if (f == ZRK_IMG_RGB_PACKED) {
    // Packed sources have one entry for both cases, so the crop buffer is reckoned at the full
    // source area even with the limit on.
    s = zrkprepro_crop_c3(src->plane[0], src->pitch[0], size, &rect, dst->plane[0],
                          geom_plane_room(dst, 0), &o, &opt, scratch, scratch_bytes);
  } else {
    s = (limited ? zrkprepro_crop_u8_limited : zrkprepro_crop_u8)(
        src->plane[0], src->pitch[0], size, &rect, dst->plane[0], geom_plane_room(dst, 0), &o,
        &opt, scratch, scratch_bytes);
  }
  // A crop that fails still updates the destination record, as an image of 0 x 0 with pitch 0. The
  // earlier returns leave the record untouched.
  if (s != ZRK_OK) o = ZRK_SIZE{0, 0};
  dst->format = f;
  // The pitch set below matches rows without padding: an output 100 pixels wide gets 300 when
  // packed and 100 otherwise.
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
