// The two micro-kernels called directly on packed blocks, with C holding old
// values so that the point where C enters each tile's sum shows in the bits.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "cpukernels/gemm/tests/gemm_reference.h"

namespace {

using gemm_test::Floats;

// One packed block pair with unpacked copies for the reference.
struct Block {
  int M, nc, kc;
  int64_t ldc;
  Floats a, b, pa, pb, c, bias;
  Block(int M, int nc, int kc, uint32_t seed)
      : M(M), nc(nc), kc(kc), ldc(nc + 3), a((int64_t)M * kc), b((int64_t)kc * nc),
        pa((int64_t)M * kc), pb((int64_t)kc * nc), c(gemm_test::matrix_floats(M, nc, ldc)),
        bias(M) {
    a.randomize(seed);
    b.randomize(seed + 1);
    c.randomize(seed + 2, -4.0f, 4.0f);
    bias.randomize(seed + 3);
    zrkcnn_sgemm_pack_a_n(kc, M, a.data(), kc, pa.data());
    zrkcnn_sgemm_pack_b(kc, nc, b.data(), nc, pb.data());
  }
  std::vector<float> expect(bool epi, float slope) {
    std::vector<float> want(c.data(), c.data() + c.n);
    gemm_test::emulate_kernel(nc, M, kc, a.data(), kc, b.data(), nc, want.data(), ldc, epi,
                              bias.data(), slope);
    return want;
  }
  void run_a() { zrkcnn_sgemm_kernel_fma_a(nc, M, kc, pb.data(), pa.data(), c.data(), (int32_t)ldc); }
  void run_b(float slope, const float* bias_ptr) {
    zrkcnn_sgemm_kernel_fma_b(nc, M, kc, pb.data(), pa.data(), c.data(), (int32_t)ldc, bias_ptr,
                              slope);
  }
};

TEST(SgemmKernel, BitExactOverTileShapesAndStepCounts) {
  GEMM_REQUIRE_FMA();
  // M: every row-group mix up to 13 (5 = 4 + 1, 3 = 2 + 1, 6 starts from C).
  // nc: 15 = 8 + 4 + 2 + 1 without a 16-wide tile, 31 = 16 + 8 + 4 + 2 + 1.
  // kc: no unrolled body (7), a body that leaves after 8, a full 16 and 8 more (24).
  const int Ms[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 17};
  const int ncs[] = {0, 1, 2, 3, 7, 8, 15, 16, 17, 31, 33};
  const int kcs[] = {0, 1, 7, 8, 9, 15, 16, 17, 24, 33};
  uint32_t seed = 1;
  for (int M : Ms)
    for (int nc : ncs)
      for (int kc : kcs)
        for (int epi : {0, 1}) {
          SCOPED_TRACE(::testing::Message() << "M " << M << " nc " << nc << " kc " << kc
                                            << (epi ? " bias+act" : " plain"));
          Block blk(M, nc, kc, seed += 4);
          const float slope = 0.125f;
          const std::vector<float> want = blk.expect(epi, slope);
          if (epi)
            blk.run_b(slope, blk.bias.data());
          else
            blk.run_a();
          ASSERT_TRUE(gemm_test::same_bits(blk.c.data(), want.data(), blk.c.n, blk.ldc));
        }
}

TEST(SgemmKernel, SixBySixteenStartsFromCOthersAddCLast) {
  GEMM_REQUIRE_FMA();
  // One step with a·b just above 1 and C = -1: fma(a, b, C) keeps the low
  // bits of the product, round(a·b) + C loses them.
  const float a = 1.0f + 0x1p-23f, b = 1.0f + 0x1p-22f;
  const float fused = std::fma(a, b, -1.0f);
  const float prod = a * b;
  const float separate = prod + -1.0f;
  ASSERT_NE(fused, separate);
  for (int M : {6, 4, 7}) {
    Block blk(M, 16, 1, 99);
    for (int i = 0; i < M; ++i) blk.pa[i] = a;
    for (int j = 0; j < 16; ++j) blk.pb[j] = b;
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < 16; ++j) blk.c[i * blk.ldc + j] = -1.0f;
    blk.run_a();
    for (int i = 0; i < M; ++i) {
      const float want = (M >= 6 && i < 6) ? fused : separate;  // 7 = 6 + 1
      for (int j = 0; j < 16; ++j) ASSERT_EQ(blk.c[i * blk.ldc + j], want) << "M " << M << " row " << i;
    }
  }
}

TEST(SgemmKernel, EpilogueSlopeOneIsIdentityAndSlopeZeroRectifies) {
  GEMM_REQUIRE_FMA();
  for (int M : {1, 5, 6, 13}) {
    Block plain(M, 37, 19, 7), ident(M, 37, 19, 7), relu(M, 37, 19, 7);
    // plain + bias, by hand, is what slope 1 must store.
    plain.run_a();
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < 37; ++j) plain.c[i * plain.ldc + j] += plain.bias[i];
    ident.run_b(1.0f, ident.bias.data());
    relu.run_b(0.0f, relu.bias.data());
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < 37; ++j) {
        const float y = plain.c[i * plain.ldc + j];
        EXPECT_EQ(ident.c[i * ident.ldc + j], y);
        EXPECT_EQ(relu.c[i * relu.ldc + j], y > 0 ? y : 0.0f);
      }
  }
}

TEST(SgemmKernel, NaNSumRectifiesToZero) {
  GEMM_REQUIRE_FMA();
  for (int M : {1, 2, 4, 6, 7}) {
    for (int nc : {1, 2, 4, 8, 16, 31}) {
      Block blk(M, nc, 9, 3);
      const int r = M - 1;  // row r of A is NaN at one step
      Floats a2((int64_t)M * 9);
      for (int64_t i = 0; i < a2.n; ++i) a2[i] = blk.a[i];
      a2[r * 9 + 4] = NAN;
      zrkcnn_sgemm_pack_a_n(9, M, a2.data(), 9, blk.pa.data());
      blk.run_b(0.5f, blk.bias.data());
      for (int j = 0; j < nc; ++j) {
        EXPECT_EQ(gemm_test::bits(blk.c[r * blk.ldc + j]), 0u) << "M " << M << " nc " << nc;
        if (r > 0) {
          EXPECT_FALSE(isnan(blk.c[j]));
        }
      }
    }
  }
}

TEST(SgemmKernel, NullBiasCountsAsZero) {
  GEMM_REQUIRE_FMA();
  Block with_zero(7, 21, 10, 5), with_null(7, 21, 10, 5);
  with_zero.bias.fill(0.0f);
  with_zero.run_b(0.25f, with_zero.bias.data());
  with_null.run_b(0.25f, nullptr);
  EXPECT_TRUE(gemm_test::same_bits(with_null.c.data(), with_zero.c.data(), with_zero.c.n));
}

}  // namespace
