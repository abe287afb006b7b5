// In-place Gauss-Jordan inversion with full pivoting, and its row and
// column exchanges.
#include <math.h>

#include <algorithm>

#include "grading/analysis/symverify_fit.h"
#include "support/zrk_memtab.h"

namespace {

inline float* at(float* m, int32_t stride, int32_t r, int32_t c) {
  return m + (ptrdiff_t)r * stride + c;
}

}  // namespace

extern "C" void symverify_invert_work_size(ZRK_SIZE size, uint64_t* out_size) {
  if (out_size == nullptr) return;
  const uint64_t rows = size.height > 0 ? (uint64_t)size.height : 0;
  *out_size = zrk_round128_sat(zrk_mul_sat(8, rows));
}

extern "C" void symverify_swap_rows(float* matrix, int32_t stride, ZRK_SIZE size, int32_t r1,
                                    int32_t r2) {
  if (r1 == r2 || size.width < 1) return;
  float* a = at(matrix, stride, r1, 0);
  float* b = at(matrix, stride, r2, 0);
  const int64_t gap = (int64_t)(r1 > r2 ? r1 - r2 : r2 - r1) * stride;
  if (gap >= size.width || gap <= -(int64_t)size.width) {
    std::swap_ranges(a, a + size.width, b);
  } else {
    // The rows share elements: one at a time, in order.
    for (int32_t j = 0; j < size.width; ++j) std::swap(a[j], b[j]);
  }
}

extern "C" void symverify_swap_columns(float* matrix, int32_t stride, ZRK_SIZE size, int32_t c1,
                                       int32_t c2) {
  if (c1 == c2) return;
  for (int32_t i = 0; i < size.height; ++i)
    std::swap(*at(matrix, stride, i, c1), *at(matrix, stride, i, c2));
}

extern "C" uint32_t symverify_invert_matrix(float* matrix, int32_t stride, ZRK_SIZE size,
                                            ZRKSYMBOLVERIFY_PIVOT* pivots) {
  const int32_t n = size.height;
  // A matrix that is not square has no inverse; refusing it also keeps every
  // access inside the rows x columns the caller described.
  if (size.width != n) return 0;
  for (int32_t k = 0; k < n; ++k) {
    float best = 0;
    int32_t pr = k, pc = k;
    for (int32_t i = k; i < n; ++i)
      for (int32_t j = k; j < n; ++j) {
        const float v = fabsf(*at(matrix, stride, i, j));
        if (v > best) {
          best = v;
          pr = i;
          pc = j;
        }
      }
    if (!(best > 0)) return 0;
    pivots[k].column = (uint32_t)pc;
    pivots[k].row = (uint32_t)pr;
    if (pr != k) symverify_swap_rows(matrix, stride, size, k, pr);
    if (pc != k) symverify_swap_columns(matrix, stride, size, k, pc);

    float* rowk = at(matrix, stride, k, 0);
    const float p = rowk[k];
    if (p == 0) return 0;
    const float inv = 1.0f / p;
    for (int32_t j = 0; j < n; ++j)
      if (j != k) rowk[j] *= inv;
    rowk[k] = inv;
    for (int32_t i = 0; i < n; ++i) {
      if (i == k) continue;
      float* row = at(matrix, stride, i, 0);
      const float f = row[k];
      for (int32_t j = 0; j < k; ++j) row[j] -= f * rowk[j];
      for (int32_t j = k + 1; j < n; ++j) row[j] -= f * rowk[j];
    }
    for (int32_t i = 0; i < n; ++i)
      if (i != k) *at(matrix, stride, i, k) *= -inv;
  }
  // Exchanges of A's rows are exchanges of the inverse's columns and the
  // other way round, undone in reverse order.
  for (int32_t k = n - 1; k >= 0; --k) {
    const int32_t c = (int32_t)pivots[k].column;
    const int32_t r = (int32_t)pivots[k].row;
    if (c != k) symverify_swap_rows(matrix, stride, size, k, c);
    if (r != k) symverify_swap_columns(matrix, stride, size, k, r);
  }
  return 1;
}
