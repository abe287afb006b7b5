// Gaussian by three cascaded boxes, SSE4.2 road. The row kernel takes eight
// steps of the recursion at once by prefix sums in the registers; the column
// pass runs strip by strip, 16 columns a step. Integer sums wrap as the
// portable road's do and every conversion is the same single-precision
// product truncated, so the bytes equal the portable road's.
#include <immintrin.h>
#include <string.h>

#include "imaging/prepro/prepro_op_gauss.h"
#include "support/plane/zrk_plane.h"

namespace zrkprepro {

namespace {

// Running sums of the four lanes, each plus the carry in every lane.
inline __m128i prefix4(__m128i v, __m128i carry) {
  // Two shift-and-add steps make the running sums: lanes 1, 2, 3, 4 become 1, 3, 5, 7 after the
  // first and 1, 3, 6, 10 after the second; a carry of 10 then gives 11, 13, 16, 20. The carry
  // must hold the same value in every lane.
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  v = _mm_add_epi32(v, _mm_slli_si128(v, 8));
  return _mm_add_epi32(v, carry);
}
// Spreads the highest lane, the latest running sum, over all four lanes, which is the form prefix4
// needs for its carry.
inline __m128i last_lane(__m128i v) { return _mm_shuffle_epi32(v, 0xFF); }

inline __m128i load8(const uint8_t* p) {
  return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// q0 - 3 q1 + 3 q2 - q3 in 16-bit lanes (|d| <= 1020).
inline __m128i diff16(__m128i q0, __m128i q1, __m128i q2, __m128i q3) {
  // Three times t is formed as t + 2t, so no multiply is needed; t stays within 255 either way, so
  // no step here overflows a 16-bit lane.
  const __m128i t = _mm_sub_epi16(q2, q1);
  return _mm_add_epi16(_mm_sub_epi16(q0, q3), _mm_add_epi16(t, _mm_add_epi16(t, t)));
}

inline __m128i to_bytes(__m128i c0, __m128i c1, __m128i c2, __m128i c3, __m128 f, bool border) {
  const __m128 top = _mm_set1_ps(255.0f);
  __m128 v[4] = {_mm_mul_ps(_mm_cvtepi32_ps(c0), f), _mm_mul_ps(_mm_cvtepi32_ps(c1), f),
                 _mm_mul_ps(_mm_cvtepi32_ps(c2), f), _mm_mul_ps(_mm_cvtepi32_ps(c3), f)};
  // The clamp comes before the truncation and the packs, so a border product above 255 is stored
  // as 255. Interior sums are at most 255 m^3 and their factor is the reciprocal of m^3, so they
  // need none.
  if (border)
    for (__m128& x : v) x = _mm_min_ps(x, top);
  const __m128i lo = _mm_packus_epi32(_mm_cvttps_epi32(v[0]), _mm_cvttps_epi32(v[1]));
  const __m128i hi = _mm_packus_epi32(_mm_cvttps_epi32(v[2]), _mm_cvttps_epi32(v[3]));
  return _mm_packus_epi16(lo, hi);
}

template <bool Odd>
void row_kernel(const uint8_t* q, uint8_t* d, int32_t w, const GAUSS_BOX_GEOM& g,
                const float* table) {
  // The recursion is A += d, B += A, C += B, with d the third difference at distance m. For m = 2
  // and a single pixel of 1, d runs 1, 0, -3, 0, 3, 0, -1, A runs 1, 1, -2, -2, 1, 1, 0, B runs 1,
  // 2, 0, -2, -1, 0, 0 and C runs 1, 3, 3, 1, 0, 0, 0: the weights of three cascaded boxes, back
  // at zero once the pixel has left.
  const int32_t m = g.m, half = g.half;
  const float inv_cube = 1.0f / (float)g.cube;
  // Eight steps at a time while eight interior steps remain.
  auto mid = [&](int32_t i, int32_t mid_end, uint32_t* A, uint32_t* B, uint32_t* C) {
    // With fewer than eight steps left the caller's sums stay untouched and i comes back
    // unchanged.
    if (i + 8 > mid_end) return i;
    __m128i va = _mm_set1_epi32((int32_t)*A), vb = _mm_set1_epi32((int32_t)*B),
            vc = _mm_set1_epi32((int32_t)*C);
    const __m128 f = _mm_set1_ps(inv_cube);
    for (; i + 8 <= mid_end; i += 8) {
      const __m128i d16 =
          diff16(load8(q + i), load8(q + i - m), load8(q + i - 2 * m), load8(q + i - 3 * m));
      // The differences can be negative, so they are widened with their sign. Each level takes the
      // level before it as input, and its upper half starts from the last lane of its lower half,
      // so the order a, b, c matters.
      const __m128i a0 = prefix4(_mm_cvtepi16_epi32(d16), va);
      const __m128i a1 = prefix4(_mm_cvtepi16_epi32(_mm_srli_si128(d16, 8)), last_lane(a0));
      const __m128i b0 = prefix4(a0, vb);
      const __m128i b1 = prefix4(a1, last_lane(b0));
      const __m128i c0 = prefix4(b0, vc);
      const __m128i c1 = prefix4(b1, last_lane(c0));
      // All three sums carry over to the next eight steps; the last lane holds the state after
      // step i + 7.
      va = last_lane(a1);
      vb = last_lane(b1);
      vc = last_lane(c1);
      // The sums need 32-bit lanes: at m = 7 they reach 255 * 343 = 87465, beyond 16 bits.
      const __m128i lo = _mm_packus_epi32(_mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c0), f)),
                                          _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c1), f)));
      // Step i completes output i - half, so the bytes land half places back; just eight are
      // written.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i - half), _mm_packus_epi16(lo, lo));
    }
    *A = (uint32_t)_mm_cvtsi128_si32(va);
    *B = (uint32_t)_mm_cvtsi128_si32(vb);
    *C = (uint32_t)_mm_cvtsi128_si32(vc);
    // The first step not yet taken; A, B and C hold the state just before it, so the recursion can
    // go on from there one step at a time.
    return i;
  };
  gauss_box_row_by<Odd>(q, d, w, g, table, mid);
}

