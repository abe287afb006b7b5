// Matrix-vector products on 256-bit vectors (built with -mavx).
#include <immintrin.h>

#include "cpukernels/gemm/gemv_body.h"
#include "cpukernels/gemm/zrk_gemv.h"

namespace {

struct Avx {
  typedef __m256 v;
  static constexpr int width = 8;
  static v load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, v x) { _mm256_storeu_ps(p, x); }
  static v set1(float x) { return _mm256_set1_ps(x); }
  static v add(v a, v b) { return _mm256_add_ps(a, b); }
  static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
  static float hsum(v x) {
    const __m128 s = _mm_add_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1));
    const __m128 h = _mm_add_ps(s, _mm_movehl_ps(s, s));
    return _mm_cvtss_f32(_mm_add_ss(h, _mm_shuffle_ps(h, h, 1)));
  }
};

}  // namespace

extern "C" {

void zrkcnn_sgemv_rows_avx(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::rows<Avx>(K, a, lda, x, y, begin, end);
  _mm256_zeroupper();
}

void zrkcnn_sgemv_cols_avx(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end) {
  zrk_gemv::cols<Avx>(M, a, lda, x, y, begin, end);
  _mm256_zeroupper();
}

}  // extern "C"
