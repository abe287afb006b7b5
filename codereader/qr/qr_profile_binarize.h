#pragma once
// Local-mean binarisation with power-of-two windows for the finder search, and
// the small clean-up passes on binary and grey images.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Window 2^ex x 2^ey from the image size, or the caller's (ex, ey) with
// `use_override`. colsum: one 32-bit word per column. Dark pixels (p + 3 below
// the local mean) become 1, others 0; the _255 form writes 255 and 1.
void qr_local_mean_binarize(const uint8_t* src, int32_t stride, uint8_t* dst, int32_t dst_stride,
                            Code2dSize size, uint32_t* colsum, int32_t use_override, int32_t ex,
                            int32_t ey);
void qr_local_mean_binarize_255(const uint8_t* src, int32_t stride, uint8_t* dst,
                                int32_t dst_stride, Code2dSize size, uint32_t* colsum,
                                int32_t use_override, int32_t ex, int32_t ey);

// Pixels below 128 lowered by one (0 wraps to 255): 1/255 images become 0/255.
void qr_decrement_dark(uint8_t* img, Code2dSize size, int32_t stride);
// 0 becomes 1; with gap > 0, single-pixel gaps are closed along rows, then columns.
void qr_clean_binary_gaps(const uint8_t* src, Code2dSize size, int32_t stride, uint8_t* dst,
                          int32_t dst_stride, int32_t gap);
// Every run of non-zero binary pixels takes the rounded grey mean under it,
// rows first, then columns. bounds: 2 words per run; values: 1 byte per run
// (room for max(w, h) / 2 + 1 runs).
void qr_fill_runs_with_mean(uint8_t* grey, const uint8_t* binary, int32_t stride,
                            Code2dSize size, int32_t* bounds, uint8_t* values);
