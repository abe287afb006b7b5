#pragma once
// GPU build only: per-channel scaling of the Scale layer. The data is outer
// blocks of S channels of `inner` floats; element i belongs to channel
// (i / inner) mod S. 512 threads per block; the CUDA last-error status comes
// back mapped to an engine code.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// data[i] *= scale[channel of i]
int32_t zrkcnn_gpu_scale_channel_scale(const float* scale, float* data, int32_t inner, int32_t S,
                                       int32_t outer);
// data[i] += bias[channel of i]
int32_t zrkcnn_gpu_scale_channel_bias(const float* bias, float* data, int32_t inner, int32_t S,
                                      int32_t outer);

#ifdef __cplusplus
}
#endif
