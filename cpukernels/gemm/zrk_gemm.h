#pragma once
// Blocked single-precision matrix multiply of the engine's CPU convolution and
// deconvolution layers: C = A·B with A (the weights) packed once ahead of time
// and B packed block by block into a caller workspace, on AVX2/FMA
// micro-kernels. Matrices are row-major with explicit leading dimensions in
// floats. Nothing here allocates or reports a status; sizes are the caller's
// to get right, using the size functions below.
//
// The multiply, the micro-kernels, the transposed-B packer and the pool tasks
// need AVX2 and FMA; the size functions, the other packers and the chunk rule
// run anywhere.
#include <stdint.h>

#include "cpukernels/zrk_output_hook.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Block sizes ----------------------------------------------------------
// kb(K): K up to 512, ceil8(K/2) up to 1024, else 512.
// nb(N): N below 512, ceil16(N/2) below 1024, else 256.
// Negative sizes count as 0.
void zrkcnn_sgemm_block_sizes(int32_t M, int32_t N, int32_t K, int32_t* out_mb,
                              int32_t* out_nb, int32_t* out_kb);

// Workspace bytes of one thread that multiplies chunks of `chunk` columns out
// of N (the last chunk holding N mod chunk): ceil128(4·kb(K)·w) with
// w = max(nb(chunk), nb(N mod chunk)). A chunk of 0 or less means one chunk of
// all N columns. At most 1 MiB.
void zrkcnn_sgemm_chunk_ws_size(int32_t N, int32_t K, int32_t chunk, int32_t* out_bytes);

// The same figure under the name the layer code uses; M is not needed.
int32_t zrkcnn_sgemm_tail_sizes(int32_t M, int32_t N, int32_t K, int32_t chunk);

// ---- Packing --------------------------------------------------------------
// Packed A holds M·K floats: for each K block (k0, kcur) the region at
// dst + k0·M holds row groups of 6, then 4, 2, 1 rows, each step-major
// (row r of a group of h at step k lies at k·h + r).

// Packs all of A. transposed 0: element (m, k) at src[m·lda + k]; otherwise at
// src[k·lda + m].
void zrkcnn_sgemm_pack_a(int32_t M, int32_t K, const float* src, int32_t lda,
                         int32_t transposed, float* dst);
// One K block of kc steps; src points to step 0 of row 0 of the block.
void zrkcnn_sgemm_pack_a_n(int32_t kc, int32_t M, const float* src, int32_t lda, float* dst);
void zrkcnn_sgemm_pack_a_t(int32_t kc, int32_t M, const float* src, int32_t lda, float* dst);

// Packs the kc × nc block of B at src (row stride ldb) into column panels of
// 16, then 8, 4, 2, 1 columns, each step-major. kc·nc floats.
void zrkcnn_sgemm_pack_b(int32_t kc, int32_t nc, const float* src, int32_t ldb, float* dst);
// The same panels from a transposed source: element (k, j) of the block at
// src[j·ldb + k].
void zrkcnn_sgemm_pack_b_t(int32_t kc, int32_t nc, const float* src, int32_t ldb, float* dst);

// ---- Micro-kernels --------------------------------------------------------
// C[i][j] += Σk A[i][k]·B[k][j] over one packed A block (M × kc) and one
// packed B block (kc × nc).
void zrkcnn_sgemm_kernel_fma_a(int32_t nc, int32_t M, int32_t kc, const float* packed_b,
                               const float* packed_a, float* c, int32_t ldc);
// As above, then y += bias[i] and C[i][j] = max(y, 0) + slope·min(y, 0).
void zrkcnn_sgemm_kernel_fma_b(int32_t nc, int32_t M, int32_t kc, const float* packed_b,
                               const float* packed_a, float* c, int32_t ldc,
                               const float* bias, float slope);

// ---- The multiply ---------------------------------------------------------
// C (M × N, row stride ldc) = A·B, A packed by zrkcnn_sgemm_pack_a with the
// same M and K, B (K × N, row stride ldb). plain != 0: the product alone (bias
// and slope unread). plain == 0: C = act(A·B + bias[row]) with
// act(y) = max(y, 0) + slope·min(y, 0); a null bias counts as zeros.
// workspace: at least 4·kb(K)·nb(N) bytes, no alignment needed (128 helps).
void zrkcnn_sgemm_blocked(int32_t M, int32_t N, int32_t K, const float* packed_a,
                          const float* b, int32_t ldb, float* c, int32_t ldc,
                          const float* bias, float slope, int32_t plain, float* workspace);
// The same with B given transposed: element (k, j) at b[j·ldb + k] (an
// inner product's weights, output-major). Same bits as zrkcnn_sgemm_blocked
// on the transposed copy.
void zrkcnn_sgemm_blocked_bt(int32_t M, int32_t N, int32_t K, const float* packed_a,
                             const float* b, int32_t ldb, float* c, int32_t ldc,
                             const float* bias, float slope, int32_t plain, float* workspace);

