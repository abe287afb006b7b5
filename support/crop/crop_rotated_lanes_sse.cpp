// Bilinear runs of the checked crop side by side (SSE4.2): four runs, one per
// lane, each lane walking its own single-precision chain, with the scalar
// road's operations in the same order, as the AVX2 runs do with eight. The
// pixel pairs are two-byte loads at the clamped positions, which keep both
// pixels of a pair on the plane.
#include <smmintrin.h>
#include <string.h>

#include "support/crop/crop_rotated_internal.h"

namespace zrkcnn_crop {

namespace {

struct Taps {
  __m128 lo, hx, hy, one, half;
  __m128i pitch;
  const uint8_t* base;
};

inline int32_t pair_at(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// Four samples at (x, y) as four bytes in the low word.
inline __m128i sample4(const Taps& t, __m128 x, __m128 y) {
  const __m128 px = _mm_min_ps(_mm_max_ps(x, t.lo), t.hx);
  const __m128 py = _mm_min_ps(_mm_max_ps(y, t.lo), t.hy);
  const __m128i x0 = _mm_cvttps_epi32(px), y0 = _mm_cvttps_epi32(py);
  const __m128 tx = _mm_sub_ps(px, _mm_cvtepi32_ps(x0));
  const __m128 ty = _mm_sub_ps(py, _mm_cvtepi32_ps(y0));
  const __m128i o = _mm_add_epi32(_mm_mullo_epi32(y0, t.pitch), x0);
  const ptrdiff_t pitch = _mm_cvtsi128_si32(t.pitch);
  const uint8_t* p0 = t.base + _mm_cvtsi128_si32(o);
  const uint8_t* p1 = t.base + _mm_extract_epi32(o, 1);
  const uint8_t* p2 = t.base + _mm_extract_epi32(o, 2);
  const uint8_t* p3 = t.base + _mm_extract_epi32(o, 3);
  const __m128i r0 = _mm_setr_epi32(pair_at(p0), pair_at(p1), pair_at(p2), pair_at(p3));
  const __m128i r1 = _mm_setr_epi32(pair_at(p0 + pitch), pair_at(p1 + pitch),
                                    pair_at(p2 + pitch), pair_at(p3 + pitch));
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128 p00 = _mm_cvtepi32_ps(_mm_and_si128(r0, byte));
  const __m128 p01 = _mm_cvtepi32_ps(_mm_srli_epi32(r0, 8));
  const __m128 p10 = _mm_cvtepi32_ps(_mm_and_si128(r1, byte));
  const __m128 p11 = _mm_cvtepi32_ps(_mm_srli_epi32(r1, 8));
  const __m128 wx = _mm_sub_ps(t.one, tx), wy = _mm_sub_ps(t.one, ty);
  const __m128 top = _mm_add_ps(_mm_mul_ps(p00, wx), _mm_mul_ps(p01, tx));
  const __m128 bottom = _mm_add_ps(_mm_mul_ps(p10, wx), _mm_mul_ps(p11, tx));
  const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(top, wy), _mm_mul_ps(bottom, ty)), t.half);
  const __m128i q = _mm_cvttps_epi32(v);
  const __m128i w = _mm_packs_epi32(q, q);
  return _mm_packus_epi16(w, w);
}

inline void store_pair(uint8_t* a, uint8_t* b, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(v, v));
}

// Four runs (count 1 .. 4) from xs, ys.
void lanes4(const Source& s, float* xs, float* ys, uint8_t* const* dst, ptrdiff_t step,
            int count, float ux, float uy, int64_t n) {
  alignas(16) float lx[4], ly[4];
  uint8_t* d[4];
  for (int l = 0; l < 4; ++l) {
    // Spare lanes repeat the last run: the same bytes to the same place.
    const int k = l < count ? l : count - 1;
    lx[l] = xs[k];
    ly[l] = ys[k];
    d[l] = dst[k];
  }
  Taps t;
  t.lo = _mm_set1_ps(s.lo);
  t.hx = _mm_set1_ps(s.hi_x);
  t.hy = _mm_set1_ps(s.hi_y);
  t.one = _mm_set1_ps(1.0f);
  t.half = _mm_set1_ps(0.5f);
  t.pitch = _mm_set1_epi32((int32_t)s.pitch);
  t.base = s.data;
  const __m128 vux = _mm_set1_ps(ux), vuy = _mm_set1_ps(uy);
  __m128 x = _mm_load_ps(lx), y = _mm_load_ps(ly);
  const bool back = step < 0;
  int64_t k = 0;
  for (; k + 8 <= n; k += 8) {
    // c[i] byte l: run l, sample k + i (stored reversed walking left).
    __m128i c[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      c[back ? 7 - i : i] = sample4(t, x, y);
      x = _mm_add_ps(x, vux);
      y = _mm_add_ps(y, vuy);
    }
    const ptrdiff_t at = back ? -(ptrdiff_t)k - 7 : (ptrdiff_t)k;
    const __m128i a0 = _mm_unpacklo_epi8(c[0], c[1]), a1 = _mm_unpacklo_epi8(c[2], c[3]);
    const __m128i a2 = _mm_unpacklo_epi8(c[4], c[5]), a3 = _mm_unpacklo_epi8(c[6], c[7]);
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpacklo_epi16(a2, a3);
    store_pair(d[0] + at, d[1] + at, _mm_unpacklo_epi32(b0, b1));
    store_pair(d[2] + at, d[3] + at, _mm_unpackhi_epi32(b0, b1));
  }
  for (; k < n; ++k) {
    alignas(16) uint8_t col[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(col), sample4(t, x, y));
    for (int l = 0; l < 4; ++l) d[l][k * step] = col[l];
    x = _mm_add_ps(x, vux);
    y = _mm_add_ps(y, vuy);
  }
  _mm_store_ps(lx, x);
  _mm_store_ps(ly, y);
  for (int l = 0; l < count; ++l) {
    xs[l] = lx[l];
    ys[l] = ly[l];
  }
}

}  // namespace

void lanes_sse_bilinear(const Source& s, float* xs, float* ys, uint8_t* const* dst,
                        ptrdiff_t step, int count, float ux, float uy, int64_t n) {
  lanes4(s, xs, ys, dst, step, count < 4 ? count : 4, ux, uy, n);
  if (count > 4) lanes4(s, xs + 4, ys + 4, dst + 4, step, count - 4, ux, uy, n);
}

}  // namespace zrkcnn_crop
