// 11x11 and 13x13 dilation row helpers on 32-byte vectors (AVX2).
#define ZRK_MORPH_AVX2 1
#include "imaging/morph/morph_rows_large_body.h"

// clang-format off
ZRK_ROWS_LARGE_STEP(zrkprepro_dilate_cross11_avx2_step, RowsDilate, 5, 32)
ZRK_ROWS_LARGE_STEP(zrkprepro_dilate_cross11_avx2_narrow_step, RowsDilate, 5, 22)
ZRK_ROWS_LARGE_WINDOW(zrkprepro_dilate_11_avx2_window, RowsDilate, 5)
ZRK_ROWS_LARGE_WINDOW(zrkprepro_dilate_13_avx2_tail_edge, RowsDilate, 6)
ZRK_ROWS_LARGE_CROSS_TAIL(zrkprepro_dilate_cross11_avx2_tail, dilate_cross_tail, 5)
ZRK_ROWS_LARGE_CROSS_TAIL(zrkprepro_dilate_cross13_avx2_edge, dilate_cross_tail, 6)
ZRK_ROWS_LARGE_RECT_TAIL(zrkprepro_dilate_rect11_avx2_tail, RowsDilate, 5)
ZRK_ROWS_LARGE_RECT_TAIL(zrkprepro_dilate_rect13_avx2_b_edge, RowsDilate, 6)
ZRK_ROWS_LARGE_RECT_HEAD(zrkprepro_dilate_rect11_avx2_row_head, RowsDilate, 5)
ZRK_ROWS_LARGE_RECT_HEAD(zrkprepro_dilate_rect13_avx2_edge, RowsDilate, 6)

ZRK_ROWS_LARGE_WINDOW_ALIAS(zrkprepro_dilate_11_avx2_hmax, zrkprepro_dilate_11_avx2_window)
ZRK_ROWS_LARGE_WINDOW_ALIAS(zrkprepro_dilate_13_avx2_hmax, zrkprepro_dilate_13_avx2_tail_edge)
ZRK_ROWS_LARGE_STEP_ALIAS(zrkprepro_dilate_cross11_avx2_step22, zrkprepro_dilate_cross11_avx2_narrow_step)
ZRK_ROWS_LARGE_RECT_HEAD_ALIAS(zrkprepro_dilate_rect11_avx2_head, zrkprepro_dilate_rect11_avx2_row_head)
// clang-format on
