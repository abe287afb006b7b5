// Launchers of the element-wise layer: fp32 products, weighted sums and
// maxima, int8 combinations in the vec4 / vec32 layouts with an int8 or a
// float result. Inputs are arrays of device data pointers; factors of the
// int8 launchers are host floats, one per input.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

// Input counts the fp32 and the int8 launchers take at most.
constexpr int kEltwiseMaxFloatInputs = 8;
constexpr int kEltwiseMaxInt8Inputs = 4;

extern "C" {

// out = sum coeff[k] * in[k] over N = 2..8 inputs of n * c * hw floats;
// with fused set also second = max(out * scale[ch] + shift[ch], 0).
int32_t cnn_eltwise_sum_forward_cuda_fp32(const void* const* inputs, void* output,
                                          const float* coeff, int32_t fused, const float* scale,
                                          const float* shift, float* second, int32_t n, int32_t c,
                                          int32_t hw, int32_t N, int32_t data_type,
                                          qdev::cudaStream_t stream);
// out = product of the N = 2..8 inputs; coeff and the fused arguments are not read.
int32_t cnn_eltwise_prod_forward_cuda(const void* const* inputs, void* output, const float* coeff,
                                      int32_t fused, const float* scale, const float* shift,
                                      float* second, int32_t n, int32_t c, int32_t hw, int32_t N,
                                      int32_t data_type, qdev::cudaStream_t stream);
// out = max(in[0], in[1]); N must be 2.
int32_t cnn_eltwise_max_forward_cuda(const void* const* inputs, void* output, int32_t fused,
                                     const float* scale, const float* shift, float* second,
                                     int32_t n, int32_t c, int32_t hw, int32_t N, int32_t data_type,
                                     qdev::cudaStream_t stream);

// int8 in, int8 out: trim(sum factors[k] * q[k], ext) over N = 2..4 inputs.
int32_t cnn_eltwise_sum_forward_cuda(const void* const* inputs, void* output, const float* factors,
                                     int32_t n, int32_t c, int32_t h, int32_t w, int32_t N,
                                     qdev::cudaStream_t stream, int32_t vec_align, int32_t ext);
// trim(max(factors[0] * q0, factors[1] * q1), ext); N is not read.
int32_t cnn_eltwise_max_forward_cuda_vec(const void* const* inputs, void* output,
                                         const float* factors, int32_t n, int32_t c, int32_t h,
                                         int32_t w, int32_t N, qdev::cudaStream_t stream,
                                         int32_t vec_align, int32_t ext);
// trim(q0 * q1 * 2^-shift, ext); N must be 2.
int32_t cnn_eltwise_prod_forward_cuda_vec(const void* const* inputs, void* output, int32_t n,
                                          int32_t c, int32_t h, int32_t w, int32_t N, int32_t shift,
                                          qdev::cudaStream_t stream, int32_t vec_align,
                                          int32_t ext);

// int8 in, plain NCHW float out: the same combinations times 2^-fl_out
// (sum, max) or 2^-shift (product), not rounded.
int32_t cnn_eltwise_sum4_forward_cuda(const void* const* inputs, float* output,
                                      const float* factors, int32_t n, int32_t c, int32_t h,
                                      int32_t w, int32_t N, int32_t fl_out,
                                      qdev::cudaStream_t stream, int32_t vec_align);
int32_t cnn_eltwise_max_forward_cuda_vec_float_out(const void* const* inputs, float* output,
                                                   const float* factors, int32_t n, int32_t c,
                                                   int32_t h, int32_t w, int32_t N, int32_t fl_out,
                                                   qdev::cudaStream_t stream, int32_t vec_align);
int32_t cnn_eltwise_prod_forward_cuda_vec_float_out(const void* const* inputs, float* output,
                                                    int32_t n, int32_t c, int32_t h, int32_t w,
                                                    int32_t N, int32_t shift,
                                                    qdev::cudaStream_t stream, int32_t vec_align);

}  // extern "C"
