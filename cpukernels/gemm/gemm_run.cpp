// Whether and how widely a packed product splits over the worker pool, by
// columns or by row groups.
#include "cpukernels/gemm/gemm_internal.h"
#include "cpukernels/gemm/zrk_gemm.h"

extern "C" {

int32_t zrkcnn_gemm_split_worth(int32_t M, int32_t N, int32_t K, int32_t T) {
  if (T <= 1 || M <= 0 || N <= 0 || K <= 0) return 0;
  if ((int64_t)M * N * K < ZRKCNN_GEMM_SPLIT_WORK) return 0;
  // One item would run on one worker while the caller waits: no faster, and
  // its operands would move to that worker's cache and back.
  return zrkcnn_gemm_item_width(M, N, K, T) < N ? 1 : 0;
}

int32_t zrkcnn_gemm_item_width(int32_t M, int32_t N, int32_t K, int32_t T) {
  const int32_t piece = zrkcnn_gemm_chunk_width(N, T);
  if (M <= 0 || N <= 0 || K <= 0 || piece >= N) return piece;
  const int64_t per_column = (int64_t)M * K;
  if (per_column <= ZRKCNN_GEMM_FINE_A_FLOATS) {
    // Every item reads all of packed A; while A is at most 1 MiB, narrow
    // items cost little, and a late or preempted worker holds up the job by
    // one short item instead of a long one.
    int64_t fine = (ZRKCNN_GEMM_ITEM_WORK + per_column - 1) / per_column;
    if (fine < ZRKCNN_GEMM_FINE_LEAST) fine = ZRKCNN_GEMM_FINE_LEAST;
    fine = (fine + 15) & ~(int64_t)15;
    // Within the piece's workspace: a narrower block never needs more.
    if (fine < piece && fine <= zrk_gemm::nblock(piece)) return (int32_t)fine;
  }
  int64_t width = piece;
  while (width < N && width * per_column < ZRKCNN_GEMM_ITEM_WORK) width += piece;
  return (int32_t)(width < N ? width : N);
}

int32_t zrkcnn_gemm_row_item_groups(int32_t M, int32_t N, int32_t K, int32_t T) {
  if (T <= 1 || M <= 0 || N <= 0 || K <= 0) return 0;
  if ((int64_t)M * N * K < ZRKCNN_GEMM_SPLIT_WORK) return 0;
  // Each column chunk reads all of packed A, each row item all of B.
  if ((int64_t)M < (int64_t)ZRKCNN_GEMM_ROW_SPLIT_RATIO * N && zrkcnn_gemm_split_worth(M, N, K, T))
    return 0;
  const int64_t groups = (M + ZRKCNN_GEMM_ROW_GROUP - 1) / ZRKCNN_GEMM_ROW_GROUP;
  const int64_t per_group = (int64_t)ZRKCNN_GEMM_ROW_GROUP * N * K;
  int64_t g = (groups + T - 1) / T;
  const int64_t least = (ZRKCNN_GEMM_ITEM_WORK + per_group - 1) / per_group;
  if (g < least) g = least;
  return g < groups ? (int32_t)g : 0;
}

}  // extern "C"
