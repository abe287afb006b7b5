// The blocked multiply end to end: bit-exact against the emulated block and
// tile order, within a K-scaled bound of OpenBLAS, with every operand (and
// the workspace, sized exactly 4·kb·nb bytes) ending at a guard page.
#include <gtest/gtest.h>
#include <math.h>
#include <xmmintrin.h>

#include <algorithm>
#include <vector>

#include "cpukernels/gemm/tests/gemm_reference.h"

namespace {

using gemm_test::Floats;

struct Case {
  int M, N, K;
  int pad = 0;          // extra floats per row of A's source, B and C
  int transposed = 0;   // A's source orientation
  int plain = 1;
  float slope = 0.0f;
};

std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << "M " << c.M << " N " << c.N << " K " << c.K << " pad " << c.pad
            << (c.transposed ? " A^T" : "") << (c.plain ? " plain" : " bias+act slope ")
            << (c.plain ? "" : std::to_string(c.slope));
}

// Operands of one multiply, each in its own guard buffer.
struct Problem {
  Case cs;
  int64_t lda, ldb, ldc;
  Floats a_src, a, packed, b, c, bias, ws;
  int32_t kb = 0, nb = 0;

  static int64_t ws_floats(const Case& c) {
    int32_t mb, nb, kb;
    zrkcnn_sgemm_block_sizes(c.M, c.N, c.K, &mb, &nb, &kb);
    return (int64_t)kb * nb;
  }

  Problem(const Case& c, uint32_t seed)
      : cs(c),
        lda((c.transposed ? c.M : c.K) + c.pad),
        ldb(c.N + c.pad),
        ldc(c.N + c.pad),
        a_src(gemm_test::matrix_floats(c.transposed ? c.K : c.M, c.transposed ? c.M : c.K, lda)),
        a((int64_t)c.M * c.K),
        packed((int64_t)c.M * c.K),
        b(gemm_test::matrix_floats(c.K, c.N, ldb)),
        c(gemm_test::matrix_floats(c.M, c.N, ldc)),
        bias(c.M),
        ws(ws_floats(c)) {
    a_src.randomize(seed);
    b.randomize(seed + 1);
    bias.randomize(seed + 2, -0.5f, 0.5f);
    // Old C values that must vanish, and a sentinel in the padding columns.
    for (int64_t i = 0; i < this->c.n; ++i) this->c[i] = (ldc > c.N && i % ldc >= c.N) ? -777.0f : 1e30f;
    for (int m = 0; m < c.M; ++m)
      for (int k = 0; k < c.K; ++k)
        a[(int64_t)m * c.K + k] = c.transposed ? a_src[(int64_t)k * lda + m] : a_src[(int64_t)m * lda + k];
    zrkcnn_sgemm_pack_a(c.M, c.K, a_src.data(), (int32_t)lda, c.transposed, packed.data());
  }

  void run() {
    zrkcnn_sgemm_blocked(cs.M, cs.N, cs.K, packed.data(), b.data(), (int32_t)ldb, c.data(),
                         (int32_t)ldc, cs.plain ? nullptr : bias.data(), cs.plain ? 0.0f : cs.slope,
                         cs.plain, ws.data());
  }

  std::vector<float> emulate() {
    std::vector<float> want(c.data(), c.data() + c.n);
    gemm_test::emulate_blocked(cs.M, cs.N, cs.K, a.data(), cs.K, b.data(), ldb, want.data(), ldc,
                               bias.data(), cs.slope, cs.plain);
    return want;
  }

  ::testing::AssertionResult near_blas() {
    gemm_test::BlasReference ref(cs.M, cs.N, cs.K, a.data(), cs.K, b.data(), ldb);
    for (int i = 0; i < cs.M; ++i)
      for (int j = 0; j < cs.N; ++j) {
        const size_t r = (size_t)i * cs.N + j;
        float want = ref.c[r], tol = ref.bound[r];
        if (!cs.plain && cs.K > 0) {
          // The finish is 1-Lipschitz for slopes within [-1, 1], plus its own roundings.
          want = gemm_test::finish(want, bias[i], cs.slope);
          tol += 4 * 1.1920929e-7f * (fabsf(ref.c[r]) + fabsf(bias[i]));
        }

        const float got = c[i * ldc + j];
        if (!(fabsf(got - want) <= tol))
          return ::testing::AssertionFailure() << "C(" << i << ", " << j << ") = " << got
                                               << ", OpenBLAS " << want << ", bound " << tol;
      }
    return ::testing::AssertionSuccess();
  }
};

