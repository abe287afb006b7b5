// OpenBLAS products cut into fixed tiles of C and run on the layer's workers.
#include <cblas.h>

#include <cstdint>

#include "support/thread/zrk_thread.h"
#include "zrkcnn/cpu/zrkcnn_blas.h"

namespace {

// One product shared by its tiles. `tile` only reads the record, so workers can hold the same
// pointer; the sizes describe the whole product, and `tiles_m`, the number of tiles down C, turns
// a flat index into a position.
struct Job {
  bool trans_a, trans_b;
  int32_t M, N, K;
  const float* A;
  const float* B;
  float* C;
  int32_t lda, ldb, ldc;
  int32_t tiles_m;
};

// Tiles are numbered down C first: with `tiles_m` 3, index 4 is row tile 1, column tile 1. K is
// not cut, so each tile writes finished sums to its own rectangle and no merging step follows.
void tile(void* ctx, int32_t index, int32_t /*worker*/) {
  const Job& j = *static_cast<const Job*>(ctx);
  const int32_t i0 = (index % j.tiles_m) * ZRKCNN_BLAS_TILE_ROWS;
  const int32_t j0 = (index / j.tiles_m) * ZRKCNN_BLAS_TILE_COLS;
  const int32_t mt = j.M - i0 < ZRKCNN_BLAS_TILE_ROWS ? j.M - i0 : ZRKCNN_BLAS_TILE_ROWS;
  const int32_t nt = j.N - j0 < ZRKCNN_BLAS_TILE_COLS ? j.N - j0 : ZRKCNN_BLAS_TILE_COLS;
  // Rows of op(A) are storage rows unless A is transposed; columns of op(B)
  // are storage columns unless B is.
  const float* a = j.A + (j.trans_a ? (int64_t)i0 : (int64_t)i0 * j.lda);
  const float* b = j.B + (j.trans_b ? (int64_t)j0 * j.ldb : (int64_t)j0);
  float* c = j.C + (int64_t)i0 * j.ldc + j0;
  cblas_sgemm(CblasRowMajor, j.trans_a ? CblasTrans : CblasNoTrans,
              j.trans_b ? CblasTrans : CblasNoTrans, mt, nt, j.K, 1.0f, a, j.lda, b, j.ldb, 0.0f,
              c, j.ldc);
}

}  // namespace

extern "C" void zrkcnn_blas_sgemm(const ZRKCNN_LAYER* layer, int32_t trans_a, int32_t trans_b,
                                  int32_t M, int32_t N, int32_t K, const float* A, int32_t lda,
                                  const float* B, int32_t ldb, float* C, int32_t ldc) {
  if (M <= 0 || N <= 0 || !A || !B || !C) return;
  Job j = {trans_a != 0, trans_b != 0, M, N, K, A, B, C, lda, ldb, ldc,
           (M + ZRKCNN_BLAS_TILE_ROWS - 1) / ZRKCNN_BLAS_TILE_ROWS};
  const int64_t tiles =
      (int64_t)j.tiles_m * ((N + ZRKCNN_BLAS_TILE_COLS - 1) / ZRKCNN_BLAS_TILE_COLS);
  // A nonzero return falls through to the loop, which runs every tile from the start. Tiles
  // overwrite C (beta 0) instead of adding to it, so repeating one does not count it twice.
  if (layer && layer->pool && layer->threads > 1 && tiles > 1 &&
      ZRKTHREAD_Run(layer->pool, tile, &j, (int32_t)tiles) == 0) {
    return;
  }
  for (int64_t t = 0; t < tiles; ++t) tile(&j, (int32_t)t, 0);
}
