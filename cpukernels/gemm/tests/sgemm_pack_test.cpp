// Packed layouts of A (row groups per K block) and B (column panels), into
// destinations of exactly the packed size.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "cpukernels/gemm/tests/gemm_reference.h"

namespace {

using gemm_test::Floats;

// Offset of A(m, k) in the packed buffer, from the layout description.
int64_t packed_a_offset(int M, int K, int m, int k) {
  // Only kb matters here, so N is passed as 1. K = 513 gives kb = 256, hence blocks of 256, 256
  // and 1 steps; the last block's real length is kcur.
  int32_t mb, nb, kb;
  zrkcnn_sgemm_block_sizes(M, 1, K, &mb, &nb, &kb);
  const int k0 = k / kb * kb, kcur = K - k0 < kb ? K - k0 : kb;
  int g0 = 0, h = 0;
  // Rows are taken greedily, so M = 11 splits into groups of 6, 4 and 1. The walk stops at the
  // group holding m, leaving its first row in g0 and its height in h.
  for (int start = 0; start < M; start += h) {
    const int left = M - start;
    h = left >= 6 ? 6 : left >= 4 ? 4 : left >= 2 ? 2 : 1;
    if (m < start + h) {
      g0 = start;
      break;
    }
  }
  // Whole K blocks come first, then whole row groups within the block, then steps of h values
  // each. For M = 7, K = 513, A(6, 300) has k0 = 256, g0 = 6 and h = 1: 256·7 + 6·256 + 44·1 + 0 =
  // 3372.
  return (int64_t)k0 * M + (int64_t)g0 * kcur + (int64_t)(k - k0) * h + (m - g0);
}

// Distinct for each element as long as k stays below 4096; the largest K used here is 1025.
float tag(int m, int k) { return (float)(m * 4096 + k); }  // exact below 2^24

TEST(SgemmPackA, BothOrientationsGiveTheRowGroupLayout) {
  for (int M : {1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 17}) {
    for (int K : {1, 3, 4, 5, 513, 1000, 1025}) {
      for (int transposed : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "M " << M << " K " << K << " transposed " << transposed);
        // Rows longer than the matrix, as in a weight blob read in place.
        const int lda = (transposed ? M : K) + 3;
        const int rows = transposed ? K : M, cols = transposed ? M : K;
        Floats src(gemm_test::matrix_floats(rows, cols, lda));
        // The padding stays NaN, which compares unequal to every tag, so a value read from beyond
        // a row's end shows up as a mismatch.
        src.fill(NAN);
        for (int m = 0; m < M; ++m)
          for (int k = 0; k < K; ++k)
            src[transposed ? (int64_t)k * lda + m : (int64_t)m * lda + k] = tag(m, k);
        Floats dst((int64_t)M * K);
        // No tag is negative, so a slot the packer skips is caught too.
        dst.fill(-1.0f);
        zrkcnn_sgemm_pack_a(M, K, src.data(), lda, transposed, dst.data());
        // The layout is a bijection, so checking every (m, k) checks every slot.
        int bad = 0;
        for (int m = 0; m < M && bad < 5; ++m)
          for (int k = 0; k < K && bad < 5; ++k) {
            const float got = dst[packed_a_offset(M, K, m, k)];
            if (got != tag(m, k)) {
              ADD_FAILURE() << "A(" << m << ", " << k << ") holds " << got;
              ++bad;
            }
          }
      }
    }
  }
}

// pack_a takes M before K while pack_a_n takes K first, so the calls cover both an empty M and an
// empty K.
TEST(SgemmPackA, EmptySizesWriteNothing) {
  float src[4] = {1, 2, 3, 4}, dst[4] = {9, 9, 9, 9};
  zrkcnn_sgemm_pack_a(0, 4, src, 4, 0, dst);
  zrkcnn_sgemm_pack_a(4, 0, src, 4, 1, dst);
  zrkcnn_sgemm_pack_a_n(0, 4, src, 4, dst);
  zrkcnn_sgemm_pack_a_t(4, 0, src, 4, dst);
  for (float v : dst) EXPECT_EQ(v, 9.0f);
}

TEST(SgemmPackB, ColumnPanelsOf16Then8421) {
  for (int nc : {1, 2, 3, 7, 8, 15, 16, 17, 31, 32, 33, 47, 255, 256, 511}) {
    for (int kc : {1, 2, 3, 8, 9}) {
      SCOPED_TRACE(::testing::Message() << "nc " << nc << " kc " << kc);
      const int ldb = nc + 5;
      Floats src(gemm_test::matrix_floats(kc, nc, ldb));
      src.fill(NAN);
      for (int k = 0; k < kc; ++k)
        for (int j = 0; j < nc; ++j) src[(int64_t)k * ldb + j] = tag(j, k);
      Floats dst((int64_t)kc * nc);
      dst.fill(-1.0f);
      zrkcnn_sgemm_pack_b(kc, nc, src.data(), ldb, dst.data());
      const std::vector<int> w = gemm_test::col_widths(nc);
      int bad = 0;
      for (int j = 0, j0 = 0; j < nc && bad < 5; ++j) {
        // The width test alone would miss the border between two panels of 16, hence the count as
        // well. With nc = 33 the panels start at 0, 16 (full) and 32 (width drops to 1).
        if (j > 0 && (w[j] != w[j - 1] || j - j0 == w[j])) j0 = j;  // next panel
        for (int k = 0; k < kc && bad < 5; ++k) {
          // For nc = 33, kc = 2, B(1, 17) sits at 16·2 + 1·16 + 1 = 49.
          const float got = dst[(int64_t)j0 * kc + (int64_t)k * w[j] + (j - j0)];
          if (got != tag(j, k)) {
            ADD_FAILURE() << "B(" << k << ", " << j << ") holds " << got;
            ++bad;
          }
        }
      }
    }
  }
}

TEST(SgemmPackB, TransposedSourceGivesTheSamePanels) {
  GEMM_REQUIRE_FMA();
  for (int nc : {1, 3, 15, 16, 17, 31, 33, 255, 511}) {
    for (int kc : {1, 3, 4, 9}) {
      SCOPED_TRACE(::testing::Message() << "nc " << nc << " kc " << kc);
      const int ldb = nc + 5, ldt = kc + 3;
      Floats src(gemm_test::matrix_floats(kc, nc, ldb));
      Floats srct(gemm_test::matrix_floats(nc, kc, ldt));
      srct.fill(NAN);
      for (int k = 0; k < kc; ++k)
        for (int j = 0; j < nc; ++j)
          src[(int64_t)k * ldb + j] = srct[(int64_t)j * ldt + k] = tag(j, k);
      Floats want((int64_t)kc * nc), got((int64_t)kc * nc);
      // The plain packer serves as the reference, its layout being checked by the test above.
      zrkcnn_sgemm_pack_b(kc, nc, src.data(), ldb, want.data());
      got.fill(-1.0f);
      zrkcnn_sgemm_pack_b_t(kc, nc, srct.data(), ldt, got.data());
      ASSERT_TRUE(gemm_test::same_bits(got.data(), want.data(), got.n));
    }
  }
}

}  // namespace
