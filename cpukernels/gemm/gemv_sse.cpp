// Matrix-vector products on 128-bit vectors.
#include <emmintrin.h>

#include "cpukernels/gemm/gemv_body.h"
#include "cpukernels/gemm/zrk_gemv.h"

namespace {

struct Sse {
  typedef __m128 v;
  static constexpr int width = 4;
  static v load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, v x) { _mm_storeu_ps(p, x); }
  static v set1(float x) { return _mm_set1_ps(x); }
  static v add(v a, v b) { return _mm_add_ps(a, b); }
  static v mul(v a, v b) { return _mm_mul_ps(a, b); }
  static float hsum(v x) {
    const __m128 h = _mm_add_ps(x, _mm_movehl_ps(x, x));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
  }
};

}  // namespace

extern "C" {

void zrkcnn_sgemv_rows_sse(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::rows<Sse>(K, a, lda, x, y, begin, end);
}

void zrkcnn_sgemv_cols_sse(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::cols<Sse>(M, a, lda, x, y, begin, end);
}

}  // extern "C"
