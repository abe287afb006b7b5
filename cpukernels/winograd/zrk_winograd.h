#pragma once
// Winograd F(6x6, 3x3) convolution of the engine's CPU Convolution layer:
// the kernel table with its four instruction-set variants (scalar `_c`, `_sse`,
// `_avx`, `_fma`), and the driver that runs a 3x3 stride-1 convolution over
// plain float NCHW buffers on caller-provided work buffers.
//
// Transform-domain numbering: the 64 values of one tile are p = 8·j + i, i the
// vertical and j the horizontal index; a set of vw lanes keeps positions
// vw·k … vw·k + vw − 1 in vector k and stores vector k at dst + k·stride. All
// four sets use this numbering, so their buffers are interchangeable.
//
// Pointers address floats; "stride" arguments are bytes (multiples of 4),
// "ld" arguments are floats. Kernels report no status.
#include <stddef.h>
#include <stdint.h>

#include "cpukernels/zrk_output_hook.h"
#include "support/thread/zrk_thread.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Kernel signatures ----------------------------------------------------

// Input transform (table positions 15/16) and kernel transform (17).
// Input: src is the first valid value of the tile, which lies at (top, left)
// of the 8x8 window with rows x cols valid values from there; the rest of the
// window is 0. Writes the 64 values of Bᵀ·d·B.
// Kernel: called as (g, dst, 3, dst_stride, 3, 3, 0, 0); reads the 3x3 kernel
// g row by row (row stride 3) and writes the 64 values of G·g·Gᵀ.
typedef void (*ZRKCNN_WINO_TRANSFORM_FN)(const float* src, float* dst, int32_t src_ld,
                                         ptrdiff_t dst_stride, int32_t rows, int32_t cols,
                                         int32_t top, int32_t left);
// Output transforms (19 to 22): Aᵀ·m·A, rows x cols (1 to 6) of the 6x6 tile
// written to y (row stride y_ld). bias: one float (read by 20 and 21 only; a
// null bias counts as 0); slope: read by 21 and 22 only.
typedef void (*ZRKCNN_WINO_OUTPUT_FN)(const float* m, float* y, const float* bias,
                                      ptrdiff_t m_stride, int32_t y_ld, int32_t rows,
                                      int32_t cols, float slope);
// Windowed output transform (18): tile rows row0 … row0+rows−1 and columns
// col0 … col0+cols−1 go to y's rows and columns from 0; no bias, no rectifier.
typedef void (*ZRKCNN_WINO_WINDOW_FN)(const float* m, float* y, ptrdiff_t m_stride,
                                      int32_t y_ld, int32_t rows, int32_t cols, int32_t row0,
                                      int32_t col0);
// Transform-domain product of an mr x nr block of vectors: for k < K, a holds
// mr vectors and b nr vectors (packed, no gaps); c(r, s) at c + r·ldc + s·vw.
// accumulate 0 stores the sums, otherwise adds them to c.
typedef void (*ZRKCNN_WINO_GEMM_BLOCK_FN)(int32_t K, int32_t accumulate, const float* a,
                                          const float* b, float* c, int32_t ldc);
// The same for m <= mr rows and n <= nr columns (panels of m and n vectors).
typedef void (*ZRKCNN_WINO_GEMM_EDGE_FN)(int32_t m, int32_t n, int32_t K, int32_t accumulate,
                                         const float* a, const float* b, float* c,
                                         int32_t ldc);
// Pair products (27 to 30) on 2x2 blocks (edges: m, n <= 2). Per k, a holds one
// pair of vectors per row, b one per column; pair s of row r at
// c + r·ldc + 2·s·vw. Real (27, 28): (Σ a0·b0, Σ a1·b1). Complex (29, 30):
// Σ a·conj(b) = (Σ a0·b0 + a1·b1, Σ a1·b0 − a0·b1).
typedef ZRKCNN_WINO_GEMM_BLOCK_FN ZRKCNN_PAIR_GEMM_FN;
typedef ZRKCNN_WINO_GEMM_EDGE_FN ZRKCNN_PAIR_GEMM_EDGE_FN;

// ---- The kernel table -----------------------------------------------------

// A table slot; cast to the slot's own type before calling.
typedef void (*ZRKCNN_KERNEL_FN)(void);

