#pragma once
// Line fits, in-place Gauss-Jordan inversion with full pivoting, the
// normalised homography fit and its least-squares solve. Nothing is
// allocated: work comes from the caller (sizes in symverify_worksize.h).
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// a x + b y + c = 0 with a^2 + b^2 = 1.
typedef struct ZRKSYMBOLVERIFY_LINE {
  float a;
  float b;
  float c;
} ZRKSYMBOLVERIFY_LINE;

// One entry per elimination step.
typedef struct ZRKSYMBOLVERIFY_PIVOT {
  uint32_t column;
  uint32_t row;
} ZRKSYMBOLVERIFY_PIVOT;

// At least two distinct points; no checks.
void symverify_line_fit_int(const ZRK_POINT* points, int32_t n, ZRKSYMBOLVERIFY_LINE* line);
void symverify_line_fit(const ZRK_POINT_F* points, int32_t n, ZRKSYMBOLVERIFY_LINE* line);

// size = {columns, rows}, both n; stride in elements. 1 when inverted, 0 when
// singular (the matrix is then partly transformed).
uint32_t symverify_invert_matrix(float* matrix, int32_t stride, ZRK_SIZE size,
                                 ZRKSYMBOLVERIFY_PIVOT* pivots);
// roundup128(8 rows).
void symverify_invert_work_size(ZRK_SIZE size, uint64_t* out_size);
void symverify_swap_rows(float* matrix, int32_t stride, ZRK_SIZE size, int32_t r1, int32_t r2);
void symverify_swap_columns(float* matrix, int32_t stride, ZRK_SIZE size, int32_t c1, int32_t c2);

// h: nine floats, row-major, h[8] = 1. 1 when written, 0 on failure (h untouched).
// work: symverify_fit_mem_size(n) bytes.
int32_t symverify_fit_homography(const ZRK_POINT_F* src, const ZRK_POINT_F* dst, int32_t n,
                                 float h[9], void* work);
// A: m x k (stride k), b: m, x: k; work: symverify_lsq_mem_size(m, k) bytes.
// 0, ZRK_ERR_NULL, ZRK_ERR_PARAM (m < 1, k < 1, m < k) or ZRK_ERR_GENERIC (singular).
uint32_t symverify_lsq_solve_checked(const float* A, const float* b, int32_t m, float* x,
                                     int32_t k, void* work);
// 1, or the inversion's result (0 singular).
int32_t symverify_lsq_solve(const float* A, const float* b, int32_t m, float* x, int32_t k,
                            void* work);
// C = A B for A rows x t and B t x columns; size = {columns, rows} of C.
void symverify_mat_mul(const float* A, int32_t a_stride, int32_t t, const float* B,
                       int32_t b_stride, float* C, int32_t c_stride, ZRK_SIZE size);

#ifdef __cplusplus
}
#endif
