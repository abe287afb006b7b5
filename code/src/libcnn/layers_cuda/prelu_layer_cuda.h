// Launchers of the PReLU layer. Device pointers; the slopes are fp32, one per
// channel.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// y = x > 0 ? x : x * slope[ch] over n images of c planes of hw floats (plane
// ch at ch * channel_stride). A type other than fp32 gives 0x80000003
// without a launch; a launch failure 0x86000000 + error.
int32_t CNN_PRELU_nchw_launch(const float* in, float* out, const float* slope, int32_t n,
                              int32_t c, int32_t hw, int32_t channel_stride, int32_t data_type,
                              qdev::cudaStream_t stream);

// Codes of n images of c channels of hw positions in the vec_align packing
// (CNN_VEC_ALIGN_4, CNN_VEC_ALIGN_32, anything else plain planes); c is the
// real channel count and slope holds c values. q > 0: q * 2^pos_shift; else
// q * slope[ch] / 2^neg_shift; trimmed with the lower-bound extension ext.
// 1, or 0x86000000 + error on a launch failure.
int32_t CNN_PRELU_QUANTI_launch(const int8_t* in, int8_t* out, const float* slope, int32_t n,
                                int32_t c, int32_t hw, int32_t pos_shift, int32_t neg_shift,
                                int32_t ext, qdev::cudaStream_t stream, int32_t vec_align);
}
