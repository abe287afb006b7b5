// Binarisation (operations 4 and 12): grey range, box and Gaussian local
// thresholds, Otsu, minimum error and the stroke test.
#include "imaging/prepro/prepro_cpu.h"
#include "support/zrk_memtab.h"
#include <math.h>
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "imaging/leaf/zrkprepro_leaf_point.h"
#include "imaging/prepro/prepro_internal.h"
#include "imaging/prepro/prepro_op_point.h"
#include "support/image/zrk_image.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {



// Turns a grey rectangle into a two-level one by a fixed range, a local mean, a computed global
// threshold or a stroke contrast test. The operations resolve their views, unpack the handle's
// settings, check them against the rectangle and compare the scratch need with the capacity before
// any pixel is written. The core then runs the chosen method, and the operation finally treats the
// pixels outside the rectangle or mask. Scratch sizing and the core must agree on one layout, a
// mean plane followed by the smoothing filter's own memory. Otsu's method picks its routines by
// the processor level tested here.
bool sse42() { return cpu_levels().sse == 6; }

// Decides all 256 grey values once in a table and then maps each pixel through it. Each pixel is
// read before its own write, so source and destination may be the same view.
void run_range(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
               int32_t low, int32_t high) {
  uint8_t table[256];
  for (int32_t v = 0; v < 256; ++v) {
    // Bounds are inclusive, and low above high selects the two ends of the scale: low 200 and high
    // 50 set 0 to 50 and 200 to 255.
    const bool set = low <= high ? (v >= low && v <= high) : (v >= low || v <= high);
    table[v] = set ? 255 : 0;
  }
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = src + (ptrdiff_t)y * sp;
    uint8_t* d = dst + (ptrdiff_t)y * dp;
    for (int32_t x = 0; x < size.width; ++x) d[x] = table[s[x]];
  }
}

// One line of the stroke test: sets d[i * ds] where the pixel stands out of
// the mean of the k = 2r + 1 pixels around it (end pixels repeated).
void stroke_line(const uint8_t* s, ptrdiff_t ss, uint8_t* d, ptrdiff_t ds, int32_t n, int32_t r,
                 int32_t limit, int32_t polarity) {
  const int32_t k = 2 * r + 1;
  // Clamps the index to the line: with n = 5, index -2 reads pixel 0 and index 7 reads pixel 4.
  // Windows reaching past an end thus still hold k values.
  auto at = [&](int32_t i) -> int32_t {
    return s[(ptrdiff_t)(i < 0 ? 0 : (i >= n ? n - 1 : i)) * ss];
  };
  int32_t sum = 0;
  // Window sum for pixel 0; the loop below keeps it equal to the sum around i.
  for (int32_t i = -r; i <= r; ++i) sum += at(i);
  for (int32_t i = 0; i < n; ++i) {
    // Pixel and mean are compared after multiplying both by k, which avoids a division. For 10,
    // 40, 10 and k = 3 the centre gives 120 - 60 = 60, which passes a limit of 3 * 15 = 45 but not
    // 3 * 20 = 60.
    const int32_t vk = at(i) * k;
    const int32_t diff = polarity == 1 ? vk - sum : sum - vk;
    // Pixels that fail are left alone, so a second pass in the other direction adds to the first.
    if (diff > limit) d[(ptrdiff_t)i * ds] = 255;
    // Moves the window on by one: at i = 0 and r = 1, pixel 2 enters and the repeated pixel at -1
    // leaves.
    sum += at(i + r + 1) - at(i - r);
  }
}

void run_stroke(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, ZRK_SIZE size,
                const ZRKPREPRO_BINARIZE_PARAM& p) {
  // Must come first, because stroke_line writes no zeros.
  zrkutil_set_u8(0, dst, dp, size);
  // An even window grows to the next odd length: 6 and 7 both give r = 3 and k = 7.
  const int32_t r = p.stroke_window >> 1;
  // Scaled by the window length to match the scaled difference in stroke_line.
  const int32_t limit = (2 * r + 1) * p.stroke_contrast;
  if (p.stroke_dir == 1 || p.stroke_dir == 3)
    for (int32_t y = 0; y < size.height; ++y)
      stroke_line(src + (ptrdiff_t)y * sp, 1, dst + (ptrdiff_t)y * dp, 1, size.width, r, limit,
                  p.stroke_polarity);
  // Columns reuse the line routine with the pitches as steps. Direction 3 runs both passes, so a
  // pixel is set if either one finds it.
  if (p.stroke_dir == 2 || p.stroke_dir == 3)
    for (int32_t x = 0; x < size.width; ++x)
      stroke_line(src + x, sp, dst + x, dp, size.height, r, limit, p.stroke_polarity);
}

}  // namespace

