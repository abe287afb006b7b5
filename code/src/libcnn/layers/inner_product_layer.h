// Records and internal operations of the fully connected unit, shared by
// its model / instance file and its forward file.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"
#include "libcuda/qdev_context.h"

struct fc_model {
  int32_t bias_term;
  int32_t num_output;
  int32_t axis;
  cnn_blob blobs[2];  // weights; bias (and alpha) row
  int32_t quantized;
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t fl_params;
  int32_t fl_alpha;
  int32_t fl_bias;
  int32_t quant_mode;  // 0: one scale for the layer, 1: one alpha per output
  int32_t negative_expand;
};
static_assert(sizeof(fc_model) <= 384, "fc_model");

// The normalised axis, M and K are the instance's: instances of one model may
// see inputs of different dimension counts.
struct fc_instance {
  fc_model* model;
  cnn_blob bias_multiplier;
  void* staging_buffer;
  void* acc_buffer;
  int32_t axis;
  int32_t M;
  int32_t K;
};
static_assert(sizeof(fc_instance) <= 464, "fc_instance");

extern "C" {

// The first dimension equal to value is N; the largest other one is K (the
// largest of all when none equals value; 0 without dimensions).
int32_t cnn_blob_max_other_dim(const cnn_blob* blob, int32_t value);

int32_t CNN_FULLYCONNECTED_forward_int8(fc_instance* inst, cnn_layer* layer);
// The inputs the roads read (fixed point: fp32 or int8; float: plain maps):
// 1 or 0x86004E21. Asked by instance sizing, creation, reshape and the forward.
int32_t cnn_fc_input_limits(const fc_model* m, const cnn_blob* in);

// y = x W (+ bias): x M x K, W stored K x N, y M x N.
int32_t cnn_sgemm_cublas(cuda_handle* handle, const void* x, const void* W, const void* bias,
                         void* y, int32_t type, int32_t M, int32_t K, int32_t N, int32_t bias_term);
// acc = x8 W8 over K4 (x8 M x K4, W8 K4 x N4), then y = acc * scale (+ bias):
// scale alpha[n] with alpha_flag, else 2^-shift.
int32_t cnn_sgemm_int8_cublas(cuda_handle* handle, const int8_t* x8, const int8_t* W8,
                              const float* bias, const float* alpha, float* y, int32_t M,
                              int32_t K4, int32_t N, int32_t bias_term, int32_t alpha_flag,
                              int32_t* acc, int32_t shift);
// rows rows of length bytes into rows of pitch bytes, zero padded.
int32_t CNN_FULLYCONNECTED_int8_input_align4(const void* src, void* dst, int32_t rows,
                                             int32_t length, int32_t pitch,
                                             const cnn_stream_record* stream);

// Byte sizes of the int8 buffers of an instance whose input gives M x K.
uint64_t cnn_fc_staging_bytes(const cnn_blob* input, int64_t M, int64_t K);
uint64_t cnn_fc_acc_bytes(int64_t M, int64_t N);
// Offset of the aligned rows within staging_buffer.
uint64_t cnn_fc_staging_aligned_offset(const cnn_blob* input, int64_t M, int64_t K);

}  // extern "C"
