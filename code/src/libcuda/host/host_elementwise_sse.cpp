// Element-wise maps on 128-bit vectors.
#include <emmintrin.h>

#include "libcuda/host/host_elementwise_body.h"

namespace qdev {
namespace {

struct Sse {
  typedef __m128 v;
  typedef __m128 m;
  static constexpr int width = 4;
  static v load(const float* p) { return _mm_loadu_ps(p); }
  static void store(float* p, v x) { _mm_storeu_ps(p, x); }
  static v set1(float x) { return _mm_set1_ps(x); }
  static v add(v a, v b) { return _mm_add_ps(a, b); }
  static v mul(v a, v b) { return _mm_mul_ps(a, b); }
  static m gt(v a, v b) { return _mm_cmpgt_ps(a, b); }
  static m le(v a, v b) { return _mm_cmple_ps(a, b); }
  static m nan(v a) { return _mm_cmpunord_ps(a, a); }
  static m or_(m a, m b) { return _mm_or_ps(a, b); }
  static v select(m k, v a, v b) { return _mm_or_ps(_mm_and_ps(k, a), _mm_andnot_ps(k, b)); }
};

}  // namespace

namespace detail {

void ew_act_sse(const ew_act& op, const float* x, float* y, int64_t n) { ew_body::act<Sse>(op, x, y, n); }

void ew_axpby_sse(const ew_axpby& op, const float* a, int a_step, float* c, int64_t n) {
  ew_body::axpby<Sse>(op, a, a_step, c, n);
}

void ew_bias_act_sse(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope) {
  ew_body::bias_act<Sse>(x, y, n, b, add_bias, act, slope);
}

}  // namespace detail
}  // namespace qdev
