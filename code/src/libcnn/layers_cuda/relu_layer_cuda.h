// Launchers of the rectifier layers: ReLU and leaky ReLU over floats (in
// place for ReLU, into a second buffer for ReLU_None) and max(q, 0) over int8
// vec4 and vec32 buffers. Device pointers; every launcher returns CNN_STATUS.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// y = max(x, 0) over a * b floats; fp16 (printing "arch not support fp16")
// and other types give 0x80000003. The unnamed integers are not read.
int32_t cnn_relu_forward_cuda(const float* in, float* out, int32_t data_type, int32_t, int32_t a,
                              int32_t b, int32_t, int32_t, int32_t, int32_t, int32_t,
                              qdev::cudaStream_t stream);
int32_t cnn_relunone_forward_cuda(const float* in, float* out, int32_t data_type, int32_t,
                                  int32_t a, int32_t b, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, qdev::cudaStream_t stream);

// y = x > 0 ? x : x * slope over n*c*h*w floats; fp16 ("arch not support
// fp16") and other types refused.
int32_t cnn_relu_forward_cuda_neg(const float* in, float* out, int32_t data_type, int32_t format,
                                  int32_t n, int32_t c, int32_t h, int32_t w,
                                  qdev::cudaStream_t stream, float slope);
int32_t cnn_relunone_forward_cuda_neg(const float* in, float* out, int32_t data_type,
                                      int32_t format, int32_t n, int32_t c, int32_t h, int32_t w,
                                      qdev::cudaStream_t stream, float slope);

// In place over n * ceil(c / 4) * h * w groups of 4 bytes (vec4).
int32_t cnn_relu_forward_int8_vec_cuda_vec4(int8_t* data, int32_t n, int32_t c, int32_t h,
                                            int32_t w, qdev::cudaStream_t stream);
// In place over n * ceil(c / 32) * h * w runs of 32 bytes (vec32).
int32_t cnn_relu_forward_int8_vec_cuda(int8_t* data, int32_t n, int32_t c, int32_t h, int32_t w,
                                       qdev::cudaStream_t stream);
// The vec32 launcher under the layer's name for the tensor-core layout.
int32_t cnn_relu_forward_int8_tensor_core_cuda(int8_t* data, int32_t n, int32_t c, int32_t h,
                                               int32_t w, qdev::cudaStream_t stream);
// From in to out; vec_align 2: the vec32 layout, else vec4.
int32_t cnn_relunone_forward_int8_vec_cuda(const int8_t* in, int8_t* out, int32_t n, int32_t c,
                                           int32_t h, int32_t w, qdev::cudaStream_t stream,
                                           int32_t vec_align);
}