void check(const Case& c, uint32_t seed, bool bits = true) {
  SCOPED_TRACE(::testing::Message() << c);
  Problem p(c, seed);
  const std::vector<float> want = bits ? p.emulate() : std::vector<float>();
  p.run();
  if (bits) {
    ASSERT_TRUE(gemm_test::same_bits(p.c.data(), want.data(), p.c.n, p.ldc));
  }
  ASSERT_TRUE(p.near_blas());
  if (p.ldc > c.N) {
    for (int64_t i = 0; i < p.c.n; ++i) {
      if (i % p.ldc >= c.N) {
        ASSERT_EQ(p.c[i], -777.0f) << "padding column written at " << i;
      }
    }
  }
}

class SgemmBlocked : public ::testing::Test {
 protected:
  void SetUp() override { GEMM_REQUIRE_FMA(); }
};

TEST_F(SgemmBlocked, SmallSizesEveryCombination) {
  const int sizes[] = {1, 5, 6, 7, 15, 16, 17};
  uint32_t seed = 10;
  for (int M : sizes)
    for (int N : sizes)
      for (int K : sizes) check({M, N, K}, seed += 3);
}

TEST_F(SgemmBlocked, NAndKBlockEdges) {
  // N 512 → two blocks of 256, 513 → 256 + 256 + 1, 1025 → four of 256 + 1;
  // K 513 → 256 + 256 + 1, 1025 → 512 + 512 + 1.
  uint32_t seed = 100;
  for (int M : {7, 17})
    for (int N : {511, 512, 513, 1025})
      for (int K : {17, 511, 512, 513, 1025}) check({M, N, K}, seed += 3);
}

TEST_F(SgemmBlocked, ManyRows) {
  uint32_t seed = 200;
  for (int M : {511, 512, 513, 1025})
    for (int N : {5, 16, 17}) check({M, N, 513}, seed += 3);
  check({513, 513, 1025}, 250);
}

TEST_F(SgemmBlocked, LargeSquareAgainstOpenBlas) {
  check({1025, 1025, 1025}, 300, false);
}

TEST_F(SgemmBlocked, LeadingDimensionsWiderThanRows) {
  uint32_t seed = 400;
  for (int transposed : {0, 1})
    for (const Case& base : std::vector<Case>{{5, 17, 7}, {6, 16, 513}, {13, 513, 40}, {17, 1025, 1025}}) {
      Case c = base;
      c.pad = 9;
      c.transposed = transposed;
      check(c, seed += 3);
      c.plain = 0;
      c.slope = 0.1f;
      check(c, seed += 3);
    }
}

TEST_F(SgemmBlocked, BiasAndLeakyFinishOnTheLastKBlockOnly) {
  uint32_t seed = 500;
  // K 513: only the 1-wide last block finishes; K ≤ 512: the single block does.
  for (int K : {1, 16, 512, 513, 1000, 1025})
    for (float slope : {0.0f, 0.1f, 1.0f, -0.5f})
      for (int M : {1, 6, 11}) check({M, 37, K, 0, 0, 0, slope}, seed += 3);
  for (int N : {512, 1023}) check({12, N, 600, 0, 1, 0, 0.2f}, seed += 3);
}

TEST_F(SgemmBlocked, ZeroKClearsCAndAppliesNoFinish) {
  for (int plain : {1, 0}) {
    Problem p({6, 20, 0, 3, 0, plain, 0.5f}, 7);
    p.bias.fill(3.0f);  // would show if applied
    p.run();
    for (int64_t i = 0; i < p.c.n; ++i)
      ASSERT_EQ(p.c[i], i % p.ldc < 20 ? 0.0f : -777.0f) << i;
  }
}

