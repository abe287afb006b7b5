// Launchers of the Sigmoid layer: fp32 and int8 vec4 / vec32. Device
// pointers; null pointers give 0x8000002E, a launch failure
// 0x86000000 + error.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// y = 1 / (1 + e^-x) over n * c * h * w floats; a type other than fp32
// gives 0x80000003.
int32_t cnn_sigmoid_forward_cuda_fp32(const float* in, float* out, int32_t data_type, int32_t n,
                                      int32_t c, int32_t h, int32_t w,
                                      qdev::cudaStream_t stream);

// q -> trim(sigmoid(q * 2^-fl_in) * 2^fl_out, ext) for every byte of the
// vec32 buffer (one byte per thread) or the vec4 buffer (4 per thread).
int32_t cnn_sigmoid_forward_int8_tensor_core_launch(const int8_t* in, int8_t* out, int32_t n,
                                                    int32_t c, int32_t h, int32_t w,
                                                    int32_t fl_in, int32_t fl_out, int32_t ext,
                                                    qdev::cudaStream_t stream);
int32_t cnn_sigmoid_forward_int8_launch(const int8_t* in, int8_t* out, int32_t n, int32_t c,
                                        int32_t h, int32_t w, int32_t fl_in, int32_t fl_out,
                                        int32_t ext, qdev::cudaStream_t stream);
}
