// The fused multiply-add map on 256-bit vectors (built with -mavx2 -mfma, so
// the tail's fmaf is the same instruction on one lane).
#include "libcuda/host/host_elementwise.h"
#include "support/simd/simd_avx.h"
#include "support/simd/simd_lane.h"

namespace qdev {
namespace detail {

void ew_fma_fma(const float* x, float* y, int64_t n, float s, float b) {
  typedef zrk_simd::F32x8 V;
  const V::v sv = V::set1(s), bv = V::set1(b);
  int64_t i = 0;
  for (; i + V::width <= n; i += V::width) V::storeu(y + i, V::fma(V::loadu(x + i), sv, bv));
  for (; i < n; ++i) y[i] = zrk_simd::F32x1::fma(x[i], s, b);
  _mm256_zeroupper();
}

}  // namespace detail
}  // namespace qdev
