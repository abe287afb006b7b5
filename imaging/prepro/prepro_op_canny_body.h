// Edge filter rows of one level; included once per level after ZRK_CANNY_SSE,
// ZRK_CANNY_AVX2 or neither is defined, with CANNY_LVL naming the level. The scalar
// pixels are the portable road and the vector roads' tails.
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#if defined(ZRK_CANNY_SSE) || defined(ZRK_CANNY_AVX2)
#include <immintrin.h>
#endif

#include "imaging/prepro/prepro_op_canny_rows.h"

// The extra step lets CANNY_LVL expand before the pasting. With ## applied directly, the name
// would end in the literal text CANNY_LVL instead of, say, avx2.
#define CANNY_CAT2(a, b) a##b
#define CANNY_CAT(a, b) CANNY_CAT2(a, b)
#define CANNY_FN(name) CANNY_CAT(name, CANNY_LVL)

namespace {

// Right column minus left column, weighted 1, 2, 1 from top to bottom. The extremes are 4 * 255 =
// 1020 and -1020, so 16 bits hold the result.
inline int16_t sobel_x_px(const uint8_t* u, const uint8_t* r, const uint8_t* d, int32_t x) {
  return (int16_t)((int16_t)2 * (int16_t)r[x + 1] + (int16_t)u[x + 1] + (int16_t)d[x + 1] -
                   (int16_t)u[x - 1] - (int16_t)2 * (int16_t)r[x - 1] - (int16_t)d[x - 1]);
}

// Row below minus row above, weighted 1, 2, 1, so a picture that gets brighter downwards gives a
// positive value. The pixel's own row has weight 0 and is not passed.
inline int16_t sobel_y_px(const uint8_t* u, const uint8_t* d, int32_t x) {
  return (int16_t)((int16_t)2 * (int16_t)d[x] + (int16_t)d[x - 1] + (int16_t)d[x + 1] -
                   (int16_t)u[x - 1] - (int16_t)2 * (int16_t)u[x] - (int16_t)u[x + 1]);
}

// Label of one inner pixel: the first case whose condition holds picks r and the
// forward (f) and backward (b) neighbours; c points at the pixel's magnitude.
inline int32_t nms_px(int32_t a, int32_t b, const uint16_t* c, int32_t w, int32_t high,
                      int32_t low) {
  // Reads the magnitude dx columns and dy rows away; a negative dy is a row above. The plane is
  // packed at w, and the pixel must be an inner one so that all eight neighbours exist.
  auto M = [&](int32_t dx, int32_t dy) { return (float)c[(ptrdiff_t)dy * w + dx]; };
  int32_t f0x, f0y, f1x, f1y, b0x, b0y, b1x, b1y;
  float r;
  // a is the horizontal derivative and b the vertical one. The cases split the directions by the
  // signs and by which derivative is larger; r is the smaller over the larger, so it lies in 0 to
  // 1 and the divisor is not 0. For a = 100, b = -50 this first case gives r = 0.5, with the right
  // neighbour and the upper right one forward.
  if (b <= 0 && a > -b) {
    r = fabsf((float)b / (float)a);
    f0x = 1, f0y = 0, f1x = 1, f1y = -1, b0x = -1, b0y = 0, b1x = -1, b1y = 1;
  } else if (b >= 0 && a < -b) {
    r = fabsf((float)b / (float)a);
    f0x = -1, f0y = 0, f1x = -1, f1y = 1, b0x = 1, b0y = 0, b1x = 1, b1y = -1;
  } else if (a > 0 && -b >= a) {
    r = fabsf((float)a / (float)b);
    f0x = 0, f0y = -1, f1x = 1, f1y = -1, b0x = 0, b0y = 1, b1x = -1, b1y = 1;
  } else if (a < 0 && a >= -b) {
    r = fabsf((float)a / (float)b);
    f0x = 0, f0y = 1, f1x = -1, f1y = 1, b0x = 0, b0y = -1, b1x = 1, b1y = -1;
  } else if (a <= 0 && a > b) {
    r = fabsf((float)a / (float)b);
    f0x = 0, f0y = -1, f1x = -1, f1y = -1, b0x = 0, b0y = 1, b1x = 1, b1y = 1;
  } else if (a >= 0 && a < b) {
    r = fabsf((float)a / (float)b);
    f0x = 0, f0y = 1, f1x = 1, f1y = 1, b0x = 0, b0y = -1, b1x = -1, b1y = -1;
  } else if (b < 0 && a <= b) {
    r = fabsf((float)b / (float)a);
    f0x = -1, f0y = 0, f1x = -1, f1y = -1, b0x = 1, b0y = 0, b1x = 1, b1y = 1;
  } else if (b > 0 && a >= b) {
    r = fabsf((float)b / (float)a);
    f0x = 1, f0y = 0, f1x = 1, f1y = 1, b0x = -1, b0y = 0, b1x = -1, b1y = -1;
  } else {
    // Reached only when both derivatives are 0, as every other pair meets one of the cases above.
    return 0;  // no gradient
  }
  // Estimates the magnitude where the gradient line crosses between the straight and the diagonal
  // neighbour. With r = 0.5 and neighbours of 80 and 60, F is 70.
  const float F = (1.0f - r) * M(f0x, f0y) + r * M(f1x, f1y);
  const float B = (1.0f - r) * M(b0x, b0y) + r * M(b1x, b1y);
  const float v = (float)c[0];
  // The comparison is strict on one side only. Where two neighbours along the gradient have equal
  // magnitudes, the first passes its forward test with >=, while the second fails its backward
  // test with >, so a flat ridge keeps one pixel instead of losing both or keeping both.
  if (!(v >= F && v > B)) return 0;
  // Both thresholds are inclusive: a magnitude equal to high is strong, and one equal to low is
  // weak.
  return c[0] >= high ? 2 : c[0] >= low ? 1 : 0;
}

}  // namespace

