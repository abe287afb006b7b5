#pragma once
// Row helpers of the dilate large grey morphology kernels.
//
// Parts of one output row of the 11x11 and 13x13 dilations (radius R = 5 or 6),
// on 16-byte (sse, S = 16 - 2R exact lanes per step) or 32-byte vectors (avx2,
// S = 32 - 2R). "Column maxima" are the maxima of each column over the row's
// window rows; "row" is the centre source row at column 0 unless said otherwise.
// Pointers need no alignment. Every routine writes only the destination columns
// it names, so it never passes column w - 1 of its row; reads stay within the
// bytes named, and the bytes read past column w - 1 of a row never reach a result.
// Reentrant: no state, stack buffers only.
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

// Forward row maximum of one vector: lane i = max(b[i] .. b[min(i + K - 1, V - 1)]),
// exact K-wide for lanes 0 .. S - 1. Reads exactly V bytes.
// The hmax names are second names of the window (11) and tail_edge (13) routines.
ZRK_EXPORT __m128i zrkprepro_dilate_11_sse_window(const uint8_t* b);
ZRK_EXPORT __m128i zrkprepro_dilate_rect11_sse_hmax(const uint8_t* b);
ZRK_EXPORT __m128i zrkprepro_dilate_13_sse_window(const uint8_t* b);
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_dilate_11_avx2_window(const uint8_t* b);
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_dilate_11_avx2_hmax(const uint8_t* b);
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_dilate_13_avx2_tail_edge(const uint8_t* b);
ZRK_EXPORT ZRK_MORPH_ROWS_AVX2_FN __m256i zrkprepro_dilate_13_avx2_hmax(const uint8_t* b);

// Cross left border, columns 0 .. R - 1: out[c] = max(colmax[c], row[0 .. c + R]).
// Reads row[0 .. 2R - 1] and colmax[0 .. R - 1]; writes exactly R bytes.
ZRK_EXPORT void zrkprepro_dilate_cross11_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_cross13_edge(const uint8_t* row, const uint8_t* colmax,
                                              uint8_t* out);

// Cross row tail from column x: columns c = x .. w - R - 1 take max(colmax[c - x],
// row[c - R .. c + R]), each its whole arm also where the tail is wider than one step, and
// columns w - R .. w - 1 the arm cut at w - 1. Needs R <= x <= w - R and x >= w - V. Reads
// colmax[0 .. w - 1 - x] only, and row[x - R .. max(x - R + V - 1, w - 1)]: where that passes
// w - 1 the row must not be the plane's last. Writes exactly columns x .. w - 1.
ZRK_EXPORT void zrkprepro_dilate_cross11_sse_tail(const uint8_t* row, const uint8_t* colmax,
                                                  uint8_t* out, int32_t w, int32_t x);
ZRK_EXPORT void zrkprepro_dilate_cross11_avx2_tail(const uint8_t* row, const uint8_t* colmax,
                                                   uint8_t* out, int32_t w, int32_t x);
ZRK_EXPORT void zrkprepro_dilate_cross13_sse_tail(const uint8_t* row, const uint8_t* colmax,
                                                  uint8_t* out, int32_t w, int32_t x);
ZRK_EXPORT void zrkprepro_dilate_cross13_avx2_edge(const uint8_t* row, const uint8_t* colmax,
                                                   uint8_t* out, int32_t w, int32_t x);

// One 32-byte 11x11 cross step at column x: row and out point at column x, colmax holds the
// 32 column maxima of columns x .. x + 31; out[i] = max(colmax[i], row[i - 5 .. i + 5]).
// Reads row[-5 .. 26]. step stores 32 bytes (exact 0 .. 21); narrow_step (also named step22)
// stores exactly the 22 exact bytes.
ZRK_EXPORT void zrkprepro_dilate_cross11_avx2_step(const uint8_t* row, const uint8_t* colmax,
                                                   uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_cross11_avx2_narrow_step(const uint8_t* row,
                                                          const uint8_t* colmax, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_cross11_avx2_step22(const uint8_t* row, const uint8_t* colmax,
                                                     uint8_t* out);

// Square row head from the V column maxima of columns 0 .. V - 1: out[c] = max(cm[0 .. c + R])
// for c < R, then the K-wide window of cm from column R through column R + S - 1. Each
// writes those final columns only (rect11 sse 0 .. 10, rect13 sse 0 .. 9, rect11 avx2
// 0 .. 26, rect13 avx2 edge 0 .. 25), so it fits the narrowest rows. The head names are
// second names of the row_head routines.
ZRK_EXPORT void zrkprepro_dilate_rect11_sse_row_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect11_sse_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect11_avx2_row_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect11_avx2_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect13_sse_row_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect13_sse_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect13_avx2_edge(const uint8_t* cm, uint8_t* out);

// Square row tail from column x: cm holds the V column maxima of columns x - R .. x - R + V - 1;
// out[c] = max of the column maxima of columns c - R .. min(c + R, w - 1) for c = x .. w - 1.
// Needs R <= x and w - R - S <= x <= w - R. Reads exactly V bytes of cm; writes exactly
// columns x .. w - 1.
ZRK_EXPORT void zrkprepro_dilate_rect11_sse_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                 int32_t x);
ZRK_EXPORT void zrkprepro_dilate_rect11_avx2_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                  int32_t x);
ZRK_EXPORT void zrkprepro_dilate_rect13_sse_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                 int32_t x);
ZRK_EXPORT void zrkprepro_dilate_rect13_avx2_b_edge(const uint8_t* cm, uint8_t* out, int32_t w,
                                                    int32_t x);

#ifdef __cplusplus
}
#endif
