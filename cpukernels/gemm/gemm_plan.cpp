// The tile plan of a product split over a pool: row parts by column bands.
#include "cpukernels/gemm/zrk_gemm.h"

namespace {

// Least multiply-adds of a tile: 2-3 us on one thread, several times what
// claiming a pool item costs.
constexpr int64_t kTileWork = (int64_t)1 << 17;
// Most tiles per thread. Workers claim tiles as they come free, so a worker
// that another process holds back delays the job by one tile, not by 1/T of
// it: at 15 threads under load 9-11, 28x28x128 -> 128 took 0.81-1.14 ms in T
// tiles and 0.57 ms in 4T, 56x56x64 0.63-1.0 ms and 0.39-0.48.
constexpr int64_t kTilesPerThread = 4;

}  // namespace

extern "C" {

// A tiling costs the work of all its tiles shared by T, plus its largest tile
// (the last one claimed). Work in multiply-adds per step of K: the products,
// packing the tile's columns, handling its rows of A and claiming it, plus
// the job that prepares an operand several tiles share. The constants put a
// packed or copied float at about 20 multiply-adds, reading a packed one at
// 10, claiming a tile at about 100 k (1 us) and a pool job at about 200 k per
// thread. Under load 10-13, one row part won on 28x28x128 -> 128 expanded
// (T = 4: 0.91-1.07 ms in 1 x 14 tiles, 1.22-1.34 in 2 x 7; T = 15:
// 0.40-0.90 in 1 x 25, 0.52-0.83 in 2 x 25), four on 14x14x256 -> 256 at
// T = 15 (0.55-0.85 ms in 4 x 13, 0.75-1.27 in 1 x 13).
int32_t zrkcnn_gemm_plan_tiles(int32_t M, int32_t N, int32_t K, int32_t T, int32_t sharing,
                               int32_t* parts, int32_t* bands) {
  if (!parts || !bands || M <= 0 || N <= 0 || K <= 0 || T < 1) return 0;
  const int64_t groups = (M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
  const int64_t panels = (N + 15) / 16;
  int64_t most = (int64_t)M * N * K / kTileWork;
  if (most > kTilesPerThread * T) most = kTilesPerThread * T;
  if (most < 2) return 0;
  const bool columns = (sharing & ZRKCNN_GEMM_EXPANDED_B) != 0;
  const bool rows = (sharing & ZRKCNN_GEMM_UNPACKED_A) != 0;
  int64_t best = -1;
  for (int64_t r = 1; r <= groups && r <= most; ++r) {
    for (int64_t c = 1; c <= panels && r * c <= most; ++c) {
      if (r * c < 2) continue;
      const int64_t gr = (groups + r - 1) / r, pc = (panels + c - 1) / c;
      int64_t tile = gr * ZRKCNN_GEMM_ROW_GROUP * pc * 16 + 20 * 16 * pc +
                     10 * ZRKCNN_GEMM_ROW_GROUP * gr + 100000 / K;
      int64_t extra = 0;
      // One row part expands its columns into the cache; several read them
      // back from memory after a job that expands them all.
      if (columns) {
        tile += 20 * 16 * pc;
        if (r > 1) extra += 20 * 16 * panels / T + 200000 * (int64_t)T / K;
      }
      // One column band packs its rows of A in the tile; several share them,
      // packed first in a job of their own.
      if (rows) {
        if (c == 1)
          tile += 20 * ZRKCNN_GEMM_ROW_GROUP * gr;
        else
          extra += 20 * ZRKCNN_GEMM_ROW_GROUP * groups / T + 200000 * (int64_t)T / K;
      }
      const int64_t cost = r * c * tile / T + tile + extra;
      if (best < 0 || cost < best) {
        best = cost;
        *parts = (int32_t)r;
        *bands = (int32_t)c;
      }
    }
  }
  return best >= 0 ? 1 : 0;
}

}  // extern "C"
