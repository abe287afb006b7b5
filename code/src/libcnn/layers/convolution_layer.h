// Records and internal routines of the convolution unit, shared by its
// files (model and instance side, forward paths, int8 forward, optimal
// configuration and work space) and by ConvReLU.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"
#include "libcuda/qdev_host.h"

struct cuda_handle;

// The model record (carved as 512 zeroed bytes).
struct cnn_conv_model {
  int32_t bias_term;
  int32_t num_output;
  int32_t group;
  int32_t pad_h, pad_w, pad_l;
  int32_t kernel_h, kernel_w, kernel_l;
  int32_t stride_h, stride_w, stride_l;
  int32_t dilation_h, dilation_w, dilation_l;
  cnn_blob weights;
  cnn_blob bias;
  int32_t is_quantized;
  int32_t fl_layer_in, fl_layer_out, fl_params;
  int32_t fl_alpha, fl_bias;
  int32_t quanti_out;
  int32_t quanti_mode;
  int32_t is_3d;
  int32_t negative_expand;
  int32_t in_per_group;  // input channels per group, as stored
};
constexpr uint64_t CNN_CONV_MODEL_SIZE = 512;
static_assert(sizeof(cnn_conv_model) <= CNN_CONV_MODEL_SIZE, "conv model record");

// use, choice, algo, math.
struct cnn_conv_optimal {
  int32_t use;
  int32_t choice;
  int32_t algo;
  int32_t math;
};

enum { CNN_CONV_METHOD_CUDNN = 0, CNN_CONV_METHOD_CUBLAS = 1, CNN_CONV_METHOD_CUSTOMIZED = 2 };

// The instance record (carved as 1152 zeroed bytes).
struct cnn_conv_instance {
  cnn_conv_model* model;
  cnn_blob bias_multiplier;
  int32_t method;
  int32_t fused_relu;
  cnn_conv_optimal conv_optimal;
  float relu_slope;
  void* int8_in_buf;
  void* acc_buf;
};
constexpr uint64_t CNN_CONV_INSTANCE_SIZE = 1152;
static_assert(sizeof(cnn_conv_instance) <= CNN_CONV_INSTANCE_SIZE, "conv instance record");

// The work space the net reserves without any convolution, and the answer
// of a failed query.
constexpr uint32_t CNN_CONV_DEFAULT_WORKSPACE = 0xF00000;

extern "C" {

int32_t CNN_CONV_parse_params(const char* hyperparams, const void* paramblobs,
                              cnn_layer_desc* desc, cnn_conv_model* model, int32_t load);
int32_t CNN_CONV_compute_in_out_shape(cnn_conv_instance* inst, cnn_layer* layer);
// The input layouts the roads read (int8: plain, zipped or packed; every
// float road: plain): 1 or 0x86004E21. Asked by instance sizing, creation,
// reshape and the forward; an empty output runs nothing and is not refused.
int32_t cnn_conv_layout_limits(const cnn_conv_model* m, const cnn_blob* in, const cnn_blob* out);
int32_t CNN_CONV_input_needs_trim(const cnn_layer* layer, int32_t fl_layer_in);

int32_t CNN_CONV_set_config(void* priv, cnn_layer* layer, int32_t code, void* data);
int32_t CNN_CONV_get_config(void* priv, cnn_layer* layer, int32_t code, void* out);

int32_t CNN_CONV_forward_normal(cnn_conv_instance* inst, cnn_layer* layer);
int32_t CNN_CONV_forward_3d(cnn_conv_instance* inst, cnn_layer* layer);
int32_t CNN_CONV_forward_int8(cnn_conv_instance* inst, cnn_layer* layer);
int32_t CNN_CONV_forward_group(cnn_conv_instance* inst, cnn_layer* layer);

int32_t CNN_CONV_predict_cudnnOptimalAlgo(cnn_layer* layer, cnn_conv_instance* inst,
                                          cnn_conv_optimal* optimal);
uint32_t CNN_CONV_get_workspace_size(const void* net, cuda_handle* cuda,
                                     const cnn_conv_model* model, cnn_layer* layer);

}  // extern "C"

// Whether the model is the int8 path (quantised and quanti_out set).
inline bool cnn_conv_int8_path(const cnn_conv_model* m) {
  return m->is_quantized != 0 && m->quanti_out != 0;
}

// ConvReLU's records: its model record holds the convolution and ReLU
// models, its instance record the ConvReLU model and the convolution and
// ReLU instances, in these orders.
struct cnn_convrelu_model {
  cnn_conv_model* conv;
  void* relu;
};
struct cnn_convrelu_instance {
  cnn_convrelu_model* model;
  cnn_conv_instance* conv;
  void* relu;
};

// The convolution model of a convolution or ConvReLU description, and the
// convolution instance of such a layer (null for other types).
cnn_conv_model* cnn_conv_model_of(const cnn_layer_desc* desc);
cnn_conv_instance* cnn_conv_instance_of(const cnn_layer* layer);

#if !ZRK_WITH_CUDA
// On the host the net hands the float batch normalisation behind a
// convolution (and the ReLU behind that) to the convolution, which applies
// it in its product's pieces while they are in cache: the convolution's
// lone-bias or plain call on the CPU roads runs it and sets `applied`; any
// other call leaves it to the net. Armed for one layer's forward on the
// calling thread.
struct cnn_conv_then {
  qdev::host_conv_then then;
  int32_t alone;  // 1: nothing else reads the convolution's output, which then goes to then.out
  int32_t applied;
};
cnn_conv_then* cnn_conv_then_armed();
#endif
