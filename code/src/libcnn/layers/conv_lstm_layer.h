// Convolutional LSTM: the one fp32 convolution step its recurrence runs on.
#pragma once

#include <cstdint>

#include "libcuda/qdev_context.h"

extern "C" {

// y = conv(x, w) (+ bias[channel] when bias_flag is 1), NCHW fp32, through
// the context's descriptors and shared work space. 1 or the failing call's
// status; a work space too small for the chosen algorithm gives 0x80000003.
int32_t convlstm_cnn_conv_cudnn(cuda_handle* ctx, const float* x, const float* w,
                                const float* bias, float* y, int32_t in_n, int32_t in_c,
                                int32_t in_h, int32_t in_w, int32_t out_n, int32_t out_c,
                                int32_t out_h, int32_t out_w, int32_t kernel_h, int32_t kernel_w,
                                int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                int32_t dilation_h, int32_t dilation_w, int32_t bias_flag);

}  // extern "C"
