#pragma once
// Row kernels of the edge filter, one set per level (suffix _c portable, _sse, _avx2),
// all giving the same values: integer Sobel sums, and the suppression's single-precision
// interpolation evaluated in the same order on every lane. Rows y0 .. y1 - 1 are inner
// rows (1 .. h - 2); the outer rows and columns are the caller's.
#include <stdint.h>

#define ZRK_CANNY_ROW_DECLS(L)                                                                 \
  void zrk_canny_sobel_x_rows_##L(const uint8_t* src, int32_t sp, int16_t* dst, int32_t dp,    \
                                  int32_t w, int32_t y0, int32_t y1);                          \
  void zrk_canny_sobel_y_rows_##L(const uint8_t* src, int32_t sp, int16_t* dst, int32_t dp,    \
                                  int32_t w, int32_t y0, int32_t y1);                          \
  int32_t zrk_canny_nms_rows_##L(const int16_t* gx, int32_t gxp, const int16_t* gy,            \
                                 int32_t gyp, const uint16_t* mag, int32_t* labels, int32_t w, \
                                 int32_t y0, int32_t y1, int32_t high, int32_t low);

ZRK_CANNY_ROW_DECLS(c)
ZRK_CANNY_ROW_DECLS(sse)
ZRK_CANNY_ROW_DECLS(avx2)
