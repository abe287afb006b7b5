#pragma once
// Convolution layer: the parameter record kept with the model, the shapes
// derived for one input (kept with the net instance, so that nets of one model
// can run at once), and the entry points the two builds share.
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#if !ZRK_WITH_CUDA
#include "cpukernels/gemm/zrk_gemm.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum { ZRKCNN_CONV_PARAM_BYTES = 256 };

// Private model data; read-only after model_create.
typedef struct ZRKCNN_CONV_PARAM {
  ZRKCNN_BLOB weights;  // num_output x (in_c / group) x kernel_h x kernel_w
  ZRKCNN_BLOB bias;     // num_output values, only when bias_term is 1
  int32_t bias_term;
  int32_t relu_term;
  float relu_term_negative_slope;
  int32_t num_output;
  int32_t group;
  int32_t is_tf;         // "same" padding from the input size
  int32_t pad_h, pad_w;  // 0 when is_tf
  int32_t kernel_h, kernel_w;
  int32_t stride_h, stride_w;
  int32_t dilation_h, dilation_w;
} ZRKCNN_CONV_PARAM;

// Shapes for the current input.
typedef struct ZRKCNN_CONV_SHAPE {
  int32_t batch;
  int32_t in_c, in_h, in_w;
  int32_t out_c, out_h, out_w;
  int32_t group;
  int32_t in_c_per_group, out_c_per_group;
  int32_t col_rows;  // in_c_per_group * kernel_h * kernel_w, the K of the product
  // Pads in effect: the symmetric ones, or with is_tf those from the input.
  int32_t pad_top, pad_bottom, pad_left, pad_right;
  int32_t pointwise;
} ZRKCNN_CONV_SHAPE;

// Hyper-parameters and parameter-blob shapes (no data). 0x10000000 for a value
// that does not read or a missing "num_output"; 0x10000019 for values out of
// range, a wrong blob count or blob shapes that disagree with the values.
int32_t zrkcnn_conv_parse_param(const char* hyper, const void* blobs, uint64_t blobs_size,
                                ZRKCNN_CONV_PARAM* param);

// 1x1 kernel, stride 1, no padding (is_tf: the four pads from the input 0).
int32_t zrkcnn_conv_is_pointwise(const ZRKCNN_CONV_PARAM* param, const ZRKCNN_CONV_SHAPE* shape);

// Shapes of `layer`'s one bottom, and the top's shape written into tops[0].
// 0x10000000: not exactly one bottom and one top, or a bottom that is not
// 4-D with positive sizes; 0x10000019: input channels other than
// weights c x group, an output size below 1, or a blob too large for the
// engine's 32-bit element counts.
int32_t zrkcnn_conv_compute_shape(const ZRKCNN_CONV_PARAM* param, ZRKCNN_LAYER* layer,
                                  ZRKCNN_CONV_SHAPE* shape);

// Element counts of the top and of the column matrix of one image (64-bit).
// The column matrix holds every group's rows (group x col_rows of them), as
// the GPU build's im2col expands all input channels at once; the CPU build
// expands one group at a time into col_rows rows.
uint64_t zrkcnn_conv_top_count(const ZRKCNN_CONV_SHAPE* shape);
uint64_t zrkcnn_conv_col_count(const ZRKCNN_CONV_SHAPE* shape);

#if !ZRK_WITH_CUDA
// CPU build: 1 when the packed FMA multiply may run for this layer — AVX2 and
// FMA in the net's CPU record (processor flags) and in the support library's
// OS-aware levels (as the engine keeps them, zrkcnn_cpu_levels).
int32_t zrkcnn_cpu_packed_path(const ZRKCNN_LAYER* layer);
// CPU build: one packed product (the task record's M, N, K, operands, and for
// conv != 0 bias and slope), split in column chunks over layer->pool when the
// layer has several threads; the workspace holds
// zrkcnn_gemm_workspace_size(N, K, threads) bytes for the creation shape.
// Results do not depend on the split.
int32_t zrkcnn_cpu_packed_product(ZRKCNN_LAYER* layer, ZRKCNN_GEMM_TASK* task, int32_t conv,
                                  uint8_t* workspace, uint64_t workspace_bytes);

// CPU build: writes the kind (4 Winograd, 5 matrix product) for the current
// shape into the instance and returns it.
int32_t zrkcnn_conv_select_kind(void* instance_data, ZRKCNN_LAYER* layer);
// CPU build forward (the registered forward slot).
int32_t zrkcnn_conv_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer);
// CPU build, for the layer's forward_mapped slot (not set at creation: it
// measured no faster than the maps' own pass): the forward with the chain of
// n in-place maps over the top run on each piece of the top inside the
// product's own items (the same bits as the forward and then the chain).
// Answers 1; 0 with nothing run where the product has no pieces to hand
// over (the OpenBLAS road) or the maps are not a chain over the top.
int32_t zrkcnn_conv_forward_mapped(void* instance_data, ZRKCNN_LAYER* layer,
                                   const struct ZRKCNN_CHANNEL_MAP* maps, int32_t n);

// CPU build, a group equal to the input and output channel count: the
// depthwise kernels' record, laid per net instance.
typedef struct ZRKCNN_CONV_DW ZRKCNN_CONV_DW;
// 1 when the shape runs on the depthwise kernels: group above 1 equal to the
// input and output channels, explicit symmetric pads, sizes the kernels take.
int32_t zrkcnn_conv_dw_fits(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh);
// Bytes laid in net pool 0 (record, zero bias, weight copy) and net pool 1
// (tap table, one padded plane per thread), each block rounded to 128.
int32_t zrkcnn_conv_dw_needs(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh,
                             int32_t threads, uint64_t* block0, uint64_t* block1);
int32_t zrkcnn_conv_dw_lay(const ZRKCNN_CONV_PARAM* p, const ZRKCNN_CONV_SHAPE* sh,
                           int32_t threads, ZRKCNN_POOL* pools, ZRKCNN_CONV_DW** out);
// hook (may be null): the depthwise kernels' output hook for this call.
int32_t zrkcnn_conv_dw_forward(ZRKCNN_CONV_DW* d, const ZRKCNN_BLOB* input,
                               const ZRKCNN_BLOB* output, ZRKTHREAD_HANDLE pool,
                               const ZRKCNN_OUTPUT_HOOK* hook);
#endif

#ifdef __cplusplus
}
static_assert(sizeof(ZRKCNN_CONV_PARAM) <= ZRKCNN_CONV_PARAM_BYTES,
              "the parameter record fits its 256 bytes");
#endif
