// Matrix-vector products on 256-bit vectors (built with -mavx).
#include "cpukernels/gemm/gemv_body.h"
#include "cpukernels/gemm/zrk_gemv.h"
#include "support/simd/simd_avx.h"

extern "C" {

// Runs the shared matrix-vector bodies eight floats at a time; K = 20 takes two vector steps and
// four scalar ones.
void zrkcnn_sgemv_rows_avx(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::rows<zrk_simd::F32x8>(K, a, lda, x, y, begin, end);
  _mm256_zeroupper();
}

void zrkcnn_sgemv_cols_avx(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::cols<zrk_simd::F32x8>(M, a, lda, x, y, begin, end);
  // Clears the upper register halves, sparing later SSE code the transition penalty.
  _mm256_zeroupper();
}

}  // extern "C"
