// Launchers of the axis-reordering layers: the general four-axis permutation
// (fp32, int8 vec4 / vec32) and the sequence axis swap.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/shape_kernel.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// fp32 output: 1; fp16: "not support fp16", 0x80000003; other types: 1, no work.
int32_t compute_permute_data_launch(cnn_layer* layer, const permute_state* s);
int32_t compute_permute_data_vec4_launch(cnn_layer* layer, const permute_state* s);
int32_t compute_permute_data_vec32_launch(cnn_layer* layer, const permute_state* s);

int32_t cnn_axis_swap_launch(const float* src, float* dst, int32_t n, int32_t c, int32_t w,
                             qdev::cudaStream_t stream);
// The layer's name for the same launcher.
int32_t cnn_axis_swap_forward_cuda(const float* src, float* dst, int32_t n, int32_t c, int32_t w,
                                   qdev::cudaStream_t stream);

}  // extern "C"
