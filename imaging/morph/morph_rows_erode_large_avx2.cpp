// Erode large row helpers on 32-byte vectors (AVX2).
#define ZRK_ERODE_LARGE_AVX2 1
#include "imaging/morph/morph_rows_erode_large_body.h"

// clang-format off
ZRK_ERODE_LARGE_TAP(zrkprepro_erode_hmin11_avx2, 11, __m256i)
ZRK_ERODE_LARGE_TAP(zrkprepro_erode_hmin13_avx2, 13, __m256i)
ZRK_ERODE_LARGE_STEP(zrkprepro_erode_cross11_avx2_step, 5, 32)
ZRK_ERODE_LARGE_STEP(zrkprepro_erode_cross11_avx2_step22, 5, 22)
ZRK_ERODE_LARGE_CROSS_TAIL(zrkprepro_erode_cross11_avx2_row_tail, 5)
ZRK_ERODE_LARGE_CROSS_TAIL(zrkprepro_erode_cross13_avx2_row_tail, 6)
// The 11x11 head stores its whole vector (the row has at least 37 columns);
// the 13x13 head stops at its last output.
ZRK_ERODE_LARGE_RECT_HEAD(zrkprepro_erode_rect11_avx2_row_head, 5, true)
ZRK_ERODE_LARGE_RECT_HEAD(zrkprepro_erode_rect13_avx2_row_head, 6, false)
ZRK_ERODE_LARGE_RECT_TAIL(zrkprepro_erode_rect11_avx2_row_tail, 5)
ZRK_ERODE_LARGE_RECT_TAIL(zrkprepro_erode_rect13_avx2_row_tail, 6)

ZRK_ERODE_LARGE_TAP_ALIAS(zrkprepro_erode_11_avx2_tail_edge, zrkprepro_erode_hmin11_avx2, __m256i)
ZRK_ERODE_LARGE_TAP_ALIAS(zrkprepro_erode_13_avx2_tail_edge, zrkprepro_erode_hmin13_avx2, __m256i)
ZRK_ERODE_LARGE_STEP_ALIAS(zrkprepro_erode_cross11_avx2_b_edge, zrkprepro_erode_cross11_avx2_step)
ZRK_ERODE_LARGE_STEP_ALIAS(zrkprepro_erode_cross11_avx2_edge, zrkprepro_erode_cross11_avx2_step22)
ZRK_ERODE_LARGE_CROSS_TAIL_ALIAS(zrkprepro_erode_cross11_avx2_c_edge,
    zrkprepro_erode_cross11_avx2_row_tail)
ZRK_ERODE_LARGE_CROSS_TAIL_ALIAS(zrkprepro_erode_cross13_avx2_edge,
    zrkprepro_erode_cross13_avx2_row_tail)
ZRK_ERODE_LARGE_RECT_HEAD_ALIAS(zrkprepro_erode_rect11_avx2_edge,
    zrkprepro_erode_rect11_avx2_row_head)
ZRK_ERODE_LARGE_RECT_HEAD_ALIAS(zrkprepro_erode_rect13_avx2_edge,
    zrkprepro_erode_rect13_avx2_row_head)
ZRK_ERODE_LARGE_RECT_TAIL_ALIAS(zrkprepro_erode_rect11_avx2_b_edge,
    zrkprepro_erode_rect11_avx2_row_tail)
ZRK_ERODE_LARGE_RECT_TAIL_ALIAS(zrkprepro_erode_rect13_avx2_b_edge,
    zrkprepro_erode_rect13_avx2_row_tail)
// clang-format on
