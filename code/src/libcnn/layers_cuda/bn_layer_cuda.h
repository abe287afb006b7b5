// Launchers of the batch-norm layer: y = x * scale[c] + shift[c] on fp32
// NCHW data, and its int8 form on the vec4 / vec32 layouts.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// 1 for data types 1 (fp32) and 2 (fp16), else 0x80000003; only type is read.
int32_t cnn_bn_check_type(const void* input, void* output, const float* scale, const float* shift,
                          int32_t n, int32_t c, int32_t hw, int32_t stride, int32_t type);

// fp32: out[b*c*hw + k*stride + x] = in[same] * scale[k] + shift[k]. fp16
// has no kernel: 0x86004E21.
int32_t CNN_BN_nchw_cuda(const void* input, void* output, const float* scale, const float* shift,
                         int32_t n, int32_t c, int32_t hw, int32_t stride, int32_t type,
                         qdev::cudaStream_t stream);
// The same, then the rectifier of an in-place ReLU layer (NaN kept): the bits
// of CNN_BN_nchw_cuda followed by that layer.
int32_t CNN_BN_nchw_relu_cuda(const void* input, void* output, const float* scale,
                              const float* shift, int32_t n, int32_t c, int32_t hw,
                              int32_t stride, int32_t type, qdev::cudaStream_t stream);

// int8 codes at 2^-fl_in in, codes of scale * v + shift out; scale and shift
// already in output units, one per channel (padding lanes are not read).
// vec_align 1 (vec4) or 2 (vec32), else 0x80000003.
int32_t CNN_BN_nchw_int8_vec_cuda(const void* input, void* output, const float* scale,
                                  const float* shift, int32_t n, int32_t c, int32_t hw,
                                  int32_t fl_in, qdev::cudaStream_t stream, int32_t vec_align,
                                  int32_t ext);

}  // extern "C"
