// The matrix-vector products on each road against a double-precision sum, on
// extents around the vector widths and the column blocks, over sub-ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpukernels/gemm/zrk_gemv.h"
#include "testkit/cpu_skip.h"

namespace {

// One signature serves both product kinds, so a single table drives each road through the same
// checks. The first argument is the length of the sum (columns for the row product, rows for the
// column product), and the last two bound the outputs to write.
typedef void (*gemv_fn)(int32_t, const float*, int32_t, const float*, float*, int32_t, int32_t);

struct road {
  const char* name;
  zrk_test::CpuLevel level;
  gemv_fn rows, cols;
};

const road kRoads[] = {
    {"scalar", zrk_test::CpuLevel::Scalar, zrkcnn_sgemv_rows, zrkcnn_sgemv_cols},
    {"sse", zrk_test::CpuLevel::Sse42, zrkcnn_sgemv_rows_sse, zrkcnn_sgemv_cols_sse},
    {"avx", zrk_test::CpuLevel::Avx, zrkcnn_sgemv_rows_avx, zrkcnn_sgemv_cols_avx},
};

// A fixed seed per buffer gives each road the same operands, and a failure repeats on the next
// run.
std::vector<float> uniform(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(g);
  return v;
}

// (rows, columns, padding of the leading dimension)
const int kShapes[][3] = {{1, 1, 0}, {3, 5, 0}, {4, 8, 1}, {7, 17, 3}, {9, 1025, 0},
                          {6, 4103, 2}, {33, 8197, 0}, {1030, 13, 1}};

TEST(Sgemv, EveryRoadMatchesADoubleSumOverAnyRange) {
  for (const road& r : kRoads) {
    if (!zrk_test::cpu_level_available(r.level)) continue;
    SCOPED_TRACE(r.name);
    for (const auto& s : kShapes) {
      // Padding cells hold random values too, so a kernel that reads past column N changes its
      // sum. Shape {4, 8, 1} has lda 9 and 36 floats.
      const int M = s[0], N = s[1], lda = N + s[2];
      SCOPED_TRACE(testing::Message() << M << "x" << N);
      const std::vector<float> a = uniform((size_t)M * lda, 1);
      const std::vector<float> xr = uniform((size_t)N, 2), xc = uniform((size_t)M, 3);
      // Rows: y[i] = A[i][:]·xr; columns: y[j] = A[:][j]·xc.
      std::vector<float> yr((size_t)M, -7.0f), yc((size_t)N, -7.0f);
      r.rows(N, a.data(), lda, xr.data(), yr.data(), 0, M);
      r.cols(M, a.data(), lda, xc.data(), yc.data(), 0, N);
      for (int i = 0; i < M; ++i) {
        double want = 0;
        for (int k = 0; k < N; ++k) want += (double)a[(size_t)i * lda + k] * xr[(size_t)k];
        // The allowance grows with the number of terms: 5e-6 for one column, about 8.2e-3 for
        // 8197.
        EXPECT_NEAR(yr[(size_t)i], want, 1e-6 * (N + 4)) << "row " << i;
      }
      for (int j = 0; j < N; ++j) {
        double want = 0;
        for (int i = 0; i < M; ++i) want += (double)a[(size_t)i * lda + j] * xc[(size_t)i];
        EXPECT_NEAR(yc[(size_t)j], want, 1e-6 * (M + 4)) << "column " << j;
      }
      // A range writes just its outputs, with the whole call's bits.
      const int rb = M / 3, re = M - M / 4, cb = N / 3, ce = N - N / 5;
      // The value -7 marks outputs no call wrote. M = 33 gives rows 11 to 24 and N = 8197 columns
      // 2732 to 6557, so both ends fall off the vector widths; M = 1 gives the whole range 0 to 1.
      std::vector<float> pr((size_t)M, -7.0f), pc((size_t)N, -7.0f);
      r.rows(N, a.data(), lda, xr.data(), pr.data(), rb, re);
      r.cols(M, a.data(), lda, xc.data(), pc.data(), cb, ce);
      for (int i = 0; i < M; ++i)
        EXPECT_EQ(pr[(size_t)i], i >= rb && i < re ? yr[(size_t)i] : -7.0f) << "row " << i;
      for (int j = 0; j < N; ++j)
        EXPECT_EQ(pc[(size_t)j], j >= cb && j < ce ? yc[(size_t)j] : -7.0f) << "column " << j;
    }
  }
}

TEST(Sgemv, ColumnsGiveTheScalarBitsOnEveryRoad) {
  for (const auto& s : kShapes) {
    const int M = s[0], N = s[1], lda = N + s[2];
    const std::vector<float> a = uniform((size_t)M * lda, 4), x = uniform((size_t)M, 5);
    std::vector<float> want((size_t)N);
    // Exact equality is fair here because the column product adds over i in order with a separate
    // multiply and add on every road. Row sums depend on the lane count, so they are left to the
    // tolerance test above.
    zrkcnn_sgemv_cols(M, a.data(), lda, x.data(), want.data(), 0, N);
    for (const road& r : kRoads) {
      if (!zrk_test::cpu_level_available(r.level)) continue;
      std::vector<float> got((size_t)N);
      r.cols(M, a.data(), lda, x.data(), got.data(), 0, N);
      EXPECT_EQ(got, want) << r.name << " " << M << "x" << N;
    }
  }
}

}  // namespace