enum {
  ZRKCNN_CONV_KERNEL_SLOTS = 34,
  // Positions (1-based; slot[p − 1] holds position p). Others stay null.
  ZRKCNN_WINO_POS_INPUT = 15,
  ZRKCNN_WINO_POS_INPUT_B = 16,   // the same input transform
  ZRKCNN_WINO_POS_KERNEL = 17,
  ZRKCNN_WINO_POS_OUTPUT_WINDOW = 18,
  ZRKCNN_WINO_POS_OUTPUT = 19,
  ZRKCNN_WINO_POS_OUTPUT_BIAS = 20,
  ZRKCNN_WINO_POS_OUTPUT_BIAS_LEAKY = 21,
  ZRKCNN_WINO_POS_OUTPUT_LEAKY = 22,
  ZRKCNN_WINO_POS_PAIR_REAL = 27,
  ZRKCNN_WINO_POS_PAIR_REAL_EDGE = 28,
  ZRKCNN_WINO_POS_PAIR_CPLX = 29,
  ZRKCNN_WINO_POS_PAIR_CPLX_EDGE = 30,
};

typedef struct ZRKCNN_CONV_KERNELS {
  int32_t real_groups;  // 2 for the scalar set, 1 for the vector sets
  ZRKCNN_KERNEL_FN slot[ZRKCNN_CONV_KERNEL_SLOTS];
  int32_t pair_mr, pair_nr;  // 2, 2
  ZRKCNN_WINO_GEMM_BLOCK_FN gemm_block;
  ZRKCNN_WINO_GEMM_EDGE_FN gemm_edge;
  int32_t mr, nr;  // micro-kernel block: tiles x output channels
} ZRKCNN_CONV_KERNELS;

// Fills the table with the first set whose condition holds: FMA (avx2 and fma
// flags), AVX (avx flag), SSE (sse42 flag), else scalar. The flags are those of
// the engine's CPU feature record; a vector set is taken only when the support
// library's OS-aware levels allow it too. Returns the set's vector width
// (8, 8, 4 or 1), which the caller keeps for zrkcnn_wino_forward; a null table
// returns 0 and writes nothing.
int32_t zrkcnn_conv_kernels_init(int32_t sse42, int32_t avx, int32_t avx2, int32_t fma,
                                 ZRKCNN_CONV_KERNELS* table);

// Vector width of a table filled by zrkcnn_conv_kernels_init (0 for anything
// else, a null table included).
int32_t zrkcnn_conv_kernels_lanes(const ZRKCNN_CONV_KERNELS* table);

// Typed views of the table slots the layer uses.
static inline ZRKCNN_WINO_TRANSFORM_FN zrkcnn_wino_input_of(const ZRKCNN_CONV_KERNELS* t) {
  return (ZRKCNN_WINO_TRANSFORM_FN)t->slot[ZRKCNN_WINO_POS_INPUT_B - 1];
}
static inline ZRKCNN_WINO_TRANSFORM_FN zrkcnn_wino_kernel_of(const ZRKCNN_CONV_KERNELS* t) {
  return (ZRKCNN_WINO_TRANSFORM_FN)t->slot[ZRKCNN_WINO_POS_KERNEL - 1];
}
// Position 20 or 21 with bias, else 19 or 22; 21 or 22 with the rectifier on.
static inline ZRKCNN_WINO_OUTPUT_FN zrkcnn_wino_output_of(const ZRKCNN_CONV_KERNELS* t,
                                                          int32_t has_bias, int32_t relu) {
  const int32_t pos = has_bias ? (relu ? ZRKCNN_WINO_POS_OUTPUT_BIAS_LEAKY
                                       : ZRKCNN_WINO_POS_OUTPUT_BIAS)
                               : (relu ? ZRKCNN_WINO_POS_OUTPUT_LEAKY : ZRKCNN_WINO_POS_OUTPUT);
  return (ZRKCNN_WINO_OUTPUT_FN)t->slot[pos - 1];
}

