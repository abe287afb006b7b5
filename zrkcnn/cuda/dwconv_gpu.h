#pragma once
// GPU build only: launcher of the ConvolutionDepthwise layer's CUDA kernels
// (plain, bias, ReLU, bias and ReLU), one thread per output element, 512 per
// block, default stream.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKCNN_DWCONV_GPU_ARGS {
  uint64_t count;  // N · in_c · out_h · out_w
  const float* input;
  int32_t in_c, in_h, in_w;
  const float* weights;  // in_c · kernel_h · kernel_w
  int32_t kernel_h, kernel_w;
  int32_t pad_h, pad_w;
  int32_t stride_h, stride_w;
  int32_t dilation_h, dilation_w;
  const float* bias;  // in_c values; read only with bias_term 1
  float* output;
  int32_t out_h, out_w;
  float negative_slope;  // read only with relu_term 1
  int32_t bias_term;
  int32_t relu_term;
  int32_t data_type;  // only 1 (float32) is run
} ZRKCNN_DWCONV_GPU_ARGS;

// 0, 0x10000000 for a data type other than float32, 0x10000014 for a null
// pointer, 0x10000019 for sizes no grid covers, or the mapped launch error.
int32_t zrkcnn_gpu_dwconv(const ZRKCNN_DWCONV_GPU_ARGS* args);

#ifdef __cplusplus
}
#endif
