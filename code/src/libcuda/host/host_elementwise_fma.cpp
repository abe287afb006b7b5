// The fused multiply-add map on 256-bit vectors (built with -mavx2 -mfma, so
// the tail's fmaf is the same instruction on one lane).
#include <immintrin.h>

#include <cmath>

#include "libcuda/host/host_elementwise.h"

namespace qdev {
namespace detail {

void ew_fma_fma(const float* x, float* y, int64_t n, float s, float b) {
  const __m256 sv = _mm256_set1_ps(s), bv = _mm256_set1_ps(b);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(y + i, _mm256_fmadd_ps(_mm256_loadu_ps(x + i), sv, bv));
  for (; i < n; ++i) y[i] = std::fmaf(x[i], s, b);
  _mm256_zeroupper();
}

}  // namespace detail
}  // namespace qdev
