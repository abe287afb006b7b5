// 11x11 and 13x13 dilation row helpers on 32-byte vectors (AVX2).
#define ZRK_ROWS_DL_AVX2 1
#include "imaging/morph/morph_rows_dilate_large_body.h"

extern "C" void zrkprepro_dilate_cross11_avx2_step(const uint8_t* row, const uint8_t* colmax,
                                                   uint8_t* out) {
  Vec::store(out, cross_step<11>(row, colmax));
}

extern "C" void zrkprepro_dilate_cross11_avx2_narrow_step(const uint8_t* row,
                                                          const uint8_t* colmax, uint8_t* out) {
  Vec::store22(out, cross_step<11>(row, colmax));
}

// clang-format off
ZRK_ROWS_DL_WINDOW(zrkprepro_dilate_11_avx2_window, 11, ZRK_MORPH_ROWS_AVX2_FN)
ZRK_ROWS_DL_WINDOW(zrkprepro_dilate_13_avx2_tail_edge, 13, ZRK_MORPH_ROWS_AVX2_FN)
ZRK_ROWS_DL_CROSS_TAIL(zrkprepro_dilate_cross11_avx2_tail, 11)
ZRK_ROWS_DL_CROSS_TAIL(zrkprepro_dilate_cross13_avx2_edge, 13)
ZRK_ROWS_DL_RECT_TAIL(zrkprepro_dilate_rect11_avx2_tail, 11)
ZRK_ROWS_DL_RECT_TAIL(zrkprepro_dilate_rect13_avx2_b_edge, 13)
ZRK_ROWS_DL_RECT_HEAD(zrkprepro_dilate_rect11_avx2_row_head, 11, 22)
ZRK_ROWS_DL_RECT_HEAD(zrkprepro_dilate_rect13_avx2_edge, 13, 20)

ZRK_ROWS_DL_WINDOW_ALIAS(zrkprepro_dilate_11_avx2_hmax, zrkprepro_dilate_11_avx2_window,
                         ZRK_MORPH_ROWS_AVX2_FN)
ZRK_ROWS_DL_WINDOW_ALIAS(zrkprepro_dilate_13_avx2_hmax, zrkprepro_dilate_13_avx2_tail_edge,
                         ZRK_MORPH_ROWS_AVX2_FN)
ZRK_ROWS_DL_STEP_ALIAS(zrkprepro_dilate_cross11_avx2_step22,
                       zrkprepro_dilate_cross11_avx2_narrow_step)
ZRK_ROWS_DL_HEAD_ALIAS(zrkprepro_dilate_rect11_avx2_head, zrkprepro_dilate_rect11_avx2_row_head)
// clang-format on
