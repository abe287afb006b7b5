// Dilate small row helpers on 32-byte vectors (AVX2).
#define ZRK_MORPH_AVX2 1
#include "imaging/morph/morph_rows_small_body.h"

// clang-format off
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_dilate_cross7_avx2_tail, RowsDilate, 3)
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_dilate_cross9_avx2_tail, RowsDilate, 4)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_dilate_rect7_avx2_tail, RowsDilate, 3)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_dilate_rect9_avx2_tail, RowsDilate, 4)
ZRK_ROWS_SMALL_RECT_HEAD(zrkprepro_dilate_rect7_avx2_row_head, RowsDilate, 3, false)
ZRK_ROWS_SMALL_RECT_HEAD(zrkprepro_dilate_rect9_avx2_row_head, RowsDilate, 4, false)
ZRK_ROWS_SMALL_CROSS_HEAD(zrkprepro_dilate_cross9_avx2_row_head, RowsDilate, 4)
// The heads under the names of the row-parallel code.
ZRK_ROWS_SMALL_FORWARD_RECT_HEAD(zrkprepro_dilate_rect7_avx2_edge, zrkprepro_dilate_rect7_avx2_row_head)
ZRK_ROWS_SMALL_FORWARD_RECT_HEAD(zrkprepro_dilate_rect9_avx2_head, zrkprepro_dilate_rect9_avx2_row_head)
// clang-format on
