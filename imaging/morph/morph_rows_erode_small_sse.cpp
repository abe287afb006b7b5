// Row helpers of the SSE 7x7 and 9x9 erosion kernels.
#define ZRK_ROWS_SSE 1
#include "imaging/morph/morph_rows_erode_small_body.h"

ZRK_ROWS_CROSS_TAIL(zrkprepro_erode_cross7_sse_edge, 3)
ZRK_ROWS_RECT_TAIL(zrkprepro_erode_rect7_sse_edge, 3)
ZRK_ROWS_CROSS_TAIL(zrkprepro_erode_cross9_sse_edge, 4)
ZRK_ROWS_RECT_HEAD(zrkprepro_erode_rect9_sse_edge, 4, true)
ZRK_ROWS_RECT_TAIL(zrkprepro_erode_rect9_sse_b_edge, 4)
