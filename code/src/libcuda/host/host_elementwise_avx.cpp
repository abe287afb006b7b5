// Element-wise maps on 256-bit vectors (built with -mavx).
#include <immintrin.h>

#include "libcuda/host/host_elementwise_body.h"

namespace qdev {
namespace {

struct Avx {
  typedef __m256 v;
  typedef __m256 m;
  static constexpr int width = 8;
  static v load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, v x) { _mm256_storeu_ps(p, x); }
  static v set1(float x) { return _mm256_set1_ps(x); }
  static v add(v a, v b) { return _mm256_add_ps(a, b); }
  static v mul(v a, v b) { return _mm256_mul_ps(a, b); }
  static m gt(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
  static m le(v a, v b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
  static m nan(v a) { return _mm256_cmp_ps(a, a, _CMP_UNORD_Q); }
  static m or_(m a, m b) { return _mm256_or_ps(a, b); }
  // Bitwise, not blendv: the compiler turns blendv into a sign test that
  // AVX without AVX2 runs lane by lane.
  static v select(m k, v a, v b) {
    return _mm256_or_ps(_mm256_and_ps(k, a), _mm256_andnot_ps(k, b));
  }
};

}  // namespace

namespace detail {

void ew_act_avx(const ew_act& op, const float* x, float* y, int64_t n) {
  ew_body::act<Avx>(op, x, y, n);
  _mm256_zeroupper();
}

void ew_axpby_avx(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n) {
  ew_body::axpby<Avx>(op, a, a_step, c, n);
  _mm256_zeroupper();
}

void ew_bias_act_avx(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope) {
  ew_body::bias_act<Avx>(x, y, n, b, add_bias, act, slope);
  _mm256_zeroupper();
}

}  // namespace detail
}  // namespace qdev
