// PReLU, PReLUQuantize: the rectifier with one learned slope per channel, in
// place on every input-output pair.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cnn_prelu_model {
  cnn_blob slope;  // fp32 device data, one value per channel
  int32_t quanti_in;
  int32_t quanti_out;  // 1: int8 data allowed, output described at fl_layer_out
  int32_t fl_slope;    // the int8 negative branch divides by 2^fl_slope
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t has_fl;  // both lengths were read
};
constexpr uint64_t CNN_PRELU_RECORD_SIZE = 256;
constexpr uint64_t CNN_PRELU_INSTANCE_SIZE = 128;
static_assert(sizeof(cnn_prelu_model) <= CNN_PRELU_RECORD_SIZE, "prelu model record");

extern "C" {

// The stored data must hold exactly one blob (else 0x80000031); an unreadable
// "quanti_in", "quanti_out" or "fl_slope" gives 0x80000031.
int32_t CNN_PRELU_parse_param(const char* hyperparams, const void* paramblobs,
                              cnn_layer_desc* desc, cnn_prelu_model* model);
int32_t CNN_PRELU_compute_in_out_shape(void* priv, cnn_layer* layer);

}  // extern "C"
