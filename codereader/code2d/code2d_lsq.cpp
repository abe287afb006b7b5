/*
 * Solves overdetermined linear systems through the normal equations: lsq_solve builds AtA and Atb
 * in the caller's work buffers, inverts AtA in place and multiplies the inverse by Atb. The
 * inversion runs pivot search, row and column exchange and elimination for each diagonal position,
 * then replays the recorded exchanges backwards. The templates hold the arithmetic once, and the
 * exported functions fix the element type.
 */
#include "codereader/code2d/code2d_lsq.h"

#include <cmath>
#include <limits>
#include <utility>

#include "codereader/code2d/code2d_status.h"

namespace {

// Strides count elements, not bytes. The output must not overlap either input, because each output
// row is cleared and then accumulated while a and b are still being read.
template <typename T>
void matmul(const T* a, int32_t sa, int32_t k, const T* b, int32_t sb, T* c, int32_t sc,
            Code2dSize out) {
  for (int32_t i = 0; i < out.height; ++i) {
    T* crow = c + (int64_t)i * sc;
    for (int32_t j = 0; j < out.width; ++j) crow[j] = 0;
    for (int32_t p = 0; p < k; ++p) {
      const T aip = a[(int64_t)i * sa + p];
      const T* brow = b + (int64_t)p * sb;
      for (int32_t j = 0; j < out.width; ++j) crow[j] += aip * brow[j];
    }
  }
}

// The size describes the source, so a row of the result holds size.height elements. Source and
// result must be separate buffers.
template <typename T>
void transpose(const T* a, T* at, Code2dSize size) {
  for (int32_t r = 0; r < size.height; ++r)
    for (int32_t c = 0; c < size.width; ++c)
      at[(int64_t)c * size.height + r] = a[(int64_t)r * size.width + c];
}

template <typename T>
void swap_rows(T* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j) {
  T* a = mat + (int64_t)i * stride;
  T* b = mat + (int64_t)j * stride;
  for (int32_t c = 0; c < size.width; ++c) std::swap(a[c], b[c]);
}

template <typename T>
void swap_cols(T* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j) {
  for (int32_t r = 0; r < size.height; ++r) std::swap(mat[(int64_t)r * stride + i], mat[(int64_t)r * stride + j]);
}

template <typename T>
bool pivot_search(const T* mat, int32_t stride, int32_t n, int32_t k, int32_t* row, int32_t* col) {
  // Starts below every magnitude so that even a zero entry is taken as a candidate. A NaN fails
  // the comparison and is passed over; if nothing else is found, row and col stay at k and the
  // result is false.
  T best = -1;
  *row = k;
  *col = k;
  for (int32_t r = k; r < n; ++r)
    for (int32_t c = k; c < n; ++c) {
      const T v = std::fabs(mat[(int64_t)r * stride + c]);
      if (v > best) {
        best = v;
        *row = r;
        *col = c;
      }
    }
  // For floating types min() is the smallest positive normal value, not the most negative one, so
  // zero and subnormal pivots are refused before their reciprocal can overflow.
  return best > std::numeric_limits<T>::min();
}

// Replaces column k by the matching column of the inverse while it eliminates, so no second matrix
// is needed. For [[2, 1], [1, 1]], step 0 gives [[0.5, 0.5], [-0.5, 0.5]] and step 1 gives the
// inverse [[1, -1], [-1, 2]].
template <typename T>
bool gj_eliminate(T* mat, int32_t stride, int32_t n, int32_t k) {
  T* prow = mat + (int64_t)k * stride;
  const T p = prow[k];
  // Written as a negated comparison so that a NaN pivot is rejected too.
  if (!(std::fabs(p) > std::numeric_limits<T>::min())) return false;
  const T inv = T(1) / p;
  // The pivot is already saved in p; putting 1 here makes the scaling leave 1 / p in this place.
  prow[k] = 1;
  for (int32_t j = 0; j < n; ++j) prow[j] *= inv;
  for (int32_t i = 0; i < n; ++i) {
    if (i == k) continue;
    T* r = mat + (int64_t)i * stride;
    const T f = r[k];
    // Cleared after f is saved, so that the subtraction leaves -f / p here, the entry of the
    // inverse. Without it the old value would mix in.
    r[k] = 0;
    for (int32_t j = 0; j < n; ++j) r[j] -= f * prow[j];
  }
  return true;
}

// Inverting a matrix with exchanged rows and columns swaps their roles: a row exchange made before
// the inversion is undone by a column exchange after it, and the reverse. The steps must run from
// the last to the first, since later exchanges may have moved the same lines again.
template <typename T>
void gj_unpermute(T* mat, int32_t stride, int32_t n, const int32_t* pivots) {
  const Code2dSize sz{n, n};
  for (int32_t k = n - 1; k >= 0; --k) {
    const int32_t col = pivots[2 * k], row = pivots[2 * k + 1];
    if (row != k) swap_cols(mat, stride, sz, k, row);
    if (col != k) swap_rows(mat, stride, sz, k, col);
  }
}

template <typename T>
void gauss_jordan(T* mat, int32_t stride, Code2dSize size, int32_t* flag, int32_t* pivots) {
  const int32_t n = size.width;
  *flag = 0;
  for (int32_t k = 0; k < n; ++k) {
    int32_t row, col;
    const bool ok = pivot_search(mat, stride, n, k, &row, &col);
    // Pairs are stored column first, then row, the order gj_unpermute reads.
    pivots[2 * k] = col;
    pivots[2 * k + 1] = row;
    // On this exit the flag is still 0 and the matrix is left partly eliminated with its exchanges
    // in place, so the caller can use neither the input nor an inverse from it.
    if (!ok) return;
    if (row != k) swap_rows(mat, stride, size, row, k);
    if (col != k) swap_cols(mat, stride, size, col, k);
    if (!gj_eliminate(mat, stride, n, k)) return;
  }
  gj_unpermute(mat, stride, n, pivots);
  *flag = 1;
}

// Trace steps are base + 0 .. 9.
template <typename T>
int32_t lsq_solve(const T* a, const T* b, int32_t m, T* x, int32_t n, int32_t* flag,
                  const Code2dLsqWork<T>* work, CodeRecgTraceWord* trace, uint32_t base) {
  code2d_trace(trace, base);
  if (a == nullptr || b == nullptr || x == nullptr || flag == nullptr || work == nullptr ||
      work->at == nullptr || work->ata == nullptr || work->atb == nullptr ||
      work->pivots == nullptr)
    return CR_ERR_NULL;
  // With fewer equations than unknowns AtA has rank below n and cannot be inverted.
  if (m < 1 || n < 1 || m < n) return CR_ERR_PARAM;
  transpose(a, work->at, Code2dSize{n, m});
  code2d_trace(trace, base + 1);
  matmul(work->at, m, m, a, n, work->ata, n, Code2dSize{n, n});
  code2d_trace(trace, base + 2);
  // Treats b as a matrix of one column, hence the stride of 1.
  matmul(work->at, m, m, b, 1, work->atb, 1, Code2dSize{1, n});
  code2d_trace(trace, base + 3);
  int32_t ok = 0;
  gauss_jordan(work->ata, n, Code2dSize{n, n}, &ok, work->pivots);
  code2d_trace(trace, base + 4);
  *flag = ok;
  // A singular system is not an error code: the call returns 0 and only the flag tells the caller
  // that x was not written.
  if (!ok) {
    code2d_trace(trace, base + 9);
    return 0;
  }
  // By now ata holds the inverse. x must not overlap atb, which is read while x is accumulated.
  matmul(work->ata, n, n, work->atb, 1, x, 1, Code2dSize{1, n});
  code2d_trace(trace, base + 5);
  return 0;
}

}  // namespace

