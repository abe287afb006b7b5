// Operations of the built layer units, declared from the one type list.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

extern "C" {

#define CNN_LAYER_BUILT(P, name, in_place, set_config, get_config, defaults)              \
  int32_t CNN_##P##_init_model(const char* hyperparams, const void* paramblobs,           \
                               cnn_layer_desc* desc, cnn_allocator* alloc, void** model); \
  int32_t CNN_##P##_get_model_memsize(const char* hyperparams, const void* paramblobs,    \
                                      cnn_layer_desc* desc, mem_tab* tab);                \
  int32_t CNN_##P##_create(cnn_layer* layer, cnn_allocator* alloc, void** priv);          \
  int32_t CNN_##P##_get_memsize(cnn_layer* layer, mem_tab* tab);                          \
  int32_t CNN_##P##_forward(void* priv, cnn_layer* layer);                                \
  int32_t CNN_##P##_reshape(void* priv, cnn_layer* layer);
#include "libcnn/layers/cnn_layer_types.def"

// 1 for a type whose forward leaves its results in its tops' host buffers
// (a device buffer beside them, if any, is not written), 0 for any other.
int32_t cnn_layer_tops_on_host(const char* type);
// 1 when output `output` of a type holds 32-bit integers (4 bytes an
// element, in its host buffer) whatever its data type code, else 0.
int32_t cnn_layer_top_holds_int32(const char* type, int32_t output);
// 1 for an in-place type whose output is its input's data unchanged (the
// other in-place types compute on it), else 0.
int32_t cnn_layer_passes_storage(const char* type);

// The batch-norm forward with the in-place ReLU layer that follows it (a
// plain rectifier keeping NaN) in the same pass, bit for bit as the two
// layers one after the other: *fused 1 when it applied the rectifier, 0 when
// it ran the plain forward alone (quantised or other than float NCHW data).
int32_t CNN_BN_forward_fusing_relu(void* priv, cnn_layer* layer, int32_t* fused);
// 1 with the per-channel scale and shift of a float NCHW batch
// normalisation's forward (out = fmaf(in, scale, shift)), 0 for any other.
int32_t CNN_BN_float_scale_shift(const void* priv, const cnn_layer* layer, const float** scale,
                                 const float** shift);

#if !ZRK_WITH_CUDA
// The convolution layer's forward that also applies `then`, the float
// batch normalisation behind it, in its product's pieces: *applied 1 when
// it did, 0 when the net must run the layers behind it (no CPU road, a
// rectifier or bias form of its own, other data). With alone, nothing else
// reads the convolution's output: the sums go to then->out and the step
// runs there in place, leaving the convolution's own output unwritten.
int32_t CNN_CONV_forward_then(void* priv, cnn_layer* layer, const qdev::host_conv_then* then,
                              int32_t alone, int32_t* applied);
#endif

// Dropout's output takes input 0's shape, type, layout and data.
int32_t CNN_DROPOUT_compute_in_out_shape(cnn_layer* layer);

// Configuration slots of the convolution types and ConvReLU.
int32_t CNN_CONV_set_config(void* priv, cnn_layer* layer, int32_t code, void* data);
int32_t CNN_CONV_get_config(void* priv, cnn_layer* layer, int32_t code, void* out);
int32_t CNN_CONVRELU_set_config(void* priv, cnn_layer* layer, int32_t code, void* data);
int32_t CNN_CONVRELU_get_config(void* priv, cnn_layer* layer, int32_t code, void* out);

// Configuration slots of the sliding-window layers (code 0: the net's layer
// configuration record), and the factor by which a sliding-window pooling
// layer divides the scale behind it.
int32_t CNN_ASI_POOLING_set_config(void* priv, cnn_layer* layer, int32_t code, void* data);
int32_t CNN_ASI_POOLING_get_config(void* priv, cnn_layer* layer, int32_t code, void* out);
int32_t CNN_ASI_POOLING_scale_factor(const cnn_layer* layer);
int32_t CNN_ASI_FULLYCONNECTED_set_config(void* priv, cnn_layer* layer, int32_t code, void* data);
int32_t CNN_ASI_FULLYCONNECTED_get_config(void* priv, cnn_layer* layer, int32_t code, void* out);

// Region proposals: input checks and roi-list shapes of the two RPN proposal
// types, and the size split of the second.
int32_t CNN_PROPOSAL_compute_in_out_shape(void* priv, cnn_layer* layer);
int32_t CNN_PROPOSAL_SDP_compute_in_out_shape(void* priv, cnn_layer* layer);
int32_t CNN_PROPOSAL_SDP_SplitProposals(int32_t count, const float* boxes, const int32_t* index,
                                        int32_t limit, int32_t* small_list, int32_t* large_list,
                                        int32_t* small_count, int32_t* large_count);

}  // extern "C"
