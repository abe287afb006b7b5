#pragma once
// Row helpers of the erode large grey morphology kernels: the 11x11 and 13x13
// erosion row heads, row tails, single vector steps and horizontal minima.
//
// Row and output pointers point at column 0 of their row unless said
// otherwise; w is the width, x a column. A column-minimum vector (vert, strip)
// holds in lane i the minimum over the output row's window rows of one source
// column: column x + i (cross, "vert"), column x - r + i (square, "strip").
// Nothing is checked; the preconditions are the caller's. No routine writes
// outside the columns it names, and the bytes a routine may read past a row's
// end (named per routine) never reach an output. The SSE routines need
// SSE4.2, the AVX2 routines AVX2; the caller checks the CPU.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"
#include "support/zrk_types.h"

// The 32-byte results travel in ymm registers: callers must be AVX2 code.
#ifndef ZRK_MORPH_ROWS_AVX2_FN
#define ZRK_MORPH_ROWS_AVX2_FN __attribute__((target("avx2")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---- horizontal minima of one vector (no memory written) ------------------
// Lane i = min(p[i .. i + 10]) for i = 0 .. 21, lanes 22 .. 31 = 0; reads p[0 .. 31], any
// alignment.
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_erode_hmin11_avx2(const uint8_t* p);
// Lane i = min(p[i .. i + 12]) for i = 0 .. 19, lanes 20 .. 31 = 0; reads p[0 .. 31], any
// alignment.
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_erode_hmin13_avx2(const uint8_t* p);
// Lane i = min(p[i .. i + 10]) for i = 0 .. 5, lanes 6 .. 15 = 0; p on a 16-byte boundary.
ZRK_EXPORT __m128i zrkprepro_erode_rect11_sse_edge(const uint8_t* p);
// Lane i = min(p[i .. i + 12]) for i = 0 .. 3, lanes 4 .. 15 = 0; p on a 16-byte boundary.
ZRK_EXPORT __m128i zrkprepro_erode_cross13_sse_b_edge(const uint8_t* p);

// ---- 11x11 cross ------------------------------------------------------------
// Left border: out_row[c] = min(vert[c], row[0 .. c + 5]) for c = 0 .. 4.
// Reads row[0 .. 9] and vert[0 .. 4]; writes out_row[0 .. 4]. Any level.
ZRK_EXPORT void zrkprepro_erode_cross11_edge(const uint8_t* row, const uint8_t* vert,
                                             uint8_t* out_row);
// One step at column x: p, out at column x of the centre row and the output row,
// vert the 32 bytes of columns x .. x + 31. out[i] = min(vert[i], p[i - 5 .. i + 5])
// for i = 0 .. 21. Reads p[-5 .. 26]. step stores 32 bytes (22 .. 31 = 0; the caller
// keeps x + 31 <= w - 1), step22 stores exactly 22.
ZRK_EXPORT void zrkprepro_erode_cross11_avx2_step(const uint8_t* p, const uint8_t* vert,
                                                  uint8_t* out);
ZRK_EXPORT void zrkprepro_erode_cross11_avx2_step22(const uint8_t* p, const uint8_t* vert,
                                                    uint8_t* out);
// Row end from column x: each c = x .. w - 1 gets min(vert[c - x], row[c - 5 .. min(c + 5, w -
// 1)]). Writes out_row[x .. w - 1] only; reads row[x - 5 .. max(x + V - 6, w - 1)] (V = 16 or 32),
// so the centre row must be readable up to 5 (SSE) or 21 (AVX2) bytes past its end when x is
// near w - 5. SSE: vert on a 16-byte boundary, 5 <= x, w - 15 <= x <= w - 5.
// AVX2: vert any alignment, 5 <= x, w - 31 <= x <= w - 5.
ZRK_EXPORT void zrkprepro_erode_cross11_sse_edge(const uint8_t* row, const uint8_t* vert,
                                                 uint8_t* out_row, int32_t w, int32_t x);
ZRK_EXPORT void zrkprepro_erode_cross11_avx2_row_tail(const uint8_t* row, const uint8_t* vert,
                                                      uint8_t* out_row, int32_t w, int32_t x);

// ---- 13x13 cross ------------------------------------------------------------
// Left border: out[c] = min(vert[c], row[0 .. c + 6]) for c = 0 .. 5.
// Reads row[0 .. 11] and vert[0 .. 5]; writes out[0 .. 5]. Any level.
ZRK_EXPORT void zrkprepro_erode_cross13_edge(const uint8_t* row, const uint8_t* vert, uint8_t* out);
// Row end from column x: each c = x .. w - 1 gets min(vert[c - x], row[c - 6 .. min(c + 6, w -
// 1)]). Writes out[x .. w - 1] only; reads row[x - 6 .. max(x + V - 7, w - 1)] (V = 16 or 32). SSE:
// vert on a 16-byte boundary, 6 <= x, w - 15 <= x <= w - 6. AVX2: vert any alignment, 6 <= x, w -
// 31 <= x <= w - 6.
ZRK_EXPORT void zrkprepro_erode_cross13_sse_edge(const uint8_t* row, const uint8_t* vert,
                                                 uint8_t* out, int32_t w, int32_t x);
