// Matrix-vector product, vector scaling and strided copies of the host back
// end against plain loops, with the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "libcuda/qdev.h"

namespace {

// Owns one cuBLAS handle for a test's scope, so it is destroyed even when a failed ASSERT returns
// early. Creation is checked with EXPECT because ASSERT's return does not compile in a
// constructor.
struct handle {
  handle() { EXPECT_EQ(qdev::cublasCreate(&h), qdev::CUBLAS_STATUS_SUCCESS); }
  ~handle() { qdev::cublasDestroy(h); }
  qdev::cublasHandle_t h = nullptr;
};

// Computes each product in double with plain loops and compares it with the library's, then breaks
// one argument per call to check the status returned.
TEST(HostBlasLevel2, SgemvMatchesLoops) {
  handle hd;
  const struct {
    qdev::cublasOperation_t op;
    int m, n, pad, incx, incy;
    float alpha, beta;
  } cases[] = {{qdev::CUBLAS_OP_N, 5, 3, 0, 1, 1, 1.0f, 0.0f},
               {qdev::CUBLAS_OP_T, 4, 6, 2, 2, 1, 0.5f, 1.0f},
               {qdev::CUBLAS_OP_N, 7, 2, 1, 1, 3, -2.0f, 0.25f}};
  for (const auto& c : cases) {
    const int lda = c.m + c.pad;
    const int xl = c.op == qdev::CUBLAS_OP_N ? c.n : c.m,
              yl = c.op == qdev::CUBLAS_OP_N ? c.m : c.n;
    // A is column-major with lda >= m. The second case (transposed, 4 by 6, pad 2, incx 2) has lda
    // 6, x of 4 entries in 8 floats and y of 6.
    std::vector<float> A((size_t)lda * c.n), x((size_t)xl * c.incx), y((size_t)yl * c.incy);
    // Whole numbers from -5 to 5, and -2 to 2 for x, keep the reference sums exact.
    for (size_t i = 0; i < A.size(); ++i) A[i] = (float)((int)(i * 7 % 11) - 5);
    for (size_t i = 0; i < x.size(); ++i) x[i] = (float)((int)(i * 3 % 5) - 2);
    // beta 0 never reads y, not even a NaN there.
    for (size_t i = 0; i < y.size(); ++i)
      y[i] = c.beta == 0.0f ? std::numeric_limits<float>::quiet_NaN() : (float)i;
    std::vector<float> want = y;
    for (int r = 0; r < yl; ++r) {
      double s = 0;
      for (int k = 0; k < xl; ++k) {
        // Row r of op(A) steps by lda across the columns when not transposed, and runs down column
        // r when transposed.
        const float a = c.op == qdev::CUBLAS_OP_N ? A[(size_t)k * lda + r] : A[(size_t)r * lda + k];
        s += (double)a * x[(size_t)k * c.incx];
      }
      float& w = want[(size_t)r * c.incy];
      // The test on beta is needed because 0 times the NaN placed in y would still be NaN.
      w = (float)(c.alpha * s + (c.beta == 0.0f ? 0.0 : (double)c.beta * w));
    }
    ASSERT_EQ(qdev::cublasSgemv_v2(hd.h, c.op, c.m, c.n, &c.alpha, A.data(), lda, x.data(), c.incx,
                                   &c.beta, y.data(), c.incy),
              qdev::CUBLAS_STATUS_SUCCESS);
    for (int r = 0; r < yl; ++r) EXPECT_FLOAT_EQ(y[(size_t)r * c.incy], want[(size_t)r * c.incy]);
  }
  float a = 1.0f, b = 0.0f, v[4] = {};
  EXPECT_EQ(qdev::cublasSgemv(nullptr, qdev::CUBLAS_OP_N, 2, 2, &a, v, 2, v, 1, &b, v, 1),
            qdev::CUBLAS_STATUS_NOT_INITIALIZED);
  EXPECT_EQ(qdev::cublasSgemv(hd.h, qdev::CUBLAS_OP_N, 2, 2, &a, v, 1, v, 1, &b, v, 1),
            qdev::CUBLAS_STATUS_INVALID_VALUE);  // lda below m
  EXPECT_EQ(qdev::cublasSgemv(hd.h, qdev::CUBLAS_OP_N, 2, 2, &a, v, 2, v, 0, &b, v, 1),
            qdev::CUBLAS_STATUS_INVALID_VALUE);
  EXPECT_EQ(qdev::cublasSgemv(hd.h, qdev::CUBLAS_OP_N, -1, 2, &a, v, 2, v, 1, &b, v, 1),
            qdev::CUBLAS_STATUS_INVALID_VALUE);
}

TEST(HostBlasLevel2, SscalAndStridedCopy) {
  handle hd;
  std::vector<float> x = {1, 2, 3, 4, 5, 6};
  const float s = -0.5f;
  // The count is of scaled values, not the array's length: 3 with stride 2 changes indices 0, 2
  // and 4.
  ASSERT_EQ(qdev::cublasSscal_v2(hd.h, 3, &s, x.data(), 2), qdev::CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(x, (std::vector<float>{-0.5f, 2, -1.5f, 4, -2.5f, 6}));
  EXPECT_EQ(qdev::cublasSscal(hd.h, 0, &s, x.data(), 1), qdev::CUBLAS_STATUS_SUCCESS);
  EXPECT_EQ(qdev::cublasSscal(nullptr, 1, &s, x.data(), 1), qdev::CUBLAS_STATUS_NOT_INITIALIZED);

  // Rows of 3 bytes from a pitch of 4 into a pitch of 5.
  const unsigned char src[8] = {1, 2, 3, 9, 4, 5, 6, 9};
  unsigned char dst[10];
  // The fill shows whether the copy writes into the gap after each row.
  for (unsigned char& d : dst) d = 0xEE;
  ASSERT_EQ(qdev::cudaMemcpy2DAsync(dst, 5, src, 4, 3, 2, qdev::cudaMemcpyDeviceToDevice),
            qdev::cudaSuccess);
  const unsigned char want[10] = {1, 2, 3, 0xEE, 0xEE, 4, 5, 6, 0xEE, 0xEE};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[i], want[i]) << i;
  EXPECT_EQ(qdev::cudaMemcpy2DAsync(dst, 2, src, 4, 3, 2, qdev::cudaMemcpyDeviceToDevice),
            qdev::cudaErrorInvalidPitchValue);
  // Reading the error also clears it, so it does not linger on this thread for later tests.
  EXPECT_EQ(qdev::cudaGetLastError(), qdev::cudaErrorInvalidPitchValue);
}

}  // namespace
