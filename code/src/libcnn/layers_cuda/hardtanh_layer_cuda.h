// Launchers of the HardTanh layer: the clamp over floats and over int8 vec4
// and vec32 buffers (in place). Device pointers; every launcher returns
// CNN_STATUS.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// y = min(max(x, lo), hi) over a * b floats; fp16 ("fp16 not implement") and
// other types give 0x80000003. The unnamed integers are not read.
int32_t cnn_hardtanh_forward_cuda(const float* in, float* out, int32_t data_type, int32_t,
                                  int32_t a, int32_t b, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, float lo, float hi, qdev::cudaStream_t stream);

// Every code of n * ceil(c / 4) * h * w groups of 4 bytes clamped to
// [trunc(lo * 2^fl), trunc(hi * 2^fl)], the codes saturated to int8. The
// second pointer is not read.
int32_t cnn_hardtanh_forward_int8_vec_cuda(int8_t* data, const void*, int32_t n, int32_t c,
                                           int32_t h, int32_t w, float lo, float hi, int32_t fl,
                                           qdev::cudaStream_t stream);
// The same over n * ceil(c / 32) * h * w runs of 32 bytes (vec32).
int32_t cnn_hardtanh_forward_int8_tensor_core_cuda(int8_t* data, const void*, int32_t n,
                                                   int32_t c, int32_t h, int32_t w, float lo,
                                                   float hi, int32_t fl,
                                                   qdev::cudaStream_t stream);
}