// Rows row0 .. row0 + rows - 1 of the same product (B transposed when
// b_transposed != 0), bit for bit as the whole one computes them: row0 a
// multiple of ZRKCNN_GEMM_ROW_GROUP, and the range ends on one or at M (rows
// past M are clipped). Any other range writes nothing.
#define ZRKCNN_GEMM_ROW_GROUP 6
void zrkcnn_sgemm_blocked_rows(int32_t M, int32_t row0, int32_t rows, int32_t N, int32_t K,
                               const float* packed_a, const float* b, int32_t ldb,
                               int32_t b_transposed, float* c, int32_t ldc, const float* bias,
                               float slope, int32_t plain, float* workspace);
// The same with a finish of its own, then hook (null: none) on the rows of
// each column block as soon as their values are final, while they are in
// the cache: whole row groups of ZRKCNN_GEMM_HOOK_FLOATS values or more
// (fewer only where the block ends), rows counted as in the whole product,
// the call's column 0 as column hook_col0, in the calling thread's modes.
#define ZRKCNN_GEMM_HOOK_FLOATS 4096
// The finishes of y = A·B, bias[row] added in one rounding (the bias ones
// write nothing without a bias):
#define ZRKCNN_GEMM_FINISH_NONE 0       // y
#define ZRKCNN_GEMM_FINISH_LEAKY 1      // plain == 0 above
#define ZRKCNN_GEMM_FINISH_BIAS 2       // y + bias
#define ZRKCNN_GEMM_FINISH_BIAS_RELU 3  // v = y + bias; v > 0 ? v : 0 (NaN gives 0)
void zrkcnn_sgemm_blocked_rows_hooked(int32_t M, int32_t row0, int32_t rows, int32_t N,
                                      int32_t K, const float* packed_a, const float* b,
                                      int32_t ldb, int32_t b_transposed, float* c, int32_t ldc,
                                      const float* bias, float slope, int32_t finish,
                                      float* workspace, const ZRKCNN_OUTPUT_HOOK* hook,
                                      int32_t hook_col0);

// ---- Column-chunk split over the worker pool -------------------------------
// Products of fewer multiply-adds (M·N·K) than ZRKCNN_GEMM_SPLIT_WORK run on
// the calling thread whatever the thread count; a split gives each pool item
// at least ZRKCNN_GEMM_ITEM_WORK, so small products wake few workers.
// Measured with sgemm_bench: one thread does about 80 G multiply-adds per
// second; at 4 threads products from 0.8 M gained, at 8 and 15 (load 15–23)
// 13 M lost when split 15 ways; an empty pool job costs 5 µs at 15 threads.
#define ZRKCNN_GEMM_SPLIT_WORK ((int64_t)1 << 22)
#define ZRKCNN_GEMM_ITEM_WORK ((int64_t)1 << 21)
// 1 when a product of M·N·K multiply-adds on T threads goes to the pool: it
// holds ZRKCNN_GEMM_SPLIT_WORK and makes at least two items.
int32_t zrkcnn_gemm_split_worth(int32_t M, int32_t N, int32_t K, int32_t T);
// Columns per pool item of a split product. Where packed A is small
// (M·K <= ZRKCNN_GEMM_FINE_A_FLOATS), the least multiple of 16 that holds
// ZRKCNN_GEMM_ITEM_WORK multiply-adds and ZRKCNN_GEMM_FINE_LEAST columns,
// when that is narrower than the piece zrkcnn_gemm_chunk_width(N, T) and no
// wider than nb(piece) (so the per-worker slice still holds it). Otherwise a
// multiple of the piece (the part each task runs at a time, so the slice is
// the same), widened until an item holds ZRKCNN_GEMM_ITEM_WORK or the whole N.
// Items start on multiples of 16 either way, so every column keeps the
// panel, and the bits, of the one-thread product.
// Measured under load 12-25 (medians of 200 calls): M = 64, K = 576,
// N = 3136 at 4 threads, items of 208 columns 848 us, 64 811; at 8 threads
// 112 columns 566 us, 64 547. M = 128, K = 1152, N = 784 at 4 threads: 112
// columns 1235 us, 64 1120 (A of 576 KiB, read from the shared cache).
#define ZRKCNN_GEMM_FINE_A_FLOATS ((int64_t)1 << 18)
#define ZRKCNN_GEMM_FINE_LEAST 64
int32_t zrkcnn_gemm_item_width(int32_t M, int32_t N, int32_t K, int32_t T);

