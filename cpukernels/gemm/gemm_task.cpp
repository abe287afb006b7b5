// Pool tasks of the column-chunk split: each task multiplies its columns into
// its own workspace slice. The convolution task flushes denormals while it
// runs and puts the MXCSR back on return, so no later job on a pool thread
// depends on which task ran there before.
#include <xmmintrin.h>

#include "cpukernels/gemm/zrk_gemm.h"

namespace {

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

void run_piece(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain) {
  float* slice = (float*)(t->workspace + (int64_t)worker * t->slice_bytes);
  const float* bias = plain ? nullptr : t->bias;
  const float slope = plain ? 0.0f : t->slope;
  if (t->b_transposed)
    zrkcnn_sgemm_blocked_bt(t->M, count, t->K, t->packed_a, t->b + (int64_t)first * t->ldb, t->ldb,
                            t->c + first, t->ldc, bias, slope, plain, slice);
  else
    zrkcnn_sgemm_blocked(t->M, count, t->K, t->packed_a, t->b + first, t->ldb, t->c + first,
                         t->ldc, bias, slope, plain, slice);
}

// The range in pieces of t->piece columns, each within the worker's slice.
void run_chunk(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain) {
  if (count <= 0) return;
  const int32_t piece = t->piece > 0 ? t->piece : count;
  for (int32_t s = 0; s < count; s += piece)
    run_piece(t, first + s, count - s < piece ? count - s : piece, worker, plain);
}

// Row groups first .. first + count - 1 over all N columns, t->piece columns
// at a time (all N when 0) within the worker's slice.
void run_rows(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
              int32_t plain) {
  if (count <= 0) return;
  float* slice = (float*)(t->workspace + (int64_t)worker * t->slice_bytes);
  const int64_t row0 = (int64_t)first * ZRKCNN_GEMM_ROW_GROUP;
  const int64_t rows = (int64_t)count * ZRKCNN_GEMM_ROW_GROUP;
  const int32_t r = (int32_t)(rows < t->M - row0 ? rows : t->M - row0);
  const int32_t piece = t->piece > 0 ? t->piece : t->N;
  for (int32_t s = 0; s < t->N; s += piece) {
    const float* b = t->b + (t->b_transposed ? (int64_t)s * t->ldb : s);
    zrkcnn_sgemm_blocked_rows(t->M, (int32_t)row0, r, t->N - s < piece ? t->N - s : piece, t->K,
                              t->packed_a, b, t->ldb, t->b_transposed, t->c + s, t->ldc,
                              plain ? nullptr : t->bias, plain ? 0.0f : t->slope, plain, slice);
  }
}

}  // namespace

extern "C" {

void zrkcnn_conv_gemm_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
  run_chunk((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 0);
  _mm_setcsr(saved);
}

void zrkcnn_deconv_gemm_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  run_chunk((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 1);
}

void zrkcnn_conv_gemm_row_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
  run_rows((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 0);
  _mm_setcsr(saved);
}

void zrkcnn_deconv_gemm_row_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  run_rows((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 1);
}

}  // extern "C"