// Stands in for the rows above 0 and from h on; strips are at most 768
// columns wide (n = 1).
alignas(16) const uint8_t kZeroRow[1024] = {};

// Columns x0 .. x0 + sw - 1 over all rows, with cleared accumulators.
template <bool Odd>
void strip(uint8_t* dst, int32_t dst_pitch, int32_t x0, int32_t sw, int32_t h,
           const GAUSS_BOX_GEOM& g, const GAUSS_BOX_SSE_LAYOUT& l, const float* table) {
  // The strip is filtered in place: output row y overwrites a row the recursion still has to
  // subtract later, so the input rows live on in the ring. Step i reads back to row i - 3m, hence
  // the ring must hold more than 3m rows.
  const float inv_cube = 1.0f / (float)g.cube;
  uint32_t* A = reinterpret_cast<uint32_t*>(l.a);
  uint32_t* B = reinterpret_cast<uint32_t*>(l.b);
  uint32_t* C = reinterpret_cast<uint32_t*>(l.c);
  // The strips share these accumulators, and sums left by the previous strip would run into every
  // row of this one.
  memset(A, 0, 4 * (size_t)sw);
  memset(B, 0, 4 * (size_t)sw);
  memset(C, 0, 4 * (size_t)sw);
  auto in_row = [&](int32_t r) -> const uint8_t* {
    // The range test comes first because a negative r has no valid ring slot and a row from h on
    // was never copied in.
    return r >= 0 && r < h ? l.ring + (ptrdiff_t)(r % g.ring) * sw : kZeroRow;
  };
  // Output lags input by half rows, so half more steps with zero input bring out the last rows;
  // row h - 1 is written at i = h - 1 + half.
  for (int32_t i = 0; i < h + g.half; ++i) {
    // The copy must come before this step's output, as that output goes back into dst.
    if (i < h) memcpy(l.ring + (ptrdiff_t)(i % g.ring) * sw, dst + (ptrdiff_t)i * dst_pitch + x0,
                      (size_t)sw);
    const uint8_t* r0 = in_row(i);
    const uint8_t* r1 = in_row(i - g.m);
    const uint8_t* r2 = in_row(i - 2 * g.m);
    const uint8_t* r3 = in_row(i - 3 * g.m);
    const bool out = i >= g.half;
    const int32_t y = i - g.half;
    bool border = false;
    // The factor depends on the row alone, so one value serves the whole strip. In the first half
    // steps nothing is written, d stays null and only the sums advance.
    const float f = out ? gauss_box_row_factor<Odd>(g, table, inv_cube, y, h, &border) : 0.0f;
    uint8_t* d = out ? dst + (ptrdiff_t)y * dst_pitch + x0 : nullptr;
    const __m128 vf = _mm_set1_ps(f);
    int32_t x = 0;
    for (; x + 16 <= sw; x += 16) {
      const __m128i lo = diff16(load8(r0 + x), load8(r1 + x), load8(r2 + x), load8(r3 + x));
      const __m128i hi =
          diff16(load8(r0 + x + 8), load8(r1 + x + 8), load8(r2 + x + 8), load8(r3 + x + 8));
      const __m128i dd[4] = {_mm_cvtepi16_epi32(lo), _mm_cvtepi16_epi32(_mm_srli_si128(lo, 8)),
                             _mm_cvtepi16_epi32(hi), _mm_cvtepi16_epi32(_mm_srli_si128(hi, 8))};
      __m128i cs[4];
      for (int q = 0; q < 4; ++q) {
        __m128i* pa = reinterpret_cast<__m128i*>(A + x + 4 * q);
        __m128i* pb = reinterpret_cast<__m128i*>(B + x + 4 * q);
        __m128i* pc = reinterpret_cast<__m128i*>(C + x + 4 * q);
        const __m128i a = _mm_add_epi32(_mm_loadu_si128(pa), dd[q]);
        const __m128i b = _mm_add_epi32(_mm_loadu_si128(pb), a);
        cs[q] = _mm_add_epi32(_mm_loadu_si128(pc), b);
        _mm_storeu_si128(pa, a);
        _mm_storeu_si128(pb, b);
        _mm_storeu_si128(pc, cs[q]);
      }
      // The sums above are stored back whether or not a row is written, since later rows build on
      // them.
      if (out)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         to_bytes(cs[0], cs[1], cs[2], cs[3], vf, border));
    }
    // Takes the columns left over from the 16-wide loop, on the steps without output too, because
    // their sums need every input row as well.
    gauss_box_col_step_tail(A, B, C, r0, r1, r2, r3, x, sw, d, border, f);
  }
}