// The vector roads read the neighbour columns x - 1 .. x + V, so they stop V + 1 short
// of the row's end and leave the rest to the scalar pixels.
void CANNY_FN(zrk_canny_sobel_x_rows_)(const uint8_t* src, int32_t sp, int16_t* dst, int32_t dp,
                                       int32_t w, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* u = src + (ptrdiff_t)(y - 1) * sp;
    const uint8_t* r = u + sp;
    const uint8_t* d = r + sp;
    int16_t* o = dst + (ptrdiff_t)y * dp;
    // Column 0 belongs to the caller's frame, and the pixel to the left must exist.
    int32_t x = 1;
#if defined(ZRK_CANNY_AVX2)
    // For w = 40 the blocks start at 1 and 17; a third at 33 would need 50 columns, so columns 33
    // to 38 are left to the scalar loop.
    for (; x + 17 <= w; x += 16) {
      auto ld = [](const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      };
      // The bytes are widened before adding. Each weighted side reaches at most 1020, so neither
      // the sums nor their difference can wrap in 16 bits.
      const __m256i right = _mm256_add_epi16(
          _mm256_add_epi16(ld(u + x + 1), ld(d + x + 1)), _mm256_slli_epi16(ld(r + x + 1), 1));
      const __m256i left = _mm256_add_epi16(
          _mm256_add_epi16(ld(u + x - 1), ld(d + x - 1)), _mm256_slli_epi16(ld(r + x - 1), 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), _mm256_sub_epi16(right, left));
    }
#elif defined(ZRK_CANNY_SSE)
    // Eight pixels a step: each load takes exactly 8 bytes, the last of them at column x + 8,
    // which the loop condition keeps inside the row.
    for (; x + 9 <= w; x += 8) {
      auto ld = [](const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
      };
      const __m128i right =
          _mm_add_epi16(_mm_add_epi16(ld(u + x + 1), ld(d + x + 1)), _mm_slli_epi16(ld(r + x + 1), 1));
      const __m128i left =
          _mm_add_epi16(_mm_add_epi16(ld(u + x - 1), ld(d + x - 1)), _mm_slli_epi16(ld(r + x - 1), 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_sub_epi16(right, left));
    }
#endif
    // Does the entire row on the portable road. It stops before column w - 1, which is frame.
    for (; x < w - 1; ++x) o[x] = sobel_x_px(u, r, d, x);
  }
}

