// Bilinear runs of the checked crop side by side (AVX2): lane l walks run l's
// own chain p_l, p_l + u, ... in single precision, so every sample sits where
// the scalar run puts it, and the samples are formed with the scalar road's
// operations in the same order (no contraction): the same bytes. One step
// gives one sample of eight runs; eight steps are transposed into eight row
// pieces. Each pixel pair is the low two bytes of one gathered word; a word
// that would pass the plane's last byte is read ending there and shifted
// down (the clamp keeps the pair itself on the plane).
#include <immintrin.h>

#include "support/crop/crop_rotated_internal.h"

namespace zrkcnn_crop {

namespace {

struct Taps {
  __m256 lo, hx, hy, one, half;
  __m256i pitch, last_word, byte;
  const int* base;
};

// Eight samples at (x, y) as eight bytes in the low half.
inline __m128i sample8(const Taps& t, __m256 x, __m256 y) {
  // Same clamp as the scalar sampler: max against lo, then min against hi.
  const __m256 px = _mm256_min_ps(_mm256_max_ps(x, t.lo), t.hx);
  const __m256 py = _mm256_min_ps(_mm256_max_ps(y, t.lo), t.hy);
  const __m256i x0 = _mm256_cvttps_epi32(px), y0 = _mm256_cvttps_epi32(py);
  const __m256 tx = _mm256_sub_ps(px, _mm256_cvtepi32_ps(x0));
  const __m256 ty = _mm256_sub_ps(py, _mm256_cvtepi32_ps(y0));
  const __m256i o0 = _mm256_add_epi32(_mm256_mullo_epi32(y0, t.pitch), x0);
  const __m256i o1 = _mm256_add_epi32(o0, t.pitch);
  const __m256i c0 = _mm256_min_epi32(o0, t.last_word), c1 = _mm256_min_epi32(o1, t.last_word);
  const __m256i r0 = _mm256_srlv_epi32(_mm256_i32gather_epi32(t.base, c0, 1),
                                       _mm256_slli_epi32(_mm256_sub_epi32(o0, c0), 3));
  const __m256i r1 = _mm256_srlv_epi32(_mm256_i32gather_epi32(t.base, c1, 1),
                                       _mm256_slli_epi32(_mm256_sub_epi32(o1, c1), 3));
  const __m256 p00 = _mm256_cvtepi32_ps(_mm256_and_si256(r0, t.byte));
  const __m256 p01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(r0, 8), t.byte));
  const __m256 p10 = _mm256_cvtepi32_ps(_mm256_and_si256(r1, t.byte));
  const __m256 p11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(r1, 8), t.byte));
  const __m256 wx = _mm256_sub_ps(t.one, tx), wy = _mm256_sub_ps(t.one, ty);
  const __m256 top = _mm256_add_ps(_mm256_mul_ps(p00, wx), _mm256_mul_ps(p01, tx));
  const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(p10, wx), _mm256_mul_ps(p11, tx));
  const __m256 v =
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(top, wy), _mm256_mul_ps(bottom, ty)), t.half);
  const __m256i q = _mm256_cvttps_epi32(v);
  const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
  return _mm_packus_epi16(w, w);
}

inline void store_pair(uint8_t* a, uint8_t* b, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(v, v));
}

}  // namespace

void lanes_avx2_bilinear(const Source& s, float* xs, float* ys, uint8_t* const* dst,
                         ptrdiff_t step, int count, float ux, float uy, int64_t n) {
  alignas(32) float lx[8], ly[8];
  uint8_t* d[8];
  for (int l = 0; l < 8; ++l) {
    // Spare lanes repeat the last run: the same bytes to the same place.
    const int k = l < count ? l : count - 1;
    lx[l] = xs[k];
    ly[l] = ys[k];
    d[l] = dst[k];
  }
  Taps t;
  t.lo = _mm256_set1_ps(s.lo);
  t.hx = _mm256_set1_ps(s.hi_x);
  t.hy = _mm256_set1_ps(s.hi_y);
  t.one = _mm256_set1_ps(1.0f);
  t.half = _mm256_set1_ps(0.5f);
  t.pitch = _mm256_set1_epi32((int32_t)s.pitch);
  t.last_word = _mm256_set1_epi32((int32_t)((int64_t)(s.height - 1) * s.pitch + s.width - 4));
  t.byte = _mm256_set1_epi32(0xFF);
  t.base = reinterpret_cast<const int*>(s.data);
  const __m256 vux = _mm256_set1_ps(ux), vuy = _mm256_set1_ps(uy);
  __m256 x = _mm256_load_ps(lx), y = _mm256_load_ps(ly);
  const bool back = step < 0;
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // c[i] byte l: run l, sample k + i; walking left the block is stored
    // reversed, ending at sample k.
    __m128i c[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      c[back ? 7 - i : i] = sample8(t, x, y);
      x = _mm256_add_ps(x, vux);
      y = _mm256_add_ps(y, vuy);
    }
    const ptrdiff_t at = back ? -(ptrdiff_t)k - 7 : (ptrdiff_t)k;
    const __m128i a0 = _mm_unpacklo_epi8(c[0], c[1]), a1 = _mm_unpacklo_epi8(c[2], c[3]);
    const __m128i a2 = _mm_unpacklo_epi8(c[4], c[5]), a3 = _mm_unpacklo_epi8(c[6], c[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    store_pair(d[0] + at, d[1] + at, _mm_unpacklo_epi32(b0, b2));
    store_pair(d[2] + at, d[3] + at, _mm_unpackhi_epi32(b0, b2));
    store_pair(d[4] + at, d[5] + at, _mm_unpacklo_epi32(b1, b3));
    store_pair(d[6] + at, d[7] + at, _mm_unpackhi_epi32(b1, b3));
  }
  for (; k < n; ++k) {
    alignas(16) uint8_t col[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(col), sample8(t, x, y));
    for (int l = 0; l < 8; ++l) d[l][k * step] = col[l];
    x = _mm256_add_ps(x, vux);
    y = _mm256_add_ps(y, vuy);
  }
  _mm256_store_ps(lx, x);
  _mm256_store_ps(ly, y);
  for (int l = 0; l < count; ++l) {
    xs[l] = lx[l];
    ys[l] = ly[l];
  }
}

}  // namespace zrkcnn_crop
