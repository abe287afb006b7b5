// The one-byte lens road's rows on SSE4.2 processors: eight pixels per step,
// the same 4-bit weights and 16-bit sums as the portable blend, so the bytes
// are the same. A pixel without a source reads four zeros and one on the last
// row or column four copies of its own pixel: the weights sum to 256, so the
// blend then gives 0 and the pixel as it is.
#include <smmintrin.h>
#include <stddef.h>
#include <string.h>

#include "imaging/prepro/prepro_op_geom.h"
#include "imaging/prepro/prepro_op_lens_tail.h"

namespace zrkprepro {

namespace {

template <typename T>
inline void load8(const T* m, __m128i* frac, int32_t* whole);

// Map entries of eight pixels: the low four bits as 16-bit lanes, the
// whole-pixel parts (entry >> 4) into `whole`.
template <>
inline void load8<uint16_t>(const uint16_t* m, __m128i* frac, int32_t* whole) {
  const __m128i v = _mm_loadu_si128((const __m128i*)m);
  *frac = _mm_and_si128(v, _mm_set1_epi16(15));
  const __m128i q = _mm_srli_epi16(v, 4);
  _mm_storeu_si128((__m128i*)whole, _mm_cvtepu16_epi32(q));
  _mm_storeu_si128((__m128i*)(whole + 4), _mm_cvtepu16_epi32(_mm_srli_si128(q, 8)));
}

template <>
inline void load8<int32_t>(const int32_t* m, __m128i* frac, int32_t* whole) {
  const __m128i a = _mm_loadu_si128((const __m128i*)m);
  const __m128i b = _mm_loadu_si128((const __m128i*)(m + 4));
  const __m128i f = _mm_set1_epi32(15);
  *frac = _mm_packus_epi32(_mm_and_si128(a, f), _mm_and_si128(b, f));
  _mm_storeu_si128((__m128i*)whole, _mm_srai_epi32(a, 4));
  _mm_storeu_si128((__m128i*)(whole + 4), _mm_srai_epi32(b, 4));
}

template <typename T>
void lens_row(const uint8_t* src, int32_t sp, ZRK_SIZE size, const T* xm, const T* ym, T none,
              uint8_t* d) {
  const int32_t w = size.width;
  const __m128i sixteen = _mm_set1_epi16(16);
  int32_t x = 0;
  alignas(16) int32_t ix[8], iy[8];
  alignas(16) uint16_t p00[8], p01[8], p10[8], p11[8];
  for (; x + 8 <= w; x += 8) {
    __m128i fx, fy;
    load8<T>(xm + x, &fx, ix);
    load8<T>(ym + x, &fy, iy);
    for (int k = 0; k < 8; ++k) {
      if (xm[x + k] == none || ym[x + k] == none) {
        p00[k] = p01[k] = p10[k] = p11[k] = 0;
        continue;
      }
      const uint8_t* a = src + (ptrdiff_t)iy[k] * sp + ix[k];
      if (iy[k] >= size.height - 1 || ix[k] >= w - 1) {
        p00[k] = p01[k] = p10[k] = p11[k] = a[0];
        continue;
      }
      p00[k] = a[0];
      p01[k] = a[1];
      p10[k] = a[sp];
      p11[k] = a[sp + 1];
    }
    const __m128i gx = _mm_sub_epi16(sixteen, fx), gy = _mm_sub_epi16(sixteen, fy);
    // a00 gx gy + a01 fx gy + a10 gx fy + a11 fx fy: at most 255 * 256 in 16 bits.
    const __m128i a00 = _mm_load_si128((const __m128i*)p00);
    const __m128i a01 = _mm_load_si128((const __m128i*)p01);
    const __m128i a10 = _mm_load_si128((const __m128i*)p10);
    const __m128i a11 = _mm_load_si128((const __m128i*)p11);
    __m128i s = _mm_mullo_epi16(a00, _mm_mullo_epi16(gx, gy));
    s = _mm_add_epi16(s, _mm_mullo_epi16(a01, _mm_mullo_epi16(fx, gy)));
    s = _mm_add_epi16(s, _mm_mullo_epi16(a10, _mm_mullo_epi16(gx, fy)));
    s = _mm_add_epi16(s, _mm_mullo_epi16(a11, _mm_mullo_epi16(fx, fy)));
    s = _mm_srli_epi16(s, 8);
    _mm_storel_epi64((__m128i*)(d + x), _mm_packus_epi16(s, s));
  }
  for (; x < w; ++x) d[x] = lens_tail_pixel<T>(src, sp, size, xm[x], ym[x], none);
}

}  // namespace

void zrkprepro_lens_row_map16_sse(const uint8_t* src, int32_t sp, ZRK_SIZE size,
                                  const uint16_t* x_row, const uint16_t* y_row, uint8_t* dst_row) {
  lens_row<uint16_t>(src, sp, size, x_row, y_row, (uint16_t)0xFFFF, dst_row);
}

void zrkprepro_lens_row_map32_sse(const uint8_t* src, int32_t sp, ZRK_SIZE size,
                                  const int32_t* x_row, const int32_t* y_row, uint8_t* dst_row) {
  lens_row<int32_t>(src, sp, size, x_row, y_row, -1, dst_row);
}

}  // namespace zrkprepro
