// The fused multiply-add maps on 256-bit vectors (built with -mavx2 -mfma, so
// the tail's fmaf is the same instruction on one lane).
#include "libcuda/host/host_elementwise.h"
#include "libcuda/host/host_elementwise_body.h"
#include "support/simd/simd_avx.h"
#include "support/simd/simd_lane.h"

namespace qdev {
namespace detail {

namespace {

// The rectifier applies the activation's rule lane by lane, alpha 1 included
// (it flushes a subnormal where the thread's mode does, as the layer's would).
template <bool Relu, typename V>
inline typename V::v finish(typename V::v v) {
  if (!Relu) return v;
  return V::mul(V::set1(1.0f), ew_body::activate<V>(kReluKeepingNan, v));
}

template <bool Relu>
void fma_map(const float* x, float* y, int64_t n, float s, float b) {
  typedef zrk_simd::F32x8 V;
  typedef zrk_simd::F32x1 S;
  const V::v sv = V::set1(s), bv = V::set1(b);
  int64_t i = 0;
  for (; i + V::width <= n; i += V::width)
    V::storeu(y + i, finish<Relu, V>(V::fma(V::loadu(x + i), sv, bv)));
  for (; i < n; ++i) y[i] = finish<Relu, S>(S::fma(x[i], s, b));
  _mm256_zeroupper();
}

}  // namespace

void ew_fma_fma(const float* x, float* y, int64_t n, float s, float b) {
  fma_map<false>(x, y, n, s, b);
}

void ew_fma_relu_fma(const float* x, float* y, int64_t n, float s, float b) {
  fma_map<true>(x, y, n, s, b);
}

}  // namespace detail
}  // namespace qdev
