// Row helpers of the SSE 7x7 and 9x9 erosion kernels.
#define ZRK_MORPH_SSE 1
#include "imaging/morph/morph_rows_small_body.h"

// clang-format off
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_erode_cross7_sse_edge, RowsErode, 3)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_erode_rect7_sse_edge, RowsErode, 3)
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_erode_cross9_sse_edge, RowsErode, 4)
ZRK_ROWS_SMALL_RECT_HEAD(zrkprepro_erode_rect9_sse_edge, RowsErode, 4, true)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_erode_rect9_sse_b_edge, RowsErode, 4)
// clang-format on
