// Launchers of the Power layer: y = (x * scale + shift)^power over fp32 and
// int8 vec4 / vec32 buffers. Device pointers; null pointers give
// 0x8000002E, a launch failure 0x86000000 + error.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// n * c * h * w floats; fp16 and int8 give 0x86004E21.
int32_t cnn_power_forward_fp32_no_power_launch(const float* in, float* out, int32_t data_type,
                                               int32_t n, int32_t c, int32_t h, int32_t w,
                                               int32_t power, float shift, float scale,
                                               qdev::cudaStream_t stream);

// Every code q of the vec32 (tensor-core form) or vec4 buffer becomes
// trim((q * scale * 2^-fl_in + shift)^power * 2^fl_out, ext).
int32_t cnn_power_int8_tensor_core_cuda(const int8_t* in, int8_t* out, int32_t n, int32_t c,
                                        int32_t h, int32_t w, int32_t power, float shift,
                                        float scale, int32_t fl_in, int32_t fl_out, int32_t ext,
                                        qdev::cudaStream_t stream);
int32_t cnn_power_int8_cuda(const int8_t* in, int8_t* out, int32_t n, int32_t c, int32_t h,
                            int32_t w, int32_t power, float shift, float scale, int32_t fl_in,
                            int32_t fl_out, int32_t ext, qdev::cudaStream_t stream);
}
