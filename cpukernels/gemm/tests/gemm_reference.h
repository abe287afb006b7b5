#pragma once
// References for the blocked SGEMM tests: a scalar emulation of the kernels'
// fixed accumulation order (std::fma, k increasing, C entering first in 6 × 16
// tiles and last elsewhere), an OpenBLAS product with an error bound, and
// guard-page operands.
#include <cblas.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "cpukernels/gemm/zrk_gemm.h"
#include "testkit/cpu_skip.h"
#include "testkit/guard_buffer.h"

namespace gemm_test {

// The kernels are AVX2 + FMA code: skipped on a processor without them.
#define GEMM_REQUIRE_FMA() ZRK_SKIP_UNLESS_CPU(zrk_test::CpuLevel::Avx2Fma)

// A float buffer whose last element sits right before a PROT_NONE page.
struct Floats {
  explicit Floats(int64_t n) : n(n), buf((size_t)(n > 0 ? n : 0) * sizeof(float), alignof(float)) {}
  float* data() { return buf.as<float>(); }
  float& operator[](int64_t i) { return data()[i]; }
  void fill(float v) {
    for (int64_t i = 0; i < n; ++i) data()[i] = v;
  }
  void randomize(uint32_t seed, float lo = -1.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    for (int64_t i = 0; i < n; ++i) data()[i] = d(rng);
  }
  int64_t n;
  zrk_test::GuardBuffer buf;
};

// Floats a row-major matrix of `rows` rows of `cols` values at stride ld needs.
inline int64_t matrix_floats(int64_t rows, int64_t cols, int64_t ld) {
  return rows <= 0 || cols <= 0 ? 0 : (rows - 1) * ld + cols;
}

inline uint32_t bits(float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  return u;
}

// Row-group height of every row of an M-row packed A block.
inline std::vector<int> row_heights(int M) {
  std::vector<int> h;
  int m = 0;
  for (; M - m >= 6; m += 6) h.insert(h.end(), 6, 6);
  if (M - m >= 4) { h.insert(h.end(), 4, 4); m += 4; }
  if (M - m >= 2) { h.insert(h.end(), 2, 2); m += 2; }
  if (M - m >= 1) h.push_back(1);
  return h;
}

// Column-panel width of every column of an nc-column packed B block.
inline std::vector<int> col_widths(int nc) {
  std::vector<int> w;
  int j = 0;
  for (; nc - j >= 16; j += 16) w.insert(w.end(), 16, 16);
  for (int p : {8, 4, 2, 1})
    if (nc & p) w.insert(w.end(), p, p);
  return w;
}

// y + bias, then max(y, 0) + min(y, 0)·slope with the vector max/min rule
// (the second operand when the comparison fails, so NaN gives 0).
inline float finish(float y, float bias, float slope) {
  y = y + bias;
  const float mx = y > 0.0f ? y : 0.0f;
  const float mn = y < 0.0f ? y : 0.0f;
  return mx + mn * slope;
}

// One kernel call: C block (M × nc at c, ldc) += A(:, k0 … k0 + kc) · B(k0 …, j0 …),
// A as (m, k) at a[m·lda + k], B as (k, j) at b[k·ldb + j], both already
// offset to the block.
inline void emulate_kernel(int nc, int M, int kc, const float* a, int64_t lda, const float* b,
                           int64_t ldb, float* c, int64_t ldc, bool epi, const float* bias,
                           float slope) {
  if (nc <= 0 || M <= 0 || kc <= 0) return;
  const std::vector<int> h = row_heights(M), w = col_widths(nc);
  std::vector<float> bt((size_t)nc * kc);  // B block column-major, for speed
  for (int k = 0; k < kc; ++k)
    for (int j = 0; j < nc; ++j) bt[(size_t)j * kc + k] = b[k * ldb + j];
  for (int i = 0; i < M; ++i) {
    const float* ar = a + i * lda;
    for (int j = 0; j < nc; ++j) {
      const float* bc = bt.data() + (size_t)j * kc;
      float& cij = c[i * ldc + j];
      float s;
      if (h[i] == 6 && w[j] == 16) {
        s = cij;
        for (int k = 0; k < kc; ++k) s = std::fma(ar[k], bc[k], s);
      } else {
        s = 0.0f;
        for (int k = 0; k < kc; ++k) s = std::fma(ar[k], bc[k], s);
        s = s + cij;
      }
      if (epi) s = finish(s, bias ? bias[i] : 0.0f, slope);
      cij = s;
    }
  }
}

// The whole blocked multiply, with the library's own block sizes.
inline void emulate_blocked(int M, int N, int K, const float* a, int64_t lda, const float* b,
                            int64_t ldb, float* c, int64_t ldc, const float* bias, float slope,
                            bool plain) {
  if (M <= 0 || N <= 0) return;
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < N; ++j) c[i * ldc + j] = 0.0f;
  int32_t mb, nb, kb;
  zrkcnn_sgemm_block_sizes(M, N, K, &mb, &nb, &kb);
  for (int k0 = 0; k0 < K; k0 += kb) {
    const int kcur = K - k0 < kb ? K - k0 : kb;
    const bool epi = !plain && k0 + kcur == K;
    for (int j0 = 0; j0 < N; j0 += nb) {
      const int ncur = N - j0 < nb ? N - j0 : nb;
      emulate_kernel(ncur, M, kcur, a + k0, lda, b + k0 * ldb + j0, ldb, c + j0, ldc, epi, bias,
                     slope);
    }
  }
}

// Bitwise comparison of two float arrays; reports the first difference.
inline ::testing::AssertionResult same_bits(const float* got, const float* want, int64_t n,
                                            int64_t ld = 0) {
  for (int64_t i = 0; i < n; ++i)
    if (bits(got[i]) != bits(want[i])) {
      auto r = ::testing::AssertionFailure() << "first difference at float " << i;
      if (ld > 0) r << " (row " << i / ld << ", column " << i % ld << ")";
      return r << ": got " << got[i] << " (0x" << std::hex << bits(got[i]) << "), want "
               << want[i] << " (0x" << bits(want[i]) << ")";
    }
  return ::testing::AssertionSuccess();
}

// OpenBLAS product of A (M × K, lda) and B (K × N, ldb) and the bound
// (K + 2)·eps·Σ|a||b| per element on the difference of two float products.
struct BlasReference {
  std::vector<float> c, bound;
  BlasReference(int M, int N, int K, const float* a, int64_t lda, const float* b, int64_t ldb) {
    c.assign((size_t)M * N, 0.0f);
    bound.assign((size_t)M * N, 0.0f);
    if (M <= 0 || N <= 0 || K <= 0) return;
    static const bool one_thread = (openblas_set_num_threads(1), true);  // no spinning team
    (void)one_thread;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0f, a, (int)lda, b,
                (int)ldb, 0.0f, c.data(), N);
    std::vector<float> aa((size_t)M * K), ab((size_t)K * N);
    for (int i = 0; i < M; ++i)
      for (int k = 0; k < K; ++k) aa[(size_t)i * K + k] = fabsf(a[i * lda + k]);
    for (int k = 0; k < K; ++k)
      for (int j = 0; j < N; ++j) ab[(size_t)k * N + j] = fabsf(b[k * ldb + j]);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, M, N, K, 1.0f, aa.data(), K,
                ab.data(), N, 0.0f, bound.data(), N);
    const float scale = (float)(K + 2) * 1.1920929e-7f;
    for (float& v : bound) v = v * scale + 1e-30f;
  }
};

}  // namespace gemm_test
