// Launcher of the int8 TanH layer (vec4 or vec32 buffers). Device pointers.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// q -> trim(tanh(q * 2^-fl_in) * 2^fl_out, ext) for every byte of the packed
// buffer (vec_align 2: vec32, else vec4). Null pointers 0x8000002E, a data
// type other than int8 0x80000003, a launch failure 0x86000000 + error.
int32_t CNN_TANH_Kernel_vec_launch(const int8_t* in, int8_t* out, int32_t data_type, int32_t n,
                                   int32_t c, int32_t h, int32_t w, int32_t fl_in,
                                   int32_t fl_out, qdev::cudaStream_t stream, int32_t vec_align,
                                   int32_t ext);
}
