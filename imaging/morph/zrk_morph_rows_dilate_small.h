#pragma once
// Row helpers of the dilate small grey morphology kernels (7x7 and 9x9, cross
// and square, 16- and 32-byte vectors): the first and the last columns of one
// destination row. r is the radius (3 or 4), V the vector width (16 or 32).
//
// C(c) is the column maximum of column c over the row's window rows inside the
// plane. A cross result is max(C(c), row[c - r .. c + r] clipped to the row),
// a square result the maximum of C over columns c - r .. c + r clipped to the
// row. The helpers keep no state and may run on many threads at once.
//
// Tails write exactly columns x0 .. w - 1 of the destination row: the
// w - r - x0 columns before the right border from one vector step (the cross
// tails give columns past its exact lanes their full window directly), then
// columns w - 1 down to w - r as one running maximum. Heads write exactly
// columns 0 .. r - 1 and the exact lanes of the first step after them, so they
// never store past a narrow row's end; the lanes a whole-vector store would
// leave provisional are the caller's next step's or tail's to write.
//
// Vector arguments need no alignment.
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_export.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Cross tails. row: centre source row at column 0; cv: C(x0) .. C(x0 + V - 1)
// (lanes past w - 1 - x0 never reach a result); out: destination row at column 0.
// Reads row[x0 - r .. max(x0 - r + V - 1, w - 1)]: past w - 1 the caller keeps
// it readable (so not the plane's last row), and those bytes reach no result.
// Needs x0 >= 3 and 0 <= w - 3 - x0 <= 12.
ZRK_EXPORT void zrkprepro_dilate_cross7_sse_tail(const uint8_t* row, const uint8_t* cv,
                                                 uint8_t* out, int32_t w, int32_t x0);
// Needs x0 >= 3 and 0 <= w - 3 - x0 <= 28.
ZRK_EXPORT void zrkprepro_dilate_cross7_avx2_tail(const uint8_t* row, const uint8_t* cv,
                                                  uint8_t* out, int32_t w, int32_t x0);
// Needs x0 >= 4 and 0 <= w - 4 - x0 <= 12.
ZRK_EXPORT void zrkprepro_dilate_cross9_sse_tail(const uint8_t* row, const uint8_t* vmax,
                                                 uint8_t* out, int32_t w, int32_t x0);
// Needs x0 >= 4 and 0 <= w - 4 - x0 <= 28.
ZRK_EXPORT void zrkprepro_dilate_cross9_avx2_tail(const uint8_t* row, const uint8_t* vmax,
                                                  uint8_t* out, int32_t w, int32_t x0);

// Square tails. cm: C(x0 - r) .. C(x0 - r + V - 1) (lanes past w - 1 - x0 + r
// never reach a result); reads only those V bytes.
// Needs x0 >= 3 and 0 <= w - 3 - x0 <= 10.
ZRK_EXPORT void zrkprepro_dilate_rect7_sse_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                int32_t x0);
// Needs x0 >= 3 and 0 <= w - 3 - x0 <= 26.
ZRK_EXPORT void zrkprepro_dilate_rect7_avx2_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                 int32_t x0);
// Needs x0 >= 4 and 0 <= w - 4 - x0 <= 8.
ZRK_EXPORT void zrkprepro_dilate_rect9_sse_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                int32_t x0);
// Needs x0 >= 4 and 0 <= w - 4 - x0 <= 24.
ZRK_EXPORT void zrkprepro_dilate_rect9_avx2_tail(const uint8_t* cm, uint8_t* out, int32_t w,
                                                 int32_t x0);

// Square heads. cm: C(0) .. C(V - 1), 0 for columns past the row's end; writes
// columns 0 .. V - r - 1, all final. Needs a row of at least V - r columns.
// Columns 0 .. 28.
ZRK_EXPORT void zrkprepro_dilate_rect7_avx2_row_head(const uint8_t* cm, uint8_t* out);
// Columns 0 .. 11.
ZRK_EXPORT void zrkprepro_dilate_rect9_sse_row_head(const uint8_t* cm, uint8_t* out);
// Columns 0 .. 27.
ZRK_EXPORT void zrkprepro_dilate_rect9_avx2_row_head(const uint8_t* cm, uint8_t* out);
// The same routines under the names of the row-parallel code.
ZRK_EXPORT void zrkprepro_dilate_rect7_avx2_edge(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect9_sse_head(const uint8_t* cm, uint8_t* out);
ZRK_EXPORT void zrkprepro_dilate_rect9_avx2_head(const uint8_t* cm, uint8_t* out);

// Cross head: columns 0 .. 3, column c = max(row[0 .. c + 4], colmax[c]).
// Reads row[0 .. 7] and colmax[0 .. 3], writes exactly 4 bytes.
ZRK_EXPORT void zrkprepro_dilate_cross9_avx2_row_head(const uint8_t* row, const uint8_t* colmax,
                                                      uint8_t* out);

#ifdef __cplusplus
}
#endif
