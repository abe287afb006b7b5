// Operation 3: rotation, resize, mirror and polar unwrap of a ROI into a new
// image, for one-plane, three-plane, packed 3-byte, packed 4:2:2 and
// semi-planar sources.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/leaf/leaf_bands.h"
#include "imaging/prepro/prepro_cpu.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"
#include "support/resize/zrk_resize.h"

namespace zrkprepro {

// The room a destination plane offers according to its own record. Negative fields count as 0, so
// they give no room instead of a huge unsigned product.
uint64_t geom_plane_room(const ZRK_IMAGE* dst, int32_t k) {
  return (uint64_t)std::max(dst->pitch[k], 0) * (uint64_t)std::max(dst->height, 0);
}

// Judges only the description of a plane. The row length is 64-bit, so callers can pass a product
// of width and bytes per pixel without wrapping.
int32_t geom_check_plane(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, int64_t row_bytes) {
  if (!plane) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if ((int64_t)pitch < row_bytes) return ZRK_ERR_PLANE_PITCH;
  return ZRK_OK;
}

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// Whole-pixel moves: the four exact angle windows and the mirrors.
enum Turn { kCopy, kHalf, kCw, kCcw, kMirrorLR, kMirrorTB, kGeneral };

// Angles within about 0.0001 radian of 0, a quarter turn or a half turn count as exact and are
// done by moving pixels, with no interpolation. Positive quarters are clockwise. NaN fails each
// comparison and ends as kGeneral.
Turn classify_angle(float a) {
  const double d = a;
  if (a > -0.0001f && a < 0.0001f) return kCopy;
  // A half turn is reached from either sign, so it needs two windows.
  if ((d > 3.1414926535923193 && d < 3.141692653587267) ||
      (d > -3.141692653587267 && d < -3.1414926535923193))
    return kHalf;
  if (d > 1.5706963267974228 && d < 1.5708963267923703) return kCw;
  if (d > -1.5708963267923703 && d < -1.5706963267974228) return kCcw;
  return kGeneral;
}

// Kind 3 mirrors both ways, which is the same as a half turn. Other values would land there too,
// so the callers check the range 1 to 3 first.
Turn mirror_turn(int32_t kind) { return kind == 1 ? kMirrorLR : kind == 2 ? kMirrorTB : kHalf; }

// Clears rounding residue: cosf of the float nearest to pi / 2 is about -4.4e-8, not 0, and would
// tilt an otherwise upright row.
void small_zero(float* c, float* s, float a) {
  *c = cosf(a);
  *s = sinf(a);
  if (fabsf(*c) < 1.1920929e-7f) *c = 0.0f;
  if (fabsf(*s) < 1.1920929e-7f) *s = 0.0f;
}

ZRK_SIZE turned_size(ZRK_SIZE s, Turn t) {
  return (t == kCw || t == kCcw) ? ZRK_SIZE{s.height, s.width} : s;
}

// Pixels of bpp bytes moved as a turn or mirror; the output is packed to dp.
void turn_plane(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst, int32_t dp, int32_t bpp,
                Turn t) {
  // Works from the output back to the source, so each output pixel is written once. Source and
  // destination must not overlap.
  const ZRK_SIZE o = turned_size(s, t);
  for (int32_t y = 0; y < o.height; ++y) {
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    // These two keep the pixels of a row in order, so whole rows can be copied.
    if (t == kCopy || t == kMirrorTB) {
      const int32_t sy = t == kCopy ? y : s.height - 1 - y;
      memcpy(d, src + (ptrdiff_t)sy * sp, (size_t)o.width * bpp);
      continue;
    }
    for (int32_t x = 0; x < o.width; ++x) {
      int32_t sx, sy;
      switch (t) {
        case kHalf: sx = s.width - 1 - x; sy = s.height - 1 - y; break;
        // For a source of 4 x 3 the output is 3 x 4, and its first pixel comes from the bottom
        // left, (0, 2).
        case kCw: sx = y; sy = s.height - 1 - x; break;
        // With the same source the first pixel comes from the top right, (3, 0).
        case kCcw: sx = s.width - 1 - y; sy = x; break;
        default: sx = s.width - 1 - x; sy = y; break;  // left-right
      }
      memcpy(d + (ptrdiff_t)x * bpp, src + (ptrdiff_t)sy * sp + (ptrdiff_t)sx * bpp, (size_t)bpp);
    }
  }
}

// Packed 4:2:2 (Y0 U Y1 V per pixel pair); widths even, quarter turns also
// even heights (checked by the caller).
void turn_packed422(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst, int32_t dp, Turn t) {
  const ZRK_SIZE o = turned_size(s, t);
  // Each pixel has its own luma byte at 2 * c, while two neighbouring columns share the chroma of
  // one four-byte group, picked by k.
  auto luma = [&](int32_t c, int32_t r) { return src[(ptrdiff_t)r * sp + 2 * c]; };
  auto chroma = [&](int32_t c, int32_t r, int32_t k) {
    return src[(ptrdiff_t)r * sp + 4 * (c >> 1) + 1 + 2 * k];
  };
  for (int32_t y = 0; y < o.height; ++y) {
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    if (t == kCopy || t == kMirrorTB) {
      memcpy(d, src + (ptrdiff_t)(t == kCopy ? y : s.height - 1 - y) * sp, (size_t)o.width * 2);
      continue;
    }
    for (int32_t m = 0; m < o.width / 2; ++m) {
      uint8_t* g = d + 4 * m;
      // The groups are taken in reverse order and the two luma bytes swap places, but U and V keep
      // theirs. Reversing single pixels instead would exchange U and V.
      if (t == kHalf || t == kMirrorLR) {
        const int32_t sy = t == kHalf ? s.height - 1 - y : y;
        const uint8_t* sg = src + (ptrdiff_t)sy * sp + 4 * (s.width / 2 - 1 - m);
        g[0] = sg[2];
        g[1] = sg[1];
        g[2] = sg[0];
        g[3] = sg[3];
        continue;
      }
      int32_t c, r0, r1;
      // In a quarter turn the two pixels of an output pair come from two source rows of one
      // column. With a height of 4, the first clockwise pair reads rows 3 and 2, the second rows 1
      // and 0; an odd height would take r1 to -1.
      if (t == kCw) {
        c = y;
        r0 = s.height - 1 - 2 * m;
        r1 = r0 - 1;
      } else {
        c = s.width - 1 - y;
        r0 = 2 * m;
        r1 = r0 + 1;
      }
      // U is taken from the first pixel's source pair and V from the second's, without averaging.
      g[0] = luma(c, r0);
      g[1] = chroma(c, r0, 0);
      g[2] = luma(c, r1);
      g[3] = chroma(c, r1, 1);
    }
  }
}

}  // namespace

