// Operation 25: a whole image resampled through a camera model (projective
// matrix, radial distortion, or both). Every destination pixel's source pixel
// and bilinear weights are laid in the scratch, then the source is sampled.
//
// The model takes pixel coordinates counted from 1 and gives source
// coordinates counted from 1; the sampler works from 0, so the identity model
// returns the image unchanged.
#include "support/zrk_memtab.h"
#include <math.h>
#include <string.h>

#include <algorithm>

#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

namespace {

// 2^-23, the step between 1.0f and the next float; denominators and last matrix elements below it
// count as zero.
constexpr float kEps = 1.1920929e-7f;


// v rounded half away from zero; a value beyond 32 bits or NaN gives INT64_MIN.
int64_t round_f(float v) {
  // The negated less-than also catches NaN, so the cast below gets only values that int64_t can
  // hold. INT64_MIN equals no 32-bit width or height, so the callers' size comparisons then fail.
  if (!(fabsf(v) < 4.0e9f)) return INT64_MIN;
  // 639.5 gives 640 and -2.5 gives -3.
  return v >= 0.0f ? (int64_t)(v + 0.5f) : (int64_t)(v - 0.5f);
}
// Drops the fraction, where round_f rounds. A model's size passes through both on the way from
// zrkprepro_remap_model: for a width of 640, 640.4 passes both, while 639.6 rounds to 640 but
// truncates to 639 and is refused by remap_check.
int64_t trunc_f(float v) {
  if (!(fabsf(v) < 4.0e9f)) return INT64_MIN;
  return (int64_t)v;
}

// H is a 3 x 3 matrix stored row by row. x and y come by value, so the callers may pass the same
// variables as input and output.
inline void project(const float* H, float x, float y, float* hx, float* hy) {
  const float den = y * H[7] + x * H[6] + H[8];
  // A denominator within kEps of zero is not divided by; the numerators are then used as they are.
  const float inv = fabsf(den) > kEps ? 1.0f / den : 1.0f;
  *hx = inv * (y * H[1] + x * H[0] + H[2]);
  *hy = inv * (y * H[4] + x * H[3] + H[5]);
}

// Entry i of every plane.
inline void weights_at(ZRK_POINT_F pos, ZRK_SIZE s, size_t i, const ZRKPREPRO_REMAP_PLANES& p) {
  // The row length passed is the image width, so index counts pixels, not bytes. tap_of splits it
  // again by the same width, and the two must stay in step.
  zrkprepro_remap_weights(pos, s, s.width, p.index + i, p.w00 + i, p.w01 + i, p.w10 + i,
                          p.w11 + i);
}

}  // namespace

// Inside: 0 <= x <= w - 1 and 0 <= y <= h - 1 (NaN outside); the neighbours
// beyond the last column or row are clamped by the samplers. A fraction that
// rounds up to 128 is kept at 128.
void zrkprepro_remap_weights(ZRK_POINT_F pos, ZRK_SIZE size, int32_t row_len, int32_t* index,
                             uint16_t* w00, uint16_t* w01, uint16_t* w10, uint16_t* w11) {
  const float x = pos.x, y = pos.y;
  // Four zero weights are the mark for a pixel without a source. It cannot clash with an inside
  // position, whose weights add up to 16384. The test is negated so that NaN lands here, before
  // the integer casts.
  if (!(x >= 0.0f && x <= (float)(size.width - 1) && y >= 0.0f && y <= (float)(size.height - 1))) {
    *index = 0;
    *w00 = *w01 = *w10 = *w11 = 0;
    return;
  }
  // Both values are at least 0 here, so the cast is a floor.
  const int32_t ix = (int32_t)x, iy = (int32_t)y;
  // Fractions are kept in 128ths. For x = 10.25 and y = 4.5, fx is 32, gx 96, fy 64 and gy 64, and
  // the weights are 6144, 2048, 6144 and 2048.
  const int32_t fx = std::min((int32_t)((x - (float)ix) * 128.0f), 128);
  const int32_t fy = std::min((int32_t)((y - (float)iy) * 128.0f), 128);
  // Because each pair adds up to 128, the four products add up to 128 * 128 = 16384, which the
  // samplers remove with a shift by 14. No weight exceeds 16384, so each also fits a signed 16-bit
  // value.
  const int32_t gx = 128 - fx, gy = 128 - fy;
  *index = iy * row_len + ix;
  *w00 = (uint16_t)(gx * gy);
  *w01 = (uint16_t)(fx * gy);
  *w10 = (uint16_t)(gx * fy);
  *w11 = (uint16_t)(fx * fy);
}

