// Launchers of the EltwiseWithBias layer: two inputs of one shape combined
// per channel, out = w0[ch] * x0 + w1[ch] * x1 + bias[ch]. Only mode 1 (sum)
// computes; any other mode gives 0x86004E21 with the output untouched. Device
// pointers, except the host references (_cpu), which take host memory.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// fp32 NCHW; w0, w1, bias hold c floats.
int32_t EltwiseWithBiasLayerForward_sum_launch(int32_t mode, int32_t n, int32_t c, int32_t h,
                                               int32_t w, const float* x0, const float* x1,
                                               const float* w0, const float* w1, const float* bias,
                                               float* output, qdev::cudaStream_t stream);

// int8 codes in the vec4 / vec32 layouts into int8:
// trim(((w0 * s0) * x0 + (w1 * s1) * x1 + bias * sb) * s_out, ext) on the
// real channels; padding lanes become 0. w0, w1, bias hold c floats.
int32_t EltwiseWithBiasLayerForward_NC4HW4_int8_sum_launch(
    int32_t mode, int32_t n, int32_t c, int32_t h, int32_t w, const int8_t* x0, const int8_t* x1,
    const float* w0, const float* w1, const float* bias, int8_t* output, float s0, float s1,
    float sb, float s_out, int32_t ext, qdev::cudaStream_t stream);
int32_t EltwiseWithBiasLayerForward_NC32HW32_int8_sum_launch(
    int32_t mode, int32_t n, int32_t c, int32_t h, int32_t w, const int8_t* x0, const int8_t* x1,
    const float* w0, const float* w1, const float* bias, int8_t* output, float s0, float s1,
    float sb, float s_out, int32_t ext, qdev::cudaStream_t stream);

// Plain int8 NCHW with signed-byte weights into exact 32-bit sums.
int32_t EltwiseWithBiasLayerForward_int8_sum_launch(int32_t mode, int32_t n, int32_t c, int32_t h,
                                                    int32_t w, const int8_t* x0, const int8_t* x1,
                                                    const int8_t* w0, const int8_t* w1,
                                                    const int8_t* bias, int32_t* output,
                                                    qdev::cudaStream_t stream);

// Host references of the same integer sum over the plain, vec4 and vec32
// layouts (output in the input's layout; padding lanes 0).
int32_t EltwiseWithBiasLayerForward_sum_cpu(int32_t mode, int32_t n, int32_t c, int32_t h,
                                            int32_t w, const int8_t* x0, const int8_t* x1,
                                            const int8_t* w0, const int8_t* w1, const int8_t* bias,
                                            int32_t* output);
int32_t EltwiseWithBiasLayerForward_NC4HW4_int8_sum_cpu(int32_t mode, int32_t n, int32_t c,
                                                        int32_t h, int32_t w, const int8_t* x0,
                                                        const int8_t* x1, const int8_t* w0,
                                                        const int8_t* w1, const int8_t* bias,
                                                        int32_t* output);
int32_t EltwiseWithBiasLayerForward_NC32HW32_int8_sum_cpu(int32_t mode, int32_t n, int32_t c,
                                                          int32_t h, int32_t w, const int8_t* x0,
                                                          const int8_t* x1, const int8_t* w0,
                                                          const int8_t* w1, const int8_t* bias,
                                                          int32_t* output);

}  // extern "C"