TEST_F(SgemmBlocked, EmptyMOrNTouchesNothing) {
  float c[8] = {1, 2, 3, 4, 5, 6, 7, 8}, a[4] = {1, 1, 1, 1}, b[4] = {1, 1, 1, 1}, ws[4];
  zrkcnn_sgemm_blocked(0, 2, 2, a, b, 2, c, 2, nullptr, 0.0f, 1, ws);
  zrkcnn_sgemm_blocked(2, 0, 2, a, b, 2, c, 4, nullptr, 0.0f, 0, ws);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], (float)(i + 1));
}

TEST_F(SgemmBlocked, SameInputsSameBits) {
  Problem p({23, 300, 700}, 11), q({23, 300, 700}, 11);
  p.run();
  q.c.fill(-5.0f);  // a different old C must not matter
  q.run();
  EXPECT_TRUE(gemm_test::same_bits(p.c.data(), q.c.data(), p.c.n));
}

TEST_F(SgemmBlocked, LeavesMxcsrAsFound) {
  const unsigned saved = _mm_getcsr();
  // Round toward zero, DAZ off, all exceptions masked, every sticky flag set:
  // the multiply may raise flags but has nothing left to change.
  const unsigned known = 0x1F80u | 0x6000u | 0x003Fu;
  for (int plain : {1, 0}) {
    Problem p({13, 300, 600, 0, 0, plain, 0.1f}, 21);
    _mm_setcsr(known);
    p.run();
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    EXPECT_EQ(after, known) << std::hex << after;
  }
}

TEST_F(SgemmBlocked, TransposedBGivesTheBitsOfItsCopy) {
  // Output-major weights as B: block edges in N and K, a padded stride, both finishes.
  uint32_t seed = 600;
  for (const Case& c : std::vector<Case>{{1, 1, 1}, {2, 17, 5}, {7, 1000, 1024}, {5, 513, 1025},
                                         {13, 37, 513, 0, 0, 0, 0.1f}}) {
    SCOPED_TRACE(::testing::Message() << c);
    Problem p(c, seed += 3);
    const int64_t ldt = c.K + 3;
    Floats bt(gemm_test::matrix_floats(c.N, c.K, ldt));
    bt.fill(NAN);
    for (int k = 0; k < c.K; ++k)
      for (int j = 0; j < c.N; ++j) bt[(int64_t)j * ldt + k] = p.b[(int64_t)k * p.ldb + j];
    p.run();
    Floats c2(p.c.n);
    c2.fill(1e30f);
    zrkcnn_sgemm_blocked_bt(c.M, c.N, c.K, p.packed.data(), bt.data(), (int32_t)ldt, c2.data(),
                            (int32_t)p.ldc, c.plain ? nullptr : p.bias.data(),
                            c.plain ? 0.0f : c.slope, c.plain, p.ws.data());
    ASSERT_TRUE(gemm_test::same_bits(c2.data(), p.c.data(), p.c.n, p.ldc));
  }
}