// Tries every grey value as the last one of the dark class and keeps the split with the largest
// between-class variance. If no split scores above 0, the result is 0.
uint8_t otsu_threshold(const uint8_t* src, int32_t pitch, ZRK_SIZE size) {
  float p[256];
  if (sse42())
    zrkprepro_hist256_fast(src, pitch, size, p);
  else
    zrkprepro_hist256_norm(src, pitch, size, p);
  float mu = 0.0f;
  for (int32_t i = 0; i < 256; ++i) mu += (float)i * p[i];
  float omega = 0.0f, m = 0.0f, best = 0.0f;
  int32_t t_best = 0;
  for (int32_t t = 0; t < 256; ++t) {
    omega += p[t];
    // Rounding can push the running share just past 1, where the denominator below would lose its
    // meaning.
    if (omega >= 1.0000001f) break;
    m += (float)t * p[t];
    const float num = mu * omega - m;
    // With half the pixels at 10 and half at 200, mu is 105; at t = 10, num is 52.5 - 5 = 47.5 and
    // sigma about 2256.25 / 0.25 = 9025. The small constant keeps the division finite while one
    // class is empty.
    const float sigma = num * num / (omega - omega * omega + 1.1920929e-7f);
    // Strict comparison keeps the lowest of equally good thresholds.
    if (sigma > best) {
      best = sigma;
      t_best = t;
    }
  }
  return (uint8_t)t_best;
}

// Models the two classes as normal distributions and moves the threshold to where their weighted
// curves meet, repeating until it settles.
uint8_t min_error_threshold(const uint8_t* src, int32_t pitch, ZRK_SIZE size) {
  uint32_t h[256];
  zrkprepro_hist256(src, pitch, size, h);
  int32_t levels = 0, lowest = -1;
  for (int32_t i = 0; i < 256; ++i)
    if (h[i] != 0) {
      ++levels;
      if (lowest < 0) lowest = i;
    }
  // With one or two grey values there is no spread to model, so the lower one is returned: 30 and
  // 200 give 30.
  if (levels <= 2) return (uint8_t)(lowest < 0 ? 0 : lowest);

  double mean = 0.0;
  zrkprepro_mean_u8(src, pitch, size, &mean);
  int32_t t = (int32_t)floor(mean);
  double n = 0.0, s1 = 0.0, s2 = 0.0;
  for (int32_t i = 0; i < 256; ++i) {
    // Totals of count, value and square, from which each round gets the upper class by
    // subtraction.
    n += h[i];
    s1 += (double)i * h[i];
    s2 += (double)i * i * h[i];
  }
  // A class without spread, a threshold leaving a class empty, a T' off the
  // grey scale or a cycle ends the rounds on the last threshold reached.
  for (int32_t round = 0; round < kMinErrorMaxRounds; ++round) {
    double c1 = 0.0, m1 = 0.0, q1 = 0.0;
    for (int32_t i = 0; i <= t; ++i) {
      c1 += h[i];
      m1 += (double)i * h[i];
      q1 += (double)i * i * h[i];
    }
    const double c2 = n - c1;
    if (c1 <= 0.0 || c2 <= 0.0) break;
    const double mu1 = m1 / c1, p1 = c1 / n, mu2 = (s1 - m1) / c2, p2 = c2 / n;
    const double v1 = q1 / c1 - mu1 * mu1, v2 = (s2 - q1) / c2 - mu2 * mu2;
    // Written as negated comparisons so that a NaN also ends the rounds.
    if (!(v1 > 0.0) || !(v2 > 0.0)) break;
    const double w1 = 1.0 / v1, w2 = 1.0 / v2;
    // The meeting point solves a quadratic in T with leading factor w1 - w2; a is half the negated
    // linear factor and d the reduced discriminant.
    const double a = mu1 / v1 - mu2 / v2;
    const double d =
        a * a -
        (log10(p2 * p2 * v1 / (p1 * p1 * v2)) + mu1 * mu1 / v1 - mu2 * mu2 / v2) * (w1 - w2);
    if (!(d >= 1.1920928955078125e-7)) break;
    // Equal spreads leave no quadratic to divide by: variances of 100 and 100 make w1 - w2 zero,
    // and the current threshold stands.
    if (fabsf((float)(w1 - w2)) < 1.1920929e-7f) break;
    // Means 50 and 150, variances 100 and 400 and equal weights give a = 0.125 and d of about
    // 0.2545, so T is 0.6295 / 0.0075 = 83.9, floored to 83.
    const double next = floor((sqrt(d) + a) / (w1 - w2));
    // Tested before the conversion to an integer, which is undefined for NaN or values out of
    // range.
    if (!(next >= 0.0 && next <= 255.0)) break;
    if ((int32_t)next == t) break;
    t = (int32_t)next;
  }
  return (uint8_t)t;
}

