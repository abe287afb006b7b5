#pragma once
// Separable correlation: the Gaussian kernel and the 1-D passes with
// replicated borders, on float, 8- and 16-bit planes. Pitches count
// elements; source and destination are distinct planes; nothing allocates.
// Each pass picks its road from the CPU levels at the call (AVX2, then
// SSE4.2, then portable) and every road gives the same bits.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Tap j weighs offset j - (n - 1) / 2. Passes need 1 <= n <= the line length.
// ZRK_ERR_PARAM (nothing written) for n < 1 or a sigma that is not a finite
// value above 0.
int32_t zrkprepro_gauss_kernel_f32(float* kernel, int32_t taps, float sigma);
void zrkprepro_conv_rows_u8_f32(const uint8_t* src, int32_t src_pitch, float* dst,
                                int32_t dst_pitch, ZRK_SIZE size, const float* kernel,
                                int32_t taps);
void zrkprepro_conv_rows_u16_f32(const uint16_t* src, int32_t src_pitch, float* dst,
                                 int32_t dst_pitch, ZRK_SIZE size, const float* kernel,
                                 int32_t taps);
// Truncated toward zero, low 8 bits kept.
void zrkprepro_conv_cols_f32_u8(const float* src, int32_t src_pitch, uint8_t* dst,
                                int32_t dst_pitch, ZRK_SIZE size, const float* kernel,
                                int32_t taps);
void zrkprepro_conv_rows_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                             ZRK_SIZE size, const float* kernel, int32_t taps);
void zrkprepro_conv_cols_f32(const float* src, int32_t src_pitch, float* dst, int32_t dst_pitch,
                             ZRK_SIZE size, const float* kernel, int32_t taps);

// Road of the passes at this call: 2 AVX2, 1 SSE4.2, 0 portable.
int zrk_conv1d_road(void);

#ifdef __cplusplus
}
#endif