// Layout a: m[0] to m[8] is the matrix, m[9] and m[10] the centre, m[11] the radial coefficient.
// Variant 1 uses the matrix alone, variant 2 the distortion alone and variant 3 the matrix
// followed by the distortion.
void zrkprepro_remap_map_a(ZRK_SIZE s, const float* m, int32_t variant,
                           const ZRKPREPRO_REMAP_PLANES* p) {
  const float cx = m[9], cy = m[10], k = m[11];
  for (int32_t r = 0; r < s.height; ++r) {
    for (int32_t c = 0; c < s.width; ++c) {
      float px = (float)(c + 1), py = (float)(r + 1);
      if (variant != 2) project(m, px, py, &px, &py);
      if (variant != 1) {
        const float dx = px - cx, dy = py - cy;
        float sc = k * (dx * dx + dy * dy) + 1.0f;
        // Solves e = d * (1 + k * |e|^2) by repeated substitution, d being the fixed offset from
        // the centre and sc the current scale. With d = (100, 0) and k = 1e-6 the scale starts at
        // 1.01, goes to 1.010201 and settles near 1.010205, so the offset becomes about 101.02.
        for (int n = 0; n < 9; ++n) {
          // Adding and subtracting the centre is not idle in float: it rounds the offset to the
          // precision of the whole coordinate. Leaving it out can change the last bits and so the
          // weights.
          const float ex = dx * sc + cx - cx, ey = dy * sc + cy - cy;
          sc = k * (ex * ex + ey * ey) + 1.0f;
        }
        px = dx * sc + cx;
        py = dy * sc + cy;
      }
      weights_at(ZRK_POINT_F{px - 1.0f, py - 1.0f}, s, (size_t)r * s.width + c, *p);
    }
  }
}

// Layout b: the matrix starts at m[1], the centre is m[10] and m[11], and each axis has its own
// coefficient. Variants mean the same as in layout a, but the distortion is a direct formula
// without iteration.
void zrkprepro_remap_map_b(ZRK_SIZE s, const float* m, int32_t variant,
                           const ZRKPREPRO_REMAP_PLANES* p) {
  const float cx = m[10], cy = m[11], kx = m[12], ky = m[13], a = m[14], b = m[15];
  for (int32_t r = 0; r < s.height; ++r) {
    for (int32_t c = 0; c < s.width; ++c) {
      float px = (float)(c + 1), py = (float)(r + 1);
      if (variant != 2) project(m + 1, px, py, &px, &py);
      if (variant != 1) {
        const float dx = px - cx, dy = py - cy;
        // a scales the vertical share of the squared radius, and b weighs the term in its square.
        // With dx = 100, dy = 0, kx = 1e-6 and b = 1e-6, r2 is 10000 and qx is px + 1 + 0.01.
        const float r2 = dy * dy * a + dx * dx;
        const float qx = dx * kx * r2 + px + (b * kx) * dx * (r2 * r2);
        const float qy = dy * ky * r2 + py + (b * ky) * dy * (r2 * r2);
        px = qx;
        py = qy;
      }
      weights_at(ZRK_POINT_F{px - 1.0f, py - 1.0f}, s, (size_t)r * s.width + c, *p);
    }
  }
}

