// Launchers between float, plain int8 and the two int8 channel-vector
// layouts (vec4: NC4HW4, vec32: NC32HW32), re-quantisation and parameter
// scaling. Pointers are device pointers; every launcher returns CNN_STATUS.
//
// A fixed-point group record is 17 i32: fl_num, fl[8], fl_end[8]; group i
// covers the channels from fl_end[i - 1] (0 for the first) below fl_end[i].
#pragma once

#include <cstdint>

#include "libcuda/qdev.h"

// One count, eight fl values and eight ends: fl[i] is word 1 + i and fl_end[i] is word 9 + i. For
// two groups with fl 4 and 5 and ends 16 and 24, channels 0 to 15 use 4 and channels 16 to 23 use
// 5.
constexpr int32_t CNN_FL_RECORD_WORDS = 17;

extern "C" {

// A vector layout stores whole cells, so its buffer is larger than N * C * H * W when C is not a
// multiple of the cell: 6 channels take the room of 8 in vec4 and of 32 in vec32.
int32_t cnn_trim_float2int8_vec(const float* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                int32_t W, int32_t power, qdev::cudaStream_t stream, int32_t ext);
int32_t cnn_trim_float2int8_vec_tensor_core(const float* in, int8_t* out, int32_t N, int32_t C,
                                            int32_t H, int32_t W, int32_t power,
                                            qdev::cudaStream_t stream, int32_t ext);
// Int8 on both sides and neither a power nor a group record, so a caller has no scale to pass
// here.
int32_t cnn_trim_zip_nchw_vec(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                              int32_t W, int32_t data_type, qdev::cudaStream_t stream,
                              int32_t vec_align);
// fl_record comes without a length, so it has to lead to a full 17-word record. A code q stands
// for q * 2^-fl of its channel's group: 24 at fl 4 is 1.5.
int32_t cnn_unzip_nchw_vec(const int8_t* in, float* out, int32_t N, int32_t C, int32_t H, int32_t W,
                           const int32_t* fl_record, qdev::cudaStream_t stream);
int32_t cnn_unzip_nchw_vec_tensor_core(const int8_t* in, float* out, int32_t N, int32_t C,
                                       int32_t H, int32_t W, const int32_t* fl_record,
                                       qdev::cudaStream_t stream);
int32_t cnn_unzip_nchw_vec_int8(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                int32_t W, int32_t power, qdev::cudaStream_t stream, int32_t ext);
int32_t cnn_unzip_nchw_vec_int8_tensor_core(const int8_t* in, int8_t* out, int32_t N, int32_t C,
                                            int32_t H, int32_t W, int32_t power,
                                            qdev::cudaStream_t stream, int32_t ext);
// This launcher and the reverse one below take ext before stream; the others here that have both
// take stream first.
int32_t cnn_trim_char_vec32_2_vec4(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                   int32_t W, int32_t power, int32_t ext,
                                   qdev::cudaStream_t stream);
int32_t cnn_trim_char_vec4_2_vec32(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                   int32_t W, int32_t power, int32_t ext,
                                   qdev::cudaStream_t stream);

// n is a flat element count, so to cover a whole vector-layout blob it has to include the padding:
// 6 channels on a 2 x 2 map in vec4 are 32 elements, not 24.
int32_t cnn_trim_char_fl_cuda(const int8_t* in, int8_t* out, int32_t n, int32_t power,
                              qdev::cudaStream_t stream, int32_t ext);
int32_t cnn_trim_float2fixpt_vec_cuda(const float* in, int8_t* out, int32_t n, int32_t power,
                                      qdev::cudaStream_t stream, int32_t ext);
// The input may mix fl values by group, while target_fl is a single value for the output. The
// number 1.25 is code 40 at fl 5 but code 20 at fl 4.
int32_t cnn_trim_reduce_fl_cuda(const int8_t* in, int8_t* out, int32_t N, int32_t C, int32_t H,
                                int32_t W, const int32_t* fl_record, int32_t target_fl,
                                qdev::cudaStream_t stream, int32_t ext);
int32_t cnn_trim_fl_vec_tensor_core_cuda(const int8_t* in, int8_t* out, int32_t N, int32_t C,
                                         int32_t H, int32_t W, const int32_t* fl_record,
                                         int32_t target_fl, qdev::cudaStream_t stream, int32_t ext);
int32_t cnn_trim_fl_bias_cuda(const float* in, int8_t* out, const float* bias, const float* alpha,
                              int32_t N, int32_t C, int32_t H, int32_t W, int32_t has_bias,
                              int32_t relu, qdev::cudaStream_t stream, int32_t vec_align,
                              int32_t ext);
// scale is one float passed by value, where the general launcher above takes alpha through a
// pointer. The layout is fixed by the choice of function instead of a vec_align argument.
int32_t cnn_trim_fl_bias_vec4_cuda(const float* in, int8_t* out, const float* bias, int32_t N,
                                   int32_t C, int32_t H, int32_t W, float scale,
                                   qdev::cudaStream_t stream, int32_t ext);
int32_t cnn_trim_fl_bias_vec32_cuda(const float* in, int8_t* out, const float* bias, int32_t N,
                                    int32_t C, int32_t H, int32_t W, float scale,
                                    qdev::cudaStream_t stream, int32_t ext);

// There is no separate output: the scaled parameters replace the originals, so a repeated call
// starts from values that are already scaled.
int32_t cnn_trim_fl_float_cuda(float* data, int32_t fl, int32_t n, qdev::cudaStream_t stream);
int32_t cnn_trim_fl_float_alpha_cuda(float* data, const float* alpha, int32_t fl, int32_t n,
                                     int32_t inner, qdev::cudaStream_t stream);
int32_t cnn_trim_fl_float_channel_alpha_cuda(float* data, const float* alpha, int32_t fl, int32_t n,
                                             int32_t inner, int32_t C, int32_t groups,
                                             qdev::cudaStream_t stream);
int32_t cnn_trim_splite_alpha_cuda(float* data, int32_t fl, int32_t n, int32_t two_part,
                                   qdev::cudaStream_t stream);
// Truncation towards zero of integral codes into 8-, 32- and 16-bit data.
int32_t cnn_trim_float2char_vec_cuda(const float* in, int8_t* out, int32_t n,
                                     qdev::cudaStream_t stream);
int32_t cnn_trim_float2int_cuda(const float* in, int32_t* out, int32_t n,
                                qdev::cudaStream_t stream);
// out holds 16-bit values, so codes have to fit -32768 to 32767.
int32_t cnn_trim_float2short_cuda(const float* in, int16_t* out, int32_t n,
                                  qdev::cudaStream_t stream);

}  // extern "C"
