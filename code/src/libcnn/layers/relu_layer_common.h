// What ReLU, ReLU3D and ReLU_None share: records, size tables, the output
// description and the forward pass's operands.
#pragma once

#include <cstdint>

#include "libcnn/layers/relu_layer.h"
#include "libcuda/qdev.h"

// Clears the three tables; table 0 holds the 128-byte record.
int32_t relu_host_tabs(mem_tab* tab);
// The instance record (the model pointer), after the blob-count checks.
int32_t relu_create_record(cnn_layer* layer, cnn_allocator* alloc, void** priv);
// Output 0 describes input 0: dims, type, layout, pads and the int8
// description; with own_data it keeps its own device data and the net's
// vec alignment instead of the input's.
int32_t relu_copy_shape(cnn_layer* layer, bool own_data);
// The leaky kernels have no int8 form: 0x86004E21 for a slope (a NaN one
// too) over int8 output 0, else 1. Asked with the output shape, so instance
// sizing refuses what the forward would.
int32_t relu_slope_limits(const cnn_layer* layer);

// Dims of output 0 (missing axes count 1; l is 1 for a 4-D blob) and the
// plane with the pads' margins.
struct relu_dims {
  int32_t n, c, l, h, w;
  int32_t padded_h, padded_w;
};

struct relu_forward_args {
  const cnn_relu_model* model;
  const void* x;   // input 0's data
  void* y;         // output 0's data
  int32_t type;    // output 0's
  int32_t format;  // input 0's
  relu_dims dims;
  qdev::cudaStream_t stream;
};

// Checks the layer and gathers the operands (half pointers for fp16).
int32_t relu_forward_prepare(void* priv, cnn_layer* layer, relu_forward_args* a);
