// Transform-domain micro-kernels and pair kernels of every set against a
// scalar emulation in the same order (std::fma for the FMA set), bit for bit.
#include <cstring>

#include "testkit/guard_buffer.h"
#include "wino_test_util.h"

namespace {

using wino_test::KernelSet;

// The kernels are compared bit for bit, so the emulation has to round as the set under test does:
// std::fma rounds once, while the other branch is written as a product followed by a sum.
float madd(bool fused, float a, float b, float c) { return fused ? std::fma(a, b, c) : a * b + c; }
// Computes c - a·b. Negating a is exact, so the fused form still rounds only once.
float nmadd(bool fused, float a, float b, float c) {
  return fused ? std::fma(-a, b, c) : c - a * b;
}

// Panels in guard buffers of exactly K·m·vw and K·n·vw floats.
struct Panels {
  // Sizes are in bytes, hence the factor 4. The panels are packed for the actual m and n, not for
  // mr and nr, so an edge kernel must step by its own shape. Consecutive seeds give a and b
  // different contents.
  Panels(int K, int m, int n, int vw, uint32_t seed)
      : a((size_t)K * m * vw * 4, 4), b((size_t)K * n * vw * 4, 4) {
    wino_test::randomize(a.as<float>(), (size_t)K * m * vw, seed);
    wino_test::randomize(b.as<float>(), (size_t)K * n * vw, seed + 1);
  }
  zrk_test::GuardBuffer a, b;
};

// c(r, s) lane l of an m x n block, k in order from 0, then stored or added.
void emulate_gemm(bool fused, int vw, int K, int m, int n, int accumulate, const float* a,
                  const float* b, float* c, int ldc) {
  // Panels store all rows of step k together, vw lanes per row. With m = 2 and vw = 4, lane 2 of
  // row 1 at k = 1 is a[(1·2 + 1)·4 + 2] = a[14].
  for (int r = 0; r < m; ++r)
    for (int s = 0; s < n; ++s)
      for (int l = 0; l < vw; ++l) {
        // The sum starts from zero and the old c is added once at the end. Starting from c instead
        // would round in a different order and break the bitwise match.
        float acc = 0.0f;
        for (int k = 0; k < K; ++k)
          acc = madd(fused, a[((size_t)k * m + r) * vw + l], b[((size_t)k * n + s) * vw + l], acc);
        // ldc counts floats, not vectors; column s covers vw consecutive floats of its row.
        float& out = c[(size_t)r * ldc + s * vw + l];
        out = accumulate ? out + acc : acc;
      }
}

// Out of reach for a real result: panel values lie within [-1, 1] and K is at most 150, so no
// block entry gets near -777.
constexpr float kSentinel = -777.0f;

TEST(WinoGemm, BlockAndEdgeMatchOrderedEmulation) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    // The loops and buffers below are sized from the set, so its block shape must agree with the
    // filled table before any kernel runs.
    ASSERT_EQ(t.mr, set.mr);
    ASSERT_EQ(t.nr, set.nr);
    const int vw = set.vw;
    for (int K : {1, 2, 7, 64, 150})
      for (int m = 1; m <= set.mr; ++m)
        for (int n = 1; n <= set.nr; ++n)
          for (int accumulate : {0, 1}) {
            Panels p(K, m, n, vw, K * 31 + m * 7 + n);
            // c: a row stride with one spare vector; sentinels around the block.
            const int ldc = (set.nr + 1) * vw;
            std::vector<float> c((size_t)(set.mr + 1) * ldc), want;
            // Cycles through -1, -0.5, 0, 0.5 and 1, so that accumulating and overwriting give
            // different results.
            for (size_t i = 0; i < c.size(); ++i) c[i] = (i % 5) * 0.5f - 1.0f;
            for (int r = 0; r < set.mr + 1; ++r)
              for (int q = n * vw; q < ldc; ++q) c[(size_t)r * ldc + q] = kSentinel;
            for (size_t i = (size_t)m * ldc; i < c.size(); ++i) c[i] = kSentinel;
            // Copied after the sentinels are in place: the emulation leaves them alone, so the
            // comparison of the whole buffer also catches writes beside or below the block.
            want = c;
            emulate_gemm(set.fused, vw, K, m, n, accumulate, p.a.as<float>(), p.b.as<float>(),
                         want.data(), ldc);
            if (m == set.mr && n == set.nr)
              t.gemm_block(K, accumulate, p.a.as<float>(), p.b.as<float>(), c.data(), ldc);
            else
              t.gemm_edge(m, n, K, accumulate, p.a.as<float>(), p.b.as<float>(), c.data(), ldc);
            // Compares bits rather than values, so even 0 and -0 count as different.
            ASSERT_EQ(0, std::memcmp(c.data(), want.data(), c.size() * 4))
                << set.name << " K " << K << " " << m << "x" << n << " acc " << accumulate;
          }
  }
}