// Exact turns keep or swap the sides. Other angles get the box around the rotated corner pixel
// centres, which is why the sides count as width - 1 and height - 1 and one is added at the end.
// 101 x 51 at 30 degrees spans 111.6 by 93.3 and gives 113 x 95.
ZRK_SIZE zrkprepro_rotated_size(ZRK_SIZE s, float a) {
  const Turn t = classify_angle(a);
  if (t != kGeneral) return turned_size(s, t);
  float c, sn;
  small_zero(&c, &sn, a);
  const float w1 = (float)(s.width - 1), h1 = (float)(s.height - 1);
  const float ow = ceilf(std::max(fabsf(c * w1 - sn * h1), fabsf(c * w1 + sn * h1))) + 1.0f;
  const float oh = ceilf(std::max(fabsf(c * h1 + sn * w1), fabsf(c * h1 - sn * w1))) + 1.0f;
  return ZRK_SIZE{(int32_t)ow, (int32_t)oh};
}

// Rows in bands over the operation's pool; each row depends on its index alone.
void zrkprepro_rotate_u8(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst, int32_t dp,
                         ZRK_SIZE o, float a, uint8_t fill, int32_t interp) {
  float c, sn;
  small_zero(&c, &sn, a);
  const float cxo = (float)(o.width - 1) * 0.5f, cyo = (float)(o.height - 1) * 0.5f;
  // The output centre scaled by the ratio of the sizes, not half of the source width less one: 101
  // columns turned into 113 give 50.05 where the plain centre is 50. With equal sizes the two
  // agree.
  const float cxs = (float)s.width * cxo / (float)o.width;
  const float cys = (float)s.height * cyo / (float)o.height;
  const float xmax = (float)(s.width - 1), ymax = (float)(s.height - 1);
  const int32_t w1 = s.width - 1, h1 = s.height - 1;
  const CpuLevels cpu = cpu_levels();
  const int32_t sse = cpu.sse, avx = cpu.avx;
  // Values of interp other than 1 and 4 mean bilinear, here as in the portable loop below, and
  // only bilinear has vector rows.
  const bool vec = interp != 1 && interp != 4 && sse >= 6;
  // AVX2 gathers load four bytes at a 32-bit offset. A source spanning fewer than four bytes, or
  // more than INT32_MAX, therefore goes to the SSE row.
  const int64_t span = (int64_t)h1 * sp + s.width;
  const bool gather = vec && avx == 2 && span >= 4 && (int64_t)sp * s.height <= INT32_MAX;
  zrkprepro_geom::geom_rows(o.height, o.width, [&](int32_t j0, int32_t j1) {
    for (int32_t j = j0; j < j1; ++j) {
      uint8_t* d = dst + (ptrdiff_t)j * dp;
      const float dy = (float)j - cyo;
      // The terms that depend on the row alone are formed once and shared by its pixels.
      const float dy_s = dy * sn, dy_c = dy * c;
      if (vec) {
        const ZRKPREPRO_ROTATE_ROW row = {c, sn, cxo, cxs, cys, dy_s, dy_c, fill};
        (gather ? zrkprepro_rotate_row_bilinear_avx2 : zrkprepro_rotate_row_bilinear_sse)(
            src, sp, s, d, o.width, &row);
        continue;
      }
      for (int32_t i = 0; i < o.width; ++i) {
        const float dx = (float)i - cxo;
        // The inverse rotation: the output pixel's offset from the centre is turned back and moved
        // to the source centre.
        const float x = dx * c + dy_s + cxs;
        const float y = dy_c - dx * sn + cys;
        // Written as a negation, so that a NaN position is filled as well and never reaches a
        // sampler.
        if (!(x >= 0.0f && x <= xmax && y >= 0.0f && y <= ymax)) {
          d[i] = fill;
          continue;
        }
        d[i] = interp == 1   ? zrkprepro_sample_nearest(src, sp, s, x, y)
               : interp == 4 ? zrkprepro_sample_bicubic(src, sp, s, x, y)
                             : zrkprepro_geom::bilinear_clamped(src, sp, w1, h1, x, y);
      }
    }
  });
}