namespace {

// The checks of both layouts, then the layout's map.
int32_t remap_check(bool layout_a, ZRK_SIZE s, const float* m, int32_t variant,
                    const ZRKPREPRO_REMAP_PLANES* p) {
  if (s.width < 8 || s.height < 8) return ZRK_ERR_IMG_SIZE;
  if (variant < 1 || variant > 3) return ZRK_ERR_PARAM;
  // The model is read from here on, up to m[13] in layout a and m[17] in layout b.
  if (!m) return ZRK_ERR_NULL;
  const float mw = layout_a ? m[12] : m[16], mh = layout_a ? m[13] : m[17];
  // The model carries the image size it was made for; a model for another size is refused.
  if (trunc_f(mw) != s.width || trunc_f(mh) != s.height) return ZRK_ERR_PARAM;
  if (layout_a) {
    // m[8] is the matrix's last element. The negated comparison refuses NaN as well as small or
    // negative values.
    if (variant == 1 && !(m[8] >= kEps)) return ZRK_ERR_PARAM;
    // Refused only when centre and coefficient are all about zero, as in an unfilled record. A
    // zero coefficient with a real centre passes and gives a scale of 1.
    if (variant != 1 && fabsf(m[9]) < kEps && fabsf(m[10]) < kEps && fabsf(m[11]) < 2.220446e-16f)
      return ZRK_ERR_PARAM;
  } else if (variant != 2 && !(m[9] >= kEps)) {
    // m[9] is the last matrix element of layout b, since project gets m + 1. Variant 2 leaves the
    // matrix unused and is exempt.
    return ZRK_ERR_PARAM;
  }
  // The planes are tested last but before the map, which writes all five for every pixel.
  if (!p || !p->index || !p->w00 || !p->w01 || !p->w10 || !p->w11) return ZRK_ERR_NULL;
  if (layout_a)
    zrkprepro_remap_map_a(s, m, variant, p);
  else
    zrkprepro_remap_map_b(s, m, variant, p);
  return ZRK_OK;
}

}  // namespace

// interp names the weights' kind; bilinear (2) is the only one.
int32_t zrkprepro_remap_check_a(ZRK_SIZE s, const float* m, int32_t variant, int32_t /*interp*/,
                                const ZRKPREPRO_REMAP_PLANES* p) {
  return remap_check(true, s, m, variant, p);
}

int32_t zrkprepro_remap_check_b(ZRK_SIZE s, const float* m, int32_t variant, int32_t /*interp*/,
                                const ZRKPREPRO_REMAP_PLANES* p) {
  return remap_check(false, s, m, variant, p);
}

namespace {

// One map entry unpacked for sampling: the upper left source pixel, its right and lower
// neighbours, and the four weights.
struct Tap {
  int32_t ix, iy, x1, y1;
  int32_t w00, w01, w10, w11;
  bool outside;  // all weights 0
};

// s must be the size the map was built with. At a width of 640, index 2570 gives iy = 4 and ix =
// 10.
inline Tap tap_of(const ZRKPREPRO_REMAP_PLANES& p, size_t i, ZRK_SIZE s) {
  Tap t;
  const int32_t idx = p.index[i];
  t.iy = idx / s.width;
  t.ix = idx - t.iy * s.width;
  // The samplers read all four neighbours whatever their weights. In the last column or row the
  // neighbour's weight is 0, because the fraction is 0 there, so the clamp alters no result and
  // only keeps the read inside the plane.
  t.x1 = t.ix + 1 < s.width ? t.ix + 1 : t.ix;
  t.y1 = t.iy + 1 < s.height ? t.iy + 1 : t.iy;
  t.w00 = (int16_t)p.w00[i];
  t.w01 = (int16_t)p.w01[i];
  t.w10 = (int16_t)p.w10[i];
  t.w11 = (int16_t)p.w11[i];
  // The OR is 0 exactly when the four weights are. The index is then 0, so even a sampler that
  // ignores this flag reads a valid pixel and blends it to 0.
  t.outside = (p.w00[i] | p.w01[i] | p.w10[i] | p.w11[i]) == 0;
  return t;
}

// Bilinear over pixels `step` bytes apart, starting at byte `off` of a row.
inline uint8_t value(const uint8_t* plane, int32_t pitch, const Tap& t, int32_t step, int32_t off) {
  const uint8_t* r0 = plane + (ptrdiff_t)t.iy * pitch + off;
  const uint8_t* r1 = plane + (ptrdiff_t)t.y1 * pitch + off;
  const int32_t a = (int32_t)t.ix * step, b = (int32_t)t.x1 * step;
  // Pixels 10, 20, 30 and 40 with weights 6144, 2048, 6144 and 2048 add up to 368640, which is
  // 22.5 after the division and comes out as 22. The largest sum, 255 * 16384, fits 32 bits and
  // gives back 255.
  const int32_t v = t.w00 * r0[a] + t.w01 * r0[b] + t.w10 * r1[a] + t.w11 * r1[b];
  return (uint8_t)(v >> 14);
}

// Pixels of `step` bytes (1 or 3), each byte blended on its own.
int32_t remap_bytes(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                    const ZRKPREPRO_REMAP_PLANES* p, int32_t step) {
  // Formed in 64 bits, so that a large width cannot wrap before it is compared with the pitch.
  const int64_t row = (int64_t)step * size.width;
  int32_t s = geom_check_plane(src, sp, size, row);
  if (s == ZRK_OK) s = geom_check_plane(dst, dp, size, row);
  if (s == ZRK_OK && !p) s = ZRK_ERR_NULL;
  if (s != ZRK_OK) return s;
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) {
      const Tap t = tap_of(*p, (size_t)y * size.width + x, size);
      // The bytes of a pixel share one tap. Pixels without a source come out as 0, since their
      // weights are 0.
      for (int32_t k = 0; k < step; ++k) d[step * x + k] = value(src, sp, t, step, k);
    }
  }
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_remap_sample_u8(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const ZRKPREPRO_REMAP_PLANES* planes) {
  return remap_bytes(src, sp, dst, dp, size, planes, 1);
}

