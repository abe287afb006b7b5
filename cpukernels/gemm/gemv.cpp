// Matrix-vector products: the scalar road.
#include "cpukernels/gemm/gemv_body.h"
#include "cpukernels/gemm/zrk_gemv.h"

namespace {

// Runs the shared matrix-vector bodies one float at a time: with a width of 1 their remainder
// loops find nothing left.
struct Scalar {
  typedef float v;
  static constexpr int width = 1;
  static v load(const float* p) { return *p; }
  static void store(float* p, v x) { *p = x; }
  static v set1(float x) { return x; }
  static v add(v a, v b) { return a + b; }
  static v mul(v a, v b) { return a * b; }
  static float hsum(v x) { return x; }
};

}  // namespace

extern "C" {

// Overwrites y[begin] to y[end - 1]; K = 0 leaves zeros there.
void zrkcnn_sgemv_rows(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                       int32_t begin, int32_t end) {
  zrk_gemv::rows<Scalar>(K, a, lda, x, y, begin, end);
}

// The range counts columns of A here, and M = 0 zeroes it.
void zrkcnn_sgemv_cols(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                       int32_t begin, int32_t end) {
  zrk_gemv::cols<Scalar>(M, a, lda, x, y, begin, end);
}

}  // extern "C"
