// Mean and scale, AVX2 build: eight elements per step, subtract then multiply
// (never fused), so every element equals the scalar formula.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "support/zrk_types.h"

namespace zrkcnn_prep_simd {

void sub_scale_avx2(float* plane, int32_t pitch, ZRK_SIZE size, float scale, float mean) {
  const __m256 m = _mm256_set1_ps(mean), s = _mm256_set1_ps(scale);
  for (int32_t y = 0; y < size.height; ++y) {
    float* row = plane + (ptrdiff_t)y * pitch;
    int32_t x = 0;
    for (; x + 8 <= size.width; x += 8)
      _mm256_storeu_ps(row + x, _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + x), m), s));
    for (; x < size.width; ++x) row[x] = (row[x] - mean) * scale;
  }
}

}  // namespace zrkcnn_prep_simd
