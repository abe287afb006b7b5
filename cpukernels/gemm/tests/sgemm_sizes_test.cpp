// Block sizes, per-thread workspace sizes and the column-chunk rule.
#include <gtest/gtest.h>
#include <stdint.h>

#include "cpukernels/gemm/zrk_gemm.h"

namespace {

TEST(SgemmBlockSizes, KAndNRulesAtTheirEdges) {
  struct Case { int32_t n, kb, nb; };
  // kb keeps 512 whole and halves from 513; nb halves already at 512.
  const Case cases[] = {
      {0, 0, 0},       {1, 1, 1},         {5, 5, 5},         {16, 16, 16},
      {17, 17, 17},    {511, 511, 511},   {512, 512, 256},   {513, 256, 256},
      {520, 264, 272}, {1000, 504, 512},  {1023, 512, 512},  {1024, 512, 256},
      {1025, 512, 256}, {3000, 512, 256}, {-5, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t mb = -1, nb = -1, kb = -1;
    zrkcnn_sgemm_block_sizes(77, c.n, c.n, &mb, &nb, &kb);
    EXPECT_EQ(mb, 77) << c.n;
    EXPECT_EQ(kb, c.kb) << "K = " << c.n;
    EXPECT_EQ(nb, c.nb) << "N = " << c.n;
  }
}

TEST(SgemmBlockSizes, MatchTheFormulasEverywhere) {
  for (int32_t n = 1; n <= 2100; ++n) {
    int32_t mb, nb, kb;
    zrkcnn_sgemm_block_sizes(n, n, n, &mb, &nb, &kb);
    const int32_t want_kb = n <= 512 ? n : n <= 1024 ? ((n / 2) + 7) / 8 * 8 : 512;
    const int32_t want_nb = n < 512 ? n : n < 1024 ? ((n / 2) + 15) / 16 * 16 : 256;
    ASSERT_EQ(kb, want_kb) << n;
    ASSERT_EQ(nb, want_nb) << n;
  }
}

TEST(SgemmChunkWorkspace, Table) {
  struct Case { int32_t N, K, chunk, bytes; };
  const Case cases[] = {
      {1000, 300, 128, 153600},  // 104 left over, nb(128) wins
      {2000, 100, 512, 185600},  // 464 left over beats nb(512) = 256
      {1024, 1024, 256, 524288}, // no remainder: nb(256) · kb 512
      {10, 3, 16, 256},          // sized for the full chunk: 4·3·16 = 192, rounded up
      {100, 0, 16, 0},           // nothing to pack
      {700, 40, 0, 56320},       // chunk 0: one chunk of all columns, nb(700) = 352
      {700, 40, -3, 56320},
      {0, 40, 16, 2560},         // sized for a full chunk though nothing runs
  };
  for (const Case& c : cases) {
    int32_t bytes = -1;
    zrkcnn_sgemm_chunk_ws_size(c.N, c.K, c.chunk, &bytes);
    EXPECT_EQ(bytes, c.bytes) << c.N << " " << c.K << " " << c.chunk;
    EXPECT_EQ(zrkcnn_sgemm_tail_sizes(5, c.N, c.K, c.chunk), c.bytes);
    EXPECT_EQ(bytes % 128, 0);
  }
}

TEST(SgemmChunkWorkspace, LargestFigureIsOneMebibyte) {
  int32_t most = 0;
  for (int32_t chunk = 1; chunk <= 1100; chunk += 3) {
    int32_t bytes;
    zrkcnn_sgemm_chunk_ws_size(2047, 1024, chunk, &bytes);
    most = bytes > most ? bytes : most;
  }
  EXPECT_EQ(most, 4 * 512 * 512);
}

TEST(GemmChunkWidth, Table) {
  struct Case { int32_t N, T, c; };
  const Case cases[] = {
      {10, 4, 16},      // 2 rounds to 16
      {1000, 4, 128},   // 250 halved to 125, rounded to 128
      {2001, 2, 256},   // 1000 quartered to 250
      {2000, 2, 512},   // 1000 halved to 500
      {500, 2, 256},    // not above 500: 250 unhalved
      {3, 15, 16},      // 0 becomes 16
      {0, 4, 16},
      {3136, 15, 64},   // 209 / 4 = 52 → 64
      {777, 1, 777},    // one worker: one chunk
      {777, 0, 777},
  };
  for (const Case& c : cases) EXPECT_EQ(zrkcnn_gemm_chunk_width(c.N, c.T), c.c) << c.N << " " << c.T;
}

TEST(GemmWorkspaceSize, OneSlicePerWorker) {
  int64_t bytes = 0, slice = 0;
  zrkcnn_gemm_workspace_size(1000, 300, 4, &bytes, &slice);
  EXPECT_EQ(slice, 153600);
  EXPECT_EQ(bytes, 614400);

  // One worker: the unsplit block, 4·kb·nb rounded up.
  zrkcnn_gemm_workspace_size(1000, 300, 1, &bytes, &slice);
  EXPECT_EQ(bytes, 4 * 300 * 512);
  EXPECT_EQ(slice, bytes);
  zrkcnn_gemm_workspace_size(17, 5, 1, &bytes, nullptr);
  EXPECT_EQ(bytes, 384);  // 340 rounded up
}

}  // namespace