// Every range of whole row groups (and the tail range to M) gives the whole
// product's bits for its rows and leaves the other rows as they were, with B
// plain or transposed; a range that would end inside a group writes nothing.
TEST_F(SgemmBlocked, RowRangesGiveTheWholeProductsBits) {
  uint32_t seed = 700;
  // M mod 6 of 0..5, N and K across block edges, a padded stride, both finishes.
  const std::vector<Case> cases = {{6, 5, 3},  {7, 16, 1025},    {11, 33, 7},
                                   {24, 1, 1}, {29, 513, 300, 2, 0, 0, 0.1f}, {16, 40, 64, 0, 1}};
  for (const Case& c : cases) {
    for (int transposed_b : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c << (transposed_b ? " B^T" : ""));
      Problem p(c, seed += 3);
      const int64_t ldt = c.K + 1;
      Floats bt(gemm_test::matrix_floats(c.N, c.K, ldt));
      for (int k = 0; k < c.K; ++k)
        for (int j = 0; j < c.N; ++j) bt[(int64_t)j * ldt + k] = p.b[(int64_t)k * p.ldb + j];
      const std::vector<float> old(p.c.data(), p.c.data() + p.c.n);
      p.run();
      const std::vector<float> want(p.c.data(), p.c.data() + p.c.n);
      const float* b = transposed_b ? bt.data() : p.b.data();
      const int32_t ldb = (int32_t)(transposed_b ? ldt : p.ldb);
      auto rows = [&](int row0, int count) {
        std::copy(old.begin(), old.end(), p.c.data());
        zrkcnn_sgemm_blocked_rows(c.M, row0, count, c.N, c.K, p.packed.data(), b, ldb, transposed_b,
                                  p.c.data(), (int32_t)p.ldc, c.plain ? nullptr : p.bias.data(),
                                  c.plain ? 0.0f : c.slope, c.plain, p.ws.data());
      };
      for (int row0 = 0; row0 < c.M; row0 += ZRKCNN_GEMM_ROW_GROUP) {
        for (int count = ZRKCNN_GEMM_ROW_GROUP; row0 + count - ZRKCNN_GEMM_ROW_GROUP < c.M;
             count += ZRKCNN_GEMM_ROW_GROUP) {
          rows(row0, count);
          const int end = row0 + count < c.M ? row0 + count : c.M;
          for (int64_t i = 0; i < p.c.n; ++i) {
            const int64_t r = i / p.ldc;
            const bool inside = r >= row0 && r < end && i % p.ldc < c.N;
            const float w = inside ? want[i] : old[i];
            ASSERT_EQ(gemm_test::bits(p.c[i]), gemm_test::bits(w))
                << "rows " << row0 << "+" << count << " float " << i;
          }
        }
      }
      // Off the groups: a start inside a group, a short range before M, none at all.
      const int bad[][2] = {{1, 6}, {0, c.M > 6 ? 5 : 0}, {c.M, 6}, {-6, 12}, {0, 0}};
      for (const auto& r : bad) {
        rows(r[0], r[1]);
        ASSERT_TRUE(gemm_test::same_bits(p.c.data(), old.data(), p.c.n, p.ldc))
            << "rows " << r[0] << "+" << r[1];
      }
    }
  }
}