int32_t code2d_lsq_solve_f32(const float* a, const float* b, int32_t m, float* x, int32_t n,
                             int32_t* flag, const Code2dLsqWork<float>* work,
                             CodeRecgTraceWord* trace) {
  return lsq_solve(a, b, m, x, n, flag, work, trace, 123000u);
}
int32_t code2d_lsq_solve_f64(const double* a, const double* b, int32_t m, double* x, int32_t n,
                             int32_t* flag, const Code2dLsqWork<double>* work,
                             CodeRecgTraceWord* trace) {
  return lsq_solve(a, b, m, x, n, flag, work, trace, 123500u);
}

// Gives each internal template an exported function per element type. The trace argument of the
// inversion is accepted but unnamed, so that call records no steps of its own.
#define CODE2D_TWINS(SUF, T)                                                                    \
  void code2d_gauss_jordan_##SUF(T* mat, int32_t stride, Code2dSize size, int32_t* flag,       \
                                 int32_t* pivots, CodeRecgTraceWord*) {                         \
    gauss_jordan(mat, stride, size, flag, pivots);                                              \
  }                                                                                             \
  void code2d_matmul_##SUF(const T* a, int32_t sa, int32_t k, const T* b, int32_t sb, T* c,    \
                           int32_t sc, Code2dSize out) {                                        \
    matmul(a, sa, k, b, sb, c, sc, out);                                                        \
  }                                                                                             \
  void code2d_transpose_##SUF(const T* a, T* at, Code2dSize size) { transpose(a, at, size); }   \
  void code2d_swap_rows_##SUF(T* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j) {  \
    swap_rows(mat, stride, size, i, j);                                                         \
  }                                                                                             \
  void code2d_swap_cols_##SUF(T* mat, int32_t stride, Code2dSize size, int32_t i, int32_t j) {  \
    swap_cols(mat, stride, size, i, j);                                                         \
  }                                                                                             \
  bool code2d_pivot_search_##SUF(const T* mat, int32_t stride, int32_t n, int32_t k,           \
                                 int32_t* row, int32_t* col) {                                  \
    return pivot_search(mat, stride, n, k, row, col);                                           \
  }                                                                                             \
  bool code2d_gj_eliminate_##SUF(T* mat, int32_t stride, int32_t n, int32_t k) {               \
    return gj_eliminate(mat, stride, n, k);                                                     \
  }                                                                                             \
  void code2d_gj_unpermute_##SUF(T* mat, int32_t stride, int32_t n, const int32_t* pivots) {   \
    gj_unpermute(mat, stride, n, pivots);                                                       \
  }

CODE2D_TWINS(f32, float)
CODE2D_TWINS(f64, double)
