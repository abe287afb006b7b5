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

// The task's hook on the pieces of whole row groups the product hands over.
struct RowGroups {
  const ZRKCNN_GEMM_TASK* t;
  unsigned mode;
};

void row_group_hook(void* ctx, int64_t row0, int32_t rows, int32_t col0, int32_t cols) {
  const RowGroups& g = *static_cast<const RowGroups*>(ctx);
  hook_in_mode(g.t, g.mode, row0, rows, col0, cols);
}

// Rows row0 .. row0 + rows - 1 and columns s .. s + w - 1, the hook called
// on each piece of whole row groups as soon as it is final.
void run_block(const ZRKCNN_GEMM_TASK* t, int32_t row0, int32_t rows, int32_t s, int32_t w,
               float* slice, int32_t plain, unsigned mode) {
  const RowGroups g = {t, mode};
  const ZRKCNN_OUTPUT_HOOK hook = {&row_group_hook, (void*)&g};
  const float* b = t->b + (t->b_transposed ? (int64_t)s * t->ldb : s);
  zrkcnn_sgemm_blocked_rows_hooked(t->M, row0, rows, w, t->K, t->packed_a, b, t->ldb,
                                   t->b_transposed, t->c + s, t->ldc, plain ? nullptr : t->bias,
                                   plain ? 0.0f : t->slope,
                                   plain ? ZRKCNN_GEMM_FINISH_NONE : ZRKCNN_GEMM_FINISH_LEAKY,
                                   slice, t->hook ? &hook : nullptr, s);
}

void run_piece(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain, unsigned mode) {
  float* slice = (float*)(t->workspace + (int64_t)worker * t->slice_bytes);
  run_block(t, 0, t->M, first, count, slice, plain, mode);
}

// The range in pieces of t->piece columns, each within the worker's slice.
void run_chunk(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain, unsigned mode) {
  if (count <= 0) return;
  for (int32_t s = 0, w = 0; s < count; s += w) {
    w = zrkcnn_gemm_next_piece(count - s, t->piece);
    run_piece(t, first + s, w, worker, plain, mode);
  }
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
  for (int32_t s = 0, w = 0; s < t->N; s += w) {
    w = zrkcnn_gemm_next_piece(t->N - s, t->piece);
    run_block(t, (int32_t)row0, r, s, w, slice, plain, mode);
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
