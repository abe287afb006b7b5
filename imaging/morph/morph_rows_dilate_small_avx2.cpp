// Dilate small row helpers on 32-byte vectors (AVX2).
#define ZRK_ROWS_DS_AVX2 1
#include "imaging/morph/morph_rows_dilate_small_body.h"

ZRK_ROWS_DS_CROSS_TAIL(7, avx2)
ZRK_ROWS_DS_CROSS_TAIL(9, avx2)
ZRK_ROWS_DS_RECT_TAIL(7, avx2)
ZRK_ROWS_DS_RECT_TAIL(9, avx2)
ZRK_ROWS_DS_RECT_HEAD(7, avx2, edge)
ZRK_ROWS_DS_RECT_HEAD(9, avx2, head)
ZRK_ROWS_DS_CROSS_HEAD(9, avx2)
