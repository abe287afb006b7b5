// Convolutions with more than one group: depthwise ones (groups equal to
// both channel counts, one stride) on the engine's own kernels, every other
// grouped one on the dnn library with its group count. Float NCHW data;
// device pointers; every routine returns CNN_STATUS.
#pragma once

#include <cstdint>

struct cuda_handle;
struct cnn_conv_optimal;  // libcnn/layers/convolution_layer.h

extern "C" {

// Runs one grouped convolution on the context's stream. optimal->choice
// and ->algo select the depthwise variant (algo 2: channel-looping kernels);
// for the dnn path choice 1 with math other than 1 computes in half.
int32_t QOR_GROUP_CONV_Process(cuda_handle* ctx, const void* in, const void* filter,
                               const void* bias, void* out, int32_t data_type, int32_t format,
                               cnn_conv_optimal* optimal, int32_t group, int32_t n, int32_t c,
                               int32_t h, int32_t w, int32_t out_n, int32_t out_c, int32_t out_h,
                               int32_t out_w, int32_t kernel_h, int32_t kernel_w,
                               int32_t stride_h, int32_t stride_w, int32_t pad_h, int32_t pad_w,
                               int32_t dilation_h, int32_t dilation_w, int32_t bias_term,
                               int32_t relu, float slope);

// Times the two depthwise variants of a 3x3 layer with bias and no ReLU
// (device events, three runs each) and stores the winner (choice 1, algo 1
// or 2, a tie keeps 1); other depthwise layers get choice 0. The timed runs
// write out. The host back end times nothing and stores algo 1. Refuses
// what the depthwise path refuses, and dilations other than 1.
int32_t QOR_GROUP_CONV_Predict(const void* in, const void* filter, const void* bias, void* out,
                               int32_t data_type, int32_t format, cnn_conv_optimal* optimal,
                               int32_t group, int32_t n, int32_t c, int32_t h, int32_t w,
                               int32_t out_n, int32_t out_c, int32_t out_h, int32_t out_w,
                               int32_t kernel_h, int32_t kernel_w, int32_t stride_h,
                               int32_t stride_w, int32_t pad_h, int32_t pad_w,
                               int32_t dilation_h, int32_t dilation_w, int32_t bias_term,
                               int32_t relu);

}  // extern "C"