void CANNY_FN(zrk_canny_sobel_y_rows_)(const uint8_t* src, int32_t sp, int16_t* dst, int32_t dp,
                                       int32_t w, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* u = src + (ptrdiff_t)(y - 1) * sp;
    // Skips the centre row, which has no weight in this derivative.
    const uint8_t* d = u + 2 * (ptrdiff_t)sp;
    int16_t* o = dst + (ptrdiff_t)y * dp;
    int32_t x = 1;
#if defined(ZRK_CANNY_AVX2)
    // Same block bounds as the horizontal derivative, because columns x - 1 to x + 16 are read
    // here too.
    for (; x + 17 <= w; x += 16) {
      auto ld = [](const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      };
      // The row below carries the plus sign, matching sobel_y_px; swapping the two sums would flip
      // which neighbour counts as forward in the suppression.
      const __m256i down = _mm256_add_epi16(_mm256_add_epi16(ld(d + x - 1), ld(d + x + 1)),
                                            _mm256_slli_epi16(ld(d + x), 1));
      const __m256i up = _mm256_add_epi16(_mm256_add_epi16(ld(u + x - 1), ld(u + x + 1)),
                                          _mm256_slli_epi16(ld(u + x), 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), _mm256_sub_epi16(down, up));
    }
#elif defined(ZRK_CANNY_SSE)
    // The 8-pixel form reads columns x - 1 to x + 8 of the two outer rows.
    for (; x + 9 <= w; x += 8) {
      auto ld = [](const uint8_t* p) {
        return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
      };
      const __m128i down =
          _mm_add_epi16(_mm_add_epi16(ld(d + x - 1), ld(d + x + 1)), _mm_slli_epi16(ld(d + x), 1));
      const __m128i up =
          _mm_add_epi16(_mm_add_epi16(ld(u + x - 1), ld(u + x + 1)), _mm_slli_epi16(ld(u + x), 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_sub_epi16(down, up));
    }
#endif
    for (; x < w - 1; ++x) o[x] = sobel_y_px(u, d, x);
  }
}