// ---- Kernel sets ----------------------------------------------------------
// Each set (suffix _c, _sse, _avx, _fma) declares, by table position:
//   15/16 zrkcnn_wino_input_*      17 zrkcnn_wino_kernel_*
//   18 zrkcnn_wino_output_window_*  19 zrkcnn_wino_output_*  20 zrkcnn_wino_output_bias_*
//   21 zrkcnn_wino_output_bias_leaky_*  22 zrkcnn_wino_output_leaky_*
//   27 zrkcnn_pair_gemm_real_*  28 zrkcnn_pair_gemm_real_edge_*
//   29 zrkcnn_pair_gemm_cplx_*  30 zrkcnn_pair_gemm_cplx_edge_*
//   zrkcnn_wino_gemm_block_*, zrkcnn_wino_gemm_edge_*, zrkcnn_conv_kernels_fill_*
// (for example zrkcnn_wino_input_c, zrkcnn_wino_gemm_block_sse).
#define ZRKCNN_WINO_DECLARE_SET(sfx)                                                            \
  void zrkcnn_wino_input##sfx(const float* src, float* dst, int32_t src_ld,                    \
                              ptrdiff_t dst_stride, int32_t rows, int32_t cols, int32_t top,   \
                              int32_t left);                                                   \
  void zrkcnn_wino_kernel##sfx(const float* g, float* dst, int32_t kernel_w,                   \
                               ptrdiff_t dst_stride, int32_t kernel_h, int32_t kernel_w2,      \
                               int32_t unused0, int32_t unused1);                              \
  void zrkcnn_wino_output_window##sfx(const float* m, float* y, ptrdiff_t m_stride,            \
                                      int32_t y_ld, int32_t rows, int32_t cols, int32_t row0,  \
                                      int32_t col0);                                           \
  void zrkcnn_wino_output##sfx(const float* m, float* y, const float* bias, ptrdiff_t m_stride, \
                               int32_t y_ld, int32_t rows, int32_t cols, float slope);         \
  void zrkcnn_wino_output_bias##sfx(const float* m, float* y, const float* bias,               \
                                    ptrdiff_t m_stride, int32_t y_ld, int32_t rows,            \
                                    int32_t cols, float slope);                                \
  void zrkcnn_wino_output_bias_leaky##sfx(const float* m, float* y, const float* bias,         \
                                          ptrdiff_t m_stride, int32_t y_ld, int32_t rows,      \
                                          int32_t cols, float slope);                          \
  void zrkcnn_wino_output_leaky##sfx(const float* m, float* y, const float* bias,              \
                                     ptrdiff_t m_stride, int32_t y_ld, int32_t rows,           \
                                     int32_t cols, float slope);                               \
  void zrkcnn_wino_gemm_block##sfx(int32_t K, int32_t accumulate, const float* a,              \
                                   const float* b, float* c, int32_t ldc);                     \
  void zrkcnn_wino_gemm_edge##sfx(int32_t m, int32_t n, int32_t K, int32_t accumulate,         \
                                  const float* a, const float* b, float* c, int32_t ldc);      \
  void zrkcnn_pair_gemm_real##sfx(int32_t K, int32_t accumulate, const float* a,               \
                                  const float* b, float* c, int32_t ldc);                      \
  void zrkcnn_pair_gemm_real_edge##sfx(int32_t m, int32_t n, int32_t K, int32_t accumulate,    \
                                       const float* a, const float* b, float* c, int32_t ldc); \
  void zrkcnn_pair_gemm_cplx##sfx(int32_t K, int32_t accumulate, const float* a,               \
                                  const float* b, float* c, int32_t ldc);                      \
  void zrkcnn_pair_gemm_cplx_edge##sfx(int32_t m, int32_t n, int32_t K, int32_t accumulate,    \
                                       const float* a, const float* b, float* c, int32_t ldc); \
  /* Fills every slot of this set (no selection). */                                          \
  void zrkcnn_conv_kernels_fill##sfx(ZRKCNN_CONV_KERNELS* table);

ZRKCNN_WINO_DECLARE_SET(_c)
ZRKCNN_WINO_DECLARE_SET(_sse)
ZRKCNN_WINO_DECLARE_SET(_avx)
ZRKCNN_WINO_DECLARE_SET(_fma)
#undef ZRKCNN_WINO_DECLARE_SET

// ---- Convolution path -----------------------------------------------------

enum { ZRKCNN_CONV_KIND_WINOGRAD = 4, ZRKCNN_CONV_KIND_GEMM = 5 };

// What the kind rule reads of the layer and its current input.
typedef struct ZRKCNN_WINO_KIND_PARAM {
  int32_t H, W;  // input plane
  int32_t kernel_h, kernel_w, stride_h, stride_w, pad_h, pad_w, dilation_h, dilation_w;
  int32_t group, is_tf;
} ZRKCNN_WINO_KIND_PARAM;

