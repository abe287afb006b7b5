// Contrast stretch (operations 21 and 22): histogram equalisation, percentile
// stretch and normalisation to a target mean and deviation.
#include <math.h>

#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// Remaps 8-bit grey values through a gain and offset or a lookup table derived from the histogram
// or the mean and deviation of the region. The public entries share one routine that validates
// images, copies the source to the destination when the two differ, converts the handle's
// parameter block to floats and then runs the plain or the masked plane function. That copy must
// come first, because the plane functions may return success without writing when there is nothing
// to stretch. In the masked path the statistics come only from pixels under the mask, and the
// others keep their source value.
constexpr float kEps = 1.1920929e-7f;

// NaN and values below 0 give 0.
inline float clamp255(float v) { return !(v > 0.0f) ? 0.0f : (v > 255.0f ? 255.0f : v); }

// Written as positive comparisons so that NaN is out of range.
inline bool in01(float v) { return v >= 0.0f && v <= 1.0f; }
inline bool in255(float v) { return v >= 0.0f && v <= 255.0f; }

// Finds the line that sends lo to out_low and hi to out_high. With lo 50, hi 150 and an output of
// 0 to 255, the gain is 2.55 and the offset 255 - 382.5 = -127.5, so 50 maps to 0 and 150 to 255.
void gain_from_limits(const uint32_t counts[256], const ZRKPREPRO_STRETCH_PARAM& p, float* g,
                      float* o) {
  float lo = 0.0f, hi = 0.0f;
  zrkprepro_stretch_limits(counts, p.low_fraction, p.high_fraction, &lo, &hi);
  float d = hi - lo;
  // Equal limits would divide by zero, so a tiny width takes their place.
  if (fabsf(d) < kEps) d = kEps;
  *g = (p.out_high - p.out_low) / d;
  *o = p.out_high - *g * hi;
}

}  // namespace

// The block holds hundredths: a low_fraction of 5 becomes 0.05 and an out_high of 25500 becomes
// 255.
void stretch_param_from_block(const ZRKPREPRO_STRETCH_BLOCK& b, ZRKPREPRO_STRETCH_PARAM* p) {
  p->target_mean = (float)b.target_mean * 0.01f;
  p->target_sdev = (float)b.target_sdev * 0.01f;
  p->low_fraction = (float)b.low_fraction * 0.01f;
  p->high_fraction = (float)b.high_fraction * 0.01f;
  p->out_low = (float)b.out_low * 0.01f;
  p->out_high = (float)b.out_high * 0.01f;
  p->mode = b.mode;
}

int32_t zrkprepro_check_stretch_param(const ZRKPREPRO_STRETCH_PARAM* p) {
  if (p == nullptr) return ZRK_ERR_NULL;
  switch (p->mode) {
    // Mode 1 uses none of the numeric parameters, so none is tested.
    case 1:
      return ZRK_OK;
    case 2:
      return in01(p->low_fraction) && in01(p->high_fraction) && in255(p->out_low) &&
                     in255(p->out_high)
                 ? ZRK_OK
                 : ZRK_ERR_PARAM;
    case 3:
      return in255(p->target_mean) && p->target_sdev >= 0.0f ? ZRK_OK : ZRK_ERR_PARAM;
    default:
      return ZRK_ERR_PARAM;
  }
}

void zrkprepro_stretch_limits(const uint32_t c[256], float lf, float hf, float* lo, float* hi) {
  uint64_t n = 0;
  // For an empty histogram these starting values survive, giving lo 255 and hi 0.
  int32_t vmin = 255, vmax = 0;
  for (int32_t v = 0; v < 256; ++v) {
    n += c[v];
    if (c[v] != 0) vmax = v;
  }
  for (int32_t v = 0; v < 256; ++v)
    if (c[v] != 0) {
      vmin = v;
      break;
    }
  if (n == 0) {  // nothing counted: no spread to stretch
    *lo = (float)vmin;
    *hi = (float)vmax;
    return;
  }
  const float r = 1.0f / (float)n;

  float f = 0.0f, f_prev = 0.0f;
  int32_t stop = -1;
  for (int32_t v = 0; v < 256; ++v) {
    f_prev = f;
    f += (float)c[v] * r;
    if (f >= lf) {
      stop = v;
      break;
    }
  }
  // A fraction of 0 is met at once in bin 0, so the darkest value present is used. If rounding
  // keeps the sum below a fraction near 1, stop stays -1 and the brightest value is used.
  // Otherwise f_prev < lf <= f, so the divisor below is positive.
  if (stop == 0)
    *lo = (float)vmin;
  else if (stop < 0 || stop == 255)
    *lo = (float)vmax;
  else
    *lo = (float)(stop - 1) + (lf - f_prev) * 1.0f / (f - f_prev);

  float g = 0.0f, g_prev = 0.0f;
  stop = -1;
  for (int32_t v = 255; v >= 0; --v) {
    g_prev = g;
    g += (float)c[v] * r;
    if (g >= hf) {
      stop = v;
      break;
    }
  }
  // Mirror of the low end: a fraction of 0 stops at 255 and yields the brightest value present.
  if (stop == 255)
    *hi = (float)vmax;
  else if (stop <= 0)
    *hi = (float)vmin;
  else
    *hi = (float)(stop + 1) - 1.0f * (hf - g_prev) / (g - g_prev);
}