// Unpacks the stored settings without checking them. The outside mode is not carried over;
// binarize_common reads it from the block.
void binarize_param_from_block(const ZRKPREPRO_BINARIZE_BLOCK& b, ZRKPREPRO_BINARIZE_PARAM* p) {
  p->window_w = b.window_w;
  p->window_h = b.window_h;
  p->gauss_window = b.gauss_window;
  // Sigma is stored in tenths: 15 becomes 1.5.
  p->gauss_sigma = (float)b.gauss_sigma * 0.1f;
  p->method = b.method;
  p->low = b.low;
  p->high = b.high;
  p->stroke_dir = b.stroke_dir;
  p->stroke_window = b.stroke_window;
  p->stroke_contrast = b.stroke_contrast;
  p->stroke_polarity = b.stroke_polarity;
  p->offset = b.offset;
  p->comparison = b.comparison;
}

// Checks just the fields the chosen method reads, so stale values of other methods do no harm.
// Window limits depend on size, so the result holds for that rectangle size alone.
int32_t zrkprepro_check_binarize_param(const ZRKPREPRO_BINARIZE_PARAM* p, ZRK_SIZE size) {
  if (p == nullptr) return ZRK_ERR_NULL;
  switch (p->method) {
    case 1:
      // The unsigned cast folds both range ends into one test, as -1 becomes 4294967295. Low above
      // high is allowed and means the wrapped range.
      return (uint32_t)p->low <= 255 && (uint32_t)p->high <= 255 ? ZRK_OK : ZRK_ERR_PARAM;
    case 2:
      if (p->window_h < 1 || p->window_h > size.height || p->window_w < 1 ||
          p->window_w > size.width || (uint32_t)p->comparison > 3 || p->offset < -255 ||
          p->offset > 255)
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    case 3:
      // A sigma of 0 leaves no kernel to smooth with.
      if (p->gauss_window < 1 || p->gauss_window > size.height || p->gauss_window > size.width ||
          !(p->gauss_sigma > 0.0f) || (uint32_t)p->comparison > 3 || p->offset < -255 ||
          p->offset > 255)
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    case 4:
    case 5:
      return ZRK_OK;
    case 6: {
      // The window is held to the shorter side whatever the direction, since direction 3 runs
      // along both.
      const int32_t side = size.width < size.height ? size.width : size.height;
      if (p->stroke_dir < 1 || p->stroke_dir > 3 || p->stroke_contrast < 1 ||
          p->stroke_contrast > 254 || p->stroke_polarity < 1 || p->stroke_polarity > 2 ||
          p->stroke_window < 1 || p->stroke_window > side)
        return ZRK_ERR_PARAM;
      return ZRK_OK;
    }
    default:
      return ZRK_ERR_PARAM;
  }
}

// Bytes needed for the mean plane plus the filter's memory, or 0 for methods that use no scratch.
// Sums saturate, so an oversized request compares as too large instead of wrapping to a small
// number.
uint64_t binarize_scratch_size(const ZRKPREPRO_BINARIZE_PARAM* p, ZRK_SIZE size) {
  const uint64_t plane = zrk_round128_sat((uint64_t)size.width * (uint64_t)size.height);
  uint64_t part = 0;
  if (p->method == 2)
    zrkprepro_box_mean_mem_size(size, ZRK_SIZE{p->window_w, p->window_h}, &part);
  else if (p->method == 3)
    zrkprepro_gauss_f32_mem_size(size, p->gauss_window, &part);
  else
    return 0;
  return zrk_add_sat(plane, part);
}

