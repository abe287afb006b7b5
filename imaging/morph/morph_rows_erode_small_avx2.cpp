// Row helpers of the AVX2 7x7 and 9x9 erosion kernels. The runs' names
// (_row_head, _row_tail) are second names of the kernels' routines.
#define ZRK_MORPH_AVX2 1
#include "imaging/morph/morph_rows_small_body.h"

// clang-format off
ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_erode_cross7_avx2_edge, RowsErode, 3)
ZRK_ROWS_SMALL_FORWARD_CROSS_TAIL(zrkprepro_erode_cross7_avx2_row_tail, zrkprepro_erode_cross7_avx2_edge)
// Only the final columns: the AVX2 square kernels also see rows of 33 to 35.
ZRK_ROWS_SMALL_RECT_HEAD(zrkprepro_erode_rect7_avx2_edge, RowsErode, 3, false)
ZRK_ROWS_SMALL_FORWARD_RECT_HEAD(zrkprepro_erode_rect7_avx2_row_head, zrkprepro_erode_rect7_avx2_edge)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_erode_rect7_avx2_b_edge, RowsErode, 3)
ZRK_ROWS_SMALL_FORWARD_RECT_TAIL(zrkprepro_erode_rect7_avx2_row_tail, zrkprepro_erode_rect7_avx2_b_edge)

ZRK_ROWS_SMALL_CROSS_TAIL(zrkprepro_erode_cross9_avx2_b_edge, RowsErode, 4)
ZRK_ROWS_SMALL_FORWARD_CROSS_TAIL(zrkprepro_erode_cross9_avx2_row_tail, zrkprepro_erode_cross9_avx2_b_edge)
ZRK_ROWS_SMALL_CROSS_HEAD(zrkprepro_erode_cross9_avx2_edge, RowsErode, 4)
ZRK_ROWS_SMALL_RECT_HEAD(zrkprepro_erode_rect9_avx2_edge, RowsErode, 4, false)
ZRK_ROWS_SMALL_FORWARD_RECT_HEAD(zrkprepro_erode_rect9_avx2_row_head, zrkprepro_erode_rect9_avx2_edge)
ZRK_ROWS_SMALL_RECT_TAIL(zrkprepro_erode_rect9_avx2_b_edge, RowsErode, 4)
ZRK_ROWS_SMALL_FORWARD_RECT_TAIL(zrkprepro_erode_rect9_avx2_row_tail, zrkprepro_erode_rect9_avx2_b_edge)
// clang-format on
