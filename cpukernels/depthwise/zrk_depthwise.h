#pragma once
// Depthwise convolution kernels of the engine's CPU ConvolutionDepthwise layer:
// the parameter and instance-state records the layer lays out, the thirteen
// kernels (FMA set, SSE set, generic), the selection between them and the
// tap-table helpers.
//
// Every kernel computes, for image n, channel c, output (oy, ox):
//   s = Σ over taps (i, j) inside the image, row-major, starting from 0, of
//       input(n, c, oy·sh − ph + i·dh, ox·sw − pw + j·dw) · weight(c, i, j)
//   out = act(s + bias[c]),  act(v) = max(v, 0) + slope·min(v, 0)
// The SSE set rounds product and sum (bit-identical to the generic kernel up
// to the sign of a zero); the FMA set fuses each tap.
//
// The SIMD kernels copy each channel into a zero-bordered padded plane of
// (H + 2·ph)·(W + 2·pw) floats followed by ZRKCNN_DW_PLANE_SLACK floats that
// absorb the vector over-read of the last row; one plane per pool worker.
// Kernels report no status; a call whose shapes do not match the state and
// the parameter record (or give an empty output) writes nothing.
#include <stddef.h>
#include <stdint.h>

#include "cpukernels/zrk_output_hook.h"
#include "support/thread/zrk_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_DW_PLANE_SLACK = 19,   // floats after each padded plane
  ZRKCNN_DW_STATE_BYTES = 128,  // what the layer lays for ZRKCNN_DWCONV_STATE
  ZRKCNN_DW_FMA_LANES = 8,
  ZRKCNN_DW_SSE_LANES = 4,
};

// A dense float tensor as the kernels see it: image i, channel j, row y,
// column x at data[((i·c + j)·h + y)·w + x], the one layout the kernels read
// and write (the layer's model record has no room for strides they would
// not honour).
typedef struct ZRKCNN_DW_TENSOR {
  float* data;
  int32_t n, c, h, w;
} ZRKCNN_DW_TENSOR;

// The view of n x c x h x w floats at data.
static inline ZRKCNN_DW_TENSOR zrkcnn_dw_tensor(float* data, int32_t n, int32_t c, int32_t h,
                                                int32_t w) {
  ZRKCNN_DW_TENSOR t;
  t.data = data;
  t.n = n;
  t.c = c;
  t.h = h;
  t.w = w;
  return t;
}

// Model-level parameters of a ConvolutionDepthwise layer, filled at model
// create and shared by every net instance: read-only for the kernels.
typedef struct ZRKCNN_DWCONV_PARAM {
  ZRKCNN_DW_TENSOR weight;  // h, w: kernel size; C·kh·kw floats, weight (c, i, j) at (c·kh + i)·kw + j
  ZRKCNN_DW_TENSOR bias;    // C floats, present when bias_term is 1
  int32_t bias_term;
  int32_t relu_term;
  float relu_term_negative_slope;
  int32_t num_output;
  int32_t pad_h, pad_w;
  int32_t kernel_h, kernel_w;
  int32_t stride_h, stride_w;
  int32_t dilation_h, dilation_w;
  int32_t in_h, in_w, in_c;     // written by the reshape
  int32_t out_h, out_w, out_c;  // written by the reshape
  int32_t kernel_area;          // kh·kw
} ZRKCNN_DWCONV_PARAM;

// Per-instance state of the layer (CPU build), 128 bytes. The first eight
// fields are laid by the layer's create; `work_floats` records how many floats
// the work area holds; `slope` and `pool` are written before every kernel call.
typedef struct ZRKCNN_DWCONV_STATE {
  const ZRKCNN_DWCONV_PARAM* param;
  int32_t* taps;          // (kh + 3)·kw entries, rewritten by every call
  ZRKCNN_DW_TENSOR ones;  // 1 x 1 x 1 x OH·OW ones when bias_term is 1 (read by no kernel)
  float* fma_weights;  // each weight 8 times, 32-byte vectors; NULL unless the FMA set
  float* sse_weights;  // each weight 4 times, 16-byte vectors; NULL unless the SSE set
  float* work;            // T padded planes of (H + 2·ph)·(W + 2·pw) + 19 floats
  float* zero_bias;       // C zeros when bias_term is 0
  ZRKTHREAD_HANDLE pool;  // the net's pool, NULL without one
  uint64_t work_floats;   // floats laid at `work`; the drivers never touch more
  float slope;            // effective negative slope of this call (1.0 without relu_term)
  // Called once per output plane when written (null: none); rows are
  // (n·C + c)·out_h + y. Kernels without the channel split call it for all
  // planes once they are done.
  const ZRKCNN_OUTPUT_HOOK* hook;
} ZRKCNN_DWCONV_STATE;

