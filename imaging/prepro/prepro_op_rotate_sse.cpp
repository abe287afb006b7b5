// The rotation's bilinear row on SSE4.2 processors: four pixels per step with
// the portable road's single-precision arithmetic in the same order (no
// contraction), so the bytes are the same.
#include <smmintrin.h>
#include <stddef.h>
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

// Maps each destination column of one row back into the source by the inverse rotation and blends
// the four source pixels around that point. Each loop step computes four source positions at once,
// marks the lanes that fall inside the plane, fetches their neighbours one by one through small
// arrays, and writes fill in the other lanes. Columns left over after the last full step go to the
// shared tail routine.
void zrkprepro_rotate_row_bilinear_sse(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* d,
                                       int32_t width, const ZRKPREPRO_ROTATE_ROW* row) {
  const int32_t w1 = s.width - 1, h1 = s.height - 1;
  const float xmax = (float)w1, ymax = (float)h1;
  const __m128 vc = _mm_set1_ps(row->c), vs = _mm_set1_ps(row->s);
  const __m128 vcxo = _mm_set1_ps(row->cxo);
  const __m128 vxr = _mm_set1_ps(row->dy_s), vyr = _mm_set1_ps(row->dy_c);
  const __m128 vcxs = _mm_set1_ps(row->cxs), vcys = _mm_set1_ps(row->cys);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  const __m128 vxmax = _mm_set1_ps(xmax), vymax = _mm_set1_ps(ymax);
  const __m128i vw1 = _mm_set1_epi32(w1), vh1 = _mm_set1_epi32(h1), one_i = _mm_set1_epi32(1);
  const __m128i fill = _mm_set1_epi32(row->fill);
  __m128i idx = _mm_setr_epi32(0, 1, 2, 3);
  const __m128i four = _mm_set1_epi32(4);
  int32_t i = 0;
  // The aligned stores below require 16-byte alignment.
  alignas(16) int32_t x0s[4], y0s[4], x1s[4], y1s[4];
  for (; i + 4 <= width; i += 4, idx = _mm_add_epi32(idx, four)) {
    const __m128 dx = _mm_sub_ps(_mm_cvtepi32_ps(idx), vcxo);
    const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, vc), vxr), vcxs);
    const __m128 y = _mm_add_ps(_mm_sub_ps(vyr, _mm_mul_ps(dx, vs)), vcys);
    // The comparisons are ordered, so a NaN position fails them and takes the fill. Both ends are
    // inclusive: x equal to w1 is still inside.
    const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(x, zero), _mm_cmple_ps(x, vxmax)),
                                 _mm_and_ps(_mm_cmpge_ps(y, zero), _mm_cmple_ps(y, vymax)));
    const int mask = _mm_movemask_ps(in);
    if (mask == 0) {
      for (int k = 0; k < 4; ++k) d[i + k] = (uint8_t)row->fill;
      continue;
    }
    // Lanes outside read pixel (0, 0) and are replaced by the fill.
    const __m128 xc = _mm_and_ps(x, in), yc = _mm_and_ps(y, in);
    // Inside lanes are not negative, so truncation equals floor. The minimum matters when w1 has
    // no exact float: 16777219 becomes 16777220, one past the last column.
    const __m128i x0 = _mm_min_epi32(_mm_cvttps_epi32(xc), vw1);
    const __m128i y0 = _mm_min_epi32(_mm_cvttps_epi32(yc), vh1);
    _mm_store_si128((__m128i*)x0s, x0);
    _mm_store_si128((__m128i*)y0s, y0);
    // On the last column or row the neighbour repeats the pixel itself, which keeps the read
    // inside the plane.
    _mm_store_si128((__m128i*)x1s, _mm_min_epi32(_mm_add_epi32(x0, one_i), vw1));
    _mm_store_si128((__m128i*)y1s, _mm_min_epi32(_mm_add_epi32(y0, one_i), vh1));
    int32_t p00[4], p10[4], p01[4], p11[4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* r0 = src + (ptrdiff_t)y0s[k] * sp;
      const uint8_t* r1 = src + (ptrdiff_t)y1s[k] * sp;
      p00[k] = r0[x0s[k]];
      p10[k] = r0[x1s[k]];
      p01[k] = r1[x0s[k]];
      p11[k] = r1[x1s[k]];
    }
    const __m128 fx = _mm_sub_ps(xc, _mm_cvtepi32_ps(x0));
    const __m128 fy = _mm_sub_ps(yc, _mm_cvtepi32_ps(y0));
    const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
    const __m128 a00 = _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)p00));
    const __m128 a10 = _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)p10));
    const __m128 a01 = _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)p01));
    const __m128 a11 = _mm_cvtepi32_ps(_mm_loadu_si128((const __m128i*)p11));
    // With x = 10.25, fx is 0.25; pixels 100 and 200 give 200 * 0.25 + 100 * 0.75 = 125.
    const __m128 top = _mm_add_ps(_mm_mul_ps(a10, fx), _mm_mul_ps(a00, gx));
    const __m128 bot = _mm_add_ps(_mm_mul_ps(a11, fx), _mm_mul_ps(a01, gx));
    const __m128 v = _mm_add_ps(_mm_mul_ps(top, gy), _mm_mul_ps(bot, fy));
    __m128i q = _mm_cvttps_epi32(_mm_add_ps(v, half));
    q = _mm_blendv_epi8(fill, q, _mm_castps_si128(in));
    q = _mm_packus_epi16(_mm_packs_epi32(q, q), q);
    const int32_t four_bytes = _mm_cvtsi128_si32(q);
    // Exactly four bytes are written, so nothing past width is touched and d needs no alignment.
    memcpy(d + i, &four_bytes, 4);
  }
  zrkprepro_rotate_row_bilinear_tail(src, sp, s, d, i, width, row);
}

}  // namespace zrkprepro
