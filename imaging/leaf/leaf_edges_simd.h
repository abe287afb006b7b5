#pragma once
// Per-level rows of the gradient magnitude: trunc(sqrtf(a a + b b) + 0.5) for n pixels.
// IEEE square roots are correctly rounded, so every level gives the same values.
#include <stdint.h>

void zrk_leaf_grad_row_sse(const int16_t* a, const int16_t* b, uint16_t* m, int32_t n);
void zrk_leaf_grad_row_avx2(const int16_t* a, const int16_t* b, uint16_t* m, int32_t n);