// ---- Kernels ------------------------------------------------------------------
// `out_data` is the output blob's data. The fixed-size kernels take the
// parameters through state->param; the others are given the record as well.

typedef void (*ZRKCNN_DW_FIXED_FN)(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                                   const ZRKCNN_DW_TENSOR* output, float* out_data);
typedef void (*ZRKCNN_DW_PARAM_FN)(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                                   const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param,
                                   float* out_data);

#define ZRKCNN_DW_DECLARE_SET(sfx)                                                          \
  void zrkcnn_dwconv_k3s1##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                               const ZRKCNN_DW_TENSOR* output, float* out_data);                \
  void zrkcnn_dwconv_k5s1##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                               const ZRKCNN_DW_TENSOR* output, float* out_data);                \
  void zrkcnn_dwconv_k3s2##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                               const ZRKCNN_DW_TENSOR* output, float* out_data);                \
  void zrkcnn_dwconv_k5s2##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                               const ZRKCNN_DW_TENSOR* output, float* out_data);                \
  void zrkcnn_dwconv_kxs1##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                               const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param, \
                               float* out_data);                                           \
  void zrkcnn_dwconv_kxs2##sfx(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,       \
                               const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param, \
                               float* out_data);

ZRKCNN_DW_DECLARE_SET(_fma)
ZRKCNN_DW_DECLARE_SET(_sse)

// Any size, stride, dilation and padding; scalar, calling thread only, no
// padded plane (uses the first kh·kw tap entries of the state).
void zrkcnn_dwconv_generic(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                           const ZRKCNN_DW_TENSOR* output, const ZRKCNN_DWCONV_PARAM* param,
                           float* out_data);
// One output of the generic kernel whose window, at column x0 and row y0 of
// the H x W plane, is not wholly inside it: the taps outside are skipped.
float zrkcnn_dwconv_generic_clipped(const float* plane, int64_t x0, int64_t y0, int32_t H,
                                    int32_t W, const float* weights, int32_t kh, int32_t kw,
                                    int32_t dh, int32_t dw, float bias);

// ---- Parts of the 3x3 stride-1 kernels (also used by other kernels) -------------
// Channel tasks (ZRKTHREAD_INDEX_FN): ctx is the driver's ZRKCNN_DWCONV_JOB.
void zrkcnn_conv_k3s1_sse_channel(void* ctx, int32_t channel, int32_t worker);
void zrkcnn_conv_k3s1_fma_channel(void* ctx, int32_t channel, int32_t worker);

// Row kernels: `plane` is the block's first padded row, `taps` the 3x3 table
// (entry 3·r + j = r·WP + j), `w` the channel's nine weight vectors, one output
// row pointer per row. Loads may reach V − 1 floats past the last column read.
#define ZRKCNN_DW_DECLARE_K3S1_ROWS(sfx)                                                      \
  void zrkcnn_conv_k3s1##sfx##_rows4(const float* plane, const int32_t* taps, int32_t ow,    \
                                     const float* w, float bias, float* out0, float* out1,   \
                                     float* out2, float* out3, float slope);                 \
  void zrkcnn_conv_k3s1##sfx##_rows3(const float* plane, const int32_t* taps, int32_t ow,    \
                                     const float* w, float bias, float* out0, float* out1,   \
                                     float* out2, float slope);                              \
  void zrkcnn_conv_k3s1##sfx##_rows2(const float* plane, const int32_t* taps, int32_t ow,    \
                                     const float* w, float bias, float* out0, float* out1,   \
                                     float slope);
ZRKCNN_DW_DECLARE_K3S1_ROWS(_sse)
ZRKCNN_DW_DECLARE_K3S1_ROWS(_fma)

// One output row over `tap_count` taps of the table (stride 1): output x takes
// plane[taps[t] + x] · w[t] for t in table order.
void zrkcnn_conv_sse_row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                          const float* w, float bias, float* out, float slope);
void zrkcnn_conv_fma_row1(const float* plane, const int32_t* taps, int32_t tap_count, int32_t ow,
                          const float* w, float bias, float* out, float slope);

// ---- Selection ------------------------------------------------------------------

enum {
  ZRKCNN_DW_SET_GENERIC = 0,
  ZRKCNN_DW_SET_SSE = 1,
  ZRKCNN_DW_SET_FMA = 2,
};

// Kernel identifiers: the set's six in table order, then the generic kernel.
typedef enum ZRKCNN_DW_KERNEL {
  ZRKCNN_DW_K3S1_FMA = 0,
  ZRKCNN_DW_K5S1_FMA,
  ZRKCNN_DW_KXS1_FMA,
  ZRKCNN_DW_K3S2_FMA,
  ZRKCNN_DW_K5S2_FMA,
  ZRKCNN_DW_KXS2_FMA,
  ZRKCNN_DW_K3S1_SSE,
  ZRKCNN_DW_K5S1_SSE,
  ZRKCNN_DW_KXS1_SSE,
  ZRKCNN_DW_K3S2_SSE,
  ZRKCNN_DW_K5S2_SSE,
  ZRKCNN_DW_KXS2_SSE,
  ZRKCNN_DW_GENERIC,
  ZRKCNN_DW_KERNEL_COUNT
} ZRKCNN_DW_KERNEL;

