// Dilate small row helpers on 16-byte vectors (SSE4.2).
#define ZRK_MORPH_SSE 1
#include "imaging/morph/morph_rows_small_body.h"

// clang-format off
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_dilate_cross7_sse_tail, RowsDilate, 3)
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_dilate_cross9_sse_tail, RowsDilate, 4)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_dilate_rect7_sse_tail, RowsDilate, 3)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_dilate_rect9_sse_tail, RowsDilate, 4)
ZRK_ROWS_SMALL_RECT_HEAD(zrkprepro_dilate_rect9_sse_row_head, RowsDilate, 4, false)
// The row-parallel code's name for the head.
ZRK_ROWS_SMALL_FORWARD_RECT_HEAD(zrkprepro_dilate_rect9_sse_head, zrkprepro_dilate_rect9_sse_row_head)
// clang-format on
