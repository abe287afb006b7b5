// Matrix-vector product with bias: the kernel library's row products, the road
// choice from the layer's CPU record and the split by rows over the layer's pool.
#include <cstdint>

#include "cpukernels/gemm/zrk_gemv.h"
#include "support/thread/zrk_thread.h"
#include "zrkcnn/cpu/zrkcnn_elementwise.h"
#include "zrkcnn/cpu/zrkcnn_gemv.h"

namespace {

struct Job {
  const ZRKCNN_GEMV* g;
  void (*rows)(const ZRKCNN_GEMV*, int32_t, int32_t);
};

void run_rows(void* ctx, int32_t first, int32_t count, int32_t /*worker*/) {
  const Job& j = *static_cast<const Job*>(ctx);
  j.rows(j.g, first, first + count);
}

// The kernel library's products of rows begin .. end - 1, then the bias.
typedef void (*KernelRows)(int32_t, const float*, int32_t, const float*, float*, int32_t, int32_t);
void rows_with_bias(KernelRows kernel, const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  if (!g || begin < 0 || end > g->rows || g->K < 0) return;
  kernel(g->K, g->w, g->K, g->x, g->y, begin, end);
  if (g->bias)
    for (int32_t o = begin; o < end; ++o) g->y[o] += g->bias[o];
}

}  // namespace

extern "C" {

void zrkcnn_gemv_rows(const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  rows_with_bias(zrkcnn_sgemv_rows, g, begin, end);
}

void zrkcnn_gemv_rows_sse(const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  rows_with_bias(zrkcnn_sgemv_rows_sse, g, begin, end);
}

void zrkcnn_gemv_rows_avx(const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  rows_with_bias(zrkcnn_sgemv_rows_avx, g, begin, end);
}

void zrkcnn_gemv_run(const ZRKCNN_GEMV* g, const ZRKCNN_LAYER* layer) {
  zrkcnn_gemv_run_split(g, layer, ZRKCNN_GEMV_SPLIT_BYTES);
}

void zrkcnn_gemv_run_split(const ZRKCNN_GEMV* g, const ZRKCNN_LAYER* layer, uint64_t split_bytes) {
  if (!g || g->rows <= 0) return;
  const ZRKCNN_CPU_INFO* cpu = layer ? layer->cpu : nullptr;
  void (*rows)(const ZRKCNN_GEMV*, int32_t, int32_t) = zrkcnn_gemv_rows;
  if (cpu && cpu->avx == 1) {
    rows = zrkcnn_gemv_rows_avx;
  } else if (cpu && cpu->sse42 == 1) {
    rows = zrkcnn_gemv_rows_sse;
  }
  const uint64_t bytes = (uint64_t)g->rows * (uint64_t)(g->K > 0 ? g->K : 0) * 4;
  const int32_t threads = bytes >= split_bytes && g->rows >= 8 ? zrkcnn_layer_runners(layer) : 1;
  if (threads > 1) {
    // Chunks of whole 4-row groups, about four per runner and at least
    // ZRKCNN_GEMV_ITEM_BYTES of weights: with one chunk per worker, a worker
    // that wakes late or shares its processor doubles the product's time.
    int64_t chunk = (g->rows + 4 * (int64_t)threads - 1) / (4 * (int64_t)threads);
    const int64_t least = (ZRKCNN_GEMV_ITEM_BYTES + 4 * (int64_t)g->K - 1) / (4 * (int64_t)g->K);
    if (chunk < least) chunk = least;
    chunk = (chunk + 3) / 4 * 4;
    if (chunk > g->rows) chunk = g->rows;
    Job job = {g, rows};
    if (ZRKTHREAD_ParallelFor(layer->pool, run_rows, &job, g->rows, (int32_t)chunk) == 0) return;
  }
  rows(g, 0, g->rows);
}

}  // extern "C"
