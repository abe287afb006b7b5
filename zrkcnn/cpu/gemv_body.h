/*
 * Multiplies a range of matrix rows by a vector and adds the bias when there is one, on the vector
 * type the including file supplies. Rows are taken in fours and the rest singly, each with its own
 * sum. Ranges that do not overlap write separate parts of y, so threads can share one product. A
 * range outside the matrix returns before any write.
 */
#pragma once
// Body of the matrix-vector product, compiled once per road (gemv.cpp,
// gemv_sse.cpp, gemv_avx.cpp). Four rows share each load of x.
#include <stdint.h>

#include "zrkcnn/cpu/zrkcnn_gemv.h"

namespace zrkcnn_gemv_body {

// V: width, v, load, set1, add, mul, hsum.
template <typename V>
inline void rows(const ZRKCNN_GEMV* g, int32_t begin, int32_t end) {
  if (!g || begin < 0 || end > g->rows || g->K < 0) return;
  const int32_t K = g->K;
  const float* x = g->x;
  int32_t o = begin;
  for (; o + 4 <= end; o += 4) {
    // The offset is widened first, as rows times K can pass the int32_t range.
    const float* w0 = g->w + (int64_t)o * K;
    const float* w1 = w0 + K;
    const float* w2 = w1 + K;
    const float* w3 = w2 + K;
    typename V::v a0 = V::set1(0.0f), a1 = a0, a2 = a0, a3 = a0;
    int32_t k = 0;
    for (; k + V::width <= K; k += V::width) {
      const typename V::v xv = V::load(x + k);
      a0 = V::add(a0, V::mul(V::load(w0 + k), xv));
      a1 = V::add(a1, V::mul(V::load(w1 + k), xv));
      a2 = V::add(a2, V::mul(V::load(w2 + k), xv));
      a3 = V::add(a3, V::mul(V::load(w3 + k), xv));
    }
    float s0 = V::hsum(a0), s1 = V::hsum(a1), s2 = V::hsum(a2), s3 = V::hsum(a3);
    // Finishes the columns short of a vector: with K = 17 and width 4, only column 16.
    for (; k < K; ++k) {
      s0 += w0[k] * x[k];
      s1 += w1[k] * x[k];
      s2 += w2[k] * x[k];
      s3 += w3[k] * x[k];
    }
    if (g->bias) {
      s0 += g->bias[o];
      s1 += g->bias[o + 1];
      s2 += g->bias[o + 2];
      s3 += g->bias[o + 3];
    }
    g->y[o] = s0;
    g->y[o + 1] = s1;
    g->y[o + 2] = s2;
    g->y[o + 3] = s3;
  }
  for (; o < end; ++o) {
    const float* w0 = g->w + (int64_t)o * K;
    typename V::v a0 = V::set1(0.0f);
    int32_t k = 0;
    for (; k + V::width <= K; k += V::width) a0 = V::add(a0, V::mul(V::load(w0 + k), V::load(x + k)));
    float s0 = V::hsum(a0);
    for (; k < K; ++k) s0 += w0[k] * x[k];
    if (g->bias) s0 += g->bias[o];
    g->y[o] = s0;
  }
}

}  // namespace zrkcnn_gemv_body