ZRK_EXPORT void zrkprepro_erode_cross13_avx2_row_tail(const uint8_t* row, const uint8_t* vert,
                                                      uint8_t* out, int32_t w, int32_t x);

// ---- 11x11 and 13x13 square ---------------------------------------------------
// Row heads, from the strip of columns 0 .. V - 1: out[c] = min(strip[0 .. c + r]) for
// c < r, then the (2r + 1)-tap minima of the strip at out[r ..].
// Each writes its final columns only, so it fits the narrowest rows:
// rect11_sse_c_edge: strip on a 16-byte boundary; writes out[0 .. 10] only.
// rect11_avx2_row_head: any alignment; writes out[0 .. 26] only.
// rect13_sse_edge: strip on a 16-byte boundary; writes out[0 .. 9] only.
// rect13_avx2_row_head: any alignment; writes out[0 .. 25] only.
ZRK_EXPORT void zrkprepro_erode_rect11_sse_c_edge(const uint8_t* strip, uint8_t* out);
ZRK_EXPORT void zrkprepro_erode_rect11_avx2_row_head(const uint8_t* strip, uint8_t* out);
ZRK_EXPORT void zrkprepro_erode_rect13_sse_edge(const uint8_t* strip, uint8_t* out);
ZRK_EXPORT void zrkprepro_erode_rect13_avx2_row_head(const uint8_t* strip, uint8_t* out);
// Row tails from column x, the strip holding columns x - r .. x - r + V - 1 (lanes past
// column w - 1 may hold anything): out[c] = min(strip columns c - r .. min(c + r, w - 1))
// for c = x .. w - 1. Writes out[x .. w - 1] only; reads the V strip bytes.
// rect11_sse_b_edge: 16-byte boundary, w - 11 <= x <= w - 5.
// rect11_avx2_row_tail: any alignment, w - 27 <= x <= w - 5.
// rect13_sse_b_edge: 16-byte boundary, w - 10 <= x <= w - 6.
// rect13_avx2_row_tail: any alignment, w - 26 <= x <= w - 6.
ZRK_EXPORT void zrkprepro_erode_rect11_sse_b_edge(const uint8_t* strip, uint8_t* out, int32_t w,
                                                  int32_t x);
ZRK_EXPORT void zrkprepro_erode_rect11_avx2_row_tail(const uint8_t* strip, uint8_t* out, int32_t w,
                                                     int32_t x);
ZRK_EXPORT void zrkprepro_erode_rect13_sse_b_edge(const uint8_t* strip, uint8_t* out, int32_t w,
                                                  int32_t x);
ZRK_EXPORT void zrkprepro_erode_rect13_avx2_row_tail(const uint8_t* strip, uint8_t* out, int32_t w,
                                                     int32_t x);

// ---- second names of the routines above (same arguments, same effect) --------
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_erode_11_avx2_tail_edge(const uint8_t* p);  // hmin11_avx2
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_erode_13_avx2_tail_edge(const uint8_t* p);  // hmin13_avx2
ZRK_EXPORT void zrkprepro_erode_cross11_avx2_b_edge(const uint8_t* p, const uint8_t* vert,
                                                    uint8_t* out);  // cross11_avx2_step
ZRK_EXPORT void zrkprepro_erode_cross11_avx2_edge(const uint8_t* p, const uint8_t* vert,
                                                  uint8_t* out);  // cross11_avx2_step22
ZRK_EXPORT void zrkprepro_erode_cross11_avx2_c_edge(const uint8_t* row, const uint8_t* vert,
                                                    uint8_t* out_row, int32_t w,
                                                    int32_t x);  // cross11_avx2_row_tail
ZRK_EXPORT void zrkprepro_erode_cross13_avx2_edge(const uint8_t* row, const uint8_t* vert,
                                                  uint8_t* out, int32_t w,
                                                  int32_t x);  // cross13_avx2_row_tail
ZRK_EXPORT void zrkprepro_erode_rect11_avx2_edge(const uint8_t* strip,
                                                 uint8_t* out);  // rect11_avx2_row_head
ZRK_EXPORT void zrkprepro_erode_rect13_avx2_edge(const uint8_t* strip,
                                                 uint8_t* out);  // rect13_avx2_row_head
ZRK_EXPORT void zrkprepro_erode_rect11_avx2_b_edge(const uint8_t* strip, uint8_t* out, int32_t w,
                                                   int32_t x);  // rect11_avx2_row_tail
ZRK_EXPORT void zrkprepro_erode_rect13_avx2_b_edge(const uint8_t* strip, uint8_t* out, int32_t w,
                                                   int32_t x);  // rect13_avx2_row_tail

#ifdef __cplusplus
}
#endif
