// fp32 <-> fp16 conversion of device data (round to nearest even).
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

int32_t cnn_float2half_cuda(const float* in, uint16_t* out, int32_t n, qdev::cudaStream_t stream);
int32_t cnn_half2float_cuda(const uint16_t* in, float* out, int32_t n, qdev::cudaStream_t stream);

}  // extern "C"
