// TanH and Sigmoid: the smooth activations, over floats through the dnn
// library and over int8 vec data through the engine's kernels. Both keep
// the same record.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cnn_tanh_model {
  int32_t has_fl;  // both "fl_layer_in" and "fl_layer_out" given
  int32_t fl_layer_in;
  int32_t fl_layer_out;
  int32_t negative_expand;  // lowers the int8 floor to -127 - negative_expand
};
typedef cnn_tanh_model cnn_sigmoid_model;
constexpr uint64_t CNN_TANH_RECORD_SIZE = 128;

extern "C" {

// An unreadable "negative_expand" gives 0x80000031.
int32_t CNN_TANH_parse_param(const char* hyperparams, const void* paramblobs,
                             cnn_layer_desc* desc, cnn_tanh_model* model);
int32_t CNN_SIGMOID_parse_param(const char* hyperparams, const void* paramblobs,
                                cnn_layer_desc* desc, cnn_sigmoid_model* model);
int32_t CNN_TANH_compute_in_out_shape(cnn_layer* layer);
int32_t CNN_SIGMOID_compute_in_out_shape(cnn_layer* layer);

}  // extern "C"

// With has_fl: output 0's int8 description becomes one group of
// fl_layer_out over its channels, in the net's vec alignment.
void cnn_tanh_set_int8_desc(cnn_blob* out, const cnn_tanh_model* m, int32_t hw_type);

// Output dims folded to (n, c, h, w): the axes between c and the last one
// run as h. False when a dimension is negative or the fold overflows.
bool cnn_act_dims(const cnn_blob* b, int32_t* n, int32_t* c, int32_t* h, int32_t* w);

// The forward passes' common checks: records and context present (else
// 0x80000002), one input and one output (else 0x80000031); logged.
int32_t cnn_act_forward_check(const void* priv, const cnn_layer* layer);