int32_t zrkprepro_remap_sample_c3(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                  ZRK_SIZE size, const ZRKPREPRO_REMAP_PLANES* planes) {
  return remap_bytes(src, sp, dst, dp, size, planes, 3);
}

// Each source plane is read with its own pitch.
int32_t zrkprepro_remap_sample_planes3(const uint8_t* const src[3], const int32_t sp[3],
                                       uint8_t* const dst[3], const int32_t dp[3], ZRK_SIZE size,
                                       const ZRKPREPRO_REMAP_PLANES* planes) {
  // All six planes are checked before the first write, so a refusal leaves the destination as it
  // was. The first failing status ends both loops.
  int32_t s = ZRK_OK;
  for (int32_t k = 0; k < 3 && s == ZRK_OK; ++k)
    s = geom_check_plane(src[k], sp[k], size, size.width);
  for (int32_t k = 0; k < 3 && s == ZRK_OK; ++k)
    s = geom_check_plane(dst[k], dp[k], size, size.width);
  if (s == ZRK_OK && !planes) s = ZRK_ERR_NULL;
  if (s != ZRK_OK) return s;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      const Tap t = tap_of(*planes, (size_t)y * size.width + x, size);
      for (int32_t k = 0; k < 3; ++k)
        dst[k][(ptrdiff_t)y * dp[k] + x] = value(src[k], sp[k], t, 1, 0);
    }
  return ZRK_OK;
}

// Pixel pairs (even width). Luma over the luma bytes; each destination
// column's chroma kind from the same kind of the source pairs at the two
// columns, with the luma weights. Without a source: luma 16, chroma 128.
int32_t zrkprepro_remap_sample_packed422(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                         ZRK_SIZE size, const ZRKPREPRO_REMAP_PLANES* planes) {
  const int64_t row = 2 * (int64_t)size.width;
  int32_t s = geom_check_plane(src, sp, size, row);
  if (s == ZRK_OK) s = geom_check_plane(dst, dp, size, row);
  if (s == ZRK_OK && !planes) s = ZRK_ERR_NULL;
  if (s != ZRK_OK) return s;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      const Tap t = tap_of(*planes, (size_t)y * size.width + x, size);
      uint8_t* d = dst + (ptrdiff_t)y * dp + 2 * x;
      // Blending with zero weights would give 0 for the chroma byte too, so these pixels get fixed
      // values instead.
      if (t.outside) {
        d[0] = 16;
        d[1] = 128;
        continue;
      }
      d[0] = value(src, sp, t, 2, 0);
      // An even column holds the pair's first chroma byte, an odd column its second.
      const int32_t kind = x & 1;
      const uint8_t* r0 = src + (ptrdiff_t)t.iy * sp;
      const uint8_t* r1 = src + (ptrdiff_t)t.y1 * sp;
      // Chroma stands at bytes 1 and 3 of each four-byte pair. For an odd x with ix = 5 and x1 =
      // 6, ca is 11 and cb is 15. When ix is even both columns lie in one pair and ca equals cb,
      // so nothing is blended across.
      const int32_t ca = 4 * (t.ix >> 1) + 1 + 2 * kind, cb = 4 * (t.x1 >> 1) + 1 + 2 * kind;
      d[1] = (uint8_t)((t.w00 * r0[ca] + t.w01 * r0[cb] + t.w10 * r1[ca] + t.w11 * r1[cb]) >> 14);
    }
  return ZRK_OK;
}

