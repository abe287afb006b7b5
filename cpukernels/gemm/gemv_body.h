#pragma once
// Bodies of the matrix-vector products, compiled once per road (gemv.cpp,
// gemv_sse.cpp, gemv_avx.cpp). V: a float type of the vector layer
// (support/simd).
#include <stdint.h>

namespace zrk_gemv {

// Four rows share each load of x.
template <typename V>
inline void rows(int32_t K, const float* a, int64_t lda, const float* x, float* y, int32_t begin,
                 int32_t end) {
  if (begin < 0 || end <= begin || K < 0) return;
  int32_t o = begin;
  for (; o + 4 <= end; o += 4) {
    const float* w0 = a + o * lda;
    const float* w1 = w0 + lda;
    const float* w2 = w1 + lda;
    const float* w3 = w2 + lda;
    typename V::v a0 = V::set1(0.0f), a1 = a0, a2 = a0, a3 = a0;
    int32_t k = 0;
    for (; k + V::width <= K; k += V::width) {
      const typename V::v xv = V::loadu(x + k);
      a0 = V::add(a0, V::mul(V::loadu(w0 + k), xv));
      a1 = V::add(a1, V::mul(V::loadu(w1 + k), xv));
      a2 = V::add(a2, V::mul(V::loadu(w2 + k), xv));
      a3 = V::add(a3, V::mul(V::loadu(w3 + k), xv));
    }
    float s0 = V::hsum(a0), s1 = V::hsum(a1), s2 = V::hsum(a2), s3 = V::hsum(a3);
    for (; k < K; ++k) {
      s0 += w0[k] * x[k];
      s1 += w1[k] * x[k];
      s2 += w2[k] * x[k];
      s3 += w3[k] * x[k];
    }
    y[o] = s0;
    y[o + 1] = s1;
    y[o + 2] = s2;
    y[o + 3] = s3;
  }
  for (; o < end; ++o) {
    const float* w0 = a + o * lda;
    typename V::v a0 = V::set1(0.0f);
    int32_t k = 0;
    for (; k + V::width <= K; k += V::width) a0 = V::add(a0, V::mul(V::loadu(w0 + k), V::loadu(x + k)));
    float s0 = V::hsum(a0);
    for (; k < K; ++k) s0 += w0[k] * x[k];
    y[o] = s0;
  }
}

// Columns in blocks of y that stay in the first-level cache (16 KiB) while
// four rows of A stream past, in runs long enough for the prefetcher; each
// y[j] adds its products row by row, so lanes and ranges do not change a bit.
template <typename V>
inline void cols(int32_t M, const float* a, int64_t lda, const float* x, float* y, int32_t begin,
                 int32_t end) {
  if (begin < 0 || end <= begin) return;
  constexpr int32_t kBlock = 4096;
  for (int32_t j0 = begin; j0 < end; j0 += kBlock) {
    const int32_t j1 = end - j0 < kBlock ? end : j0 + kBlock;
    for (int32_t j = j0; j < j1; ++j) y[j] = 0.0f;
    int32_t i = 0;
    for (; i + 4 <= M; i += 4) {
      const float* r0 = a + i * lda;
      const float* r1 = r0 + lda;
      const float* r2 = r1 + lda;
      const float* r3 = r2 + lda;
      const typename V::v x0 = V::set1(x[i]), x1 = V::set1(x[i + 1]), x2 = V::set1(x[i + 2]),
                          x3 = V::set1(x[i + 3]);
      int32_t j = j0;
      for (; j + V::width <= j1; j += V::width) {
        typename V::v s = V::loadu(y + j);
        s = V::add(s, V::mul(V::loadu(r0 + j), x0));
        s = V::add(s, V::mul(V::loadu(r1 + j), x1));
        s = V::add(s, V::mul(V::loadu(r2 + j), x2));
        s = V::add(s, V::mul(V::loadu(r3 + j), x3));
        V::storeu(y + j, s);
      }
      for (; j < j1; ++j) {
        float s = y[j];
        s += r0[j] * x[i];
        s += r1[j] * x[i + 1];
        s += r2[j] * x[i + 2];
        s += r3[j] * x[i + 3];
        y[j] = s;
      }
    }
    for (; i < M; ++i) {
      const float* r0 = a + i * lda;
      const typename V::v x0 = V::set1(x[i]);
      int32_t j = j0;
      for (; j + V::width <= j1; j += V::width)
        V::storeu(y + j, V::add(V::loadu(y + j), V::mul(V::loadu(r0 + j), x0)));
      for (; j < j1; ++j) y[j] += r0[j] * x[i];
    }
  }
}

}  // namespace zrk_gemv
