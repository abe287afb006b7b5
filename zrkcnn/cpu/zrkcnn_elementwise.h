#pragma once
// Element-wise maps of the in-place and element-wise layers (ReLU, PReLU,
// BatchNorm, Scale, Eltwise), one body compiled per processor road: a scalar
// road, 128-bit vectors (_sse) and 256-bit vectors (_avx). Every road computes
// each element with the same single-precision expression, so the road and the
// split over the pool change speed only, never results.
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

// Per-channel maps over planes of `plane` elements; plane p uses channel
// c = p % channels.
enum {
  ZRKCNN_MAP_LEAKY = 0,       // x > 0 ? x : a[c] * x
  ZRKCNN_MAP_SUB_DIV = 1,     // (x - a[c]) / b[c]
  ZRKCNN_MAP_SCALE = 2,       // a[c] == 0 ? 0 : a[c] * x (a zero factor clears NaN too)
  ZRKCNN_MAP_SCALE_BIAS = 3,  // (a[c] == 0 ? 0 : a[c] * x) + b[c]
};

typedef struct ZRKCNN_CHANNEL_MAP {
  int32_t op;
  int32_t channels;  // at least 1
  float* data;       // count elements, rewritten in place
  const float* a;
  const float* b;    // SUB_DIV and SCALE_BIAS only
  int64_t plane;     // at least 1
  int64_t count;
} ZRKCNN_CHANNEL_MAP;

// Multi-input maps into a separate output (which may be one of the inputs).
enum {
  ZRKCNN_ELT_PRODUCT = 0,     // in[0] * in[1] * ... left to right
  ZRKCNN_ELT_SUM = 1,         // ((0 + c0 * in[0]) + c1 * in[1]) + ...
  ZRKCNN_ELT_SUM2 = 2,        // in[0] + in[1]
  ZRKCNN_ELT_SUM2_COEFF = 3,  // c1 * in[1] + c0 * in[0]
};

typedef struct ZRKCNN_ELTWISE_MAP {
  int32_t op;
  int32_t inputs;  // 2..8 (SUM2 forms: 2)
  const float* in[8];
  float coeff[8];
  float* out;
  int64_t count;
} ZRKCNN_ELTWISE_MAP;

// Elements [begin, end) on one road.
void zrkcnn_channel_map_span(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end);
void zrkcnn_channel_map_span_sse(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end);
void zrkcnn_channel_map_span_avx(const ZRKCNN_CHANNEL_MAP* m, int64_t begin, int64_t end);
void zrkcnn_eltwise_map_span(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end);
void zrkcnn_eltwise_map_span_sse(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end);
void zrkcnn_eltwise_map_span_avx(const ZRKCNN_ELTWISE_MAP* m, int64_t begin, int64_t end);

// Maps that move fewer bytes than this run on the calling thread. Measured in
// the net (net_bench, 112 x 112, load 7-11): with every map on the caller the
// forward took 2.5-2.7 ms at 4, 8 and 15 threads (2.35 on one), since each
// convolution's top, written by the workers, came back to the caller's
// cache; split from 128 KB it took 1.6-1.75 ms; from 64 KB, 1.7-1.9; a
// minimum of 128 or 256 KB per worker lost 0.1-0.3 ms at every count.
enum { ZRKCNN_MAP_SPLIT_BYTES = 128 << 10 };
// The multi-input maps keep the threshold BM_SplitThreshold of
// bench/eltwise_layer_bench.cpp measured at 4 and 15 threads: split from
// 128 KB an Eltwise sum on 64 x 112 x 112 took 0.22-0.37 ms at 4-15 threads
// against 0.185 ms on one (load 11-18).
enum { ZRKCNN_ELTWISE_SPLIT_BYTES = 16 << 20 };

// The whole map on the road of the layer's CPU record (AVX, else SSE4.2,
// else scalar), split over the layer's pool when it moves at least
// ZRKCNN_MAP_SPLIT_BYTES bytes (ZRKCNN_ELTWISE_SPLIT_BYTES for the
// multi-input maps).
void zrkcnn_channel_map_run(const ZRKCNN_CHANNEL_MAP* m, const ZRKCNN_LAYER* layer);
// The same with another threshold (the benchmark that measures it, and the
// tests of the split on small maps).
void zrkcnn_channel_map_run_split(const ZRKCNN_CHANNEL_MAP* m, const ZRKCNN_LAYER* layer,
                                  uint64_t split_bytes);
void zrkcnn_eltwise_map_run_split(const ZRKCNN_ELTWISE_MAP* m, const ZRKCNN_LAYER* layer,
                                  uint64_t split_bytes);
void zrkcnn_eltwise_map_run(const ZRKCNN_ELTWISE_MAP* m, const ZRKCNN_LAYER* layer);

// Consecutive in-place maps over one tensor (same data, same count) in one
// pass: each vector gets every map's expression in turn, maps[0] first, as
// separate runs would give it, loaded and stored once. Split over the
// layer's pool as one map of the same count would be. Maps that do not
// share data and count run one after another instead.
enum { ZRKCNN_MAP_CHAIN_MAX = 4 };
// Elements [begin, end) of a chain of n maps sharing data and count, on one road.
void zrkcnn_channel_map_chain_span(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                   int64_t end);
void zrkcnn_channel_map_chain_span_sse(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                       int64_t end);
void zrkcnn_channel_map_chain_span_avx(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                       int64_t end);
void zrkcnn_channel_map_chain_run(const ZRKCNN_CHANNEL_MAP* maps, int32_t n,
                                  const ZRKCNN_LAYER* layer);
// Rows begin + r * ld .. begin + r * ld + cols - 1 (r < rows) of such a
// chain, on one road: the same bits as a span per row.
void zrkcnn_channel_map_chain_rows(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                   int32_t rows, int64_t ld, int64_t cols);
void zrkcnn_channel_map_chain_rows_sse(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                       int32_t rows, int64_t ld, int64_t cols);
void zrkcnn_channel_map_chain_rows_avx(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                       int32_t rows, int64_t ld, int64_t cols);
// The chain rows of the road the runs above take for `layer`: what a product
// that runs a chain on the pieces of its output calls for each piece.
typedef void (*ZRKCNN_CHAIN_ROWS_FN)(const ZRKCNN_CHANNEL_MAP* maps, int32_t n, int64_t begin,
                                     int32_t rows, int64_t ld, int64_t cols);
ZRKCNN_CHAIN_ROWS_FN zrkcnn_channel_map_chain_rows_of(const ZRKCNN_LAYER* layer);
void zrkcnn_channel_map_chain_run_split(const ZRKCNN_CHANNEL_MAP* maps, int32_t n,
                                        const ZRKCNN_LAYER* layer, uint64_t split_bytes);

// The runners a job on `layer`'s pool would have if published now, the caller
// among them: at most the layer's threads, 1 without a pool. The layers' jobs
// are cut for these, not for the threads. While other threads keep processors
// busy, items cut for every thread run in more rounds of smaller items, and
// each one costs a claim. Any cut gives the same bits.
int32_t zrkcnn_layer_runners(const ZRKCNN_LAYER* layer);

#ifdef __cplusplus
}
#endif
