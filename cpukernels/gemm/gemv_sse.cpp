// Matrix-vector products on 128-bit vectors.
#include "cpukernels/gemm/gemv_body.h"
#include "cpukernels/gemm/zrk_gemv.h"
#include "support/simd/simd_sse.h"

extern "C" {

// Runs the shared matrix-vector bodies four floats at a time, K = 10 taking two vector steps and
// two scalar ones.
void zrkcnn_sgemv_rows_sse(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::rows<zrk_simd::F32x4>(K, a, lda, x, y, begin, end);
}

// Disjoint column ranges write disjoint parts of y.
void zrkcnn_sgemv_cols_sse(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::cols<zrk_simd::F32x4>(M, a, lda, x, y, begin, end);
}

}  // extern "C"
