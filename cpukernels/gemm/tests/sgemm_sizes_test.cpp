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

// Every run of columns cut by the next-piece rule fits the slice laid for the
// piece: the widest block of its pieces is no wider than the piece's own.
// Runs of any length, as a tile's band gives them, and pieces from every
// thread count; pieces start on multiples of 16 but at the run's end.
TEST(GemmNextPiece, PiecesOfAnyRunFitThePiecesSlice) {
  struct Case {
    int32_t left, piece, want;
  };
  const Case cases[] = {
      {3000, 1024, 1024}, {1024, 1024, 1024},  // a whole piece
      {1008, 1024, 256},                       // 1008 blocks 512 wide, the piece 256
      {480, 512, 256},    {300, 1024, 256},
      {200, 1024, 200},   {700, 1000, 700},  // blocks 352, the piece 512: the rest fits
      {90, 100, 90},      {17, 0, 17},       // no piece: all that is left
  };
  for (const Case& c : cases)
    EXPECT_EQ(zrkcnn_gemm_next_piece(c.left, c.piece), c.want) << c.left << " " << c.piece;
  int32_t nb_piece = 0, nb = 0;
  for (int32_t N : {1990, 4100, 8097, 30000})
    for (int32_t T = 2; T <= 15; ++T) {
      const int32_t piece = zrkcnn_gemm_chunk_width(N, T);
      zrkcnn_sgemm_block_sizes(1, piece, 1, nullptr, &nb_piece, nullptr);
      for (int32_t run = 16; run <= N; run += 37) {
        int32_t done = 0;
        while (done < run) {
          const int32_t w = zrkcnn_gemm_next_piece(run - done, piece);
          ASSERT_GT(w, 0);
          zrkcnn_sgemm_block_sizes(1, w, 1, nullptr, &nb, nullptr);
          ASSERT_LE(nb, nb_piece) << N << " " << T << " run " << run << " at " << done;
          done += w;
          if (done < run) {
            ASSERT_EQ(done % 16, 0);
          }
        }
      }
    }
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

// The tile plan: a cut the drivers can take (whole row groups, whole
// panels, at most four tiles a thread), and the operand that several tiles
// would share is read once where that is cheaper.
TEST(GemmPlanTiles, CutsFitAndTheSharedOperandDecidesTheOrientation) {
  struct Case {
    int32_t M, N, K, T, sharing;
    int32_t want_parts, want_bands;  // 0: any
  };
  const Case cases[] = {
      // A first layer's columns: one row part expands its own columns.
      {32, 12544, 27, 8, ZRKCNN_GEMM_EXPANDED_B | ZRKCNN_GEMM_UNPACKED_A, 1, 0},
      {64, 12544, 32, 15, ZRKCNN_GEMM_UNPACKED_A, 1, 0},
      // Few columns against a large filter: one band packs its own rows.
      {1024, 16, 512, 8, ZRKCNN_GEMM_UNPACKED_A, 0, 1},
      {1024, 49, 512, 8, ZRKCNN_GEMM_UNPACKED_A, 0, 1},
      {512, 49, 256, 15, ZRKCNN_GEMM_UNPACKED_A, 0, 1},
      // The same filter packed already: free to cut the columns as well.
      {1024, 49, 512, 8, 0, 0, 0},
      {256, 784, 256, 4, ZRKCNN_GEMM_UNPACKED_A, 0, 0},
      {455, 40, 600, 3, ZRKCNN_GEMM_UNPACKED_A, 0, 0},
      {7, 5, 3, 15, 0, 0, 0},  // too small for two tiles
  };
  for (const Case& c : cases) {
    int32_t parts = -1, bands = -1;
    const int32_t ok = zrkcnn_gemm_plan_tiles(c.M, c.N, c.K, c.T, c.sharing, &parts, &bands);
    const int64_t work = (int64_t)c.M * c.N * c.K;
    SCOPED_TRACE(testing::Message() << c.M << " x " << c.N << " x " << c.K << " T " << c.T);
    if (work < 2 * ((int64_t)1 << 17)) {
      EXPECT_EQ(ok, 0);
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_GE(parts, 1);
    EXPECT_GE(bands, 1);
    EXPECT_GE(parts * bands, 2);
    EXPECT_LE(parts * bands, 4 * c.T);
    EXPECT_LE(parts, (c.M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP);
    EXPECT_LE(bands, (c.N + 15) / 16);
    EXPECT_GE(work / (parts * bands), (int64_t)1 << 17);
    if (c.want_parts) {
      EXPECT_EQ(parts, c.want_parts);
    }
    if (c.want_bands) {
      EXPECT_EQ(bands, c.want_bands);
    }
  }
  int32_t parts = 0, bands = 0;
  EXPECT_EQ(zrkcnn_gemm_plan_tiles(64, 64, 64, 0, 0, &parts, &bands), 0);
  EXPECT_EQ(zrkcnn_gemm_plan_tiles(64, 64, 64, 4, 0, nullptr, &bands), 0);
}
