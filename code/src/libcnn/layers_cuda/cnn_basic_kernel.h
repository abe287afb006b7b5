// Input preparation launchers: 8-bit to float, scaling, mean subtraction,
// and the matrix transposes of weight matrices. Pointers are device pointers.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// blob: the input's record; its gpu_data is the float destination, src the
// 8-bit pixels (type 0). Float inputs (type 1) are worked on in place.
int32_t CNN_data_scale_cuda(cnn_blob* blob, const uint8_t* src, float scale,
                            qdev::cudaStream_t stream);
int32_t CNN_data_uchar2float_cuda(cnn_blob* blob, const uint8_t* src, qdev::cudaStream_t stream);

// mean_kind 1: one value per channel; 2: a mean file of the data's per-image shape.
int32_t CNN_sub_mean_cuda(cnn_blob* data, const uint8_t* src, const cnn_blob* mean,
                          int32_t mean_kind, float scale, qdev::cudaStream_t stream);
int32_t CNN_sub_mean_channel_cuda(float* data, const uint8_t* src, int32_t data_type,
                                  const float* mean, float scale, int32_t C, int32_t N, int32_t S,
                                  qdev::cudaStream_t stream);
int32_t CNN_sub_mean_file_cuda(float* data, const uint8_t* src, int32_t data_type,
                               const float* mean, float scale, int32_t C, int32_t N, int32_t S,
                               qdev::cudaStream_t stream);
int32_t CNN_sub_mean_const_cuda(float* data, float mean, float scale, int32_t N, int32_t S,
                                qdev::cudaStream_t stream);
int32_t CNN_sub_mean_const3_cuda(float* data, float mean0, float mean1, float mean2, float scale,
                                 int32_t N, int32_t S, qdev::cudaStream_t stream);

// rows x cols into cols x rows; the _4c form pads both sides to multiples of 4
// with zeros (cols4 x rows4).
int32_t CNN_matrix_rotate_cuda(float* out, const float* in, int32_t rows, int32_t cols,
                               int32_t data_type, qdev::cudaStream_t stream);
int32_t CNN_matrix_rotate_4c_cuda(float* out, const float* in, int32_t rows, int32_t cols,
                                  int32_t data_type, qdev::cudaStream_t stream);

}  // extern "C"
