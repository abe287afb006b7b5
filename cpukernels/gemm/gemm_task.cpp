// Pool tasks of the column-chunk split: each task multiplies its columns into
// its own workspace slice. The convolution task flushes denormals while it
// runs and puts the MXCSR back on return, so no later job on a pool thread
// depends on which task ran there before.
#include <xmmintrin.h>

#include "cpukernels/gemm/zrk_gemm.h"

namespace {

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

// The hook over rows x columns of C, in the floating-point mode `mode`.
void hook_in_mode(const ZRKCNN_GEMM_TASK* t, unsigned mode, int64_t row0, int32_t rows,
                  int32_t col0, int32_t cols) {
  if (!t->hook) return;
  const unsigned now = _mm_getcsr();
  if (now != mode) _mm_setcsr(mode);
  zrkcnn_output_hook_call(t->hook, row0, rows, col0, cols);
  if (now != mode) _mm_setcsr(now);
}

void run_piece(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain, unsigned mode) {
  float* slice = (float*)(t->workspace + (int64_t)worker * t->slice_bytes);
  const float* bias = plain ? nullptr : t->bias;
  const float slope = plain ? 0.0f : t->slope;
  if (t->b_transposed)
    zrkcnn_sgemm_blocked_bt(t->M, count, t->K, t->packed_a, t->b + (int64_t)first * t->ldb, t->ldb,
                            t->c + first, t->ldc, bias, slope, plain, slice);
  else
    zrkcnn_sgemm_blocked(t->M, count, t->K, t->packed_a, t->b + first, t->ldb, t->c + first,
                         t->ldc, bias, slope, plain, slice);
  hook_in_mode(t, mode, 0, t->M, first, count);
}

// The range in pieces of t->piece columns, each within the worker's slice.
void run_chunk(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain, unsigned mode) {
  if (count <= 0) return;
  const int32_t piece = t->piece > 0 ? t->piece : count;
  for (int32_t s = 0; s < count; s += piece)
    run_piece(t, first + s, count - s < piece ? count - s : piece, worker, plain, mode);
}

// Row groups first .. first + count - 1 over all N columns, t->piece columns
// at a time (all N when 0) within the worker's slice.
void run_rows(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
              int32_t plain, unsigned mode) {
  if (count <= 0) return;
  float* slice = (float*)(t->workspace + (int64_t)worker * t->slice_bytes);
  const int64_t row0 = (int64_t)first * ZRKCNN_GEMM_ROW_GROUP;
  const int64_t rows = (int64_t)count * ZRKCNN_GEMM_ROW_GROUP;
  const int32_t r = (int32_t)(rows < t->M - row0 ? rows : t->M - row0);
  const int32_t piece = t->piece > 0 ? t->piece : t->N;
  for (int32_t s = 0; s < t->N; s += piece) {
    const float* b = t->b + (t->b_transposed ? (int64_t)s * t->ldb : s);
    const int32_t w = t->N - s < piece ? t->N - s : piece;
    zrkcnn_sgemm_blocked_rows(t->M, (int32_t)row0, r, w, t->K, t->packed_a, b, t->ldb,
                              t->b_transposed, t->c + s, t->ldc, plain ? nullptr : t->bias,
                              plain ? 0.0f : t->slope, plain, slice);
    hook_in_mode(t, mode, row0, r, s, w);
  }
}

}  // namespace

extern "C" {

void zrkcnn_conv_gemm_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
  run_chunk((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 0, saved);
  _mm_setcsr(saved);
}

void zrkcnn_deconv_gemm_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  run_chunk((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 1, _mm_getcsr());
}

void zrkcnn_conv_gemm_row_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  const unsigned saved = _mm_getcsr();
  _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
  run_rows((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 0, saved);
  _mm_setcsr(saved);
}

void zrkcnn_deconv_gemm_row_task(void* ctx, int32_t first, int32_t count, int32_t worker) {
  run_rows((const ZRKCNN_GEMM_TASK*)ctx, first, count, worker, 1, _mm_getcsr());
}

}  // extern "C"