int32_t zrkprepro_binarize_roi(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                               int32_t dst_pitch, ZRK_SIZE size,
                               const ZRKPREPRO_BINARIZE_PARAM* p, void* scratch) {
  // Scratch must be non-null for every method, including those that leave it unused.
  if (src == nullptr || dst == nullptr || p == nullptr || scratch == nullptr) return ZRK_ERR_NULL;
  if (size.width < 1 || size.height < 1) return ZRK_ERR_PLANE_SIZE;
  if (src_pitch < size.width || dst_pitch < size.width) return ZRK_ERR_PLANE_PITCH;
  int32_t s = zrkprepro_check_binarize_param(p, size);
  if (s != ZRK_OK) return s;
  // The stroke test clears the destination before it reads the source.
  if (p->method == 6 && views_overlap(src, src_pitch, dst, dst_pitch, size)) return ZRK_ERR_PARAM;
  switch (p->method) {
    case 1:
      run_range(src, src_pitch, dst, dst_pitch, size, p->low, p->high);
      return ZRK_OK;
    case 2:
    case 3: {
      uint8_t* mean = static_cast<uint8_t*>(scratch);
      // The filter's memory starts behind the rounded mean plane; this offset must stay the same
      // as in binarize_scratch_size.
      void* rest = mean + zrk_round128_sat((uint64_t)size.width * (uint64_t)size.height);
      s = p->method == 2
              ? zrkprepro_box_mean(src, src_pitch, mean, size.width, size,
                                   ZRK_SIZE{p->window_w, p->window_h}, rest)
              : zrkprepro_gauss_f32(src, src_pitch, mean, size.width, size, p->gauss_window,
                                    p->gauss_sigma, rest);
      if (s != ZRK_OK) return s;
      // Compares the original pixels with their local means. The means lie in scratch, so dst is
      // first written here, after smoothing has finished reading src.
      zrkprepro_local_threshold(src, src_pitch, mean, size.width, dst, dst_pitch, size, p->offset,
                                (uint32_t)p->comparison);
      return ZRK_OK;
    }
    case 4: {
      // The threshold is complete before the first output pixel is written.
      const uint8_t t = otsu_threshold(src, src_pitch, size);
      if (sse42())
        zrkprepro_threshold_gt_sse(src, src_pitch, t, dst, dst_pitch, size);
      else
        zrkprepro_threshold_gt(src, src_pitch, t, dst, dst_pitch, size);
      return ZRK_OK;
    }
    case 5:
      zrkprepro_threshold_gt(src, src_pitch, min_error_threshold(src, src_pitch, size), dst,
                             dst_pitch, size);
      return ZRK_OK;
    // Method 6; the parameter check above has refused all other values.
    default:
      run_stroke(src, src_pitch, dst, dst_pitch, size, *p);
      return ZRK_OK;
  }
}

namespace {

int32_t binarize_common(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                        ZRKPREPRO_HANDLE* h, bool masked) {
  OpViews v;
  int32_t s =
      check_op(h, in, in_size, masked ? sizeof(ZRKPREPRO_OP_IN_MASKED) : sizeof(ZRKPREPRO_OP_IN),
               out, out_size, sizeof(ZRKPREPRO_OP_OUT), true, &v);
  if (s != ZRK_OK) return s;
  ZRKPREPRO_BINARIZE_PARAM p;
  binarize_param_from_block(h->params.binarize, &p);
  // Has to precede the scratch estimate, which works from the window sizes.
  if ((s = zrkprepro_check_binarize_param(&p, v.size)) != ZRK_OK) return s;
  // Windows beyond the planned scratch are refused.
  if (binarize_scratch_size(&p, v.size) > scratch_capacity(h)) return ZRK_ERR_PARAM;
  s = zrkprepro_binarize_roi(v.src_roi, v.src_pitch, v.dst_roi, v.dst_pitch, v.size, &p,
                             h->scratch);
  if (s != ZRK_OK) return s;
  // Mode 1 keeps source pixels outside. Without a mask operation, mode 0 clears them and other
  // values leave the destination as it was; the masked operation clears them for every value but
  // 1, including unmasked pixels inside the ROI.
  const int32_t outside = h->params.binarize.outside_mode;
  if (outside == 1) {
    copy_bands(v);
    merge_mask(v);
  } else if (!masked) {
    if (outside == 0) zrkprepro_fill_outside_roi(v.dst->plane[0], v.dst_pitch, v.image, v.roi, 0);
  } else {
    zrkprepro_fill_outside_roi(v.dst->plane[0], v.dst_pitch, v.image, v.roi, 0);
    if (v.mask != nullptr)
      zrkutil_fill_unmasked_u8(v.dst_roi, v.dst_pitch, v.mask_roi, v.mask_pitch, v.size, 0);
  }
  return ZRK_OK;
}

}  // namespace

int32_t zrkprepro_binarize(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                           ZRKPREPRO_HANDLE* h) {
  return binarize_common(in, in_size, out, out_size, h, false);
}

// The flag selects the larger request record and the masked rule for outside pixels, even when the
// request carries no mask.
int32_t zrkprepro_binarize_masked(const void* in, uint64_t in_size, void* out, uint64_t out_size,
                                  ZRKPREPRO_HANDLE* h) {
  return binarize_common(in, in_size, out, out_size, h, true);
}

}  // namespace zrkprepro