// Finishes one row from column from up to width - 1. Its arithmetic must stay that of the portable
// loop in zrkprepro_rotate_u8, with the row terms taken from the record, or pixels would depend on
// the path that made them.
void zrkprepro_rotate_row_bilinear_tail(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* d,
                                        int32_t from, int32_t width,
                                        const ZRKPREPRO_ROTATE_ROW* row) {
  const int32_t w1 = s.width - 1, h1 = s.height - 1;
  const float xmax = (float)w1, ymax = (float)h1;
  for (int32_t i = from; i < width; ++i) {
    const float dx = (float)i - row->cxo;
    const float x = dx * row->c + row->dy_s + row->cxs;
    const float y = row->dy_c - dx * row->s + row->cys;
    d[i] = (x >= 0.0f && x <= xmax && y >= 0.0f && y <= ymax)
               ? zrkprepro_geom::bilinear_clamped(src, sp, w1, h1, x, y)
               : (uint8_t)row->fill;
  }
}

namespace {

// Each mode is tested for the fields it uses. The float ranges are written so that NaN fails them.
int32_t check_u8_record(const ZRKPREPRO_TRANSFORM_PARAM& p, ZRK_SIZE s) {
  switch (p.mode) {
    case 1:
      return (p.angle >= -kPi && p.angle <= kPi) ? ZRK_OK : ZRK_ERR_PARAM;
    case 2:
      return (p.out_w >= 1 && p.out_h >= 1) ? ZRK_OK : ZRK_ERR_PARAM;
    case 3:
      return (p.mirror >= 1 && p.mirror <= 3) ? ZRK_OK : ZRK_ERR_PARAM;
    case 4:
      if (!(p.start >= -kPi && p.start <= kPi)) return ZRK_ERR_PARAM;
      if (!(p.range >= 0.0f && p.range <= kTwoPi)) return ZRK_ERR_PARAM;
      if (p.interp != 1 && p.interp != 2 && p.interp != 4) return ZRK_ERR_PARAM;
      // A NaN outer radius fails here as well, so the comparisons with the image size below work
      // on real numbers.
      if (!(p.r_inner >= 0.0f) || !(p.r_inner <= p.r_outer)) return ZRK_ERR_PARAM;
      if (p.r_outer > (float)s.height || p.r_outer > (float)s.width) return ZRK_ERR_PARAM;
      if (p.centre_x < 0 || p.centre_x >= s.width || p.centre_y < 0 || p.centre_y >= s.height)
        return ZRK_ERR_PARAM;
      if ((p.direction != 1 && p.direction != 2) || (p.row_order != 1 && p.row_order != 2))
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    case 5:
      return ZRK_OK;
    default:
      return ZRK_ERR_PARAM;
  }
}

ZRKPREPRO_POLAR_PARAM polar_of(const ZRKPREPRO_TRANSFORM_PARAM& p) {
  return ZRKPREPRO_POLAR_PARAM{(float)p.centre_x, (float)p.centre_y, p.r_inner,
                               p.r_outer,         p.start,           p.range};
}

// Output size of a checked format-1 record (0 x 0 when it cannot be formed).
ZRK_SIZE u8_out_size(const ZRKPREPRO_TRANSFORM_PARAM& p, ZRK_SIZE s) {
  // Modes 1 and 5 share the default branch here, as they do in zrkprepro_transform_u8.
  switch (p.mode) {
    case 2: return ZRK_SIZE{p.out_w, p.out_h};
    case 3: return s;
    case 4: {
      ZRKPREPRO_POLAR_PARAM q = polar_of(p);
      return polar_out_size(q);
    }
    default: return zrkprepro_rotated_size(s, p.angle);
  }
}

}  // namespace

