// Launchers of the LRN layer. Device pointers.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// out = in * (1 + alpha / local_size * sum of in^2 over the channel window
// ch - half .. ch + half, clipped)^-beta over fp32 NCHW data (a type other
// than fp32: "data type not support", 0x86004E21). The output dims only
// bound the positions; a launch failure gives 0x86000000 + error.
int32_t cnn_lrn_forward_cudnn(const float* in, float* out, int32_t data_type, int32_t n,
                              int32_t c, int32_t h, int32_t w, int32_t n_out, int32_t c_out,
                              int32_t h_out, int32_t w_out, int32_t local_size, float alpha,
                              float beta, qdev::cudaStream_t stream);

// The zipped layout computes nothing: 1 for fp16 data of equal in and out
// dims, else 0x80000003.
int32_t cnn_lrn_forward_cuda_zip(const void* data, int32_t data_type, int32_t n, int32_t c,
                                 int32_t h, int32_t w, int32_t n_out, int32_t c_out,
                                 int32_t h_out, int32_t w_out);
}