// The set from the three probe results: FMA when avx_level > 0 and fma is 1,
// else SSE when sse_level > 0, else generic.
int32_t zrkcnn_dw_set_of(int32_t sse_level, int32_t avx_level, int32_t fma);
// The same from the support library's probes (the layer's create uses it to
// decide which weight copy to lay).
int32_t zrkcnn_dw_probe_set(void);
// The kernel for a set and a layer shape (kernel kh x kw, strides, dilations).
ZRKCNN_DW_KERNEL zrkcnn_dw_select(int32_t set, int32_t kh, int32_t kw, int32_t sh, int32_t sw,
                                  int32_t dh, int32_t dw);
// Lane count (8, 4) of a kernel's set, 1 for the generic kernel.
int32_t zrkcnn_dw_kernel_lanes(ZRKCNN_DW_KERNEL id);
// Name of the kernel's entry point ("zrkcnn_dwconv_k3s1_fma" ...), "?" when out of range.
const char* zrkcnn_dw_kernel_name(ZRKCNN_DW_KERNEL id);

// Runs one kernel: writes the effective slope into the state (relu_term ?
// negative slope : 1.0; the parameter record is never written) and calls it.
// A kernel whose set's weight copy is missing, or an out-of-range id, runs
// nothing.
void zrkcnn_dw_call(ZRKCNN_DW_KERNEL id, ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                    const ZRKCNN_DW_TENSOR* output);

// The forward of the layer: probes the processor, selects (a set whose weight
// copy the create did not lay falls back to the generic kernel), copies the
// pool into the state and runs the kernel. Returns the kernel it ran
// (ZRKCNN_DW_KERNEL_COUNT when the state or the blobs are null).
ZRKCNN_DW_KERNEL zrkcnn_dw_forward(ZRKCNN_DWCONV_STATE* state, const ZRKCNN_DW_TENSOR* input,
                                   const ZRKCNN_DW_TENSOR* output, ZRKTHREAD_HANDLE pool);

// ---- Sizes and preparation for the layer ------------------------------------------

// What the layer's create lays for one input shape. Floats and entries are
// exact counts; the byte sizes are the same rounded up to 128.
typedef struct ZRKCNN_DW_SIZES {
  int32_t out_h, out_w;        // may be <= 0: the layer must refuse such shapes
  int64_t plane_floats;        // (H + 2·ph)·(W + 2·pw) + 19
  uint64_t work_floats;        // plane_floats · threads
  uint64_t tap_entries;        // (kh + 3)·kw
  uint64_t fma_weight_floats;  // C·kh·kw·8
  uint64_t sse_weight_floats;  // C·kh·kw·4
  uint64_t ones_floats;        // OH·OW
  uint64_t output_floats;      // N·C·OH·OW
  uint64_t work_bytes, tap_bytes, fma_weight_bytes, sse_weight_bytes, ones_bytes,
      zero_bias_bytes, output_bytes;
} ZRKCNN_DW_SIZES;

// ZRK_OK; ZRK_ERR_NULL for a null out; ZRK_ERR_PARAM for N, C, H, W, kernel,
// stride, dilation or threads below 1, a negative pad, an empty output, or a
// size (or a padded-plane tap offset) that does not fit (64-bit sizes, 32-bit
// tap entries). On failure *out is zeroed.
int32_t zrkcnn_dw_sizes(int32_t N, int32_t C, int32_t H, int32_t W, int32_t kh, int32_t kw,
                        int32_t sh, int32_t sw, int32_t ph, int32_t pw, int32_t dh, int32_t dw,
                        int32_t threads, ZRKCNN_DW_SIZES* out);

// Writes each of `count` weights `lanes` times (the FMA copy with 8, the SSE
// copy with 4).
void zrkcnn_dw_broadcast_weights(const float* weights, uint64_t count, int32_t lanes, float* dst);

// Tap tables. Padded plane: entry r·kw + j = r·wp + j for r < rows (3x3: 6 rows,
// 5x5: 8 rows, other sizes kh + 3). Generic: entry i·kw + j = i·dh·W + j·dw.
void zrkcnn_dw_fill_taps_padded(int32_t* taps, int32_t rows, int32_t kw, int32_t wp);
void zrkcnn_dw_fill_taps_generic(int32_t* taps, int32_t kh, int32_t kw, int32_t dh, int32_t dw,
                                 int32_t width);

#ifdef __cplusplus
}
#endif
