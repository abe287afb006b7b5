// Element-wise float launchers over count values (device pointers). They
// report nothing: a failed launch shows at the caller's next checked call.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// data[i] = value
void cnn_set_value_cuda(int32_t count, float value, float* data, qdev::cudaStream_t stream);
// data[i] = sqrt(data[i] + eps)
void cnn_sqrt_launch(int32_t count, float eps, float* data, qdev::cudaStream_t stream);
// out[i] = a[i] / b[i], a[i] * b[i], a[i] - b[i]
void cnn_div_launch(int32_t count, const float* a, const float* b, float* out,
                    qdev::cudaStream_t stream);
void cnn_mul_launch(int32_t count, const float* a, const float* b, float* out,
                    qdev::cudaStream_t stream);
void cnn_sub_launch(int32_t count, const float* a, const float* b, float* out,
                    qdev::cudaStream_t stream);
// data[i] = data[i] * scale[i / inner] + shift[i / inner], fused
void cnn_bn_launch(int32_t count, int32_t inner, const float* scale, const float* shift,
                   float* data, qdev::cudaStream_t stream);
}