// Luma over the luma plane; the even pixel of each pair in an even row takes
// the chroma pair of its source pixel's pair in chroma row iy / 2, copied.
// Without a source: luma 0, chroma 128, 128.
int32_t zrkprepro_remap_sample_semiplanar(const uint8_t* luma, int32_t lp, const uint8_t* chroma,
                                          int32_t cp, uint8_t* dl, int32_t dlp, uint8_t* dc,
                                          int32_t dcp, ZRK_SIZE size,
                                          const ZRKPREPRO_REMAP_PLANES* planes) {
  // A chroma row holds as many bytes as a luma row, so only the height is halved. A height of 1
  // gives 0 here and is refused by the plane check.
  const ZRK_SIZE half = {size.width, size.height / 2};
  int32_t s = geom_check_plane(luma, lp, size, size.width);
  if (s == ZRK_OK) s = geom_check_plane(chroma, cp, half, size.width);
  if (s == ZRK_OK) s = geom_check_plane(dl, dlp, size, size.width);
  if (s == ZRK_OK) s = geom_check_plane(dc, dcp, half, size.width);
  if (s == ZRK_OK && !planes) s = ZRK_ERR_NULL;
  if (s != ZRK_OK) return s;
  for (int32_t y = 0; y < size.height; ++y)
    for (int32_t x = 0; x < size.width; ++x) {
      const Tap t = tap_of(*planes, (size_t)y * size.width + x, size);
      dl[(ptrdiff_t)y * dlp + x] = t.outside ? 0 : value(luma, lp, t, 1, 0);
      // One chroma pair serves a 2 x 2 block, written when its upper left pixel is reached.
      if ((y & 1) != 0 || (x & 1) != 0) continue;
      uint8_t* c = dc + (ptrdiff_t)(y / 2) * dcp + x;
      if (t.outside) {
        c[0] = c[1] = 128;
      } else {
        // Clearing the lowest bit of ix gives the byte where its pair starts: ix = 5 and iy = 7
        // read bytes 4 and 5 of chroma row 3.
        const uint8_t* sc = chroma + (ptrdiff_t)(t.iy / 2) * cp + (t.ix & ~1);
        c[0] = sc[0];
        c[1] = sc[1];
      }
    }
  return ZRK_OK;
}

// Planning and placing share this code, so the size reported always covers the planes laid out.
// The index plane comes first, then the four weight planes. Before rounding, 640 x 480 takes
// 1228800 bytes of index and 614400 for each weight plane.
int32_t zrkprepro_remap_layout(ZRK_SIZE size, void* base, ZRKPREPRO_REMAP_PLANES* planes,
                               uint64_t* bytes) {
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (!bytes) return ZRK_ERR_NULL;
  const uint64_t a = (uint64_t)size.width * (uint64_t)size.height;  // below 2^62
  const uint64_t index_bytes = zrk_round128_sat(4 * a), weight_bytes = zrk_round128_sat(2 * a);
  const uint64_t v = index_bytes + 4 * weight_bytes;
  if (v > (uint64_t)INT64_MAX) return ZRKPREPRO_ERR_MEM_PLAN;
  *bytes = v;
  // Both pointers are optional; without them only the size is reported.
  if (base && planes) {
    uint8_t* b = static_cast<uint8_t*>(base);
    uint16_t* w[4];
    for (int k = 0; k < 4; ++k)
      w[k] = reinterpret_cast<uint16_t*>(b + index_bytes + (size_t)k * weight_bytes);
    *planes = ZRKPREPRO_REMAP_PLANES{reinterpret_cast<int32_t*>(b), w[0], w[1], w[2], w[3]};
  }
  return ZRK_OK;
}

