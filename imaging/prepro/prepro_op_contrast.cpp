// Contrast adjustment (operations 1 and 10): unsharp masking, contrast about
// the mean, gamma, linear gain and offset, local contrast against a box mean.
#include <math.h>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// Brings a value into byte range before the cast, which would otherwise wrap or overflow.
inline float clamp255(float v) { return v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v); }

// On entry dst holds the box mean of src, and each mean is replaced by its result once read. The
// pixel moves away from its mean by amount times the difference: 100 with a mean of 90 and amount
// 1.5 gives 115. The fraction is cut off, not rounded.
void run_unsharp(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                 float amount) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) {
      const float v = (float)s[x];
      d[x] = (uint8_t)(int32_t)clamp255(v + amount * (v - (float)d[x]));
    }
  }
}

// Scales each pixel's distance from the plane's mean: with mean 100 and factor 0.5, a 200 becomes
// 150. The mean is complete before the first write, so src and dst may be the same plane.
void run_mean_contrast(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                       float factor) {
  float mean = 0.0f;
  zrkprepro_mean_u8_f32(src, sp, size, &mean);
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) {
      const float t = clamp255(((float)s[x] - mean) * factor + mean);
      // Adding the half in double is exact, so a value just below a half is not lifted to the next
      // integer. A limit of 255 becomes 255.5 and is cut back to 255.
      d[x] = (uint8_t)(int32_t)((double)t + 0.5);
    }
  }
}

// Builds a table of all 256 results, so powf runs 256 times whatever the plane's size. The factor
// 0.003921569 is about 1 / 255. With gamma 2, a 128 gives about 64.25 and is stored as 64. With
// gamma 0 every entry is 255, including entry 0, since powf(0, 0) is 1.
void run_gamma(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
               float gamma) {
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v)
    table[v] = (uint8_t)(int32_t)(clamp255(powf((float)v * 0.003921569f, gamma) * 255.0f) + 0.5f);
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) d[x] = table[s[x]];
  }
}

void run_linear(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                float gain, int32_t offset) {
  // The gain is added to 1, so gain 0 with offset 0 leaves the pixels as they are. Gain 0.5 and
  // offset -10 turn 100 into 140.
  const float g = 1.0f + gain, o = (float)offset;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) {
      const float t = (float)s[x] * g + o;
      // Limited first: a huge gain would overflow the integer cut.
      const float c = t < -1.0f ? -1.0f : (t > 256.0f ? 256.0f : t);
      // Rounds to nearest with halves away from zero. The limits of -1 and 256 lie just outside
      // byte range, so the next line still settles both ends.
      int32_t r = (int32_t)(c < 0.0f ? c - 0.5f : c + 0.5f);
      d[x] = (uint8_t)(r < 0 ? 0 : (r > 255 ? 255 : r));
    }
  }
}

// Like run_unsharp, finds the box mean in dst and overwrites it. The result is the scaled
// difference from the mean placed around the offset; the mean itself is not added back.
void run_local(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
               const ZRKPREPRO_CONTRAST_PARAM& p) {
  const float g = 1.0f + p.local_gain, o = (float)p.local_offset;
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) {
      const int32_t e = (int32_t)s[x] - (int32_t)d[x];
      int32_t u;
      // Shrinks the difference towards 0 by the dead zone without crossing it. With a dead zone of
      // 5, 30 becomes 25, while -3 becomes 0 and the pixel takes the offset value.
      if (e <= 0) {
        u = e + p.dead_zone;
        if (u > 0) u = 0;
      } else {
        u = e - p.dead_zone;
        if (u < 0) u = 0;
      }
      // With gain 0.2, offset 128 and a shrunken difference of 25 this gives 30 + 128 = 158. The
      // half is added before the limit, so the cast rounds and still stays within 255.
      d[x] = (uint8_t)(int32_t)clamp255((float)u * g + o + 0.5f);
    }
  }
}

}  // namespace

// The block holds whole numbers: gains and gamma in tenths, the sharpening amount and mean factor
// in hundredths. A gamma of 22 becomes 2.2 and an amount of 150 becomes 1.5. Nothing is checked
// here.
void contrast_param_from_block(const ZRKPREPRO_CONTRAST_BLOCK& b, ZRKPREPRO_CONTRAST_PARAM* p) {
  p->local_dir = b.local_dir;
  p->local_size = b.local_size;
  p->local_gain = (float)b.local_gain * 0.1f;
  p->local_offset = b.local_offset;
  p->dead_zone = b.dead_zone;
  p->lin_gain = (float)b.lin_gain * 0.1f;
  p->lin_offset = b.lin_offset;
  p->sharp_size = b.sharp_size;
  p->sharp_amount = (float)b.sharp_amount * 0.01f;
  p->mean_factor = (float)b.mean_factor * 0.01f;
  p->gamma = (float)b.gamma * 0.1f;
  p->mode = b.mode;
}

// Tests only the fields the chosen mode uses, so leftovers in the others do no harm. Window sizes
// may not exceed the shorter side of the plane.
int32_t zrkprepro_check_contrast_param(const ZRKPREPRO_CONTRAST_PARAM* p, ZRK_SIZE size) {
  if (p == nullptr) return ZRK_ERR_NULL;
  const int32_t side = size.width < size.height ? size.width : size.height;
  switch ((uint32_t)p->mode) {
    case 0:
      return ZRK_OK;
    case 1:
      // Written as a negated >= so that a NaN is refused too.
      if (p->sharp_size < 1 || p->sharp_size > side || !(p->sharp_amount >= 0.0f))
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    case 2:
      return p->mean_factor > 0.0f ? ZRK_OK : ZRK_ERR_PARAM;
    case 3:
      return p->gamma >= 0.0f ? ZRK_OK : ZRK_ERR_PARAM;
    case 4:
      if (!(p->lin_gain >= 0.0f) || p->lin_offset < -255 || p->lin_offset > 255)
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    case 5:
      // The unsigned casts turn negative values into huge ones, so a single comparison covers both
      // ends of 0 to 255.
      if (p->local_size < 1 || p->local_size > side || p->local_dir < 1 || p->local_dir > 3 ||
          !(p->local_gain >= 0.0f) || (uint32_t)p->local_offset > 255 ||
          (uint32_t)p->dead_zone > 255)
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    default:
      return ZRK_ERR_PARAM;
  }
}

