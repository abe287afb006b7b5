// Column-chunk and row-group tasks over the worker pool: the same bits as the
// chunks run one after another (rows: as the whole product), one workspace slice per worker, and no MXCSR change left
// behind on the pool threads.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <atomic>
#include <vector>

#include "cpukernels/gemm/tests/gemm_reference.h"
#include "support/thread/zrk_thread.h"
#include "testkit/output_hook_recorder.h"
#include "testkit/pool.h"

namespace {

using gemm_test::Floats;

constexpr unsigned kFtzDaz = 0x8040;

class Pool : public zrk_test::Pool {
 public:
  explicit Pool(int32_t threads) : zrk_test::Pool(threads), threads_(threads) {
    EXPECT_NE(get(), nullptr);
  }
  int32_t threads() const { return threads_; }

 private:
  int32_t threads_;
};

struct Product {
  int M, N, K;
  Floats a, packed, b, bias;
  Product(int M, int N, int K, uint32_t seed, float lo = -1.0f, float hi = 1.0f)
      : M(M), N(N), K(K), a((int64_t)M * K), packed((int64_t)M * K), b((int64_t)K * N), bias(M) {
    a.randomize(seed, lo, hi);
    b.randomize(seed + 1, lo, hi);
    bias.randomize(seed + 2, -0.5f, 0.5f);
    zrkcnn_sgemm_pack_a(M, K, a.data(), K, 0, packed.data());
  }

  // The pool form: T workers, chunk and slices by the column-chunk rule.
  // items: pool items of zrkcnn_gemm_item_width columns, run in pieces of
  // the chunk width.
  std::vector<float> pooled(const Pool& pool, bool conv, float slope, bool items = false) {
    const int32_t T = pool.threads(), chunk = zrkcnn_gemm_chunk_width(N, T);
    const int32_t item = items ? zrkcnn_gemm_item_width(M, N, K, T) : chunk;
    int64_t bytes = 0, slice = 0;
    zrkcnn_gemm_workspace_size(N, K, T, &bytes, &slice);
    zrk_test::GuardBuffer ws((size_t)bytes, 128);
    Floats c((int64_t)M * N);
    c.fill(1e30f);
    ZRKCNN_GEMM_TASK t{};
    t.M = M; t.N = N; t.K = K; t.ldb = N; t.ldc = N;
    t.packed_a = packed.data(); t.b = b.data(); t.c = c.data();
    t.bias = conv ? bias.data() : nullptr;
    t.slope = conv ? slope : 0.0f;
    t.slice_bytes = slice;
    t.workspace = ws.data();
    t.piece = items ? chunk : 0;
    EXPECT_EQ(ZRKTHREAD_ParallelFor(pool.get(), conv ? zrkcnn_conv_gemm_task : zrkcnn_deconv_gemm_task,
                                    &t, N, item), 0);
    return std::vector<float>(c.data(), c.data() + c.n);
  }

  // The same chunks one after another on this thread (in the task's modes),
  // each with a workspace of exactly one slice.
  std::vector<float> serial(int32_t chunk, bool conv, float slope) {
    int32_t slice = 0;
    zrkcnn_sgemm_chunk_ws_size(N, K, chunk, &slice);
    Floats ws(slice / 4);
    std::vector<float> c((size_t)M * N, 1e30f);
    const unsigned saved = _mm_getcsr();
    if (conv) _mm_setcsr(saved | kFtzDaz);
    for (int s = 0; s < N; s += chunk) {
      const int n = N - s < chunk ? N - s : chunk;
      zrkcnn_sgemm_blocked(M, n, K, packed.data(), b.data() + s, N, c.data() + s, N,
                           conv ? bias.data() : nullptr, conv ? slope : 0.0f, conv ? 0 : 1, ws.data());
    }
    _mm_setcsr(saved);
    return c;
  }

  std::vector<float> whole(bool conv, float slope) { return serial(N > 0 ? N : 1, conv, slope); }

