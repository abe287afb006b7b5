#pragma once
// Row helpers of the erode small grey morphology kernels (7x7 and 9x9).
//
// Row pointers point at column 0 of their row; r is the element radius (3 or
// 4), V the vector width (16 SSE, 32 AVX2). A column-minimum vector holds, per
// lane, the minimum of one column over the output row's clipped window rows.
// SSE routines take it on a 16-byte boundary, AVX2 routines at any address.
// Nothing is checked: the preconditions below are the caller's.
//
// Row tails write dstRow[x .. width - 1] and nothing else, each column its
// clipped window minimum:
//   cross  (srcRow, colMin, dstRow, width, x): colMin lane i is column x + i;
//          column c gets min(srcRow[c - r .. min(c + r, width - 1)], colMin[c - x]).
//          Needs r <= x, width - V <= x <= width - 1; reads
//          srcRow[x - r .. max(x - r + V - 1, width - 1)] (past the row end, so
//          never on the last row of a plane) and the V colMin bytes.
//   square (colMin, dstRow, width, x): colMin lane i is column x - r + i;
//          column c gets the minimum of the lanes of columns c - r .. min(c + r, width - 1).
//          Needs width - V + r <= x <= width - 1; reads the V colMin bytes.
// Square row heads (colMin of columns 0 .. V - 1, dstRow): column c gets the
// minimum of lanes 0 .. c + r for c < r and of lanes c - r .. c + r after that.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// SSE4.2.
// Cross tail, r = 3: 3 <= x, width - 16 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_cross7_sse_edge(const uint8_t* srcRow, const uint8_t* colMin,
                                                uint8_t* dstRow, int32_t width, int32_t x);
// Square tail, r = 3: width - 13 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_rect7_sse_edge(const uint8_t* colMin, uint8_t* dstRow,
                                               int32_t width, int32_t x);
// Cross tail, r = 4: 4 <= x, width - 16 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_cross9_sse_edge(const uint8_t* srcRow, const uint8_t* colMin,
                                                uint8_t* dstRow, int32_t width, int32_t x);
// Row head and first step: columns 0 .. 11 final, 12 .. 19 set to 0 (the row
// needs at least 20 pixels).
ZRK_EXPORT void zrkprepro_erode_rect9_sse_edge(const uint8_t* colMin, uint8_t* dstRow);
// Square tail, r = 4: width - 12 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_rect9_sse_b_edge(const uint8_t* colMin, uint8_t* dstRow,
                                                 int32_t width, int32_t x);

// AVX2. The _row_head / _row_tail names are the same routines as the _edge
// names just above them.
// Cross tail, r = 3: 3 <= x, width - 32 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_cross7_avx2_edge(const uint8_t* srcRow, const uint8_t* colMin,
                                                 uint8_t* dstRow, int32_t width, int32_t x);
ZRK_EXPORT void zrkprepro_erode_cross7_avx2_row_tail(const uint8_t* srcRow,
                                                     const uint8_t* colMin, uint8_t* dstRow,
                                                     int32_t width, int32_t x);
// Row head and first step: writes columns 0 .. 28 only, so rows of 33 and 34
// pixels are safe.
ZRK_EXPORT void zrkprepro_erode_rect7_avx2_edge(const uint8_t* colMin, uint8_t* dstRow);
ZRK_EXPORT void zrkprepro_erode_rect7_avx2_row_head(const uint8_t* colMin, uint8_t* dstRow);
// Square tail, r = 3: width - 29 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_rect7_avx2_b_edge(const uint8_t* colMin, uint8_t* dstRow,
                                                  int32_t width, int32_t x);
ZRK_EXPORT void zrkprepro_erode_rect7_avx2_row_tail(const uint8_t* colMin, uint8_t* dstRow,
                                                    int32_t width, int32_t x);
// Cross tail, r = 4: 4 <= x, width - 32 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_cross9_avx2_b_edge(const uint8_t* srcRow, const uint8_t* colMin,
                                                   uint8_t* dstRow, int32_t width, int32_t x);
ZRK_EXPORT void zrkprepro_erode_cross9_avx2_row_tail(const uint8_t* srcRow,
                                                     const uint8_t* colMin, uint8_t* dstRow,
                                                     int32_t width, int32_t x);
// Cross row head, columns 0 .. 3: min(srcRow[0 .. c + 4], colMin[c]); reads
// srcRow[0 .. 7] and colMin[0 .. 3].
ZRK_EXPORT void zrkprepro_erode_cross9_avx2_edge(const uint8_t* srcRow, const uint8_t* colMin,
                                                 uint8_t* dstRow);
// Row head and first step: writes columns 0 .. 27 only, so rows of 33 to 35
// pixels are safe.
ZRK_EXPORT void zrkprepro_erode_rect9_avx2_edge(const uint8_t* colMin, uint8_t* dstRow);
ZRK_EXPORT void zrkprepro_erode_rect9_avx2_row_head(const uint8_t* colMin, uint8_t* dstRow);
// Square tail, r = 4: width - 28 <= x <= width - 1.
ZRK_EXPORT void zrkprepro_erode_rect9_avx2_b_edge(const uint8_t* colMin, uint8_t* dstRow,
                                                  int32_t width, int32_t x);
ZRK_EXPORT void zrkprepro_erode_rect9_avx2_row_tail(const uint8_t* colMin, uint8_t* dstRow,
                                                    int32_t width, int32_t x);

#ifdef __cplusplus
}
#endif