// The full block through gemm_edge equals gemm_block.
TEST(WinoGemm, EdgeOfFullShapeEqualsBlock) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    const int K = 33, ldc = set.nr * set.vw;
    Panels p(K, set.mr, set.nr, set.vw, 5);
    // Both outputs start from the same nonzero value because accumulate is 1, which brings the
    // final addition into the comparison.
    std::vector<float> c1((size_t)set.mr * ldc, 1.0f), c2 = c1;
    t.gemm_block(K, 1, p.a.as<float>(), p.b.as<float>(), c1.data(), ldc);
    t.gemm_edge(set.mr, set.nr, K, 1, p.a.as<float>(), p.b.as<float>(), c2.data(), ldc);
    EXPECT_EQ(c1, c2) << set.name;
  }
}

// With K = 1 the block is the lane-by-lane outer product of the two panels.
TEST(WinoGemm, SingleStepIsOuterProduct) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    const int vw = set.vw, ldc = set.nr * vw;
    Panels p(1, set.mr, set.nr, vw, 9);
    // Products stay within [-1, 1], so a leftover 2 or a result added to it cannot pass for the
    // overwritten value.
    std::vector<float> c((size_t)set.mr * ldc, 2.0f);
    t.gemm_block(1, 0, p.a.as<float>(), p.b.as<float>(), c.data(), ldc);
    for (int r = 0; r < set.mr; ++r)
      for (int s = 0; s < set.nr; ++s)
        for (int l = 0; l < vw; ++l)
          ASSERT_EQ(c[(size_t)r * ldc + s * vw + l],
                    p.a.as<float>()[r * vw + l] * p.b.as<float>()[s * vw + l])
              << set.name;
  }
}

// Out-of-range edge shapes do nothing.
TEST(WinoGemm, EdgeIgnoresShapesOutsideTheBlock) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    std::vector<float> c(64, kSentinel);
    const int shapes[][2] = {{0, 1}, {1, 0}, {set.mr + 1, 1}, {1, set.nr + 1}, {-1, 2}};
    // Null panels with K = 4 mean the shape has to be rejected before any panel is read, not just
    // before c is written.
    for (const auto& s : shapes) t.gemm_edge(s[0], s[1], 4, 0, nullptr, nullptr, c.data(), 8);
    for (float v : c) ASSERT_EQ(v, kSentinel) << set.name;
  }
}

void emulate_pair(bool cplx, bool fused, int vw, int K, int m, int n, int accumulate,
                  const float* a, const float* b, float* c, int ldc) {
  for (int r = 0; r < m; ++r)
    for (int s = 0; s < n; ++s)
      for (int l = 0; l < vw; ++l) {
        // Each panel entry is two vectors, vw first parts and then vw second parts, so the stride
        // per entry is 2·vw.
        float re = 0.0f, im = 0.0f;
        for (int k = 0; k < K; ++k) {
          const float a0 = a[((size_t)k * m + r) * 2 * vw + l];
          const float a1 = a[((size_t)k * m + r) * 2 * vw + vw + l];
          const float b0 = b[((size_t)k * n + s) * 2 * vw + l];
          const float b1 = b[((size_t)k * n + s) * 2 * vw + vw + l];
          if (cplx) {
            // Multiplies a by the conjugate of b. The order of the two steps matters for the bits:
            // a0·b0 before a1·b1 in re, and a1·b0 before subtracting a0·b1 in im.
            re = madd(fused, a1, b1, madd(fused, a0, b0, re));
            im = nmadd(fused, a0, b1, madd(fused, a1, b0, im));
          } else {
            // In the real case the two halves never mix; they are two independent sums sharing one
            // entry.
            re = madd(fused, a0, b0, re);
            im = madd(fused, a1, b1, im);
          }
        }
        float* p = c + (size_t)r * ldc + 2 * s * vw;
        p[l] = accumulate ? p[l] + re : re;
        p[vw + l] = accumulate ? p[vw + l] + im : im;
      }
}

