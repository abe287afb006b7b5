#pragma once
// Products of few rows: row-major C (M x N, row stride ldc) = A·B with A
// (M x K, row stride lda) and B (K x N, row stride ldb) read where they lie,
// nothing packed. Meant for a handful of rows against a large B (an inner
// product over a small batch), where packing B would cost more than the
// product itself. Each output is one chain of fused multiply-adds over k in
// order from 0, so its bits do not depend on which columns a call covers.
// Needs AVX2 and FMA; nothing here allocates.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Columns col0 .. col0 + cols - 1 of C; the pointers are those of the whole
// matrices.
void zrkcnn_sgemm_few_rows_fma(int32_t M, int32_t K, const float* a, int32_t lda, const float* b,
                               int32_t ldb, float* c, int32_t ldc, int32_t col0, int32_t cols);

#ifdef __cplusplus
}
#endif
