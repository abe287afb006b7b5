// What the convolution unit's cuDNN paths share: one call's arguments, the
// status mapping and the work-space check against the shared work space.
#pragma once

#include <cstdint>

#include "libcnn/layers/convolution_layer.h"
#include "libcuda/qdev_context.h"

// One convolution as the cuDNN wrappers take it. Shapes are n, c, (l,) h, w;
// for 2-D l is 1 and pad_l 0.
struct cnn_conv_call {
  cuda_handle* cuda;
  const void* x;
  const void* w;
  const void* bias;
  void* y;
  int32_t type;  // input data type
  cnn_conv_optimal optimal;
  int32_t in[5];   // n, c, l, h, w
  int32_t out[5];  // n, c, l, h, w
  int32_t kernel[3], stride[3], pad[3], dilation[3];  // l, h, w
  int32_t group;
  int32_t bias_term;
  int32_t fused_relu;
  float relu_slope;
  int32_t hw_type;
};

// The call of a layer's single input and output with the model's geometry.
cnn_conv_call cnn_conv_call_of(const cnn_conv_instance* inst, cnn_layer* layer);

// A failed cuDNN call: logged under text, mapped to 0x86002AF8 + status.
int32_t cnn_conv_cudnn_fail(const char* text, qdev::cudnnStatus_t st);

// 0x80000003 with the message when need exceeds the shared work space.
int32_t cnn_conv_workspace_fits(const cuda_handle* cuda, uint64_t need);

extern "C" {
int32_t cnn_conv_forward_cudnn(const cnn_conv_call* call);
int32_t cnn_conv_3d_forward_cudnn(const cnn_conv_call* call);
int32_t cnn_conv_3d_group_forward_cudnn(const cnn_conv_call* call);
}
