// Pool tasks of the column-chunk split: each task multiplies its columns into
// its own workspace slice. The convolution task flushes denormals while it
// runs and puts the MXCSR back on return, so no later job on a pool thread
// depends on which task ran there before.
#include <xmmintrin.h>

#include "cpukernels/gemm/zrk_gemm.h"

namespace {

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

void run_chunk(const ZRKCNN_GEMM_TASK* t, int32_t first, int32_t count, int32_t worker,
               int32_t plain) {
  if (count <= 0) return;
  float* slice = (float*)(t->workspace + (int64_t)worker * t->slice_bytes);
  zrkcnn_sgemm_blocked(t->M, count, t->K, t->packed_a, t->b + first, t->ldb, t->c + first,
                       t->ldc, plain ? nullptr : t->bias, plain ? 0.0f : t->slope, plain, slice);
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

}  // extern "C"
