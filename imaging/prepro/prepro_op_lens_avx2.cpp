// The one-byte lens road's rows on AVX2 processors: eight pixels per step,
// each pixel's two source rows fetched by one gather apiece, then the same
// 4-bit weights and sums as the portable blend (their true values stay below
// 2^16), so the bytes are the same. Every gather stays inside the plane: the
// upper pair is read as the first two bytes of a 4-byte word of a row that
// has one below it, the lower pair as the last two bytes of the word ending
// in it, and an edge pixel as the last byte of the word ending in it.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "imaging/prepro/prepro_op_geom.h"
#include "imaging/prepro/prepro_op_lens_tail.h"

namespace zrkprepro {

namespace {

template <typename T>
inline void load8(const T* m, __m256i* v);
template <>
inline void load8<uint16_t>(const uint16_t* m, __m256i* v) {
  *v = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)m));
}
template <>
inline void load8<int32_t>(const int32_t* m, __m256i* v) {
  *v = _mm256_loadu_si256((const __m256i*)m);
}

template <typename T>
void lens_row(const uint8_t* src, int32_t sp, ZRK_SIZE size, const T* xm, const T* ym, T none,
              uint8_t* d) {
  const int32_t w = size.width;
  const __m256i vnone = _mm256_set1_epi32((int32_t)none);
  const __m256i fifteen = _mm256_set1_epi32(15), sixteen = _mm256_set1_epi32(16);
  const __m256i w1 = _mm256_set1_epi32(w - 1), h1 = _mm256_set1_epi32(size.height - 1);
  const __m256i vsp = _mm256_set1_epi32(sp), back3 = _mm256_set1_epi32(3);
  const __m256i below = _mm256_set1_epi32(sp - 2), s24 = _mm256_set1_epi32(24);
  // Bytes 0, 1 (upper pair) and 2, 3 (lower pair) of each word into 16-bit halves.
  const __m256i lo_pair = _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13,
                                           -1, 0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1,
                                           13, -1);
  const __m256i hi_pair = _mm256_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1,
                                           15, -1, 2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14,
                                           -1, 15, -1);
  const int* base = (const int*)src;
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    __m256i X, Y;
    load8<T>(xm + x, &X);
    load8<T>(ym + x, &Y);
    const __m256i no = _mm256_or_si256(_mm256_cmpeq_epi32(X, vnone), _mm256_cmpeq_epi32(Y, vnone));
    // Entries without a source read pixel 0; their output is cleared.
    X = _mm256_andnot_si256(no, X);
    Y = _mm256_andnot_si256(no, Y);
    const __m256i ix = _mm256_srli_epi32(X, 4), iy = _mm256_srli_epi32(Y, 4);
    const __m256i edge = _mm256_andnot_si256(
        no, _mm256_or_si256(_mm256_cmpgt_epi32(iy, _mm256_sub_epi32(h1, _mm256_set1_epi32(1))),
                            _mm256_cmpgt_epi32(ix, _mm256_sub_epi32(w1, _mm256_set1_epi32(1)))));
    // An edge pixel takes itself: both fractions 0.
    const __m256i fx = _mm256_andnot_si256(edge, _mm256_and_si256(X, fifteen));
    const __m256i fy = _mm256_andnot_si256(edge, _mm256_and_si256(Y, fifteen));
    const __m256i off = _mm256_add_epi32(_mm256_mullo_epi32(iy, vsp), ix);
    const __m256i off0 = _mm256_sub_epi32(off, _mm256_and_si256(edge, back3));
    const __m256i off1 = _mm256_blendv_epi8(_mm256_add_epi32(off, below), off0, edge);
    __m256i g0 = _mm256_i32gather_epi32(base, off0, 1);
    const __m256i g1 = _mm256_i32gather_epi32(base, off1, 1);
    g0 = _mm256_srlv_epi32(g0, _mm256_and_si256(edge, s24));
    const __m256i gx = _mm256_sub_epi32(sixteen, fx), gy = _mm256_sub_epi32(sixteen, fy);
    // (gx, fx) in 16-bit halves, times gy and fy: the four weights, paired.
    const __m256i gxfx = _mm256_or_si256(gx, _mm256_slli_epi32(fx, 16));
    const __m256i wt = _mm256_mullo_epi32(gxfx, gy), wb = _mm256_mullo_epi32(gxfx, fy);
    __m256i s = _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(g0, lo_pair), wt),
                                 _mm256_madd_epi16(_mm256_shuffle_epi8(g1, hi_pair), wb));
    s = _mm256_andnot_si256(no, _mm256_srli_epi32(s, 8));
    const __m128i q = _mm_packus_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    _mm_storel_epi64((__m128i*)(d + x), _mm_packus_epi16(q, q));
  }
  for (; x < w; ++x) d[x] = lens_tail_pixel<T>(src, sp, size, xm[x], ym[x], none);
}

}  // namespace

void zrkprepro_lens_row_map16_avx2(const uint8_t* src, int32_t sp, ZRK_SIZE size,
                                   const uint16_t* x_row, const uint16_t* y_row,
                                   uint8_t* dst_row) {
  lens_row<uint16_t>(src, sp, size, x_row, y_row, (uint16_t)0xFFFF, dst_row);
}

void zrkprepro_lens_row_map32_avx2(const uint8_t* src, int32_t sp, ZRK_SIZE size,
                                   const int32_t* x_row, const int32_t* y_row, uint8_t* dst_row) {
  lens_row<int32_t>(src, sp, size, x_row, y_row, -1, dst_row);
}

}  // namespace zrkprepro
