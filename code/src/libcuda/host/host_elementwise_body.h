// Bodies of the element-wise maps, compiled once per road on the vector layer
// (host_elementwise.cpp with width 1, host_elementwise_sse.cpp,
// host_elementwise_avx.cpp). Every expression is the scalar rule's, lane by
// lane, in the same order of unfused operations; the tail after the last full
// vector runs the width-1 form. Include only from those files.
#pragma once

#include <cstdint>

#include "libcuda/host/host_elementwise.h"
#include "support/simd/simd_lane.h"

namespace qdev {
namespace ew_body {

// The one-lane form: the scalar road, and every road's tail.
typedef zrk_simd::F32x1 Scalar;

// The activation rule: NaN gives 0 unless propagated; relu keeps values
// above 0; clipped relu gives 0 at or below 0 and coef above it.
template <typename V>
inline typename V::v activate(const detail::ew_act& op, typename V::v x) {
  const typename V::v zero = V::set1(0.0f);
  switch (op.kind) {
    case detail::ew_kind::identity:
      return x;
    case detail::ew_kind::clipped_relu: {
      const typename V::v r = V::select(V::gt(x, V::set1(op.coef)), V::set1(op.coef), x);
      const typename V::m to_zero =
          op.propagate_nan ? V::le(x, zero) : V::or_(V::le(x, zero), V::is_nan(x));
      return V::select(to_zero, zero, r);
    }
    default: {
      const typename V::m keep = op.propagate_nan ? V::or_(V::gt(x, zero), V::is_nan(x)) : V::gt(x, zero);
      return V::select(keep, x, zero);
    }
  }
}

// op by value: the stores to y could otherwise alias it, and every element
// would read it again.
template <typename V>
inline void act(const detail::ew_act op, const float* x, float* y, int64_t n) {
  const typename V::v al = V::set1(op.alpha), be = V::set1(op.beta);
  int64_t i = 0;
  if (op.beta == 0.0f)
    for (; i + V::width <= n; i += V::width)
      V::storeu(y + i, V::mul(al, activate<V>(op, V::loadu(x + i))));
  else
    for (; i + V::width <= n; i += V::width)
      V::storeu(y + i, V::add(V::mul(al, activate<V>(op, V::loadu(x + i))), V::mul(be, V::loadu(y + i))));
  if (V::width > 1 && i < n) act<Scalar>(op, x + i, y + i, n - i);
}

template <typename V>
inline void axpby(const detail::ew_axpby op, const float* a, int a_step, float* c, int64_t n) {
  const typename V::v al = V::set1(op.alpha), be = V::set1(op.beta);
  int64_t i = 0;
  if (a_step == 0) {
    const typename V::v t = V::mul(al, V::set1(a[0]));
    if (op.beta == 0.0f)
      for (; i + V::width <= n; i += V::width) V::storeu(c + i, t);
    else
      for (; i + V::width <= n; i += V::width) V::storeu(c + i, V::add(t, V::mul(be, V::loadu(c + i))));
  } else {
    if (op.beta == 0.0f)
      for (; i + V::width <= n; i += V::width) V::storeu(c + i, V::mul(al, V::loadu(a + i)));
    else
      for (; i + V::width <= n; i += V::width)
        V::storeu(c + i, V::add(V::mul(al, V::loadu(a + i)), V::mul(be, V::loadu(c + i))));
  }
  if (V::width > 1 && i < n) axpby<Scalar>(op, a_step ? a + i : a, a_step, c + i, n - i);
}

// v = x (+ b), then act 0: v; 1: v > 0 ? v : 0; 2: v > 0 ? v : v * slope.
template <typename V>
inline void bias_act(const float* x, float* y, int64_t n, float b, bool add_bias, int32_t act,
                     float slope) {
  const typename V::v bv = V::set1(b), zero = V::set1(0.0f), sl = V::set1(slope);
  int64_t i = 0;
  for (; i + V::width <= n; i += V::width) {
    typename V::v v = V::loadu(x + i);
    if (add_bias) v = V::add(v, bv);
    if (act == 1) v = V::select(V::gt(v, zero), v, zero);
    if (act == 2) v = V::select(V::gt(v, zero), v, V::mul(v, sl));
    V::storeu(y + i, v);
  }
  if (V::width > 1 && i < n) bias_act<Scalar>(x + i, y + i, n - i, b, add_bias, act, slope);
}

// bias_act in place over `rows` rows of n values, row r at c + r * ldc
// taking bias[r]: a product tile's rows in one call.
template <typename V>
inline void bias_act_rows(float* c, int64_t ldc, int64_t rows, int64_t n, const float* bias,
                          int32_t act) {
  for (int64_t r = 0; r < rows; ++r)
    bias_act<V>(c + r * ldc, c + r * ldc, n, bias[r], true, act, 0.0f);
}

}  // namespace ew_body
}  // namespace qdev
