// Vector bilinear run of the checked crop (SSE4.2). The positions are the
// single-precision chain p, p + u, ... computed one by one into the scratch,
// exactly as the scalar road walks them; the samples are then formed four at
// a time with the scalar road's operations in the same order, so both roads
// give the same bytes.
#include <smmintrin.h>

#include "support/crop/crop_rotated_internal.h"

namespace zrkcnn_crop {

void run_sse_bilinear(const Source& s, float x, float y, float ux, float uy, int64_t n,
                      uint8_t* dst, ptrdiff_t step, void* ctx) {
  const RunScratch& rs = *static_cast<const RunScratch*>(ctx);
  const __m128 lo = _mm_set1_ps(s.lo), hx = _mm_set1_ps(s.hi_x), hy = _mm_set1_ps(s.hi_y);
  const __m128 one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
  alignas(16) int32_t ix[4], iy[4], out[4];
  while (n > 0) {
    const int64_t count = n < rs.capacity ? n : rs.capacity;
    for (int64_t k = 0; k < count; ++k) {
      rs.xs[k] = x;
      rs.ys[k] = y;
      x += ux;
      y += uy;
    }
    int64_t k = 0;
    for (; k + 4 <= count; k += 4) {
      // Same clamp as the scalar sampler: max against lo, then min against hi.
      const __m128 px = _mm_min_ps(_mm_max_ps(_mm_load_ps(rs.xs + k), lo), hx);
      const __m128 py = _mm_min_ps(_mm_max_ps(_mm_load_ps(rs.ys + k), lo), hy);
      const __m128i x0 = _mm_cvttps_epi32(px), y0 = _mm_cvttps_epi32(py);
      const __m128 tx = _mm_sub_ps(px, _mm_cvtepi32_ps(x0));
      const __m128 ty = _mm_sub_ps(py, _mm_cvtepi32_ps(y0));
      _mm_store_si128(reinterpret_cast<__m128i*>(ix), x0);
      _mm_store_si128(reinterpret_cast<__m128i*>(iy), y0);
      alignas(16) int32_t p00[4], p01[4], p10[4], p11[4];
      for (int l = 0; l < 4; ++l) {
        const uint8_t* r0 = s.data + (ptrdiff_t)iy[l] * s.pitch + ix[l];
        const uint8_t* r1 = r0 + s.pitch;
        p00[l] = r0[0];
        p01[l] = r0[1];
        p10[l] = r1[0];
        p11[l] = r1[1];
      }
      const __m128 wx = _mm_sub_ps(one, tx), wy = _mm_sub_ps(one, ty);
      const __m128 top =
          _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128((const __m128i*)p00)), wx),
                     _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128((const __m128i*)p01)), tx));
      const __m128 bottom =
          _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128((const __m128i*)p10)), wx),
                     _mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128((const __m128i*)p11)), tx));
      const __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(top, wy), _mm_mul_ps(bottom, ty)), half);
      _mm_store_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(v));
      for (int l = 0; l < 4; ++l) dst[(k + l) * step] = (uint8_t)out[l];
    }
    for (; k < count; ++k) dst[k * step] = sample_bilinear(s, rs.xs[k], rs.ys[k]);
    dst += count * step;
    n -= count;
  }
}

}  // namespace zrkcnn_crop