int32_t zrkprepro_remap_mem_size(ZRK_SIZE size, uint64_t* bytes) {
  return zrkprepro_remap_layout(size, nullptr, nullptr, bytes);
}

int32_t zrkprepro_remap_model(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                              ZRKPREPRO_HANDLE* h) {
  // The sizes are compared before the untyped pointers are cast to the records.
  if (in_size != sizeof(ZRKPREPRO_REMAP_IN) || out_size != sizeof(ZRKPREPRO_OP_OUT))
    return ZRK_ERR_IO_SIZE;
  const ZRKPREPRO_REMAP_IN& r = *static_cast<const ZRKPREPRO_REMAP_IN*>(in);
  const ZRK_IMAGE* src = r.src;
  if (!src) return ZRK_ERR_NULL;
  const float* m = r.m;
  // The layout is recognised by where the model holds the image size: m[12] and m[13] for a, m[16]
  // and m[17] for b, which also needs m[0] to round to 2. Layout a is tried first and wins if both
  // fit.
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
  ZRKPREPRO_REMAP_PLANES p = {};
  // p is filled only when the handle has a scratch; the next line stops the call otherwise, before
  // anything is written to it.
  if ((s = zrkprepro_remap_layout(size, h->scratch, &p, &need)) != ZRK_OK) return s;
  if (!h->scratch || need > scratch_capacity(h)) return ZRK_ERR_IMG_SIZE;
  const int32_t variant = h->params.remap.variant;

  s = layout_a ? zrkprepro_remap_check_a(size, m, variant, 2, &p)
               : zrkprepro_remap_check_b(size, m, variant, 2, &p);
  if (s != ZRK_OK) return s;
  // Cleared as soon as the map stands in the scratch, even if a format test below refuses the
  // call.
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
  const uint64_t a = (uint64_t)w * (uint64_t)hh;
  for (int32_t k = 0; k < planes; ++k) {
    const bool chroma = f == ZRK_IMG_NV12 && k == 1;
    // Bytes are compared, not pitches: 640 x 480 packed 3-byte pixels want 921600. The room comes
    // from the destination's pitches as they arrived, so this loop must run before they are
    // replaced.
    const uint64_t want = chroma ? (uint64_t)w * (uint64_t)(hh / 2) : bpp * a;
    const uint64_t room = chroma ? (uint64_t)std::max(dst->pitch[1], 0) * (uint64_t)(hh / 2)
                                 : geom_plane_room(dst, k);
    if (want > room) return ZRK_ERR_IMG_SIZE;
  }
  // The destination takes over the source's format with packed rows.
  dst->format = f;
  dst->pitch[0] = (int32_t)bpp * w;
  if (f == ZRK_IMG_NV12) dst->pitch[1] = w;
  if (f == ZRK_IMG_RGB_PLANAR) dst->pitch[1] = dst->pitch[2] = w;

  uint8_t* const* dpl = dst->plane;
  const uint8_t* s0 = src->plane[0];
  // dp0 must be read after the pitches above are set.
  const int32_t sp0 = src->pitch[0], dp0 = dst->pitch[0];
  switch (f) {
    case ZRK_IMG_MONO8:
      return zrkprepro_remap_sample_u8(s0, sp0, dpl[0], dp0, size, &p);
    case ZRK_IMG_RGB_PACKED:
      return zrkprepro_remap_sample_c3(s0, sp0, dpl[0], dp0, size, &p);
    case ZRKPREPRO_IMG_PACKED422:
      return zrkprepro_remap_sample_packed422(s0, sp0, dpl[0], dp0, size, &p);
    case ZRK_IMG_RGB_PLANAR: {
      const uint8_t* const sp[3] = {src->plane[0], src->plane[1], src->plane[2]};
      uint8_t* const dp[3] = {dpl[0], dpl[1], dpl[2]};
      return zrkprepro_remap_sample_planes3(sp, src->pitch, dp, dst->pitch, size, &p);
    }
    // The format test above leaves only the semi-planar format for this branch.
    default:
      return zrkprepro_remap_sample_semiplanar(src->plane[0], src->pitch[0], src->plane[1],
                                               src->pitch[1], dpl[0], dst->pitch[0], dpl[1],
                                               dst->pitch[1], size, &p);
  }
}

}  // namespace zrkprepro
