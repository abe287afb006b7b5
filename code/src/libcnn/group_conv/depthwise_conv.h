// Depthwise convolution kernels' entry and launchers (float NCHW, device
// pointers, CNN_STATUS). The launchers lay the work items out for the kernel
// they pick, so any info with valid geometry is served.
#pragma once

#include <cstdint>

#include "libcnn/group_conv/depthwise_conv_kernel.h"

extern "C" {

// data type 1 only (2: 0x80000003 silently; others "data_type unsupport").
int32_t depthwise_conv_entry(int32_t data_type, dw_info info, const float* in,
                             const float* filter, int32_t has_bias, int32_t relu,
                             const float* bias, float* out, int32_t channel_loop,
                             qdev::cudaStream_t stream);
int32_t depthwise_conv_fp32_entry(dw_info info, const float* in, const float* filter,
                                  int32_t has_bias, int32_t relu, const float* bias, float* out,
                                  int32_t channel_loop, qdev::cudaStream_t stream);

// channel_loop picks the channel-looping 3x3 kernels (bias-only launcher).
int32_t dw_conv_bias_fp32(dw_info info, const float* in, const float* filter, const float* bias,
                          float* out, int32_t channel_loop, qdev::cudaStream_t stream);
int32_t dw_conv_bias_relu_fp32(dw_info info, const float* in, const float* filter,
                               const float* bias, float* out, int32_t channel_loop,
                               qdev::cudaStream_t stream);
int32_t dw_conv_fp32(dw_info info, const float* in, const float* filter, const float* bias,
                     float* out, int32_t channel_loop, qdev::cudaStream_t stream);
int32_t dw_conv_relu_fp32(dw_info info, const float* in, const float* filter, const float* bias,
                          float* out, int32_t channel_loop, qdev::cudaStream_t stream);

// One empty block, then a wait for the device.
int32_t depthwise_warm_up();

}  // extern "C"
