// 11x11 and 13x13 dilation row helpers on 16-byte vectors (SSE4.2).
#define ZRK_ROWS_DL_SSE 1
#include "imaging/morph/morph_rows_dilate_large_body.h"

// clang-format off
ZRK_ROWS_DL_WINDOW(zrkprepro_dilate_11_sse_window, 11, )
ZRK_ROWS_DL_WINDOW(zrkprepro_dilate_13_sse_window, 13, )
ZRK_ROWS_DL_CROSS_TAIL(zrkprepro_dilate_cross11_sse_tail, 11)
ZRK_ROWS_DL_CROSS_TAIL(zrkprepro_dilate_cross13_sse_tail, 13)
ZRK_ROWS_DL_RECT_TAIL(zrkprepro_dilate_rect11_sse_tail, 11)
ZRK_ROWS_DL_RECT_TAIL(zrkprepro_dilate_rect13_sse_tail, 13)
ZRK_ROWS_DL_RECT_HEAD(zrkprepro_dilate_rect11_sse_row_head, 11, 6)
// The 13x13 head stores its four exact lanes only, so it stays inside any row.
ZRK_ROWS_DL_RECT_HEAD(zrkprepro_dilate_rect13_sse_row_head, 13, 4)

ZRK_ROWS_DL_WINDOW_ALIAS(zrkprepro_dilate_rect11_sse_hmax, zrkprepro_dilate_11_sse_window, )
ZRK_ROWS_DL_HEAD_ALIAS(zrkprepro_dilate_rect11_sse_head, zrkprepro_dilate_rect11_sse_row_head)
ZRK_ROWS_DL_HEAD_ALIAS(zrkprepro_dilate_rect13_sse_head, zrkprepro_dilate_rect13_sse_row_head)
// clang-format on
