// Launchers of the IntEltBN layer: two int8 inputs combined per channel as a
// fused element-wise sum and batch normalisation,
// out = trim((a0[ch] * x0 + a1[ch] * x1 + b[ch]) * 2^-shift, ext).
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

// What the launchers need of the layer's instance.
struct int_elt_bn_launch_args {
  const float* a0;  // per channel, device
  const float* a1;
  const float* b;
  int32_t shift;     // fl_params
  int32_t ext;       // negative_expand
  void* scratch[2];  // int8 form of an input that is not int8 in the layer's packing
};

extern "C" {

// Output 0 must be int8 (else 0x86004E21); runs the path of the layer's
// packing and marks output 0 int8 in that packing.
int32_t cnn_int_elt_bn_forward_cuda_int8_vec(const int_elt_bn_launch_args* args, cnn_layer* layer);
// The two paths: vec4 (one 4-byte group per thread) and vec32 (one byte).
int32_t cnn_int_elt_bn_forward_int8_vec_launch(const int_elt_bn_launch_args* args,
                                               cnn_layer* layer);
int32_t cnn_int_elt_bn_forward_int8_vec_tensor_core_launch(const int_elt_bn_launch_args* args,
                                                           cnn_layer* layer);

}  // extern "C"
