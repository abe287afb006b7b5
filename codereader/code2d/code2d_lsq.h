#pragma once
// Dense row-major least squares through an in-place Gauss-Jordan inversion
// with full pivoting; float and double twins of one template.
#include <stdint.h>

#include "codereader/code2d/code2d_types.h"

// Caller-owned work: At (n x m), AtA (n x n), Atb (n), pivots (2 n int32).
template <typename T>
struct Code2dLsqWork {
  T* at;
  T* ata;
  T* atb;
  int32_t* pivots;
};

// A is m x n packed. 0 (flag 1 solved, 0 singular: x untouched), -21 missing
// pointer, -26 m < 1, n < 1 or m < n.
int32_t code2d_lsq_solve_f32(const float* a, const float* b, int32_t m, float* x, int32_t n,
                             int32_t* flag, const Code2dLsqWork<float>* work,
                             CodeRecgTraceWord* trace);
int32_t code2d_lsq_solve_f64(const double* a, const double* b, int32_t m, double* x, int32_t n,
                             int32_t* flag, const Code2dLsqWork<double>* work,
                             CodeRecgTraceWord* trace);

// In-place inverse of the n x n matrix (size.width = size.height = n); flag 1, or 0 singular.
void code2d_gauss_jordan_f32(float* mat, int32_t stride, Code2dSize size, int32_t* flag,
                             int32_t* pivots, CodeRecgTraceWord* trace);
void code2d_gauss_jordan_f64(double* mat, int32_t stride, Code2dSize size, int32_t* flag,
                             int32_t* pivots, CodeRecgTraceWord* trace);

// C (out.height rows x out.width cols) = A (rows x k) * B (k x cols).
void code2d_matmul_f32(const float* a, int32_t sa, int32_t k, const float* b, int32_t sb, float* c,
                       int32_t sc, Code2dSize out);
void code2d_matmul_f64(const double* a, int32_t sa, int32_t k, const double* b, int32_t sb,
                       double* c, int32_t sc, Code2dSize out);
// A packed (size.height rows x size.width cols) into its packed transpose.
void code2d_transpose_f32(const float* a, float* at, Code2dSize size);
void code2d_transpose_f64(const double* a, double* at, Code2dSize size);
void code2d_swap_rows_f32(float* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j);
void code2d_swap_rows_f64(double* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j);
void code2d_swap_cols_f32(float* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j);
void code2d_swap_cols_f64(double* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j);
// Largest |a| in rows/cols k..n-1 (first on ties); false when not above the
// smallest normal value.
bool code2d_pivot_search_f32(const float* mat, int32_t stride, int32_t n, int32_t k, int32_t* row,
                             int32_t* col);
bool code2d_pivot_search_f64(const double* mat, int32_t stride, int32_t n, int32_t k, int32_t* row,
                             int32_t* col);
// One in-place step at (k, k); false when the pivot is too small.
bool code2d_gj_eliminate_f32(float* mat, int32_t stride, int32_t n, int32_t k);
bool code2d_gj_eliminate_f64(double* mat, int32_t stride, int32_t n, int32_t k);
// Undoes the recorded exchanges in reverse order.
void code2d_gj_unpermute_f32(float* mat, int32_t stride, int32_t n, const int32_t* pivots);
void code2d_gj_unpermute_f64(double* mat, int32_t stride, int32_t n, const int32_t* pivots);
