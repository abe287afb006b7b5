// Block sizes, workspace sizes and the column-chunk rule of the blocked SGEMM.
#include "cpukernels/gemm/gemm_internal.h"
#include "cpukernels/gemm/zrk_gemm.h"

namespace zrk_gemm {

// Works out how the blocked SGEMM cuts K and N and how many bytes one packed B block needs. The
// block rules feed the workspace sizes, rounded up here to 128 bytes, and the chunk rules keep
// each worker's pieces within its slice.
static int64_t round128(int64_t v) { return (v + 127) & ~(int64_t)127; }

int32_t kblock(int32_t K) {
  if (K <= 0) return 0;
  if (K <= 512) return K;
  // K = 1000 gives 504, so the blocks are 504 and 496 steps.
  if (K <= 1024) return ((K / 2) + 7) & ~7;
  return 512;
}

// Not monotonic: 500 stays 500 but 1024 gives 256, so a narrower range can need the larger
// workspace.
int32_t nblock(int32_t N) {
  if (N <= 0) return 0;
  if (N < 512) return N;
  if (N < 1024) return ((N / 2) + 15) & ~15;
  return 256;
}

int64_t chunk_ws_bytes(int32_t N, int32_t K, int32_t chunk) {
  if (N < 0) N = 0;
  if (chunk <= 0) chunk = N;
  int32_t w = nblock(chunk);
  const int32_t rest = chunk > 0 ? N % chunk : 0;
  // With N = 1524 and chunk = 1024 the remainder of 500 needs 500 columns, the full chunk just
  // 256.
  if (rest != 0 && nblock(rest) > w) w = nblock(rest);
  // kb ≤ 512 and w ≤ 512, so this stays far below 2^31.
  return round128(4 * (int64_t)kblock(K) * w);
}

}  // namespace zrk_gemm

using namespace zrk_gemm;

extern "C" {

void zrkcnn_sgemm_block_sizes(int32_t M, int32_t N, int32_t K, int32_t* out_mb,
                              int32_t* out_nb, int32_t* out_kb) {
  if (out_mb) *out_mb = M < 0 ? 0 : M;
  if (out_nb) *out_nb = nblock(N);
  if (out_kb) *out_kb = kblock(K);
}

void zrkcnn_sgemm_chunk_ws_size(int32_t N, int32_t K, int32_t chunk, int32_t* out_bytes) {
  if (out_bytes) *out_bytes = (int32_t)chunk_ws_bytes(N, K, chunk);
}

int32_t zrkcnn_sgemm_tail_sizes(int32_t M, int32_t N, int32_t K, int32_t chunk) {
  (void)M;
  return (int32_t)chunk_ws_bytes(N, K, chunk);
}

int32_t zrkcnn_gemm_chunk_width(int32_t N, int32_t T) {
  if (N < 0) N = 0;
  if (T <= 1) return N;
  int32_t c = N / T;
  if (N > 2000)
    c /= 4;
  else if (N > 500)
    c /= 2;
  // N = 1000 and T = 4 give 250, halved to 125, rounded up to 128.
  c = (c + 15) & ~15;  // c ≤ N/2 here, no overflow
  return c == 0 ? 16 : c;
}

int32_t zrkcnn_gemm_next_piece(int32_t left, int32_t piece) {
  if (piece <= 0 || left >= piece) return piece <= 0 ? left : piece;
  // With 500 left of a 1024 piece, 256 columns go first, then 244, so neither outgrows the piece's
  // block.
  return nblock(left) > nblock(piece) ? nblock(piece) : left;
}

void zrkcnn_gemm_workspace_size(int32_t N, int32_t K, int32_t T, int64_t* out_bytes,
                                int64_t* out_slice) {
  int64_t slice, total;
  if (T <= 1) {
    slice = round128(4 * (int64_t)kblock(K) * nblock(N));
    total = slice;
  } else {
    slice = chunk_ws_bytes(N, K, zrkcnn_gemm_chunk_width(N, T));
    total = slice * T;  // ≤ 1 MiB · 2^31, fits
  }
  if (out_bytes) *out_bytes = total;
  if (out_slice) *out_slice = slice;
}

}  // extern "C"
