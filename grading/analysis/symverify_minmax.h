#pragma once
// Separable grey maximum (dilation) and minimum (erosion) filters of 8-bit
// planes: a row pass, then a column pass in place, each in constant time per
// pixel whatever the window. Window of k elements: anchor r = (k - 1) >> 1,
// elements i - r .. i - r + k - 1, positions off the plane neutral (0 for the
// maximum, 255 for the minimum). They check nothing; the caller passes
// kw, kh, width, height >= 1 and the scratch of symverify_minmax_buf_size.
// src and dst may be the same plane.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// 2 round128(n + 2k) bytes: the prefix buffer, then the suffix buffer.
void symverify_minmax_line_buf_size(int32_t n, int32_t k, uint64_t* out_size);
// The line size for max(width, height) and max(kw, kh).
void symverify_minmax_buf_size(ZRK_SIZE size, ZRK_SIZE ksize, uint64_t* out_size);

void symverify_grey_dilate(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                           ZRK_SIZE size, ZRK_SIZE ksize, void* scratch);
void symverify_grey_erode(const uint8_t* src, int32_t src_pitch, uint8_t* dst, int32_t dst_pitch,
                          ZRK_SIZE size, ZRK_SIZE ksize, void* scratch);

// One line of n elements, src and dst each with its own element step (bytes).
void symverify_max_row_pass(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                            int32_t n, int32_t k, int32_t r, void* scratch);
void symverify_min_row_pass(const uint8_t* src, int32_t src_step, uint8_t* dst, int32_t dst_step,
                            int32_t n, int32_t k, int32_t r, void* scratch);
// One strided line in place.
void symverify_max_col_pass(uint8_t* data, int32_t step, int32_t n, int32_t k, int32_t r,
                            void* scratch);
void symverify_min_col_pass(uint8_t* data, int32_t step, int32_t n, int32_t k, int32_t r,
                            void* scratch);

// count bytes set to value; nothing for count <= 0.
void symverify_fill_row_u8(uint8_t value, uint8_t* ptr, int32_t count);

#ifdef __cplusplus
}
#endif
