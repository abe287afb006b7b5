// Element-wise maps on 256-bit vectors (built with -mavx).
#include "libcuda/host/host_elementwise_body.h"
#include "support/simd/simd_avx.h"

namespace qdev {
namespace detail {

// Takes eight floats at a time and the rest singly: n = 20 is two vectors, then four values
// through act<Scalar>.
void ew_act_avx(const ew_act& op, const float* x, float* y, int64_t n) {
  ew_body::act<zrk_simd::F32x8>(op, x, y, n);
  // Clears the upper register halves, so 128-bit SSE code that runs next pays no transition
  // penalty.
  _mm256_zeroupper();
}

void ew_axpby_avx(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n) {
  ew_body::axpby<zrk_simd::F32x8>(op, a, a_step, c, n);
  _mm256_zeroupper();
}

void ew_bias_act_avx(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope) {
  ew_body::bias_act<zrk_simd::F32x8>(x, y, n, b, add_bias, act, slope);
  _mm256_zeroupper();
}

// Vectors never span rows: with n = 12, each row is one vector and four single values.
void ew_bias_act_rows_avx(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                          int32_t act) {
  ew_body::bias_act_rows<zrk_simd::F32x8>(c, ldc, rows, n, bias, act);
  _mm256_zeroupper();
}

}  // namespace detail
}  // namespace qdev