  // The row form: pool items of `groups` row groups, each over all columns in
  // pieces of the chunk width, in T slices of the column rule's size.
  std::vector<float> by_rows(const Pool& pool, bool conv, float slope, int32_t groups) {
    const int32_t T = pool.threads();
    int64_t bytes = 0, slice = 0;
    zrkcnn_gemm_workspace_size(N, K, T, &bytes, &slice);
    zrk_test::GuardBuffer ws((size_t)bytes, 128);
    Floats c((int64_t)M * N);
    c.fill(1e30f);
    ZRKCNN_GEMM_TASK t{};
    t.M = M; t.N = N; t.K = K; t.ldb = N; t.ldc = N;
    t.packed_a = packed.data(); t.b = b.data(); t.c = c.data();
    t.bias = conv ? bias.data() : nullptr;
    t.slope = conv ? slope : 0.0f;
    t.slice_bytes = slice;
    t.workspace = ws.data();
    t.piece = zrkcnn_gemm_chunk_width(N, T);
    const int32_t all = (M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
    EXPECT_EQ(ZRKTHREAD_ParallelFor(pool.get(),
                                    conv ? zrkcnn_conv_gemm_row_task : zrkcnn_deconv_gemm_row_task,
                                    &t, all, groups), 0);
    return std::vector<float>(c.data(), c.data() + c.n);
  }
};

class GemmTask : public ::testing::Test {
 protected:
  void SetUp() override { GEMM_REQUIRE_FMA(); }
};

TEST_F(GemmTask, PoolMatchesChunksRunInTurn) {
  Pool pool(4);
  struct Shape { int M, N, K; };
  // 1000 columns in chunks of 128 (the last 104); 2001 in 256s; 10 in one
  // short chunk; K beyond one block so the chunking shows in the bits.
  const Shape shapes[] = {{16, 1000, 300}, {7, 2001, 600}, {33, 10, 1025}, {64, 3136, 576}};
  uint32_t seed = 1;
  for (const Shape& s : shapes) {
    for (bool conv : {true, false}) {
      SCOPED_TRACE(::testing::Message() << s.M << "x" << s.N << "x" << s.K << (conv ? " conv" : " deconv"));
      Product p(s.M, s.N, s.K, seed += 3);
      const std::vector<float> got = p.pooled(pool, conv, 0.1f);
      const std::vector<float> want = p.serial(zrkcnn_gemm_chunk_width(s.N, 4), conv, 0.1f);
      ASSERT_TRUE(gemm_test::same_bits(got.data(), want.data(), (int64_t)got.size(), s.N));
    }
  }
}

TEST_F(GemmTask, ItemsOfSeveralPiecesGiveTheChunkBits) {
  struct Shape { int M, N, K; };
  // Small products widen their items to several pieces; 64 x 3136 x 576 takes
  // narrow items at 4 threads and one piece at 15.
  const Shape shapes[] = {{16, 1000, 30}, {7, 2001, 60}, {33, 10, 1025}, {64, 3136, 576},
                          {32, 784, 32}};
  uint32_t seed = 50;
  for (int32_t T : {4, 15}) {
    Pool pool(T);
    for (const Shape& s : shapes) {
      const int32_t piece = zrkcnn_gemm_chunk_width(s.N, T);
      const int32_t item = zrkcnn_gemm_item_width(s.M, s.N, s.K, T);
      SCOPED_TRACE(::testing::Message() << s.M << "x" << s.N << "x" << s.K << " T " << T
                                        << " item " << item);
      const int64_t per_column = (int64_t)s.M * s.K;
      EXPECT_TRUE(item >= s.N || item * per_column >= ZRKCNN_GEMM_ITEM_WORK);
      if (item < piece) {
        // Narrow items where A is small: the least multiple of 16 holding the
        // item work, within the piece's workspace block.
        int32_t nb = 0;
        zrkcnn_sgemm_block_sizes(s.M, piece, s.K, nullptr, &nb, nullptr);
        EXPECT_LE(per_column, ZRKCNN_GEMM_FINE_A_FLOATS);
        EXPECT_EQ(item % 16, 0);
        EXPECT_GE(item, ZRKCNN_GEMM_FINE_LEAST);
        EXPECT_LE(item, nb);
        EXPECT_TRUE(item == ZRKCNN_GEMM_FINE_LEAST ||
                    (item - 16) * per_column < ZRKCNN_GEMM_ITEM_WORK);
      } else {
        // A whole number of pieces holding the item work, or all of N.
        EXPECT_TRUE(item >= s.N || item % piece == 0);
        EXPECT_TRUE(item == piece || (int64_t)(item - piece) * per_column < ZRKCNN_GEMM_ITEM_WORK);
      }
      for (bool conv : {true, false}) {
        Product p(s.M, s.N, s.K, seed += 3);
        const std::vector<float> got = p.pooled(pool, conv, 0.1f, true);
        const std::vector<float> want = p.serial(piece, conv, 0.1f);
        ASSERT_TRUE(gemm_test::same_bits(got.data(), want.data(), (int64_t)got.size(), s.N));
      }
    }
  }
}

// Narrow items against the one-thread product, on worker counts that leave
// a short last item; odd M and N put tail rows and tail panels in the last one.
TEST_F(GemmTask, NarrowItemsGiveTheOneThreadBits) {
  struct Shape { int M, N, K; };
  // 37 x 1025 holds three K blocks and takes narrow items at every count
  // here; 125 x 1153 (A near its bound) at 3 and 4 only.
  const Shape shapes[] = {{37, 5001, 1025}, {61, 3137, 576}, {125, 1000, 1153}};
  uint32_t seed = 700;
  for (const Shape& s : shapes) {
    Product p(s.M, s.N, s.K, seed += 3);
    for (bool conv : {true, false}) {
      const std::vector<float> want = p.whole(conv, 0.1f);
      for (int32_t T : {3, 4, 8, 15}) {
        SCOPED_TRACE(::testing::Message() << s.M << "x" << s.N << "x" << s.K << " T " << T
                                          << (conv ? " conv" : " deconv"));
        if (s.M == 37) {
          ASSERT_LT(zrkcnn_gemm_item_width(s.M, s.N, s.K, T), zrkcnn_gemm_chunk_width(s.N, T));
        }
        Pool pool(T);
        const std::vector<float> got = p.pooled(pool, conv, 0.1f, true);
        ASSERT_TRUE(gemm_test::same_bits(got.data(), want.data(), (int64_t)got.size(), s.N));
      }
    }
  }
}

TEST(GemmSplit, SmallProductsStayOnTheCallingThread) {
  EXPECT_EQ(zrkcnn_gemm_split_worth(64, 3136, 576, 15), 1);
  EXPECT_EQ(zrkcnn_gemm_split_worth(64, 3136, 576, 1), 0);
  EXPECT_EQ(zrkcnn_gemm_split_worth(16, 16, 784, 15), 0);
  // 2^22 multiply-adds exactly splits; one column fewer does not.
  EXPECT_EQ(zrkcnn_gemm_split_worth(64, 1024, 64, 4), 1);
  EXPECT_EQ(zrkcnn_gemm_split_worth(64, 1023, 64, 4), 0);
  EXPECT_EQ(zrkcnn_gemm_split_worth(0, 1 << 20, 64, 4), 0);
}

// A product large enough to split whose columns make one pool item (the last
// pointwise layer of a small net: 1024 x 16 x 512) would run on one worker.
TEST(GemmSplit, ProductsOfOneItemStayOnTheCallingThread) {
  for (int32_t T : {2, 4, 8, 15}) {
    EXPECT_EQ(zrkcnn_gemm_split_worth(1024, 16, 512, T), 0) << T;
    EXPECT_EQ(zrkcnn_gemm_split_worth(1024, 32, 512, T), 1) << T;
    EXPECT_EQ(zrkcnn_gemm_split_worth(512, 49, 4608, T), 1) << T;
  }
}

// The row split where the columns are few against the rows, the column split
// (or none) elsewhere; items of about 1/T of the groups, at least the item work.
TEST(GemmSplit, RowSplitOnlyWhereTheColumnsAreFew) {
  for (int32_t T : {2, 4, 8, 15}) {
    SCOPED_TRACE(T);
    const int32_t g16 = zrkcnn_gemm_row_item_groups(1024, 16, 512, T);
    const int32_t g49 = zrkcnn_gemm_row_item_groups(1024, 49, 512, T);
    for (int32_t g : {g16, g49}) {
      EXPECT_GT(g, 0);
      EXPECT_LT(g, (1024 + 5) / 6);
    }
    EXPECT_GE((int64_t)g16 * ZRKCNN_GEMM_ROW_GROUP * 16 * 512, ZRKCNN_GEMM_ITEM_WORK);
    EXPECT_GE(g16, (171 + T - 1) / T);
    EXPECT_EQ(zrkcnn_gemm_row_item_groups(512, 49, 4608, T), 0);   // M below 16 N
    EXPECT_EQ(zrkcnn_gemm_row_item_groups(64, 3136, 576, T), 0);   // wide
    EXPECT_EQ(zrkcnn_gemm_row_item_groups(64, 16, 64, T), 0);      // small
    EXPECT_EQ(zrkcnn_gemm_row_item_groups(6, 16, 1 << 16, T), 0);   // one group
    EXPECT_EQ(zrkcnn_gemm_row_item_groups(12, 16, 1 << 16, T), 1);  // two groups, each an item
  }
  EXPECT_EQ(zrkcnn_gemm_row_item_groups(1024, 16, 512, 1), 0);
  EXPECT_EQ(zrkcnn_gemm_row_item_groups(0, 16, 512, 4), 0);
}

// Row items give the bits of the column pieces they run in turn.
TEST_F(GemmTask, RowItemsGiveTheChunkBits) {
  struct Shape { int M, N, K; int32_t groups; };
  // M mod 6 of 0, 4 and 5; K beyond one block; N beyond one piece at 15.
  const Shape shapes[] = {{1024, 16, 512, 0}, {301, 49, 1025, 7}, {64, 40, 300, 1},
                          {35, 3, 64, 2}};
  uint32_t seed = 300;
  for (int32_t T : {3, 15}) {
    Pool pool(T);
    for (const Shape& s : shapes) {
      const int32_t groups = s.groups > 0 ? s.groups : zrkcnn_gemm_row_item_groups(s.M, s.N, s.K, T);
      ASSERT_GT(groups, 0);
      for (bool conv : {true, false}) {
        SCOPED_TRACE(::testing::Message() << s.M << "x" << s.N << "x" << s.K << " T " << T
                                          << (conv ? " conv" : " deconv"));
        Product p(s.M, s.N, s.K, seed += 3);
        const std::vector<float> got = p.by_rows(pool, conv, 0.1f, groups);
        const std::vector<float> want = p.serial(zrkcnn_gemm_chunk_width(s.N, T), conv, 0.1f);
        ASSERT_TRUE(gemm_test::same_bits(got.data(), want.data(), (int64_t)got.size(), s.N));
      }
    }
  }
}

TEST_F(GemmTask, OneKBlockGivesTheUnsplitBitsForAnyWorkerCount) {
  Product p(13, 1000, 300, 77);
  const std::vector<float> want = p.whole(true, 0.25f);
  for (int32_t T : {2, 3, 5}) {
    Pool pool(T);
    const std::vector<float> got = p.pooled(pool, true, 0.25f);
    ASSERT_TRUE(gemm_test::same_bits(got.data(), want.data(), (int64_t)got.size(), 1000)) << T;
  }
}

// Records the MXCSR of every worker that runs an item; optionally sets it first.
struct CsrProbe {
  std::atomic<unsigned> seen[ZRKTHREAD_MAX_THREADS];
  unsigned set_to = 0;
  CsrProbe() {
    for (auto& s : seen) s = 0xFFFFFFFFu;
  }
  static void fn(void* ctx, int32_t, int32_t worker) {
    CsrProbe* p = (CsrProbe*)ctx;
    if (p->set_to) _mm_setcsr(p->set_to);
    p->seen[worker] = _mm_getcsr();
    usleep(2000);  // long enough for every worker to take an item of its own
  }
};

TEST_F(GemmTask, ConvTaskLeavesPoolThreadsModesAsFound) {
  Pool pool(4);
  const unsigned known = 0x1F80u | 0x003Fu;  // default modes, every sticky flag set
  CsrProbe before;
  before.set_to = known;
  ASSERT_EQ(ZRKTHREAD_Run(pool.get(), CsrProbe::fn, &before, 16), 0);

  Product p(20, 3000, 700, 5);
  p.pooled(pool, true, 0.0f);

  CsrProbe after;
  ASSERT_EQ(ZRKTHREAD_Run(pool.get(), CsrProbe::fn, &after, 16), 0);
  int compared = 0;
  for (int w = 0; w < 4; ++w) {
    if (before.seen[w] == 0xFFFFFFFFu || after.seen[w] == 0xFFFFFFFFu) continue;
    EXPECT_EQ(after.seen[w], known) << "worker " << w << std::hex << " 0x" << after.seen[w];
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

TEST_F(GemmTask, ConvFlushesDenormalsDeconvKeepsThem) {
  Pool pool(3);
  // Products of 1e-20 · 1e-20 are denormal, and so is their sum over K = 4.
  Product p(6, 40, 4, 9, 1e-20f, 1e-20f);
  p.bias.fill(0.0f);
  const std::vector<float> conv = p.pooled(pool, true, 1.0f);
  for (float v : conv) ASSERT_EQ(v, 0.0f);
  // Run the conv tasks again, then the deconv ones on the same threads: the
  // flush modes must be gone.
  p.pooled(pool, true, 1.0f);
  const std::vector<float> deconv = p.pooled(pool, false, 0.0f);
  for (float v : deconv) {
    ASSERT_GT(v, 0.0f);
    ASSERT_LT(v, 1.1754944e-38f);
  }
}

// The output hook: each element of C in exactly one call, made once the
// element holds its final value, in the thread's own floating-point mode
// (not the task's flush modes), and the product's bits as without it.
TEST_F(GemmTask, OutputHookSeesEveryFinishedPieceOnce) {
  struct Case { int M, N, K; bool rows; int32_t T; };
  // Column items of several pieces, K over three blocks (the finish comes
  // with the last), a short tail panel, the row split, one thread.
  const Case cases[] = {{16, 1000, 300, false, 4}, {37, 5001, 1025, false, 15},
                        {33, 10, 1025, false, 3},  {1024, 49, 512, true, 8},
                        {61, 3137, 576, false, 1}, {125, 200, 1153, true, 4}};
  uint32_t seed = 900;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.M << "x" << k.N << "x" << k.K << " T " << k.T
                                      << (k.rows ? " rows" : " columns"));
    Product p(k.M, k.N, k.K, seed += 3);
    Pool pool(k.T);
    const std::vector<float> want =
        k.rows ? p.by_rows(pool, true, 0.1f, 2) : p.pooled(pool, true, 0.1f, true);
    const int32_t T = k.T;
    int64_t bytes = 0, slice = 0;
    zrkcnn_gemm_workspace_size(k.N, k.K, T, &bytes, &slice);
    zrk_test::GuardBuffer ws((size_t)bytes, 128);
    Floats c((int64_t)k.M * k.N);
    c.fill(1e30f);
    zrk_test::OutputHookRecorder rec(c.data(), k.M, k.N);
    ZRKCNN_GEMM_TASK t{};
    t.M = k.M; t.N = k.N; t.K = k.K; t.ldb = k.N; t.ldc = k.N;
    t.packed_a = p.packed.data(); t.b = p.b.data(); t.c = c.data();
    t.bias = p.bias.data();
    t.slope = 0.1f;
    t.slice_bytes = slice;
    t.workspace = ws.data();
    t.piece = zrkcnn_gemm_chunk_width(k.N, T);
    t.hook = rec.hook();
    if (k.rows) {
      const int32_t all = (k.M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
      ASSERT_EQ(ZRKTHREAD_ParallelFor(pool.get(), zrkcnn_conv_gemm_row_task, &t, all, 2), 0);
    } else {
      ASSERT_EQ(ZRKTHREAD_ParallelFor(pool.get(), zrkcnn_conv_gemm_task, &t, k.N,
                                      zrkcnn_gemm_item_width(k.M, k.N, k.K, T)),
                0);
    }
    EXPECT_EQ(rec.out_of_range(), 0);
    EXPECT_EQ(rec.not_once(), 0);
    EXPECT_EQ(rec.changed_after(), 0);
    EXPECT_EQ(rec.other_mode(), 0);
    ASSERT_TRUE(gemm_test::same_bits(c.data(), want.data(), c.n, k.N));
  }
}

}  // namespace
