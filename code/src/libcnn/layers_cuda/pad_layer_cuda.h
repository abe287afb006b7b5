// Launchers of the PadQuantize layer: a constant border P positions wide on
// all four sides of int8 vector blobs (vec4 / vec32). Device pointers.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// Checks the input format (CNN_FORMAT_NCHW_VEC), input and output types
// (int8), then runs the launcher of vec_align (2: vec32, else vec4).
int32_t cnn_pad_forward_cuda(const void* input, void* output, int32_t in_format, int32_t in_type,
                             int32_t out_type, int32_t P, float pad_value, int32_t n, int32_t c,
                             int32_t h_in, int32_t w_in, int32_t h_out, int32_t w_out,
                             qdev::cudaStream_t stream, int32_t ext, int32_t fl_in, int32_t fl_out,
                             int32_t vec_align);

// fl_in must equal fl_out (else 0x86004E21); the border holds
// trim(pad_value * 2^fl_out, ext) in every lane.
int32_t cnn_pad_forward_int8_vec_launch(const void* input, void* output, int32_t P, float pad_value,
                                        int32_t n, int32_t c, int32_t h_in, int32_t w_in,
                                        int32_t h_out, int32_t w_out, qdev::cudaStream_t stream,
                                        int32_t ext, int32_t fl_in, int32_t fl_out);
int32_t cnn_pad_forward_int8_vec_tensor_core_launch(const void* input, void* output, int32_t P,
                                                    float pad_value, int32_t n, int32_t c,
                                                    int32_t h_in, int32_t w_in, int32_t h_out,
                                                    int32_t w_out, qdev::cudaStream_t stream,
                                                    int32_t ext, int32_t fl_in, int32_t fl_out);

}  // extern "C"
