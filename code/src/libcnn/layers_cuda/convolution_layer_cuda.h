// Launchers that finish a convolution's output: per-channel bias, bias with
// ReLU or leaky ReLU, the int32 accumulators of the int8 convolution into
// floats, and the reorders of int8 filters and biases for the tensor-core
// int8 convolution. Device pointers; every launcher returns CNN_STATUS.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

// A vec32 int8 filter: output channels rounded up to 32, input channel
// groups of 32, kernel rows, kernel columns.
struct cnn_conv_filter_dims {
  int32_t k32, c32, r, s;
};

extern "C" {

// data[n, c, p] += bias[c] in place (fp32 only).
int32_t CNN_CONV_addbias_cuda(float* data, const float* bias, int32_t HW, int32_t C, int32_t N,
                              int32_t data_type, qdev::cudaStream_t stream);
// data[n, c, p] = max(data[n, c, p] + bias[c], 0) in place (fp32 only).
int32_t CNN_CONV_addbias_with_relu_cuda(float* data, const float* bias, int32_t HW, int32_t C,
                                        int32_t N, int32_t data_type, qdev::cudaStream_t stream);
// out[n, c, p] = acc[n, c, p] * m + b: m = alpha[c] with alpha_flag, else
// 2^-shift; b = bias[c] with has_bias, else 0. acc has C rounded up to 4
// channels per image.
int32_t CNN_CONV_addbias_int8_cuda(float* out, const float* bias, const float* alpha, int32_t HW,
                                   int32_t C, int32_t N, int32_t shift, const int32_t* acc,
                                   int32_t has_bias, int32_t alpha_flag,
                                   qdev::cudaStream_t stream);
// relu 0: in += bias[c] in place; relu 1: out = v > 0 ? v : v * slope
// (0 for slope 0) with v = in + bias[c].
int32_t CNN_CONV_relu_bias_cuda(float* in, float* out, const float* bias, int32_t data_type,
                                int32_t HW, int32_t C, int32_t N, int32_t relu,
                                qdev::cudaStream_t stream, float slope);
// out = in > 0 ? in : in * slope (0 for slope 0).
int32_t CNN_CONV_relu_cuda(const float* in, float* out, int32_t data_type, int32_t HW, int32_t C,
                           int32_t N, qdev::cudaStream_t stream, float slope);
// Reorders a vec32 filter (dims.k32 rows of c32 * r * s 32-byte chunks).
int32_t CNN_CONV_Reorder_filter_cuda_v2(const int8_t* src, int8_t* dst, cnn_conv_filter_dims dims,
                                        qdev::cudaStream_t stream);
// Reorders dims.k32 bias floats.
int32_t CNN_CONV_Reorder_bias_cuda(const float* src, float* dst, cnn_conv_filter_dims dims,
                                   qdev::cudaStream_t stream);
// A plain K x C x R x S filter into the tensor-core layout in one pass:
// Cp / 32 channel groups, R * S taps, Kp output slots (Kp and Cp multiples
// of 32, at least K and C); channels beyond K and C are zero.
int32_t CNN_CONV_toC32RSK32_cuda(const int8_t* src, int8_t* dst, int32_t Kp, int32_t Cp, int32_t R,
                                 int32_t S, int32_t K, int32_t C, qdev::cudaStream_t stream);
}
