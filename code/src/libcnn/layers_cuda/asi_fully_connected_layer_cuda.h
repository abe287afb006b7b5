// Launcher of the sliding-window fully connected layer: every kh x kw
// window at step S of each image laid out as one row of a matrix.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// out[((((e * Ho + oy) * Wo + ox) * C + ch) * kh + ky) * kw + kx] =
// in[((e * C + ch) * H + oy * S + ky) * W + ox * S + kx], Ho = (H - kh) / S
// + 1 and Wo likewise, for the count first elements. Returns CNN_STATUS.
int32_t cnn_rearrange_launch(int64_t count, const float* input, int32_t images, int32_t C,
                             int32_t H, int32_t W, int32_t kh, int32_t kw, int32_t S, float* output,
                             qdev::cudaStream_t stream);

}  // extern "C"
