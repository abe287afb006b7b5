// Records and internal routines of the deconvolution unit, shared by its
// model / instance file and its forward file.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct cuda_handle;

// The model record (carved as 512 zeroed bytes).
struct deconv_model {
  int32_t bias_term;
  int32_t num_output;
  int32_t group;
  int32_t pad_h, pad_w;
  int32_t kernel_h, kernel_w;
  int32_t stride_h, stride_w;
  int32_t dilation_h, dilation_w;
  cnn_blob weights;  // (input channels, num_output / group, kernel_h, kernel_w)
  cnn_blob bias;
  int32_t is_quantize;
  int32_t fl_layer_in, fl_layer_out, fl_params;
  int32_t fl_alpha, fl_bias;
  int32_t quanti_out;
  int32_t quanti_mode;
  int32_t negative_expand;
};
constexpr uint64_t CNN_DECONV_MODEL_SIZE = 512;
static_assert(sizeof(deconv_model) <= CNN_DECONV_MODEL_SIZE, "deconv model record");

// The instance record (carved as 256 zeroed bytes). The byte counts are
// what creation carved; a reshape that needs more is refused.
struct deconv_instance {
  deconv_model* model;
  cnn_blob column;  // (1, group, (num_output / group) * kh * kw, input h * w)
  float* float_in;
  float* float_out;
  uint64_t out_bytes, column_bytes, float_in_bytes, float_out_bytes;
};
constexpr uint64_t CNN_DECONV_INSTANCE_SIZE = 256;
static_assert(sizeof(deconv_instance) <= CNN_DECONV_INSTANCE_SIZE, "deconv instance record");

extern "C" {

int32_t CNN_DECONV_parse_params(const char* hyperparams, const void* paramblobs,
                                cnn_layer_desc* desc, deconv_model* model);
int32_t CNN_DECONV_compute_in_out_shape(deconv_instance* inst, cnn_layer* layer);
// The inputs the roads read (float: plain fp32; fixed point: plain fp32 or
// packed int8): 1 or 0x80000003. Asked by instance sizing, creation, reshape
// and the forward.
int32_t cnn_deconv_input_limits(const deconv_model* m, const cnn_blob* in);
int32_t CNN_DECONV_prepare_shapes(deconv_instance* inst, cnn_layer* layer);
int32_t CNN_DECONV_is_pointwise(const deconv_instance* inst);

int32_t cnn_deconv_forward_cuda_fp32(deconv_instance* inst, cnn_layer* layer);
int32_t cnn_deconv_forward_cuda_int8(deconv_instance* inst, cnn_layer* layer);
// Per image and group one GEMM into the column buffer, then the fold and,
// when bias_flag is set, the bias; x and y are fp32 NCHW of the layer's
// input and output shapes.
int32_t cnn_deconv_gemm_col2im(deconv_instance* inst, const float* x, const cnn_blob* in, float* y,
                               const cnn_blob* out, cuda_handle* cuda, int32_t bias_flag);
// The transposed convolution as the backward data of the convolution that
// maps y (out_*) to x (in_*), on the context's descriptors and shared work
// space, then the bias when bias_term is 1; x and y are fp32 NCHW.
int32_t cnn_deconv_backward_data_cudnn(cuda_handle* cuda, const float* x, const float* weights,
                                       const float* bias, float* y, int32_t in_n, int32_t in_c,
                                       int32_t in_h, int32_t in_w, int32_t out_n, int32_t out_c,
                                       int32_t out_h, int32_t out_w, int32_t kernel_h,
                                       int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                                       int32_t pad_h, int32_t pad_w, int32_t dilation_h,
                                       int32_t dilation_w, int32_t group, int32_t bias_term);

}  // extern "C"
