// Launchers of the deconvolution layer: folding the column buffer of one
// image back into the image, and adding the per-channel bias. Device
// pointers, one image of C x H x W floats.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// Column rows (c * kh + y) * kw + x of hc * wc values, hc = (H + 2 ph - kh)
// / sh + 1 and wc likewise. Returns 1, 0x80000003 for bad geometry or
// 0x86000000 + e when the launch fails, so that a fold that never ran is not
// reported as done by a caller without a bias.
int32_t col2im_launch(const float* columns, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                      int32_t ph, int32_t pw, int32_t sh, int32_t sw, float* image,
                      qdev::cudaStream_t stream);

// The same fold with the filter taps dh rows and dw columns apart: hc = (H
// + 2 ph - dh (kh - 1) - 1) / sh + 1 and wc likewise.
int32_t col2im_dilated_launch(const float* columns, int32_t C, int32_t H, int32_t W, int32_t kh,
                              int32_t kw, int32_t ph, int32_t pw, int32_t sh, int32_t sw,
                              int32_t dh, int32_t dw, float* image, qdev::cudaStream_t stream);

// image[(c * H + h) * W + w] += bias[c].
int32_t calc_bias_launch(const float* bias, int32_t C, int32_t H, int32_t W, float* image,
                         qdev::cudaStream_t stream);

}  // extern "C"