#if defined(ZRK_CANNY_AVX2)
namespace {
// Eight pixels of the suppression: the eight cases fold into a main axis (hz: the
// horizontal neighbours), a diagonal chosen by the signs agreeing, and which side is
// forward; r and both interpolations are computed as the scalar pixel does.
inline __m256i nms8(const int16_t* gxr, const int16_t* gyr, const uint16_t* c, int32_t w,
                    __m256i high, __m256i low, int32_t* weak) {
  // Loads eight magnitudes as floats. Every 16-bit value is exact in single precision, so the
  // later comparisons see the true magnitudes.
  auto ldm = [](const uint16_t* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
  };
  auto sel = [](__m256 no, __m256 yes, __m256i m) {
    return _mm256_blendv_ps(no, yes, _mm256_castsi256_ps(m));
  };
  const __m256i a = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gxr)));
  const __m256i b = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gyr)));
  const __m256i aa = _mm256_abs_epi32(a), ab = _mm256_abs_epi32(b);
  const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  // Equal derivatives count as horizontal and equal sizes with opposite signs as vertical, as in
  // nms_px.
  const __m256i hz = _mm256_or_si256(_mm256_cmpgt_epi32(aa, ab), _mm256_cmpeq_epi32(a, b));
  const __m256i flat = _mm256_cmpeq_epi32(_mm256_or_si256(a, b), zero);
  // The exclusive or is non-negative exactly when the sign bits agree. Zero counts as positive
  // here, which does no harm: r is then 0 and the diagonal has no weight.
  const __m256i same = _mm256_cmpgt_epi32(_mm256_xor_si256(a, b), _mm256_set1_epi32(-1));
  const __m256 num = _mm256_cvtepi32_ps(_mm256_blendv_epi8(aa, ab, hz));
  // The lower bound of 1 matters only for lanes with no gradient, where 0 / 0 would give a NaN.
  // Other lanes already have a divisor of at least 1.
  const __m256 den = _mm256_cvtepi32_ps(_mm256_max_epi32(_mm256_blendv_epi8(ab, aa, hz), one));
  const __m256 r = _mm256_div_ps(num, den);
  const __m256 omr = _mm256_sub_ps(_mm256_set1_ps(1.0f), r);
  const uint16_t* up = c - w;
  const uint16_t* dn = c + w;
  const __m256 N = ldm(up), NW = ldm(up - 1), NE = ldm(up + 1);
  const __m256 W = ldm(c - 1), E = ldm(c + 1);
  const __m256 S = ldm(dn), SW = ldm(dn - 1), SE = ldm(dn + 1);
  // Group 1 is the right or upper side, group 2 the left or lower one. For a = 100, b = -50 the
  // axis is horizontal and the signs differ, so group 1 is E with NE and group 2 is W with SW.
  const __m256 g1m = sel(N, E, hz), g2m = sel(S, W, hz);
  const __m256 g1d = sel(sel(NE, NW, same), sel(NE, SE, same), hz);
  const __m256 g2d = sel(sel(SW, SE, same), sel(SW, NW, same), hz);
  const __m256 G1 = _mm256_add_ps(_mm256_mul_ps(omr, g1m), _mm256_mul_ps(r, g1d));
  const __m256 G2 = _mm256_add_ps(_mm256_mul_ps(omr, g2m), _mm256_mul_ps(r, g2d));
  // Group 1 is forward when the gradient points right on the horizontal axis or up on the vertical
  // one. The sides cannot be left unsorted, since the forward test allows equality and the
  // backward test does not.
  const __m256i fwd1 =
      _mm256_blendv_epi8(_mm256_cmpgt_epi32(zero, b), _mm256_cmpgt_epi32(a, zero), hz);
  const __m256 F = sel(G2, G1, fwd1), B = sel(G1, G2, fwd1);
  const __m256i m = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)));
  const __m256 v = _mm256_cvtepi32_ps(m);
  // The andnot drops lanes without a gradient; in an even area v >= F could hold there.
  const __m256i surv = _mm256_andnot_si256(
      flat, _mm256_castps_si256(_mm256_and_ps(_mm256_cmp_ps(v, F, _CMP_GE_OQ),
                                              _mm256_cmp_ps(v, B, _CMP_GT_OQ))));
  // There is only a greater-than for signed integers, so m >= high is written as m > high - 1: for
  // high = 200, a magnitude of 200 passes as 200 > 199.
  const __m256i strong = _mm256_and_si256(surv, _mm256_cmpgt_epi32(m, _mm256_sub_epi32(high, one)));
  // Strong lanes are taken out first, so no lane is both. The sign mask then has one bit for each
  // weak lane, and its bit count is added to the total.
  const __m256i wk = _mm256_andnot_si256(
      strong, _mm256_and_si256(surv, _mm256_cmpgt_epi32(m, _mm256_sub_epi32(low, one))));
  *weak += __builtin_popcount((unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(wk)));
  return _mm256_or_si256(_mm256_and_si256(strong, _mm256_set1_epi32(2)), _mm256_and_si256(wk, one));
}
}  // namespace
#elif defined(ZRK_CANNY_SSE)
namespace {
// Four pixels with the same steps as nms8. The level is chosen at run time, so a change to the tie
// rule, the order of the float operations or the comparisons has to be made here, in nms8 and in
// nms_px together, or the labels would depend on the processor.
inline __m128i nms4(const int16_t* gxr, const int16_t* gyr, const uint16_t* c, int32_t w,
                    __m128i high, __m128i low, int32_t* weak) {
  auto ldm = [](const uint16_t* p) {
    return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
  };
  auto sel = [](__m128 no, __m128 yes, __m128i m) { return _mm_blendv_ps(no, yes, _mm_castsi128_ps(m)); };
  const __m128i a = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gxr)));
  const __m128i b = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(gyr)));
  const __m128i aa = _mm_abs_epi32(a), ab = _mm_abs_epi32(b);
  const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi32(1);
  const __m128i hz = _mm_or_si128(_mm_cmpgt_epi32(aa, ab), _mm_cmpeq_epi32(a, b));
  const __m128i flat = _mm_cmpeq_epi32(_mm_or_si128(a, b), zero);
  const __m128i same = _mm_cmpgt_epi32(_mm_xor_si128(a, b), _mm_set1_epi32(-1));
  const __m128 num = _mm_cvtepi32_ps(_mm_blendv_epi8(aa, ab, hz));
  // Keeps lanes with no gradient from dividing 0 by 0; flat removes them later.
  const __m128 den = _mm_cvtepi32_ps(_mm_max_epi32(_mm_blendv_epi8(ab, aa, hz), one));
  const __m128 r = _mm_div_ps(num, den);
  const __m128 omr = _mm_sub_ps(_mm_set1_ps(1.0f), r);
  const uint16_t* up = c - w;
  const uint16_t* dn = c + w;
  const __m128 N = ldm(up), NW = ldm(up - 1), NE = ldm(up + 1);
  const __m128 W = ldm(c - 1), E = ldm(c + 1);
  const __m128 S = ldm(dn), SW = ldm(dn - 1), SE = ldm(dn + 1);
  const __m128 g1m = sel(N, E, hz), g2m = sel(S, W, hz);
  const __m128 g1d = sel(sel(NE, NW, same), sel(NE, SE, same), hz);
  const __m128 g2d = sel(sel(SW, SE, same), sel(SW, NW, same), hz);
  const __m128 G1 = _mm_add_ps(_mm_mul_ps(omr, g1m), _mm_mul_ps(r, g1d));
  const __m128 G2 = _mm_add_ps(_mm_mul_ps(omr, g2m), _mm_mul_ps(r, g2d));
  // Chooses by a > 0 on the horizontal axis and by b < 0 on the vertical one.
  const __m128i fwd1 = _mm_blendv_epi8(_mm_cmpgt_epi32(zero, b), _mm_cmpgt_epi32(a, zero), hz);
  const __m128 F = sel(G2, G1, fwd1), B = sel(G1, G2, fwd1);
  const __m128i m = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
  const __m128 v = _mm_cvtepi32_ps(m);
  const __m128i surv = _mm_andnot_si128(
      flat, _mm_castps_si128(_mm_and_ps(_mm_cmpge_ps(v, F), _mm_cmpgt_ps(v, B))));
  const __m128i strong = _mm_and_si128(surv, _mm_cmpgt_epi32(m, _mm_sub_epi32(high, one)));
  const __m128i wk =
      _mm_andnot_si128(strong, _mm_and_si128(surv, _mm_cmpgt_epi32(m, _mm_sub_epi32(low, one))));
  *weak += __builtin_popcount((unsigned)_mm_movemask_ps(_mm_castsi128_ps(wk)));
  return _mm_or_si128(_mm_and_si128(strong, _mm_set1_epi32(2)), _mm_and_si128(wk, one));
}
}  // namespace
#endif