// One 8-bit plane (formats 1 and 200).
int32_t zrkprepro_transform_u8(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst,
                               uint64_t room, ZRK_SIZE* out, const ZRKPREPRO_TRANSFORM_PARAM* p,
                               void* scratch, uint64_t scratch_bytes) {
  // Everything is checked before the destination is touched, and out is set only on success. The
  // scratch is required in every mode, even those that do not use it.
  if (!src || !dst || !out || !p || !scratch) return ZRK_ERR_NULL;
  if (s.width < 1 || s.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (sp < s.width) return ZRK_ERR_PLANE_PITCH;
  int32_t st = check_u8_record(*p, s);
  if (st != ZRK_OK) return st;
  const ZRK_SIZE o = u8_out_size(*p, s);
  // An output that cannot be formed arrives as 0 x 0 and is stopped before any kernel runs.
  if (o.width < 1 || o.height < 1) return ZRK_ERR_PARAM;
  // Output rows are packed, so width times height is the exact need. It is multiplied in 64 bits.
  if ((uint64_t)o.width * (uint64_t)o.height > room) return ZRK_ERR_IMG_SIZE;
  const CpuLevels cpu = cpu_levels();
  const int32_t sse = cpu.sse, avx = cpu.avx;
  switch (p->mode) {
    case 2: {
      uint64_t work = 0;
      zrkutil_resize_mem_size_u8(s, o, &work);
      // The resize kernels take the scratch without a length, so its size has to be settled here.
      if (work > scratch_bytes) return ZRK_ERR_MEM_SIZE;
      if (avx == 2)
        zrkutil_resize_u8_avx(src, sp, s, dst, o.width, o, p->interp, scratch);
      else if (sse >= 6)
        zrkutil_resize_u8_sse(src, sp, s, dst, o.width, o, p->interp, scratch);
      else
        zrkutil_resize_u8(src, sp, s, dst, o.width, o, p->interp, scratch);
      break;
    }
    case 3:
      turn_plane(src, sp, s, dst, o.width, 1, mirror_turn(p->mirror));
      break;
    case 4: {
      const ZRKPREPRO_POLAR_OPT opt = {p->direction, p->row_order, p->interp};
      // The core reports the size it wrote into this local; the caller is given o, which was
      // checked against the room.
      ZRK_SIZE written = {0, 0};
      polar_core(src, sp, s, polar_of(*p), opt, dst, &written, scratch, scratch_bytes);
      break;
    }
    default: {
      // The same classification chose the output size in zrkprepro_rotated_size, so the size and
      // the kind of move agree.
      const Turn t = classify_angle(p->angle);
      if (t == kGeneral)
        zrkprepro_rotate_u8(src, sp, s, dst, o.width, o, p->angle, (uint8_t)p->fill, p->interp);
      else
        turn_plane(src, sp, s, dst, o.width, 1, t);
    }
  }
  *out = o;
  return ZRK_OK;
}

namespace {

// Formats 201, 106 and 102 move whole pixels only: the exact angles and the
// mirrors. Other angles are refused.
int32_t pixel_turn(const ZRKPREPRO_TRANSFORM_PARAM& p, Turn* t) {
  if (p.mode == 1) {
    // The range test also refuses NaN, which classify_angle would otherwise report as a general
    // angle.
    if (!(p.angle >= -kPi && p.angle <= kPi)) return ZRK_ERR_PARAM;
    *t = classify_angle(p.angle);
    return *t == kGeneral ? ZRK_ERR_PARAM : ZRK_OK;
  }
  if (p.mode == 3) {
    if (p.mirror < 1 || p.mirror > 3) return ZRK_ERR_PARAM;
    *t = mirror_turn(p.mirror);
    return ZRK_OK;
  }
  // Resize and polar unwrap are refused for these formats.
  return ZRK_ERR_PARAM;
}

}  // namespace

int32_t zrkprepro_transform_c3(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst,
                               uint64_t room, ZRK_SIZE* out, const ZRKPREPRO_TRANSFORM_PARAM* p,
                               void* scratch) {
  if (!src || !dst || !out || !p || !scratch) return ZRK_ERR_NULL;
  if (s.width < 1 || s.height < 1) return ZRK_ERR_PLANE_SIZE;
  // Multiplied in 64 bits, because three times a large width can exceed 32 bits.
  if ((int64_t)sp < 3 * (int64_t)s.width) return ZRK_ERR_PLANE_PITCH;
  Turn t;
  int32_t st = pixel_turn(*p, &t);
  if (st != ZRK_OK) return st;
  const ZRK_SIZE o = turned_size(s, t);
  // The output takes three bytes per pixel with no gaps between rows, matching the pitch handed to
  // turn_plane.
  if (3 * (uint64_t)o.width * (uint64_t)o.height > room) return ZRK_ERR_IMG_SIZE;
  turn_plane(src, sp, s, dst, 3 * o.width, 3, t);
  *out = o;
  return ZRK_OK;
}

int32_t zrkprepro_transform_packed422(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* dst,
                                      uint64_t room, ZRK_SIZE* out,
                                      const ZRKPREPRO_TRANSFORM_PARAM* p, void* scratch) {
  if (!src || !dst || !out || !p || !scratch) return ZRK_ERR_NULL;
  if (s.width < 1 || s.height < 1) return ZRK_ERR_PLANE_SIZE;
  if ((int64_t)sp < 2 * (int64_t)s.width) return ZRK_ERR_PLANE_PITCH;
  Turn t;
  int32_t st = pixel_turn(*p, &t);
  if (st != ZRK_OK) return st;
  // Pixel pairs: even widths, and even heights where rows become pairs.
  if (s.width % 2 != 0 || ((t == kCw || t == kCcw) && s.height % 2 != 0)) return ZRK_ERR_PARAM;
  const ZRK_SIZE o = turned_size(s, t);
  // Two bytes per pixel, as in the pitch passed on the next line.
  if (2 * (uint64_t)o.width * (uint64_t)o.height > room) return ZRK_ERR_IMG_SIZE;
  turn_packed422(src, sp, s, dst, 2 * o.width, t);
  *out = o;
  return ZRK_OK;
}

int32_t zrkprepro_transform_semiplanar(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                       int32_t cp, ZRK_SIZE s, uint8_t* dl, uint64_t room_l,
                                       uint8_t* dc, uint64_t room_c, ZRK_SIZE* out,
                                       const ZRKPREPRO_TRANSFORM_PARAM* p, void* scratch) {
  if (!luma || !chroma || !dl || !dc || !out || !p || !scratch) return ZRK_ERR_NULL;
  if (s.width < 1 || s.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (lp < s.width || cp < s.width) return ZRK_ERR_PLANE_PITCH;
  Turn t;
  int32_t st = pixel_turn(*p, &t);
  if (st != ZRK_OK) return st;
  // Each chroma pair covers 2 x 2 pixels, so both sides must be even for every turn, not just for
  // quarter turns.
  if (s.width % 2 != 0 || s.height % 2 != 0) return ZRK_ERR_PARAM;
  const ZRK_SIZE o = turned_size(s, t);
  const uint64_t area = (uint64_t)o.width * (uint64_t)o.height;
  // 640 x 480 needs 307200 bytes of luma and half of that, 153600, of chroma.
  if (area > room_l || area / 2 > room_c) return ZRK_ERR_IMG_SIZE;
  turn_plane(luma, lp, s, dl, o.width, 1, t);
  // Chroma is moved as an image of half the sides with two-byte pixels, which keeps each U and V
  // together. Its packed row is again o.width bytes: half as many pairs, two bytes each.
  turn_plane(chroma, cp, ZRK_SIZE{s.width / 2, s.height / 2}, dc, o.width, 2, t);
  *out = o;
  return ZRK_OK;
}

namespace {

// An empty ROI is refused. The sums are 64-bit, so a huge width or height cannot wrap past the
// image edge.
bool roi_ok(const ZRKPREPRO_OP_IN& r, const ZRK_IMAGE* src) {
  if (r.roi_y < 0 || r.roi_y > src->height || r.roi_x < 0 || r.roi_x > src->width) return false;
  if (r.roi_h < 1 || (int64_t)r.roi_y + r.roi_h > src->height) return false;
  if (r.roi_w < 1 || (int64_t)r.roi_x + r.roi_w > src->width) return false;
  return true;
}

// Describes the packed output in the record. Given 0 x 0 after a failure, it clears the size and
// the pitches of the format's planes.
void set_dst(ZRK_IMAGE* dst, int32_t format, ZRK_SIZE o) {
  dst->width = o.width;
  dst->height = o.height;
  switch (format) {
    case ZRK_IMG_RGB_PACKED: dst->pitch[0] = 3 * o.width; break;
    case ZRKPREPRO_IMG_PACKED422: dst->pitch[0] = 2 * o.width; break;
    case ZRK_IMG_NV12: dst->pitch[0] = dst->pitch[1] = o.width; break;
    case ZRK_IMG_RGB_PLANAR: dst->pitch[0] = dst->pitch[1] = dst->pitch[2] = o.width; break;
    default: dst->pitch[0] = o.width;
  }
}

}  // namespace

// Turns the handle's settings into one transform record, moves the source pointers to the ROI
// origin and hands both to the format's transform. Once the format is accepted, every outcome ends
// in set_dst, so a failed call leaves an empty destination record.
int32_t zrkprepro_rotate(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                         ZRKPREPRO_HANDLE* h) {
  if (in_size != sizeof(ZRKPREPRO_OP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_OP_IN& r = *static_cast<const ZRKPREPRO_OP_IN*>(in);
  ZRK_IMAGE* src = r.src;
  ZRK_IMAGE* dst = static_cast<ZRKPREPRO_OP_OUT*>(out)->dst;
  // Both records are checked before their fields are read.
  int32_t s = check_image(src);
  if (s == ZRK_OK) s = check_image(dst);
  if (s != ZRK_OK) return s;
  if (src->width < 8 || src->height < 8 || src->width > h->max_w || src->height > h->max_h)
    return ZRK_ERR_IMG_SIZE;
  if (!roi_ok(r, src)) return ZRK_ERR_PARAM;
  // The handle's own ROI limit applies only while it is switched on.
  if (h->roi_limit_on == 1 && (r.roi_h > h->roi_limit_h || r.roi_w > h->roi_limit_w))
    return ZRK_ERR_PARAM;

  const ZRKPREPRO_GEOM_BLOCK& g = h->params.geometry;
  ZRKPREPRO_TRANSFORM_PARAM p;
  // The angle settings count hundredths of a degree: 9000 becomes about 1.5708, which
  // classify_angle takes as a clockwise quarter turn.
  p.angle = (float)g.rotate_angle * 0.00017453292f;
  p.interp = g.geom_interp;
  p.out_w = g.resize_w;
  p.out_h = g.resize_h;
  p.r_inner = (float)g.polar_r_inner;
  p.start = (float)g.polar_start * 0.00017453292f;
  p.r_outer = (float)g.polar_r_outer;
  p.range = (float)g.polar_range * 0.00017453292f;
  p.mode = g.geom_mode;
  p.centre_x = g.polar_cx;
  p.centre_y = g.polar_cy;
  p.mirror = g.mirror_kind;
  p.direction = g.polar_direction;
  p.row_order = g.polar_row_order;
  // Only the low byte is kept, as the fill goes into 8-bit pixels.
  p.fill = h->params.extract.outside_value & 0xFF;
  // The scratch was planned with size2 as the largest resize target, so a larger output is refused
  // here.
  if (p.mode == 2 && (p.out_w > h->size2_w || p.out_h > h->size2_h)) return ZRK_ERR_PARAM;

  const int32_t f = src->format;
  if (dst->format != f) return ZRK_ERR_IMG_FORMAT;
  if (f != ZRK_IMG_MONO8 && f != ZRK_IMG_RGB_PLANAR && f != ZRK_IMG_RGB_PACKED &&
      f != ZRKPREPRO_IMG_PACKED422 && f != ZRK_IMG_NV12)
    return ZRK_ERR_IMG_FORMAT;

  const ZRK_SIZE roi = {r.roi_w, r.roi_h};
  const uint64_t scratch_bytes = scratch_capacity(h);
  // A named object, so that it lives until the function returns and covers the transforms below.
  const zrkprepro_geom::PoolScope bands(h->pool, h->threads);
  ZRK_SIZE o = {0, 0};
  switch (f) {
    case ZRK_IMG_MONO8:
    case ZRK_IMG_RGB_PLANAR: {
      const int32_t planes = f == ZRK_IMG_MONO8 ? 1 : 3;
      // The planes share one record and ROI and so get the same output size. The loop stops at the
      // first failure; planes already written stay written, but the record then says 0 x 0.
      for (int32_t k = 0; k < planes; ++k) {
        // Each plane at the ROI origin with its own pitch.
        const int32_t sp = src->pitch[k];
        const uint8_t* sv = src->plane[k] + (ptrdiff_t)r.roi_y * sp + r.roi_x;
        // Reset for each plane, so that o never carries an earlier plane's size.
        o = ZRK_SIZE{0, 0};
        s = zrkprepro_transform_u8(sv, sp, roi, dst->plane[k], geom_plane_room(dst, k), &o, &p,
                                   h->scratch, scratch_bytes);
        if (s != ZRK_OK) break;
      }
      break;
    }
    case ZRK_IMG_RGB_PACKED: {
      // The column offset counts three bytes per pixel.
      const uint8_t* sv = src->plane[0] + (ptrdiff_t)r.roi_y * src->pitch[0] + 3 * (ptrdiff_t)r.roi_x;
      s = zrkprepro_transform_c3(sv, src->pitch[0], roi, dst->plane[0], geom_plane_room(dst, 0), &o,
                                 &p, h->scratch);
      break;
    }
    case ZRKPREPRO_IMG_PACKED422: {
      // The ROI starts on a pixel pair.
      if (r.roi_x % 2 != 0) {
        // An odd start would make the view begin on a group's second luma byte and shift the
        // chroma positions.
        s = ZRK_ERR_PARAM;
        break;
      }
      const uint8_t* sv = src->plane[0] + (ptrdiff_t)r.roi_y * src->pitch[0] + 2 * (ptrdiff_t)r.roi_x;
      s = zrkprepro_transform_packed422(sv, src->pitch[0], roi, dst->plane[0],
                                        geom_plane_room(dst, 0), &o, &p, h->scratch);
      break;
    }
    default: {  // 102: luma at the ROI origin, chroma at its pair in row y / 2
      if (r.roi_x % 2 != 0 || r.roi_y % 2 != 0) {
        s = ZRK_ERR_PARAM;
        break;
      }
      // Both origins are even here, so the luma and chroma views start at the same 2 x 2 block.
      // roi_x also serves as the chroma byte offset: two bytes for every two columns.
      const uint8_t* lv = src->plane[0] + (ptrdiff_t)r.roi_y * src->pitch[0] + r.roi_x;
      const uint8_t* cv = src->plane[1] + (ptrdiff_t)(r.roi_y / 2) * src->pitch[1] + r.roi_x;
      // geom_plane_room counts the full height, but the chroma plane has half the rows, so its
      // room is worked out here.
      const uint64_t room_c = (uint64_t)std::max(dst->pitch[1], 0) * (uint64_t)std::max(dst->height / 2, 0);
      s = zrkprepro_transform_semiplanar(lv, src->pitch[0], cv, src->pitch[1], roi, dst->plane[0],
                                         geom_plane_room(dst, 0), dst->plane[1], room_c, &o, &p,
                                         h->scratch);
    }
  }
  // The destination's old pitches and height were needed for the room tests, so the record is
  // rewritten only now.
  if (s != ZRK_OK) o = ZRK_SIZE{0, 0};
  set_dst(dst, f, o);
  return s;
}

// Reports the largest single need, not a sum: the parts measured here reuse one scratch. size is
// the planned source and size2 the planned second size.
int32_t zrkprepro_rotate_mem_size(ZRK_SIZE size, ZRK_SIZE size2, uint64_t* bytes) {
  if (size.width < 1 || size.height < 1 || size2.width < 1 || size2.height < 1)
    return ZRK_ERR_PLANE_SIZE;
  if (!bytes) return ZRK_ERR_NULL;
  uint64_t need = 0, v = 0;
  zrkutil_resize_mem_size_u8(size, size2, &v);
  need = std::max(need, v);
  uint64_t shapes = 0;
  int32_t s = zrkprepro_shape_scratch_size_all(size, &shapes);
  if (s != ZRK_OK) return s;
  uint64_t area = 0;
  // The shape scratch and a rounded plane of size are needed together, so these two are added. A
  // product or sum that does not fit 64 bits is reported as a planning error instead of wrapping
  // to a small number.
  if (!zrk_mul_u64((uint64_t)size.width, (uint64_t)size.height, &area) || !zrk_round128(area, &area) ||
      !zrk_add_u64(shapes, area, &v))
    return ZRKPREPRO_ERR_MEM_PLAN;
  need = std::max(need, v);
  if ((s = zrkprepro_crop_mem_size_checked(size, size2, &v)) != ZRK_OK) return s;
  need = std::max(need, v);
  if ((s = zrkprepro_crop_rgb_mem_size_checked(size, size2, &v)) != ZRK_OK) return s;
  need = std::max(need, v);
  if ((s = zrkprepro_crop_mem_size2_checked(size, size2, &v)) != ZRK_OK) return s;
  need = std::max(need, v);
  // The polar scratch is counted only from this processor level on, so the result depends on the
  // machine that runs the planning.
  if (cpu_levels().sse >= 6) {
    if ((s = zrkprepro_polar_mem_size(size, &v)) != ZRK_OK) return s;
    need = std::max(need, v);
  }
  // bytes is written only after this last test, so a failed plan leaves the caller's value alone.
  if (need > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = need;
  return ZRK_OK;
}

}  // namespace zrkprepro
