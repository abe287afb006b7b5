#pragma once
// Single-precision matrix-vector products at memory speed, row-major A with a
// leading dimension in floats. One body per road: scalar, 128-bit (_sse) and
// 256-bit (_avx); the caller picks the road. Nothing here allocates.
//
// zrkcnn_sgemv_rows*: y[i] = sum_k A[i*lda + k]·x[k] for rows begin .. end - 1
// (each row's sum runs in vector lanes over k, so the roads differ in
// rounding by the lane count). A row's result does not depend on the range.
//
// zrkcnn_sgemv_cols*: y[j] = sum_i A[i*lda + j]·x[i] for columns begin ..
// end - 1, summed over i in order, one product and one add per step; every
// road gives the same bits, whatever the range.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void zrkcnn_sgemv_rows(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                       int32_t begin, int32_t end);
void zrkcnn_sgemv_rows_sse(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end);
void zrkcnn_sgemv_rows_avx(int32_t K, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end);

void zrkcnn_sgemv_cols(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                       int32_t begin, int32_t end);
void zrkcnn_sgemv_cols_sse(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end);
void zrkcnn_sgemv_cols_avx(int32_t M, const float* a, int32_t lda, const float* x, float* y,
                           int32_t begin, int32_t end);

#ifdef __cplusplus
}
#endif
