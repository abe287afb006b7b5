// Body of the float scaling, written once and compiled per level:
// leaf_gradient.cpp (portable) and leaf_gradient_avx2.cpp (8 floats a step).
// The including file defines ZRK_GRAD_SCALE_FN, the name of its copy.
// Without it only the declarations are seen. No include guard on purpose.
#include <stdint.h>

#include "support/zrk_types.h"

#ifndef ZRK_LEAF_GRAD_ROADS
#define ZRK_LEAF_GRAD_ROADS
void zrk_grad_scale_plain(float factor, const float* src, int32_t sp, float* dst, int32_t dp,
                          ZRK_SIZE size);
void zrk_grad_scale_avx2(float factor, const float* src, int32_t sp, float* dst, int32_t dp,
                         ZRK_SIZE size);
#endif

#ifdef ZRK_GRAD_SCALE_FN
#if defined(__AVX2__)
#include <immintrin.h>
#endif

void ZRK_GRAD_SCALE_FN(float factor, const float* src, int32_t sp, float* dst, int32_t dp,
                       ZRK_SIZE size) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
#if defined(__AVX2__)
  const __m256 vf = _mm256_set1_ps(factor);
#endif
  for (int32_t y = 0; y < h; ++y) {
    const float* rs = src + (ptrdiff_t)y * sp;
    float* rd = dst + (ptrdiff_t)y * dp;
    int32_t x = 0;
#if defined(__AVX2__)
    // Vectors only when the rows are the same or share no element; any other
    // overlap keeps the one-at-a-time order.
    const uintptr_t a = (uintptr_t)rs, b = (uintptr_t)rd, n = (uintptr_t)w * sizeof(float);
    if (w >= 8 && (a == b || a + n <= b || b + n <= a)) {
      for (; x + 8 <= w; x += 8)
        _mm256_storeu_ps(rd + x, _mm256_mul_ps(_mm256_loadu_ps(rs + x), vf));
    }
#endif
    for (; x < w; ++x) rd[x] = rs[x] * factor;
  }
}
#endif  // ZRK_GRAD_SCALE_FN
