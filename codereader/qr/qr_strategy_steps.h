#pragma once
// Small steps shared by the QR strategies: image filters and the sampling-mode
// rule that follows every grid attempt.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// out = 5 c - up - down - left - right, clamped to 0..255; border rows and
// columns 0; one stride for both.
void qr_sharpen_cross(const uint8_t* src, int32_t stride, uint8_t* dst, Code2dSize size);

// out = (4 c + 2 (cross neighbours) + diagonal neighbours) >> 4; border 0;
// dst packed.
void qr_smooth_3x3(const uint8_t* src, int32_t stride, uint8_t* dst, Code2dSize size);

void qr_copy_image(const uint8_t* src, int32_t src_stride, uint8_t* dst, int32_t dst_stride,
                   Code2dSize size);

// Decoder sampling mode after a grid attempt: 0 as read, 1 transposed only,
// 2 either, -1 no grid. status 0 built / -1 rejected; format_b the transposed
// format value; y_sum the summed y of the fitted corners (0 when none).
int32_t qr_sampling_mode(int32_t status, int32_t version, int32_t format_b, int32_t mirror,
                         int64_t y_sum);
