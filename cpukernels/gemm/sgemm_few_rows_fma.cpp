// AVX2/FMA body of the few-row product: strips of 16, then 8 columns, then
// single columns, each over row groups of 6, 4, 2 and 1 rows; one accumulator
// per row per vector, k increasing.
#include <immintrin.h>
#include <stdint.h>

#include "cpukernels/gemm/zrk_gemm_few.h"

// Multiplies a few rows of A by a column range of B straight from their row-major storage, with no
// packing or workspace. The entry point cuts the range into strips, the row helpers cut M into
// groups, and the innermost kernels sum over K in registers and store each element of C once. Old
// values of C are never read.
#define ZRK_INLINE inline __attribute__((always_inline))
#define ZRK_PREFETCH(p) __asm__ volatile("prefetcht0 %0" : : "m"(*(const char*)(p)))

namespace {

// B rows are far apart (a whole row of B between two steps), beyond what the
// hardware prefetcher follows: fetch this many steps ahead.
constexpr int64_t kAhead = 12;

// The largest case, H = 6 and NV = 2, holds 12 accumulators, 2 vectors of B and 1 broadcast: 15 of
// the 16 ymm registers. A wider strip or taller group would spill.
template <int H, int NV>
ZRK_INLINE void strip(int64_t K, const float* a, int64_t lda, const float* b, int64_t ldb, float* c,
                      int64_t ldc) {
  // Starting from zero means K = 0 stores zeros.
  __m256 acc[H][NV];
#pragma GCC unroll 6
  for (int r = 0; r < H; ++r)
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) acc[r][v] = _mm256_setzero_ps();
  const float* bk = b;
  for (int64_t k = 0; k < K; ++k, bk += ldb) {
    // The test keeps the prefetch address within the K rows of B.
    if (k + kAhead < K) ZRK_PREFETCH(bk + kAhead * ldb);
    __m256 bv[NV];
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) bv[v] = _mm256_loadu_ps(bk + 8 * v);
#pragma GCC unroll 6
    for (int r = 0; r < H; ++r) {
      const __m256 av = _mm256_broadcast_ss(a + r * lda + k);
#pragma GCC unroll 2
      // One fused step per k, in increasing order; column() repeats this chain, so an element gets
      // the same bits whichever kernel computes it.
      for (int v = 0; v < NV; ++v) acc[r][v] = _mm256_fmadd_ps(av, bv[v], acc[r][v]);
    }
  }
#pragma GCC unroll 6
  for (int r = 0; r < H; ++r)
#pragma GCC unroll 2
    for (int v = 0; v < NV; ++v) _mm256_storeu_ps(c + r * ldc + 8 * v, acc[r][v]);
}

// One column: the same chain in lane 0.
template <int H>
ZRK_INLINE void column(int64_t K, const float* a, int64_t lda, const float* b, int64_t ldb,
                       float* c, int64_t ldc) {
  __m128 acc[H];
#pragma GCC unroll 6
  for (int r = 0; r < H; ++r) acc[r] = _mm_setzero_ps();
  for (int64_t k = 0; k < K; ++k) {
    const __m128 bv = _mm_load_ss(b + k * ldb);
#pragma GCC unroll 6
    for (int r = 0; r < H; ++r) acc[r] = _mm_fmadd_ss(_mm_load_ss(a + r * lda + k), bv, acc[r]);
  }
#pragma GCC unroll 6
  // Stores a single float, leaving the neighbouring columns of C alone.
  for (int r = 0; r < H; ++r) _mm_store_ss(c + r * ldc, acc[r]);
}

template <int NV>
void rows_of_strip(int64_t M, int64_t K, const float* a, int64_t lda, const float* b, int64_t ldb,
                   float* c, int64_t ldc) {
  int64_t m = 0;
  // At most 5 rows remain after this loop, so each smaller group runs at most once: M = 11 goes 6,
  // 4, 1.
  for (; M - m >= 6; m += 6) strip<6, NV>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
  if (M - m >= 4) {
    strip<4, NV>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
    m += 4;
  }
  if (M - m >= 2) {
    strip<2, NV>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
    m += 2;
  }
  if (M - m >= 1) strip<1, NV>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
}

// Cuts M exactly as rows_of_strip does.
void rows_of_column(int64_t M, int64_t K, const float* a, int64_t lda, const float* b,
                    int64_t ldb, float* c, int64_t ldc) {
  int64_t m = 0;
  for (; M - m >= 6; m += 6) column<6>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
  if (M - m >= 4) {
    column<4>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
    m += 4;
  }
  if (M - m >= 2) {
    column<2>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
    m += 2;
  }
  if (M - m >= 1) column<1>(K, a + m * lda, lda, b, ldb, c + m * ldc, ldc);
}

}  // namespace

extern "C" void zrkcnn_sgemm_few_rows_fma(int32_t M32, int32_t K32, const float* a, int32_t lda,
                                          const float* b, int32_t ldb, float* c, int32_t ldc,
                                          int32_t col0, int32_t cols) {
  if (M32 <= 0 || cols <= 0) return;
  // A negative K counts as 0 and zeroes the range; the 64-bit end keeps col0 + cols from
  // overflowing.
  const int64_t M = M32, K = K32 > 0 ? K32 : 0, end = (int64_t)col0 + cols;
  int64_t j = col0;
  // 29 columns run as one strip of 16, one of 8 and 5 single columns.
  for (; end - j >= 16; j += 16) rows_of_strip<2>(M, K, a, lda, b + j, ldb, c + j, ldc);
  if (end - j >= 8) {
    rows_of_strip<1>(M, K, a, lda, b + j, ldb, c + j, ldc);
    j += 8;
  }
  for (; j < end; ++j) rows_of_column(M, K, a, lda, b + j, ldb, c + j, ldc);
  _mm256_zeroupper();
}
