// Dilate small row helpers on 16-byte vectors (SSE4.2).
#define ZRK_ROWS_DS_SSE 1
#include "imaging/morph/morph_rows_dilate_small_body.h"

ZRK_ROWS_DS_CROSS_TAIL(7, sse)
ZRK_ROWS_DS_CROSS_TAIL(9, sse)
ZRK_ROWS_DS_RECT_TAIL(7, sse)
ZRK_ROWS_DS_RECT_TAIL(9, sse)
ZRK_ROWS_DS_RECT_HEAD(9, sse, head)
