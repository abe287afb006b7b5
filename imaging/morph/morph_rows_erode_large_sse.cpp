// Erode large row helpers on 16-byte vectors (SSE).
#define ZRK_MORPH_SSE 1
#include "imaging/morph/morph_rows_large_body.h"

// clang-format off
ZRK_ROWS_LARGE_WINDOW(zrkprepro_erode_rect11_sse_edge, RowsErode, 5)
ZRK_ROWS_LARGE_WINDOW(zrkprepro_erode_cross13_sse_b_edge, RowsErode, 6)
ZRK_ROWS_LARGE_CROSS_TAIL(zrkprepro_erode_cross11_sse_edge, erode_cross_tail, 5)
ZRK_ROWS_LARGE_CROSS_TAIL(zrkprepro_erode_cross13_sse_edge, erode_cross_tail, 6)
ZRK_ROWS_LARGE_RECT_HEAD(zrkprepro_erode_rect11_sse_c_edge, RowsErode, 5)
ZRK_ROWS_LARGE_RECT_HEAD(zrkprepro_erode_rect13_sse_edge, RowsErode, 6)
ZRK_ROWS_LARGE_RECT_TAIL(zrkprepro_erode_rect11_sse_b_edge, RowsErode, 5)
ZRK_ROWS_LARGE_RECT_TAIL(zrkprepro_erode_rect13_sse_b_edge, RowsErode, 6)
// clang-format on
