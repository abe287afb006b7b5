// Launchers of the axis-reordering layers: the general four-axis permutation
// (fp32, int8 vec4 / vec32) and the sequence axis swap.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/shape_kernel.h"
#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev.h"

extern "C" {

// fp32 output: 1; fp16: "not support fp16", 0x80000003; other types have no
// kernel here: 0x86004E21.
int32_t compute_permute_data_launch(cnn_layer* layer, const permute_state* s);
int32_t compute_permute_data_vec4_launch(cnn_layer* layer, const permute_state* s);
int32_t compute_permute_data_vec32_launch(cnn_layer* layer, const permute_state* s);

// 2 x 2 space-to-depth of input 0 into output 0 (4 c channels, half the
// height and width rounded up, set by the caller): fp32, fp16 (dense or
// zipped in image pairs with a pad_h border) and int8 in the layer's vec
// packing. An int8 output takes the input's description with every group
// end (and the real channel count) times 4. The first argument is not read.
int32_t FeatReshapeForward8_launch(const void* unused, cnn_layer* layer);

int32_t cnn_axis_swap_launch(const float* src, float* dst, int32_t n, int32_t c, int32_t w,
                             qdev::cudaStream_t stream);

}  // extern "C"
