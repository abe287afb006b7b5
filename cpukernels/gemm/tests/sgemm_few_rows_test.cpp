// The few-row product: every output bit for bit the chain of fused
// multiply-adds over k from 0 (std::fma), whatever range of columns a call
// covers, with A, B and C each ending at a guard page and C's padding left
// alone.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "cpukernels/gemm/tests/gemm_reference.h"
#include "cpukernels/gemm/zrk_gemm_few.h"

namespace {

using gemm_test::Floats;

struct Case {
  int M, N, K, pad;
};

// Row groups of 6, 4, 2 and 1 and their sums; strips of 16 and 8 and single
// columns; K of 0, 1 and past the prefetch distance.
const Case kCases[] = {
    {1, 1, 1, 0},  {2, 9, 3, 1},    {3, 16, 13, 0},  {5, 25, 12, 2},  {6, 31, 40, 0},
    {7, 8, 1, 3},  {8, 1000, 64, 0}, {11, 47, 129, 1}, {4, 7, 0, 0},   {13, 100, 33, 5},
};

TEST(SgemmFewRows, EachOutputIsTheFusedChainOverK) {
  GEMM_REQUIRE_FMA();
  for (const Case& cs : kCases) {
    SCOPED_TRACE(testing::Message() << cs.M << "x" << cs.N << "x" << cs.K << " pad " << cs.pad);
    const int64_t lda = cs.K + cs.pad, ldb = cs.N + cs.pad, ldc = cs.N + cs.pad;
    Floats a(gemm_test::matrix_floats(cs.M, cs.K, lda));
    Floats b(gemm_test::matrix_floats(cs.K, cs.N, ldb));
    Floats c(gemm_test::matrix_floats(cs.M, cs.N, ldc));
    a.randomize(1);
    b.randomize(2);
    std::vector<float> want((size_t)cs.M * cs.N);
    for (int r = 0; r < cs.M; ++r)
      for (int j = 0; j < cs.N; ++j) {
        float s = 0.0f;
        for (int k = 0; k < cs.K; ++k) s = fmaf(a[r * lda + k], b[k * ldb + j], s);
        want[(size_t)r * cs.N + j] = s;
      }
    // Whole, and cut at odd columns (as a split over workers would cut it).
    for (int cut : {cs.N, 5, 17}) {
      SCOPED_TRACE(cut);
      c.fill(-7.0f);
      for (int j = 0; j < cs.N; j += cut)
        zrkcnn_sgemm_few_rows_fma(cs.M, cs.K, a.data(), (int32_t)lda, b.data(), (int32_t)ldb,
                                  c.data(), (int32_t)ldc, j, std::min(cut, cs.N - j));
      int bad = 0;
      for (int r = 0; r < cs.M; ++r)
        for (int64_t j = 0; j < ldc && r * ldc + j < c.n; ++j) {
          const float got = c[r * ldc + j];
          const float expect = j < cs.N ? want[(size_t)r * cs.N + j] : -7.0f;
          if (gemm_test::bits(got) != gemm_test::bits(expect)) ++bad;
        }
      EXPECT_EQ(bad, 0);
    }
  }
}

}  // namespace