void zrkprepro_gain_offset(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, float g, float o) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * src_pitch;
    uint8_t* d = dst + (ptrdiff_t)y * dst_pitch;
    // The result is truncated, not rounded: 99.9 becomes 99. Clamping first keeps the integer
    // conversion in range.
    for (int32_t x = 0; x < size.width; ++x) d[x] = (uint8_t)(int32_t)clamp255((float)s[x] * g + o);
  }
}

void zrkprepro_stretch_merge(const uint8_t* src, int32_t src_pitch, const uint8_t* mask,
                             int32_t mask_pitch, uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size) {
  zrkutil_merge_masked_u8(dst, dst_pitch, src, src_pitch, mask, mask_pitch, size);
}

int32_t zrkprepro_stretch_plane(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp,
                                ZRK_SIZE size, const ZRKPREPRO_STRETCH_PARAM* p) {
  int32_t s;
  if ((s = check_view(src, sp, size)) != ZRK_OK || (s = check_view(dst, dp, size)) != ZRK_OK)
    return s;
  if ((s = zrkprepro_check_stretch_param(p)) != ZRK_OK) return s;
  if (p->mode == 1) {
    zrkprepro_hist_equalize(src, sp, dst, dp, size);
  } else if (p->mode == 2) {
    uint32_t counts[256];
    zrkprepro_hist256(src, sp, size, counts);
    float g, o;
    gain_from_limits(counts, *p, &g, &o);
    zrkprepro_gain_offset(src, sp, dst, dp, size, g, o);
  } else {
    float mean = 0.0f, sd = 0.0f;
    zrkprepro_mean_stddev(src, sp, size, &mean, &sd);
    // Too flat to scale: dst is left as it was. The negated test also catches a NaN deviation.
    if (!(fabsf(sd) >= 0.05f)) return ZRK_OK;
    const float g = p->target_sdev / sd;
    // The offset pins the mean to its target. With mean 100, deviation 20 and targets 128 and 40,
    // the gain is 2 and the offset -72, so 120 becomes 168.
    zrkprepro_gain_offset(src, sp, dst, dp, size, g, p->target_mean - g * mean);
  }
  return ZRK_OK;
}

int32_t zrkprepro_stretch_plane_masked(const uint8_t* src, int32_t sp, const uint8_t* mask,
                                       int32_t mp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                                       const ZRKPREPRO_STRETCH_PARAM* p) {
  int32_t s;
  if ((s = check_view(src, sp, size)) != ZRK_OK || (s = check_view(dst, dp, size)) != ZRK_OK ||
      (s = check_view(mask, mp, size)) != ZRK_OK)
    return s;
  if ((s = zrkprepro_check_stretch_param(p)) != ZRK_OK) return s;
  // Modes 2 and 3 overwrite the whole ROI before they put the source back.
  if (p->mode != 1 && views_overlap(src, sp, dst, dp, size)) return ZRK_ERR_PARAM;
  uint32_t counts[256];
  zrkprepro_hist256_masked(src, sp, mask, mp, size, counts);
  if (p->mode == 1) {
    uint64_t n = 0, cum[256];
    for (int32_t v = 0; v < 256; ++v) cum[v] = (n += counts[v]);
    // With no pixel under the mask, dst is left alone and the division below is avoided.
    if (n == 0) return ZRK_OK;
    const float r = 1.0f / (float)n;
    uint8_t table[256];
    for (int32_t v = 0; v < 256; ++v)
      table[v] = (uint8_t)(int32_t)clamp255((float)(255 * cum[v]) * r);
    for (int32_t y = 0; y < size.height; ++y) {
      const uint8_t* rs = src + (ptrdiff_t)y * sp;
      const uint8_t* rm = mask + (ptrdiff_t)y * mp;
      uint8_t* rd = dst + (ptrdiff_t)y * dp;
      // Each pixel is read before its own place is written, and source values outside the mask are
      // kept in the same pass, so this mode needs no merge.
      for (int32_t x = 0; x < size.width; ++x) rd[x] = rm[x] ? table[rs[x]] : rs[x];
    }
    return ZRK_OK;
  }
  float g, o;
  if (p->mode == 2) {
    gain_from_limits(counts, *p, &g, &o);
  } else {
    // Doubles keep these integer sums exact far beyond the range of a float.
    double n = 0.0, sum = 0.0, sq = 0.0;
    for (int32_t v = 0; v < 256; ++v) {
      n += counts[v];
      sum += (double)v * counts[v];
      sq += (double)v * v * counts[v];
    }
    if (n == 0.0) return ZRK_OK;
    const float r = 1.0f / (float)n;
    const double mean = sum * r, var = sq * r - mean * mean;
    // Rounding can push the variance of a flat region slightly below 0, which would make the root
    // NaN.
    const float sd = (float)sqrt(var > 0.0 ? var : 0.0);
    if (!(fabsf(sd) >= 0.05f)) return ZRK_OK;
    g = p->target_sdev / sd;
    o = p->target_mean - g * (float)mean;
  }
  // This also changes pixels outside the mask; the merge then restores them from src, which must
  // still be unmodified.
  zrkprepro_gain_offset(src, sp, dst, dp, size, g, o);
  zrkprepro_stretch_merge(src, sp, mask, mp, dst, dp, size);
  return ZRK_OK;
}

