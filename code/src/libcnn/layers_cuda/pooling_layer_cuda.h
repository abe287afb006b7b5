// Launchers of the pooling kernels that do not go through cuDNN: max pooling
// of fp32 planes (optionally with the arg-max mask) and of int8 vec4 cells,
// average pooling of int8 vec4 cells with re-quantisation. Device pointers;
// the caller computes the output size. Return CNN_STATUS.
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

extern "C" {

// data_type: CNN_DT_FLT32 or CNN_DT_INT8 (vec4, c already a multiple of 4,
// no mask). format, n_out and the two pad words are not read.
int32_t cnn_pooling_forward_cuda(const void* input, void* output, float* mask, int32_t format,
                                 int32_t n, int32_t c, int32_t h_in, int32_t w_in, int32_t n_out,
                                 int32_t c_out, int32_t h_out, int32_t w_out, int32_t kh,
                                 int32_t kw, int32_t sh, int32_t sw, int32_t ph, int32_t pw,
                                 int32_t pad_in, int32_t pad_out, int32_t data_type,
                                 qdev::cudaStream_t stream);

// Each mean is scaled by 2^shift and trimmed with the lower bound -127 - ext.
int32_t cnn_ave_pooling_forward_cuda(const int8_t* input, int8_t* output, int32_t n, int32_t c,
                                     int32_t h_in, int32_t w_in, int32_t n_out, int32_t c_out,
                                     int32_t h_out, int32_t w_out, int32_t kh, int32_t kw,
                                     int32_t sh, int32_t sw, int32_t ph, int32_t pw, int32_t shift,
                                     qdev::cudaStream_t stream, int32_t ext);
// The same over the 32-channel packing of the tensor-core mode, on the
// engine's kernel rather than the library's pooling, so that its means round
// as the other int8 layers' do.
int32_t cnn_ave_pooling_forward_cudnn_tensor_core(const int8_t* input, int8_t* output, int32_t n,
                                                  int32_t c, int32_t h_in, int32_t w_in,
                                                  int32_t c_out, int32_t h_out, int32_t w_out,
                                                  int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                                  int32_t ph, int32_t pw, int32_t shift,
                                                  qdev::cudaStream_t stream, int32_t ext);

// The entry for pooling kinds with no kernel: only data_type is read. fp16
// is "not implement" (0x86004E21), anything else a bad argument.
int32_t cnn_pooling_forward_cuda_unsupported(const void* input, void* output, int32_t format,
                                             int32_t n, int32_t c, int32_t h_in, int32_t w_in,
                                             int32_t n_out, int32_t c_out, int32_t h_out,
                                             int32_t w_out, int32_t kh, int32_t kw, int32_t sh,
                                             int32_t sw, int32_t ph, int32_t pw, int32_t pad,
                                             int32_t data_type);

}  // extern "C"
