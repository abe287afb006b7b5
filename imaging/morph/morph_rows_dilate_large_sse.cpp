// 11x11 and 13x13 dilation row helpers on 16-byte vectors (SSE4.2).
#define ZRK_MORPH_SSE 1
#include "imaging/morph/morph_rows_large_body.h"

// clang-format off
ZRK_ROWS_LARGE_WINDOW(zrkprepro_dilate_11_sse_window, RowsDilate, 5)
ZRK_ROWS_LARGE_WINDOW(zrkprepro_dilate_13_sse_window, RowsDilate, 6)
ZRK_ROWS_LARGE_CROSS_TAIL(zrkprepro_dilate_cross11_sse_tail, dilate_cross_tail, 5)
ZRK_ROWS_LARGE_CROSS_TAIL(zrkprepro_dilate_cross13_sse_tail, dilate_cross_tail, 6)
ZRK_ROWS_LARGE_RECT_TAIL(zrkprepro_dilate_rect11_sse_tail, RowsDilate, 5)
ZRK_ROWS_LARGE_RECT_TAIL(zrkprepro_dilate_rect13_sse_tail, RowsDilate, 6)
// The heads store their exact lanes only (6 and 4), so they stay inside any row.
ZRK_ROWS_LARGE_RECT_HEAD(zrkprepro_dilate_rect11_sse_row_head, RowsDilate, 5)
ZRK_ROWS_LARGE_RECT_HEAD(zrkprepro_dilate_rect13_sse_row_head, RowsDilate, 6)

ZRK_ROWS_LARGE_WINDOW_ALIAS(zrkprepro_dilate_rect11_sse_hmax, zrkprepro_dilate_11_sse_window)
ZRK_ROWS_LARGE_RECT_HEAD_ALIAS(zrkprepro_dilate_rect11_sse_head, zrkprepro_dilate_rect11_sse_row_head)
ZRK_ROWS_LARGE_RECT_HEAD_ALIAS(zrkprepro_dilate_rect13_sse_head, zrkprepro_dilate_rect13_sse_row_head)
// clang-format on