namespace {

int32_t stretch_common(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                       ZRKPREPRO_HANDLE* h, bool masked) {
  const uint64_t in_expected = masked ? sizeof(ZRKPREPRO_OP_IN_MASKED) : sizeof(ZRKPREPRO_OP_IN);
  // Sizes are tested before pointers, so a call wrong in both reports the size error.
  if (in_size != in_expected || out_size != sizeof(ZRKPREPRO_OP_OUT)) return ZRK_ERR_IO_SIZE;
  if (in == nullptr || out == nullptr || h == nullptr) return ZRK_ERR_NULL;
  if (masked && static_cast<const ZRKPREPRO_OP_IN_MASKED*>(in)->use_mask > 1) return ZRK_ERR_PARAM;
  // The pitch test comes before the mask and ROI checks.
  const ZRK_IMAGE* src = static_cast<const ZRKPREPRO_OP_IN*>(in)->src;
  const ZRK_IMAGE* dst = static_cast<const ZRKPREPRO_OP_OUT*>(out)->dst;
  int32_t s;
  if ((s = check_image(src)) != ZRK_OK || (s = check_image(dst)) != ZRK_OK) return s;
  if (src->format != ZRK_IMG_MONO8 || dst->format != ZRK_IMG_MONO8) return ZRK_ERR_IMG_FORMAT;
  if (src->width < 8 || src->height < 8 || src->width > h->max_w || src->height > h->max_h ||
      dst->width != src->width || dst->height != src->height)
    return ZRK_ERR_IMG_SIZE;
  if (dst->pitch[0] != src->pitch[0]) return ZRK_ERR_IMG_PITCH;

  OpViews v;
  if ((s = check_op(h, in, in_size, in_expected, out, out_size, sizeof(ZRKPREPRO_OP_OUT), true,
                    &v)) != ZRK_OK)
    return s;
  // Skipped when both images share a plane, since the source is then already in place.
  if (v.dst->plane[0] != v.src->plane[0])
    zrkutil_copy_u8(v.src->plane[0], v.src_pitch, v.dst->plane[0], v.dst_pitch, v.image);
  ZRKPREPRO_STRETCH_PARAM p;
  stretch_param_from_block(h->params.stretch, &p);
  // The mask pointer in the views, not the entry called, picks the path, so the masked entry can
  // also run unmasked.
  s = v.mask ? zrkprepro_stretch_plane_masked(v.src_roi, v.src_pitch, v.mask_roi, v.mask_pitch,
                                              v.dst_roi, v.dst_pitch, v.size, &p)
             : zrkprepro_stretch_plane(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size, &p);
  if (s != ZRK_OK) return s;
  copy_bands(v);
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_stretch(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                          ZRKPREPRO_HANDLE* h) {
  return stretch_common(in, in_size, out, out_size, h, false);
}

int32_t zrkprepro_stretch_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                 ZRKPREPRO_HANDLE* h) {
  return stretch_common(in, in_size, out, out_size, h, true);
}

}  // namespace zrkprepro
