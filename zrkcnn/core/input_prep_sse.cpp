// Mean and scale, SSE4.2 build: eight elements per step as two 4-float
// halves, the same two roundings per element as the scalar formula.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

namespace zrkcnn_prep_simd {

void sub_scale_sse(float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean) {
  const __m128 m = _mm_set1_ps(mean), s = _mm_set1_ps(scale);
  for (int32_t y = 0; y < size.height; ++y) {
    float* row = plane + (ptrdiff_t)y * pitch;
    int32_t x = 0;
    for (; x + 8 <= size.width; x += 8) {
      const __m128 a = _mm_loadu_ps(row + x), b = _mm_loadu_ps(row + x + 4);
      _mm_storeu_ps(row + x, _mm_mul_ps(_mm_sub_ps(a, m), s));
      _mm_storeu_ps(row + x + 4, _mm_mul_ps(_mm_sub_ps(b, m), s));
    }
    for (; x < size.width; ++x) row[x] = (row[x] - mean) * scale;
  }
}

}  // namespace zrkcnn_prep_simd
