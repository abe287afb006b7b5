// The two roads of a grouped convolution, behind QOR_GROUP_CONV_Process.
#pragma once

#include <cstdint>

struct cuda_handle;
struct cnn_conv_optimal;

extern "C" {

// Any grouped float convolution through the dnn library with its group
// count; the shared convolution descriptor keeps group count 1 afterwards.
int32_t cudnn_group_conv_process(cuda_handle* ctx, const void* in, const void* filter,
                                 const void* bias, void* out, int32_t data_type, int32_t format,
                                 const cnn_conv_optimal* optimal, int32_t group, int32_t n,
                                 int32_t c, int32_t h, int32_t w, int32_t out_n, int32_t out_c,
                                 int32_t out_h, int32_t out_w, int32_t kernel_h, int32_t kernel_w,
                                 int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                                 int32_t dilation_h, int32_t dilation_w, int32_t bias_term,
                                 int32_t relu, float slope);

// A depthwise convolution on the engine's kernels, on the context's stream.
int32_t qor_depthwise_process(cuda_handle* ctx, const void* in, const void* filter,
                              const void* bias, void* out, int32_t data_type, int32_t format,
                              const cnn_conv_optimal* optimal, int32_t group, int32_t n,
                              int32_t c, int32_t h, int32_t w, int32_t out_n, int32_t out_c,
                              int32_t out_h, int32_t out_w, int32_t kernel_h, int32_t kernel_w,
                              int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                              int32_t dilation_h, int32_t dilation_w, int32_t bias_term,
                              int32_t relu, float slope);

}  // extern "C"
