// The rotation's bilinear row on AVX2 processors: eight pixels per step with
// the portable road's single-precision arithmetic in the same order (no
// contraction), so the bytes are the same. Each source row's pixel pair is
// the low two bytes of one gathered word; a word that would pass the plane's
// last byte is read ending there and shifted down, which leaves the pair
// right wherever its second pixel counts (a second pixel past the plane
// only meets a zero weight).
#include <immintrin.h>
#include <stddef.h>
#include <string.h>

#include "imaging/leaf/zrkprepro_leaf_geom.h"
#include "imaging/prepro/prepro_op_geom.h"

namespace zrkprepro {

void zrkprepro_rotate_row_bilinear_avx2(const uint8_t* src, int32_t sp, ZRK_SIZE s, uint8_t* d,
                                        int32_t width, const ZRKPREPRO_ROTATE_ROW* row) {
  const int32_t w1 = s.width - 1, h1 = s.height - 1;
  const float xmax = (float)w1, ymax = (float)h1;
  const __m256 vc = _mm256_set1_ps(row->c), vs = _mm256_set1_ps(row->s);
  const __m256 vcxo = _mm256_set1_ps(row->cxo);
  const __m256 vxr = _mm256_set1_ps(row->dy_s), vyr = _mm256_set1_ps(row->dy_c);
  const __m256 vcxs = _mm256_set1_ps(row->cxs), vcys = _mm256_set1_ps(row->cys);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 vxmax = _mm256_set1_ps(xmax), vymax = _mm256_set1_ps(ymax);
  const __m256i vw1 = _mm256_set1_epi32(w1), vh1 = _mm256_set1_epi32(h1);
  const __m256i one_i = _mm256_set1_epi32(1), vsp = _mm256_set1_epi32(sp);
  const __m256i last_word = _mm256_set1_epi32(h1 * sp + w1 - 3);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  const __m256i fill = _mm256_set1_epi32(row->fill);
  const int* base = (const int*)src;
  __m256i idx = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i eight = _mm256_set1_epi32(8);
  int32_t i = 0;
  for (; i + 8 <= width; i += 8, idx = _mm256_add_epi32(idx, eight)) {
    const __m256 dx = _mm256_sub_ps(_mm256_cvtepi32_ps(idx), vcxo);
    const __m256 x = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, vc), vxr), vcxs);
    const __m256 y = _mm256_add_ps(_mm256_sub_ps(vyr, _mm256_mul_ps(dx, vs)), vcys);
    const __m256 in = _mm256_and_ps(
        _mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, vxmax, _CMP_LE_OQ)),
        _mm256_and_ps(_mm256_cmp_ps(y, zero, _CMP_GE_OQ), _mm256_cmp_ps(y, vymax, _CMP_LE_OQ)));
    if (_mm256_movemask_ps(in) == 0) {
      memset(d + i, row->fill, 8);
      continue;
    }
    // Lanes outside read pixel (0, 0) and are replaced by the fill.
    const __m256 xc = _mm256_and_ps(x, in), yc = _mm256_and_ps(y, in);
    const __m256i x0 = _mm256_min_epi32(_mm256_cvttps_epi32(xc), vw1);
    const __m256i y0 = _mm256_min_epi32(_mm256_cvttps_epi32(yc), vh1);
    const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one_i), vh1);
    const __m256i o0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, vsp), x0);
    const __m256i o1 = _mm256_add_epi32(_mm256_mullo_epi32(y1, vsp), x0);
    const __m256i c0 = _mm256_min_epi32(o0, last_word), c1 = _mm256_min_epi32(o1, last_word);
    const __m256i r0 = _mm256_srlv_epi32(_mm256_i32gather_epi32(base, c0, 1),
                                         _mm256_slli_epi32(_mm256_sub_epi32(o0, c0), 3));
    const __m256i r1 = _mm256_srlv_epi32(_mm256_i32gather_epi32(base, c1, 1),
                                         _mm256_slli_epi32(_mm256_sub_epi32(o1, c1), 3));
    const __m256 fx = _mm256_sub_ps(xc, _mm256_cvtepi32_ps(x0));
    const __m256 fy = _mm256_sub_ps(yc, _mm256_cvtepi32_ps(y0));
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    const __m256 a00 = _mm256_cvtepi32_ps(_mm256_and_si256(r0, byte));
    const __m256 a10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(r0, 8), byte));
    const __m256 a01 = _mm256_cvtepi32_ps(_mm256_and_si256(r1, byte));
    const __m256 a11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(r1, 8), byte));
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(a10, fx), _mm256_mul_ps(a00, gx));
    const __m256 bot = _mm256_add_ps(_mm256_mul_ps(a11, fx), _mm256_mul_ps(a01, gx));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(top, gy), _mm256_mul_ps(bot, fy));
    __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(v, half));
    q = _mm256_blendv_epi8(fill, q, _mm256_castps_si256(in));
    const __m128i p = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
    _mm_storel_epi64((__m128i*)(d + i), _mm_packus_epi16(p, p));
  }
  zrkprepro_rotate_row_bilinear_tail(src, sp, s, d, i, width, row);
}

}  // namespace zrkprepro