// Labels the inner columns of rows y0 to y1 - 1 and returns the number of weak ones. gx and gy
// have their own pitches, while mag and labels are packed at w. Magnitude rows y0 - 1 and y1 are
// read as well.
int32_t CANNY_FN(zrk_canny_nms_rows_)(const int16_t* gx, int32_t gxp, const int16_t* gy,
                                      int32_t gyp, const uint16_t* mag, int32_t* labels,
                                      int32_t w, int32_t y0, int32_t y1, int32_t high,
                                      int32_t low) {
  int32_t weak = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const int16_t* rx = gx + (ptrdiff_t)y * gxp;
    const int16_t* ry = gy + (ptrdiff_t)y * gyp;
    const uint16_t* m = mag + (ptrdiff_t)y * w;
    int32_t* lab = labels + (ptrdiff_t)y * w;
    int32_t x = 1;
#if defined(ZRK_CANNY_AVX2)
    const __m256i vh = _mm256_set1_epi32(high), vl = _mm256_set1_epi32(low);
    // The right-hand neighbours reach column x + 8. For w = 20 blocks start at 1 and 9, and
    // columns 17 and 18 go to the scalar loop.
    for (; x + 9 <= w; x += 8)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(lab + x),
                          nms8(rx + x, ry + x, m + x, w, vh, vl, &weak));
#elif defined(ZRK_CANNY_SSE)
    const __m128i vh = _mm_set1_epi32(high), vl = _mm_set1_epi32(low);
    // Four lanes read up to column x + 4, hence the bound of 5.
    for (; x + 5 <= w; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lab + x), nms4(rx + x, ry + x, m + x, w, vh, vl, &weak));
#endif
    for (; x < w - 1; ++x) {
      const int32_t l = nms_px(rx[x], ry[x], m + x, w, high, low);
      // Counts only label 1, as the vector lanes do, so the total does not depend on where the
      // blocks end.
      weak += l == 1;
      lab[x] = l;
    }
  }
  return weak;
}