// Each finish of the hooked call, with the hook on the rows of each column
// block once, in pieces that stop as soon as they hold ZRKCNN_GEMM_HOOK_FLOATS
// values, seeing the values the call ends with; what the hook writes there
// stands. The bias finishes are the
// sum's float add, then v > 0 ? v : 0, NaN and -0 included.
TEST_F(SgemmBlocked, HookedFinishesAndTheHookSeeEachRowGroupOnceWithItsFinalValues) {
  uint32_t seed = 900;
  // Several K blocks (1025) and N blocks (513), M mod 6 of 1 and 5;
  // 29 x 256 and 701 x 9 hand over in several pieces.
  const std::vector<Case> cases = {{13, 33, 7}, {29, 513, 300, 2, 0, 0, 0.1f}, {7, 40, 1025},
                                   {11, 17, 1}, {701, 9, 3}};
  for (const Case& base : cases) {
    for (int32_t finish : {ZRKCNN_GEMM_FINISH_NONE, ZRKCNN_GEMM_FINISH_LEAKY,
                           ZRKCNN_GEMM_FINISH_BIAS, ZRKCNN_GEMM_FINISH_BIAS_RELU}) {
      Case c = base;
      c.plain = finish == ZRKCNN_GEMM_FINISH_NONE ? 1 : 0;
      SCOPED_TRACE(::testing::Message() << c << " finish " << finish);
      Problem p(c, seed += 3);
      p.b[1] = NAN;  // column 1 of every row
      p.bias[0] = -0.0f;
      const std::vector<float> old(p.c.data(), p.c.data() + p.c.n);
      if (finish == ZRKCNN_GEMM_FINISH_BIAS || finish == ZRKCNN_GEMM_FINISH_BIAS_RELU) {
        c.plain = 1;
        p.cs.plain = 1;
      }
      p.run();
      std::vector<float> want(p.c.data(), p.c.data() + p.c.n);
      if (finish == ZRKCNN_GEMM_FINISH_BIAS || finish == ZRKCNN_GEMM_FINISH_BIAS_RELU)
        for (int64_t i = 0; i < p.c.n; ++i) {
          if (i % p.ldc >= c.N) continue;
          const float v = want[i] + p.bias[i / p.ldc];
          want[i] = finish == ZRKCNN_GEMM_FINISH_BIAS || v > 0.0f ? v : 0.0f;
        }
      for (int row0 : {0, 6}) {
        std::copy(old.begin(), old.end(), p.c.data());
        struct Seen {
          Problem* p;
          const std::vector<float>* want;
          std::vector<int> calls;  // per element of C
          int tall = 0, stale = 0;
        } seen{&p, &want, std::vector<int>(p.c.n, 0)};
        const ZRKCNN_OUTPUT_HOOK hook{
            [](void* ctx, int64_t r0, int32_t rows, int32_t c0, int32_t cols) {
              Seen& s = *static_cast<Seen*>(ctx);
              if ((int64_t)(rows - ZRKCNN_GEMM_ROW_GROUP) * cols >= ZRKCNN_GEMM_HOOK_FLOATS)
                ++s.tall;
              if (r0 % ZRKCNN_GEMM_ROW_GROUP != 0) ++s.tall;
              for (int64_t r = r0; r < r0 + rows; ++r)
                for (int64_t j = c0; j < c0 + cols; ++j) {
                  const int64_t i = r * s.p->ldc + j;
                  ++s.calls[i];
                  if (gemm_test::bits(s.p->c[i]) != gemm_test::bits((*s.want)[i])) ++s.stale;
                  s.p->c[i] = -s.p->c[i];
                }
            },
            &seen};
        // From row 6, columns from the middle on: the hook names them as C's.
        const int col0 = row0 ? c.N / 2 : 0;
        Case narrow = c;
        narrow.N = c.N - col0;
        Floats ws(Problem::ws_floats(narrow));
        zrkcnn_sgemm_blocked_rows_hooked(c.M, row0, c.M - row0, c.N - col0, c.K, p.packed.data(),
                                         p.b.data() + col0, (int32_t)p.ldb, 0, p.c.data() + col0,
                                         (int32_t)p.ldc,
                                         finish == ZRKCNN_GEMM_FINISH_NONE ? nullptr : p.bias.data(),
                                         c.slope, finish, ws.data(), &hook, col0);
        EXPECT_EQ(seen.tall, 0) << "from row " << row0;
        EXPECT_EQ(seen.stale, 0) << "from row " << row0;
        for (int64_t i = 0; i < p.c.n; ++i) {
          const bool inside = i / p.ldc >= row0 && i % p.ldc >= col0 && i % p.ldc < c.N;
          ASSERT_EQ(seen.calls[i], inside ? 1 : 0) << "from row " << row0 << " float " << i;
          ASSERT_EQ(gemm_test::bits(p.c[i]), gemm_test::bits(inside ? -want[i] : old[i]))
              << "from row " << row0 << " float " << i;
        }
      }
    }
  }
  // The bias finishes without a bias write nothing.
  Problem p({6, 16, 8}, 977);
  const std::vector<float> old(p.c.data(), p.c.data() + p.c.n);
  for (int32_t finish : {ZRKCNN_GEMM_FINISH_BIAS, ZRKCNN_GEMM_FINISH_BIAS_RELU})
    zrkcnn_sgemm_blocked_rows_hooked(6, 0, 6, 16, 8, p.packed.data(), p.b.data(), (int32_t)p.ldb,
                                     0, p.c.data(), (int32_t)p.ldc, nullptr, 0.0f, finish,
                                     p.ws.data(), nullptr, 0);
  EXPECT_TRUE(gemm_test::same_bits(p.c.data(), old.data(), p.c.n, p.ldc));
}

}  // namespace
