#pragma once
// Grey level between the dark and light pixels of a resampled symbol: the
// minimum within-class variance split of the pixel histogram, the quiet-zone
// border of b c pixels left out.
#include <stdint.h>

#include "grading/datamatrix/symverify_grade_records.h"
#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Clears the 256 bins of hist and counts the image bytes whose mask byte is
// exactly 1 over rows B .. H - B - 1 and columns B .. W - B - 1 (B = b c);
// nothing is counted when that area is empty. The caller passes non-null
// pointers and b, c >= 0.
void symverify_inner_pixel_histogram(const uint8_t* image, int32_t image_pitch,
                                     const uint8_t* mask, int32_t mask_pitch, ZRK_SIZE size,
                                     const ZRKSYMBOLVERIFY_MODULE_GRID* grid, uint32_t* hist);

// The inner histogram in 256 bins at scratch (1024 bytes, 4-aligned), then
// (t1 + t2 + 1) / 2 over the first and last split candidates of least cost;
// 0.5 when at most one bin is occupied. A null input or a negative b or c
// counts nothing (0.5); nothing is written for a null threshold.
void symverify_pixel_split(const uint8_t* image, int32_t image_pitch, const uint8_t* mask,
                           int32_t mask_pitch, ZRK_SIZE size, float* threshold,
                           const ZRKSYMBOLVERIFY_MODULE_GRID* grid, void* scratch);

#ifdef __cplusplus
}
#endif