template <bool Odd>
void cols(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM& g,
          const GAUSS_BOX_SSE_LAYOUT& l) {
  // The last strip takes what is left: a width of 1000 with strips of 768 gives 768 and 232. The
  // ring is packed to each strip's own width.
  for (int32_t x0 = 0; x0 < size.width; x0 += l.strip)
    strip<Odd>(dst, dst_pitch, x0, std::min(l.strip, size.width - x0), size.height, g, l, l.table);
}

}  // namespace

void zrkprepro_gauss_box_sse_row_even(const uint8_t* q, uint8_t* d, int32_t w,
                                      const GAUSS_BOX_GEOM* g, const float* table) {
  // Reads back to q - 3m, so the caller provides 3m zero bytes before the pixels.
  row_kernel<false>(q, d, w, *g, table);
}
void zrkprepro_gauss_box_sse_row_odd(const uint8_t* q, uint8_t* d, int32_t w,
                                     const GAUSS_BOX_GEOM* g, const float* table) {
  row_kernel<true>(q, d, w, *g, table);
}

void zrkprepro_gauss_box_sse_rows_even(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                       int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                       uint8_t* row, const float* table) {
  // The row kernel is passed as a template argument; row is the working buffer for the source
  // pixels, and the filtered rows go to dst, where the column pass picks them up.
  gauss_box_rows_by<zrkprepro_gauss_box_sse_row_even>(src, src_pitch, dst, dst_pitch, size, *g,
                                                    row, table);
}
void zrkprepro_gauss_box_sse_rows_odd(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                      int32_t dst_pitch, ZRK_SIZE size, const GAUSS_BOX_GEOM* g,
                                      uint8_t* row, const float* table) {
  gauss_box_rows_by<zrkprepro_gauss_box_sse_row_odd>(src, src_pitch, dst, dst_pitch, size, *g,
                                                    row, table);
}

void zrkprepro_gauss_box_sse_cols_even(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                       const GAUSS_BOX_GEOM* g, const GAUSS_BOX_SSE_LAYOUT* l) {
  // Expects dst to hold the row pass's output already and replaces it with the final result.
  cols<false>(dst, dst_pitch, size, *g, *l);
}
void zrkprepro_gauss_box_sse_cols_odd(uint8_t* dst, int32_t dst_pitch, ZRK_SIZE size,
                                      const GAUSS_BOX_GEOM* g, const GAUSS_BOX_SSE_LAYOUT* l) {
  cols<true>(dst, dst_pitch, size, *g, *l);
}

void zrkprepro_gauss_box_sse(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                             int32_t dst_pitch, ZRK_SIZE size, int32_t k, void* scratch) {
  // A box of width 1 or less leaves the image as it is, so this path does not touch scratch.
  if (k <= 1) {
    zrkutil_copy_u8(src, src_pitch, dst, dst_pitch, size);
    return;
  }
  const GAUSS_BOX_GEOM g = gauss_box_geometry(k);
  GAUSS_BOX_SSE_LAYOUT l = {};
  zrkprepro_gauss_box_sse_layout(size.width, k, scratch, &l);
  // The ring memory serves three uses in turn: partial sums for the edge table here, then the row
  // buffer, then the ring of the column pass. Each use overwrites the one before, so the order of
  // the calls must stay.
  zrkprepro_gauss_box_sse_edge_table(&g, l.table, reinterpret_cast<float*>(l.ring));
  // Both passes must use the same parity of n, because the border handling is compiled separately
  // for odd and even.
  if (g.n & 1) {
    zrkprepro_gauss_box_sse_rows_odd(src, src_pitch, dst, dst_pitch, size, &g, l.ring, l.table);
    zrkprepro_gauss_box_sse_cols_odd(dst, dst_pitch, size, &g, &l);
  } else {
    zrkprepro_gauss_box_sse_rows_even(src, src_pitch, dst, dst_pitch, size, &g, l.ring, l.table);
    zrkprepro_gauss_box_sse_cols_even(dst, dst_pitch, size, &g, &l);
  }
}

}  // namespace zrkprepro