TEST(WinoPairGemm, RealAndConjugateProductsMatchEmulation) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    // The shape loops below are written for 2x2 pairs, and the choice between block and edge
    // relies on it.
    EXPECT_EQ(t.pair_mr, 2);
    EXPECT_EQ(t.pair_nr, 2);
    const int vw = set.vw;
    for (bool cplx : {false, true}) {
      // Positions count from 1 and slot() casts without checking, so the function type must belong
      // to the position asked for.
      auto block = wino_test::slot<ZRKCNN_PAIR_GEMM_FN>(
          t, cplx ? ZRKCNN_WINO_POS_PAIR_CPLX : ZRKCNN_WINO_POS_PAIR_REAL);
      auto edge = wino_test::slot<ZRKCNN_PAIR_GEMM_EDGE_FN>(
          t, cplx ? ZRKCNN_WINO_POS_PAIR_CPLX_EDGE : ZRKCNN_WINO_POS_PAIR_REAL_EDGE);
      for (int K : {1, 5, 40})
        for (int m = 1; m <= 2; ++m)
          for (int n = 1; n <= 2; ++n)
            for (int accumulate : {0, 1}) {
              // Shapes are doubled because each pair takes two vectors in the panel.
              Panels p(K, 2 * m, 2 * n, vw, K + m * 3 + n);
              const int ldc = 5 * vw;  // two pairs and a spare vector per row
              // Three rows for at most two used ones; everything outside the m x n pairs keeps the
              // sentinel and is compared as well.
              std::vector<float> c((size_t)3 * ldc, kSentinel);
              for (int r = 0; r < m; ++r)
                for (int q = 0; q < 2 * n * vw; ++q) c[(size_t)r * ldc + q] = 0.25f * q;
              std::vector<float> want = c;
              emulate_pair(cplx, set.fused, vw, K, m, n, accumulate, p.a.as<float>(),
                           p.b.as<float>(), want.data(), ldc);
              if (m == 2 && n == 2)
                block(K, accumulate, p.a.as<float>(), p.b.as<float>(), c.data(), ldc);
              else
                edge(m, n, K, accumulate, p.a.as<float>(), p.b.as<float>(), c.data(), ldc);
              ASSERT_EQ(0, std::memcmp(c.data(), want.data(), c.size() * 4))
                  << set.name << (cplx ? " complex" : " real") << " K " << K << " " << m << "x"
                  << n;
            }
    }
  }
}

// (1 + 2i)·conj(3 + 4i) = 11 + 2i.
TEST(WinoPairGemm, ConjugateProductOfKnownValues) {
  for (const KernelSet& set : wino_test::all_sets()) {
    const ZRKCNN_CONV_KERNELS t = wino_test::table_of(set);
    auto edge = wino_test::slot<ZRKCNN_PAIR_GEMM_EDGE_FN>(t, ZRKCNN_WINO_POS_PAIR_CPLX_EDGE);
    const int vw = set.vw;
    std::vector<float> a(2 * vw), b(2 * vw), c(2 * vw);
    for (int l = 0; l < vw; ++l) {
      a[l] = 1;
      a[vw + l] = 2;
      b[l] = 3;
      b[vw + l] = 4;
    }
    // One step on a single pair gives re = 1·3 + 2·4 = 11 and im = 2·3 - 1·4 = 2 in every lane.
    // Without the conjugate it would be -5 and 10. These small integers are exact in float, so
    // equality holds with or without fusing.
    edge(1, 1, 1, 0, a.data(), b.data(), c.data(), 2 * vw);
    for (int l = 0; l < vw; ++l) {
      EXPECT_EQ(c[l], 11.0f) << set.name;
      EXPECT_EQ(c[vw + l], 2.0f) << set.name;
    }
  }
}

}  // namespace