// Row split of a product with few columns against its rows: taken where the
// column split leaves the product whole or M >= ZRKCNN_GEMM_ROW_SPLIT_RATIO·N.
// Measured in net_bench (load 3-4), M = 1024, K = 512: N = 16 (whole under
// the column split) 193 us on one thread, 83 us by rows at 4 threads; N = 49
// by columns 242 / 361 / 286 us at 4 / 8 / 15 threads, by rows 208 / 186 /
// 127 us. For M = 512, K = 4608, N = 49 (ratio 10) sgemm_bench under load 17-21
// showed no consistent gain, so that shape keeps the column split.
// Returns row groups of ZRKCNN_GEMM_ROW_GROUP per pool item, about 1/T of
// them and at least ZRKCNN_GEMM_ITEM_WORK multiply-adds, each item packing
// all of B itself; 0 when the product does not split by rows: T of 1, less
// than ZRKCNN_GEMM_SPLIT_WORK, the column rule holds, or one item only.
#define ZRKCNN_GEMM_ROW_SPLIT_RATIO 16
int32_t zrkcnn_gemm_row_item_groups(int32_t M, int32_t N, int32_t K, int32_t T);
// Tiles of a product split over T threads: *parts row parts (whole row
// groups) by *bands column bands (whole 16-column panels), at most 4·T tiles
// of at least 2^17 multiply-adds each, from a cost model of the products, the
// packing and the pool's claims. Any such cut gives the bits of the whole
// product. sharing: ZRKCNN_GEMM_EXPANDED_B when B is an expanded column
// matrix (one row part expands its own columns; several need a job that
// expands them first), ZRKCNN_GEMM_UNPACKED_A when A is not packed yet (one
// band packs its own rows; several need a job that packs A first). Returns 0
// when the product should not split (fewer than two tiles).
#define ZRKCNN_GEMM_EXPANDED_B 1
#define ZRKCNN_GEMM_UNPACKED_A 2
int32_t zrkcnn_gemm_plan_tiles(int32_t M, int32_t N, int32_t K, int32_t T, int32_t sharing,
                               int32_t* parts, int32_t* bands);
// Chunk width for T workers: N/T, quartered above N = 2000 or halved above 500,
// rounded up to a multiple of 16, at least 16. T of 1 or less: N (one chunk).
int32_t zrkcnn_gemm_chunk_width(int32_t N, int32_t T);

// Columns of the next piece of a run with `left` columns to go, cut in pieces
// of `piece` columns within a worker's slice laid for them: the piece, or the
// rest where the rest blocks no wider than the piece; else the piece's N
// block, since the block rule is not monotone in N (1008 columns block 512
// wide where 1024 block 256). A multiple of 16 but at the run's end, so the
// cut keeps every column's bits. piece <= 0: all that is left.
int32_t zrkcnn_gemm_next_piece(int32_t left, int32_t piece);

// Whole workspace of a product on T workers: ceil128(4·kb(K)·nb(N)) for T ≤ 1,
// else T slices of zrkcnn_sgemm_chunk_ws_size(N, K, chunk width), slice t at
// t·slice bytes. out_slice (may be null) receives the slice bytes.
void zrkcnn_gemm_workspace_size(int32_t N, int32_t K, int32_t T, int64_t* out_bytes,
                                int64_t* out_slice);

// What a pool task needs to multiply columns first … first + count − 1.
typedef struct ZRKCNN_GEMM_TASK {
  int32_t M, N, K;
  int32_t ldb, ldc;
  const float* packed_a;
  const float* b;
  float* c;
  const float* bias;   // convolution only
  float slope;         // convolution only
  int64_t slice_bytes;
  uint8_t* workspace;  // slice t starts t·slice_bytes in
  int32_t b_transposed;  // non-zero: B(k, j) at b[j·ldb + k]
  int32_t piece;         // columns multiplied at a time within a task; 0: its whole range
  // Called on pieces of whole row groups of each piece with their rows and
  // columns of C as soon as they are final (null: none), in the thread's own
  // floating-point mode.
  const ZRKCNN_OUTPUT_HOOK* hook;
} ZRKCNN_GEMM_TASK;

// ZRKTHREAD_RANGE_FN tasks over a ZRKCNN_GEMM_TASK. The convolution task runs
// its product with flush-to-zero and denormals-are-zero set (bias and
// rectifier fused); the deconvolution task runs the plain product in the
// thread's own modes. Both leave the thread's MXCSR as they found it.
void zrkcnn_conv_gemm_task(void* ctx, int32_t first, int32_t count, int32_t worker);
void zrkcnn_deconv_gemm_task(void* ctx, int32_t first, int32_t count, int32_t worker);
// The same over row groups first … first + count − 1 (the row split): every
// task multiplies all N columns, so slice_bytes must hold a whole-N block.
void zrkcnn_conv_gemm_row_task(void* ctx, int32_t first, int32_t count, int32_t worker);
void zrkcnn_deconv_gemm_row_task(void* ctx, int32_t first, int32_t count, int32_t worker);

#ifdef __cplusplus
}
#endif
