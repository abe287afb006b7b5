#pragma once
// Threshold mask and validated plane copy of procedure 2.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// dst (pitch width) = 255 where src > threshold (polarity > 0) or
// src <= threshold (polarity <= 0), else 0. Checks nothing.
void symverify_threshold_mask(const uint8_t* src, int32_t src_pitch, ZRK_SIZE size,
                              int32_t polarity, uint8_t threshold, uint8_t* dst);
// Both planes pass the 8-bit plane check (source first), then the rows are
// copied; the first failing status otherwise, nothing copied.
int32_t symverify_check_two_images(const uint8_t* src, int32_t src_pitch, uint8_t* dst,
                                   int32_t dst_pitch, ZRK_SIZE size);

#ifdef __cplusplus
}
#endif
