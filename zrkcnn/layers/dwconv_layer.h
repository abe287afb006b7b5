#pragma once
// ConvolutionDepthwise layer: one kh x kw filter per channel (output channels
// = input channels), optional per-channel bias and fused (leaky) ReLU. The
// model record begins with the kernels' ZRKCNN_DWCONV_PARAM and holds the
// parameter blobs the param's views point into; it is shared by every net
// of the model and read-only after model_create; shapes derived from an
// input are kept in each net instance.
#include <stdint.h>

#include "cpukernels/depthwise/zrk_depthwise.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { ZRKCNN_DWCONV_MODEL_BYTES = 256 };

// The model record. `param` comes first, so model_data is also the kernels'
// record; its weight and bias views address the blobs' host copies (the GPU
// build reads their device and half copies).
typedef struct ZRKCNN_DWCONV_MODEL {
  ZRKCNN_DWCONV_PARAM param;
  ZRKCNN_BLOB weight, bias;
} ZRKCNN_DWCONV_MODEL;

// The kernels' view of a float blob's host copy.
static inline ZRKCNN_DW_TENSOR zrkcnn_dw_view(const ZRKCNN_BLOB* b) {
  return zrkcnn_dw_tensor((float*)b->host, b->n, b->c, b->h, b->w);
}

// Shapes for the current input (per net instance).
typedef struct ZRKCNN_DWCONV_SHAPE {
  int32_t batch;
  int32_t in_c, in_h, in_w;
  int32_t out_c, out_h, out_w;
  int32_t kernel_area;
  uint64_t top_count;  // batch · in_c · out_h · out_w
} ZRKCNN_DWCONV_SHAPE;

// Hyper-parameters and parameter-blob shapes (no data). 0x10000014 for a null
// argument; 0x10000000 for a value that does not read; 0x10000019 for values
// out of range, a missing "num_output", a wrong blob count or blob shapes
// that disagree with the kernel size or with each other.
int32_t zrkcnn_dwconv_parse_param(const char* hyper, const void* blobs,
                                  const ZRKCNN_LAYER_DESC* desc, ZRKCNN_DWCONV_MODEL* model);

// Shapes of `layer`'s one bottom; writes the top's shape into tops[0].
// 0x10000014 for a null layer, record or bottom; 0x10000019 for anything the
// kernels cannot honour (counts, a non-4-D or empty bottom, channels other
// than the weights', an output below 1 x 1, a top above `top_capacity`
// elements or a size that does not fit).
int32_t zrkcnn_dwconv_compute_shape(const ZRKCNN_DWCONV_PARAM* param, ZRKCNN_LAYER* layer,
                                    uint64_t top_capacity, ZRKCNN_DWCONV_SHAPE* shape);

#if ZRK_WITH_CUDA
int32_t zrkcnn_dwconv_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer);
#else
// CPU build: the forward callback, on the depthwise kernels.
int32_t zrkcnn_dwconv_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer);
#endif

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_DWCONV_MODEL) <= ZRKCNN_DWCONV_MODEL_BYTES,
              "the model record fits its 256 bytes");
#endif