namespace {

// The box-mean window of modes 1 and 5, or {0, 0} when the mode copies
// instead or needs no mean.
ZRK_SIZE contrast_window(const ZRKPREPRO_CONTRAST_PARAM& p) {
  if (p.mode == 1 && p.sharp_amount != 0.0f) return ZRK_SIZE{p.sharp_size, p.sharp_size};
  // For size 7, direction 1 gives a 7 x 1 window, direction 2 gives 1 x 7 and direction 3 gives 7
  // x 7. Size 1 falls through and the plane is copied.
  if (p.mode == 5 && p.local_size >= 2)
    return ZRK_SIZE{p.local_dir == 2 ? 1 : p.local_size, p.local_dir == 1 ? 1 : p.local_size};
  return ZRK_SIZE{0, 0};
}

}  // namespace

uint64_t contrast_scratch_size(const ZRKPREPRO_CONTRAST_PARAM* p, ZRK_SIZE size) {
  // Uses the same window rule as zrkprepro_contrast_plane, so the memory asked for matches the
  // mean that will run. p must not be null and should have passed the parameter check.
  const ZRK_SIZE k = contrast_window(*p);
  if (k.width < 1) return 0;
  uint64_t need = 0;
  zrkprepro_box_mean_mem_size(size, k, &need);
  return need;
}

int32_t zrkprepro_contrast_plane(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                 int32_t dst_pitch, ZRK_SIZE size,
                                 const ZRKPREPRO_CONTRAST_PARAM* p, void* scratch) {
  // scratch must be non-null even for modes that do not use it.
  if (src == nullptr || dst == nullptr || p == nullptr || scratch == nullptr) return ZRK_ERR_NULL;
  int32_t s;
  if ((s = check_view(src, src_pitch, size)) != ZRK_OK ||
      (s = check_view(dst, dst_pitch, size)) != ZRK_OK)
    return s;
  // The window and the mode switch below rely on this check having limited the mode to 0 to 5.
  if ((s = zrkprepro_check_contrast_param(p, size)) != ZRK_OK) return s;
  const ZRK_SIZE k = contrast_window(*p);
  if (k.width >= 1) {
    // The mean goes into the destination first: in place it would replace the
    // source before the source is read.
    if (views_overlap(src, src_pitch, dst, dst_pitch, size)) return ZRK_ERR_PARAM;
    if ((s = zrkprepro_box_mean(src, src_pitch, dst, dst_pitch, size, k, scratch)) != ZRK_OK)
      return s;
    if (p->mode == 1)
      run_unsharp(src, src_pitch, dst, dst_pitch, size, p->sharp_amount);
    else
      run_local(src, src_pitch, dst, dst_pitch, size, *p);
    return ZRK_OK;
  }
  switch (p->mode) {
    case 2:
      // A factor of 1 would reproduce the source, so the mean is not computed.
      if (p->mean_factor == 1.0f)
        zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
      else
        run_mean_contrast(src, src_pitch, dst, dst_pitch, size, p->mean_factor);
      return ZRK_OK;
    case 3:
      run_gamma(src, src_pitch, dst, dst_pitch, size, p->gamma);
      return ZRK_OK;
    case 4:
      run_linear(src, src_pitch, dst, dst_pitch, size, p->lin_gain, p->lin_offset);
      return ZRK_OK;
    default:  // mode 0, and modes 1 and 5 where they copy
      zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
      return ZRK_OK;
  }
}

namespace {

// Shared body of both entry points, which differ only in the input size they expect. The views and
// parameters are checked before any pixel is written, and each failure returns at once with its
// status.
int32_t contrast_common(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h, uint64_t in_expected) {
  OpViews v;
  int32_t s = check_op(h, in, in_size, in_expected, out, out_size, sizeof(ZRKPREPRO_OP_OUT), true,
                       &v);
  if (s != ZRK_OK) return s;
  ZRKPREPRO_CONTRAST_PARAM p;
  contrast_param_from_block(h->params.contrast, &p);
  if ((s = zrkprepro_check_contrast_param(&p, v.size)) != ZRK_OK) return s;
  // Windows beyond the planned scratch are refused.
  if (contrast_scratch_size(&p, v.size) > scratch_capacity(h)) return ZRK_ERR_PARAM;
  s = zrkprepro_contrast_plane(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size, &p,
                               h->scratch);
  if (s != ZRK_OK) return s;
  // These two run only after the contrast has succeeded, since they work on the finished views.
  copy_bands(v);
  merge_mask(v);
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_contrast(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                           ZRKPREPRO_HANDLE* h) {
  return contrast_common(in, in_size, out, out_size, h, sizeof(ZRKPREPRO_OP_IN));
}

int32_t zrkprepro_contrast_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                  ZRKPREPRO_HANDLE* h) {
  return contrast_common(in, in_size, out, out_size, h, sizeof(ZRKPREPRO_OP_IN_MASKED));
}

}  // namespace zrkprepro
