#pragma once
// y = W x (+ bias): the matrix-vector product of InnerProduct with one row,
// W row-major (rows x K). One body per road: scalar, 128-bit (_sse), 256-bit
// (_avx). Each row's sum runs in vector lanes over k, so roads differ in
// rounding (by the lane count), never in what is summed.
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKCNN_GEMV {
  const float* w;     // rows x K
  const float* x;     // K
  const float* bias;  // rows, or NULL
  float* y;           // rows
  int32_t rows, K;
} ZRKCNN_GEMV;

// Rows [begin, end).
void zrkcnn_gemv_rows(const ZRKCNN_GEMV* g, int32_t begin, int32_t end);
void zrkcnn_gemv_rows_sse(const ZRKCNN_GEMV* g, int32_t begin, int32_t end);
void zrkcnn_gemv_rows_avx(const ZRKCNN_GEMV* g, int32_t begin, int32_t end);

// Weights from which the product splits over the pool. The 1000 x 1024
// product (4 MB, batch 1, eltwise_layer_bench) split takes 0.25 to 0.44 of
// its one-thread time at 4 to 15 threads quiet and with half the processors
// busy, and 0.77 to 1.31 with all busy, where one thread alone spreads as
// much; in the MobileNet-like net, where its weights come from memory, the
// forward at 15 threads gained 3 to 8 % (net_bench).
enum { ZRKCNN_GEMV_SPLIT_BYTES = 1 << 20 };
// Least weights of one pool item of the split.
enum { ZRKCNN_GEMV_ITEM_BYTES = 64 << 10 };

// The whole product on the road of the layer's CPU record, split by rows over
// the layer's pool when the weights hold at least ZRKCNN_GEMV_SPLIT_BYTES.
void zrkcnn_gemv_run(const ZRKCNN_GEMV* g, const ZRKCNN_LAYER* layer);
// The same with another threshold (tests of the split on small products).
void zrkcnn_gemv_run_split(const ZRKCNN_GEMV* g, const ZRKCNN_LAYER* layer, uint64_t split_bytes);

#ifdef __cplusplus
}
#endif