// 4 (Winograd) for 3x3, stride 1, pad 1, dilation 1, one group, explicit
// paddings and H·W > 80; else 5 (GEMM). A null record gives 5.
int32_t zrkcnn_wino_select_kind(const ZRKCNN_WINO_KIND_PARAM* p);

// Work buffers, in floats: V = K·C·16·16, U = C·hb·wb, M = K·hb·wb, where
// hb x wb is the larger of the 8-tile and the 16-tile grid over the plane
// (H / stride_h) x (W / stride_w). The *_bytes fields are the same sizes
// rounded up to 128 bytes, as the layer lays them. For the Winograd kind
// hb·wb >= 64·tiles, which is all the driver touches.
typedef struct ZRKCNN_WINO_SIZES {
  int64_t hb, wb;
  uint64_t v_floats, u_floats, m_floats;
  uint64_t v_bytes, u_bytes, m_bytes;
} ZRKCNN_WINO_SIZES;

// ZRK_OK; ZRK_ERR_NULL for a null out; ZRK_ERR_PARAM for C, K, H, W, a stride
// or a kernel size below 1, a kernel of 17 or more, or a size that overflows
// 64 bits. On failure *out is zeroed.
int32_t zrkcnn_wino_work_sizes(int32_t C, int32_t K, int32_t H, int32_t W, int32_t kernel_h,
                               int32_t kernel_w, int32_t stride_h, int32_t stride_w,
                               ZRKCNN_WINO_SIZES* out);

// Cache blocking: kc input channels (even), mc tiles (multiple of mr), nc
// output channels (multiple of nr) from the effective cache sizes in bytes:
//   kc = (L1 / (4·vw)) / (mr + nr), mc = (L2 / (4·vw)) / kc, nc = (L3 / (4·vw)) / kc.
// Cache sizes too small for a block are raised to kc = 2, mc = mr, nc = nr.
typedef struct ZRKCNN_WINO_BLOCKING {
  int32_t kc, mc, nc;
} ZRKCNN_WINO_BLOCKING;

// ZRK_OK; ZRK_ERR_NULL for a null out; ZRK_ERR_PARAM for vw, mr or nr below 1.
int32_t zrkcnn_wino_blocking(int32_t vw, int32_t mr, int32_t nr, uint32_t l1, uint32_t l2,
                             uint32_t l3, ZRKCNN_WINO_BLOCKING* out);

// The driver's arguments. input N x C x H x W, weights K x C x 3 x 3, bias K
// floats or null, output N x K x oh x ow; U, M, V the work buffers of
// zrkcnn_wino_work_sizes for this shape (or larger).
typedef struct ZRKCNN_WINO_ARGS {
  int32_t C, K, N;
  float slope;
  int32_t W, H, pad_w, pad_h, kernel_w, kernel_h, ow, oh;
  const float* input;
  const float* weights;
  const float* bias;
  float* output;
  float* U;
  float* M;
  float* V;
  // Called per output channel and run of tiles in one tile row once the
  // output transform wrote them (null: none); rows are (n·K + k)·oh + y.
  const ZRKCNN_OUTPUT_HOOK* hook;
} ZRKCNN_WINO_ARGS;

// Runs the convolution image by image: per input-channel block the kernel and
// input transforms and the transform-domain products, per image the output
// transforms, each stage one ZRKTHREAD_ParallelForTiles call of a task of
// wino_tasks.h on `pool` (or the same tiles in order on the calling thread
// when pool is null). tile_w and tile_h must be 8; input, kernel and output
// must come from `table` (slots 16, 17 and 19 to 22), whose width must be vw;
// l1, l2, l3 are the effective cache sizes. Needs a 3x3 kernel, pads of 0 or 1 (so that the output is no
// larger than the input the work sizes count) and oh = H + 2·pad_h − 2,
// ow = W + 2·pad_w − 2. Anything else, or a null pointer other than bias,
// leaves the output untouched. Results do not depend on the pool's size.
void zrkcnn_wino_forward(const ZRKCNN_WINO_ARGS* args, int32_t tile_w, int32_t tile_h,
                         ZRKCNN_WINO_TRANSFORM_FN input, ZRKCNN_WINO_TRANSFORM_FN kernel,
                         ZRKCNN_WINO_OUTPUT_FN output, int32_t vw, uint32_t l1, uint32_t l2,
                         uint32_t l3, const ZRKCNN_CONV_KERNELS* table, ZRKTHREAD_HANDLE pool);

#ifdef __cplusplus
}
#endif
