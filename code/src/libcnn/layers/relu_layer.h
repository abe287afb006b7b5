// The rectifier layers' shared record and parameter text (ReLU, ReLU3D,
// ReLU_None).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cnn_relu_model {
  float negative_slope;
  int32_t is_3d;
};
constexpr uint64_t CNN_RELU_RECORD_SIZE = 128;

extern "C" {

// negative_slope (default 0); an unreadable value gives 0x80000031.
int32_t CNN_RELU_parse_param(const char* hyperparams, const void* paramblobs,
                             cnn_layer_desc* desc, cnn_relu_model* model);
int32_t CNN_RELUNONE_parse_param(const char* hyperparams, const void* paramblobs,
                                 cnn_layer_desc* desc, cnn_relu_model* model);

int32_t CNN_RELU_compute_in_out_shape(cnn_layer* layer);
int32_t CNN_RELUNONE_compute_in_out_shape(cnn_layer* layer);

// x to y through the dnn library's rectifier (fp32 or fp16; ReLU_None also
// int8 vec4).
int32_t cnn_relu_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type, int32_t n,
                               int32_t c, int32_t h, int32_t w, int32_t mode);
int32_t cnn_relu_forward_cudnn_3d(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                  int32_t n, int32_t c, int32_t l, int32_t h, int32_t w,
                                  int32_t mode);
int32_t cnn_relunone_forward_cudnn(cuda_handle* ctx, const void* x, void* y, int32_t type,
                                   int32_t n, int32_t c, int32_t h, int32_t w, int32_t mode);

}  // extern "C"
