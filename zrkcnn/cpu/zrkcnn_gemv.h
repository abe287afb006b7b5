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
// product (4 MB, eltwise_layer_bench, batch 1) gains from the split only on
// an idle machine: 0.081 ms on one thread, 0.050 / 0.033 / 0.043 ms over
// 4 / 8 / 15 at load 18; with 7 spinning threads beside it 0.17 ms on one
// against 0.26 / 0.27 / 0.35, with 15 spinning 0.25 against 0.30 / 0.35 /
// 0.40 (items of 512 KB instead of 64 KB did no better). One thread already
// streams those weights near the cache's rate, so it stays on the caller.
enum { ZRKCNN_GEMV_SPLIT_BYTES = 8 << 20 };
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
