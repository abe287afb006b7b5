// cuBLAS of the host back end against plain column-major loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "libcuda/qdev.h"

namespace {

using qdev::CUBLAS_OP_N;
using qdev::CUBLAS_OP_T;

// op(X)[r][c] of a column-major X.
template <class T>
T at(const std::vector<T>& x, qdev::cublasOperation_t op, int ld, int r, int c) {
  // A transposed read swaps the two indices while ld still steps over the stored columns. With ld
  // 5, element (1, 2) is x[11] for CUBLAS_OP_N and x[7] otherwise. The index is widened before the
  // multiplication so that it is not computed in int.
  return op == CUBLAS_OP_N ? x[(size_t)c * ld + r] : x[(size_t)r * ld + c];
}

// Ties a cuBLAS handle to the scope of a test, so it is destroyed even when an ASSERT returns
// early. The constructor uses EXPECT because ASSERT returns from its function, which a constructor
// does not allow; a failed create is recorded and the test goes on.
struct handle {
  handle() { EXPECT_EQ(qdev::cublasCreate(&h), qdev::CUBLAS_STATUS_SUCCESS); }
  ~handle() { qdev::cublasDestroy(h); }
  qdev::cublasHandle_t h = nullptr;
};

// One product: C is m by n and k is the length of each inner sum. ta and tb apply to A and B, so
// the stored shape of those two depends on them.
struct gemm_case {
  qdev::cublasOperation_t ta, tb;
  int m, n, k;
  int pad_a, pad_b, pad_c;  // leading dimensions beyond the minimum
  float alpha, beta;
};

// All four transpose pairs appear, with and without padding, and the sizes differ within most rows
// so that swapped dimensions show up. The last row is a single dot product of length 64.
const gemm_case kCases[] = {
    {CUBLAS_OP_N, CUBLAS_OP_N, 5, 7, 3, 0, 0, 0, 1.0f, 0.0f},
    {CUBLAS_OP_T, CUBLAS_OP_N, 6, 4, 9, 2, 0, 3, 0.5f, 1.0f},
    {CUBLAS_OP_N, CUBLAS_OP_T, 3, 8, 5, 1, 4, 0, -2.0f, 0.25f},
    {CUBLAS_OP_T, CUBLAS_OP_T, 17, 13, 11, 5, 2, 1, 1.5f, -1.0f},
    {CUBLAS_OP_N, CUBLAS_OP_N, 1, 1, 64, 0, 0, 0, 1.0f, 2.0f},
};

// The fixed seed makes each run repeat the same data. Both bounds are inclusive, and the draw is
// made in int because the standard distribution is not defined for int8_t.
template <class T>
std::vector<T> random_values(size_t n, int lo, int hi, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  std::vector<T> v(n);
  for (T& x : v) x = (T)d(g);
  return v;
}

TEST(Blas, SgemmMatchesAPlainLoopForEveryTransposeAndLeadingDimension) {
  handle h;
  for (const gemm_case& c : kCases) {
    // The leading dimension counts stored rows, which are m for a plain A and k for a transposed
    // one. In the second case (m 6, n 4, k 9, A transposed, pad 2) lda is 9 + 2 = 11 and A has 6
    // stored columns, 66 values in all.
    const int lda = (c.ta == CUBLAS_OP_N ? c.m : c.k) + c.pad_a;
    const int ldb = (c.tb == CUBLAS_OP_N ? c.k : c.n) + c.pad_b;
    const int ldc = c.m + c.pad_c;
    const int a_cols = c.ta == CUBLAS_OP_N ? c.k : c.m, b_cols = c.tb == CUBLAS_OP_N ? c.n : c.k;
    // Small integers: every sum is exact, so any summation order agrees.
    std::vector<float> A = random_values<float>((size_t)lda * a_cols, -4, 4, 1);
    std::vector<float> B = random_values<float>((size_t)ldb * b_cols, -4, 4, 2);
    std::vector<float> C = random_values<float>((size_t)ldc * c.n, -4, 4, 3);
    // Copying all of C, padding included, lets the final comparison also catch writes between the
    // columns.
    std::vector<float> want = C;
    for (int j = 0; j < c.n; ++j)
      for (int i = 0; i < c.m; ++i) {
        float acc = 0;
        for (int p = 0; p < c.k; ++p) acc += at(A, c.ta, lda, i, p) * at(B, c.tb, ldb, p, j);
        // This has to run before cublasSgemm, which overwrites C. The scales in kCases are short
        // binary fractions, so scaling adds no rounding either and exact equality is a fair test.
        want[(size_t)j * ldc + i] = c.alpha * acc + c.beta * C[(size_t)j * ldc + i];
      }
    ASSERT_EQ(qdev::cublasSgemm(h.h, c.ta, c.tb, c.m, c.n, c.k, &c.alpha, A.data(), lda, B.data(),
                                ldb, &c.beta, C.data(), ldc),
              qdev::CUBLAS_STATUS_SUCCESS);
    EXPECT_EQ(C, want) << c.m << "x" << c.n << "x" << c.k;  // the padding rows untouched too
  }
}

// C starts as NaN because 0 * NaN is still NaN: an implementation that multiplies by beta instead
// of skipping the read fails. Each element should be 1*2 + 1*2 = 4. The second call keeps that C
// and passes k = 0, so the sum is empty and only beta acts: 2 * 4 = 8.
TEST(Blas, BetaZeroDoesNotReadTheOutputAndKZeroOnlyScales) {
  handle h;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> A(4, 1.0f), B(4, 2.0f), C(4, nan);
  const float one = 1.0f, zero = 0.0f, two = 2.0f;
  ASSERT_EQ(qdev::cublasSgemm(h.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, A.data(), 2, B.data(), 2,
                              &zero, C.data(), 2),
            qdev::CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(C, std::vector<float>(4, 4.0f));
  ASSERT_EQ(qdev::cublasSgemm(h.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 0, &one, A.data(), 2, B.data(), 2,
                              &two, C.data(), 2),
            qdev::CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(C, std::vector<float>(4, 8.0f));
}

TEST(Blas, RefusesBadArgumentsWithCublasStatuses) {
  handle h;
  std::vector<float> A(64, 1.0f);
  const float one = 1.0f;
  // The operation is kept as an int so that the table can also hold a value outside the
  // enumeration.
  struct bad {
    qdev::cublasHandle_t handle;
    int op, m, n, k, lda, ldb, ldc;
    qdev::cublasStatus_t want;
  };
  // Each row breaks one rule and keeps the rest valid, so the status can be traced to that rule. B
  // is not transposed in these calls, hence ldb is measured against k.
  const bad cases[] = {
      {nullptr, 0, 2, 2, 2, 2, 2, 2, qdev::CUBLAS_STATUS_NOT_INITIALIZED},
      {h.h, 0, -1, 2, 2, 2, 2, 2, qdev::CUBLAS_STATUS_INVALID_VALUE},
      {h.h, 0, 2, 2, -1, 2, 2, 2, qdev::CUBLAS_STATUS_INVALID_VALUE},
      {h.h, 0, 4, 2, 2, 3, 2, 4, qdev::CUBLAS_STATUS_INVALID_VALUE},  // lda < m
      {h.h, 1, 4, 2, 3, 2, 3, 4, qdev::CUBLAS_STATUS_INVALID_VALUE},  // lda < k (A transposed)
      {h.h, 0, 4, 2, 3, 4, 2, 4, qdev::CUBLAS_STATUS_INVALID_VALUE},  // ldb < k
      {h.h, 0, 4, 2, 2, 4, 2, 3, qdev::CUBLAS_STATUS_INVALID_VALUE},  // ldc < m
      {h.h, 7, 2, 2, 2, 2, 2, 2, qdev::CUBLAS_STATUS_INVALID_VALUE},  // no such operation
  };
  for (const bad& b : cases) {
    const auto op = static_cast<qdev::cublasOperation_t>(b.op);
    EXPECT_EQ(qdev::cublasSgemm(b.handle, op, CUBLAS_OP_N, b.m, b.n, b.k, &one, A.data(), b.lda,
                                A.data(), b.ldb, &one, A.data(), b.ldc),
              b.want)
        << b.m << " " << b.n << " " << b.k << " " << b.lda << " " << b.ldb << " " << b.ldc;
  }
  // Sizes and handle are valid here, which leaves the null alpha as the reason for the refusal.
  EXPECT_EQ(qdev::cublasSgemm(h.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, nullptr, A.data(), 2, A.data(),
                              2, &one, A.data(), 2),
            qdev::CUBLAS_STATUS_INVALID_VALUE);
}

TEST(Blas, GemmExInt8MatchesExactSumsAndFloatFollowsSgemm) {
  handle h;
  // A is transposed, so its stored columns have k entries and lda starts from k, not m. ldc is one
  // more than m, which leaves one padding row under C.
  const int m = 9, n = 6, k = 40, lda = k + 3, ldb = k, ldc = m + 1;
  // A transposed, B not: the form of pairwise mask intersections.
  std::vector<int8_t> A = random_values<int8_t>((size_t)lda * m, -128, 127, 4);
  std::vector<int8_t> B = random_values<int8_t>((size_t)ldb * n, -128, 127, 5);
  // The call updates Ci in place, so Ci0 keeps the values needed for the beta term and for the
  // padding check.
  std::vector<int32_t> Ci = random_values<int32_t>((size_t)ldc * n, -100, 100, 6), Ci0 = Ci;
  const int32_t ialpha = 3, ibeta = -2;
  ASSERT_EQ(qdev::cublasGemmEx(h.h, CUBLAS_OP_T, CUBLAS_OP_N, m, n, k, &ialpha, A.data(),
                               qdev::CUDA_R_8I, lda, B.data(), qdev::CUDA_R_8I, ldb, &ibeta, Ci.data(),
                               qdev::CUDA_R_32I, ldc, qdev::CUBLAS_COMPUTE_32I,
                               qdev::CUBLAS_GEMM_DEFAULT),
            qdev::CUBLAS_STATUS_SUCCESS);
  // With beta zero the 7s must vanish inside the matrix and survive in the padding row.
  std::vector<float> Cf((size_t)ldc * n, 7.0f);
  const float falpha = 1.0f, fbeta = 0.0f;
  ASSERT_EQ(qdev::cublasGemmEx(h.h, CUBLAS_OP_T, CUBLAS_OP_N, m, n, k, &falpha, A.data(),
                               qdev::CUDA_R_8I, lda, B.data(), qdev::CUDA_R_8I, ldb, &fbeta, Cf.data(),
                               qdev::CUDA_R_32F, ldc, qdev::CUBLAS_COMPUTE_32F,
                               qdev::CUBLAS_GEMM_DEFAULT),
            qdev::CUBLAS_STATUS_SUCCESS);
  // The row loop runs to ldc rather than m, so that row 9, the padding, is visited as well.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < ldc; ++i) {
      const size_t o = (size_t)j * ldc + i;
      if (i >= m) {  // beyond the matrix: untouched
        EXPECT_EQ(Ci[o], Ci0[o]);
        EXPECT_EQ(Cf[o], 7.0f);
        continue;
      }
      // The largest possible sum is 40 * 128 * 128 = 655360. Times 3 it still fits int32_t, and it
      // is below 2^24, so the float result can be compared exactly too.
      int32_t acc = 0;
      for (int p = 0; p < k; ++p) acc += (int32_t)at(A, CUBLAS_OP_T, lda, i, p) * B[(size_t)j * ldb + p];
      EXPECT_EQ(Ci[o], ialpha * acc + ibeta * Ci0[o]);
      EXPECT_EQ(Cf[o], (float)acc);
    }

  // All-float GemmEx is Sgemm.
  std::vector<float> Af = random_values<float>(16, -3, 3, 7), Bf = random_values<float>(16, -3, 3, 8);
  // Both outputs start from the same ones because beta is 0.5 and the old content counts.
  std::vector<float> C1(16, 1.0f), C2(16, 1.0f);
  const float half = 0.5f;
  ASSERT_EQ(qdev::cublasGemmEx(h.h, CUBLAS_OP_N, CUBLAS_OP_T, 4, 4, 4, &falpha, Af.data(),
                               qdev::CUDA_R_32F, 4, Bf.data(), qdev::CUDA_R_32F, 4, &half, C1.data(),
                               qdev::CUDA_R_32F, 4, qdev::CUBLAS_COMPUTE_32F,
                               qdev::CUBLAS_GEMM_DEFAULT),
            qdev::CUBLAS_STATUS_SUCCESS);
  ASSERT_EQ(qdev::cublasSgemm(h.h, CUBLAS_OP_N, CUBLAS_OP_T, 4, 4, 4, &falpha, Af.data(), 4,
                              Bf.data(), 4, &half, C2.data(), 4),
            qdev::CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(C1, C2);
}

TEST(Blas, GemmExRefusesTypeSetsItDoesNotCompute) {
  handle h;
  std::vector<float> buf(16, 0.0f);
  const float one = 1.0f;
  struct set {
    qdev::cudaDataType a, b, c;
    qdev::cublasComputeType_t compute;
  };
  // The sets computed in the test above are int8 inputs with an int32 or float result in the
  // matching compute type, and all float. These rows leave that list, the second one by its
  // compute type alone.
  const set cases[] = {
      {qdev::CUDA_R_16F, qdev::CUDA_R_16F, qdev::CUDA_R_16F, qdev::CUBLAS_COMPUTE_32F},
      {qdev::CUDA_R_8I, qdev::CUDA_R_8I, qdev::CUDA_R_32I, qdev::CUBLAS_COMPUTE_32F},
      {qdev::CUDA_R_32F, qdev::CUDA_R_32F, qdev::CUDA_R_32F, qdev::CUBLAS_COMPUTE_32I},
      {qdev::CUDA_R_8I, qdev::CUDA_R_32F, qdev::CUDA_R_32F, qdev::CUBLAS_COMPUTE_32F},
  };
  // The 2 by 2 shapes and leading dimensions are valid, so the types alone decide the status.
  for (const set& s : cases)
    EXPECT_EQ(qdev::cublasGemmEx(h.h, CUBLAS_OP_N, CUBLAS_OP_N, 2, 2, 2, &one, buf.data(), s.a, 2,
                                 buf.data(), s.b, 2, &one, buf.data(), s.c, 2, s.compute,
                                 qdev::CUBLAS_GEMM_DEFAULT),
              qdev::CUBLAS_STATUS_NOT_SUPPORTED);
}

}  // namespace
