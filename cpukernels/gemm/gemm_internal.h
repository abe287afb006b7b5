#pragma once
// Shared between the files of the SGEMM group. Declarations only: the plain
// and the AVX2/FMA translation units must not share inline code.
#include <stdint.h>

namespace zrk_gemm {

// kb(K) and nb(N); 0 for sizes of 0 or less.
int32_t kblock(int32_t K);
int32_t nblock(int32_t N);
// Per-thread workspace bytes for chunks of `chunk` columns out of N.
int64_t chunk_ws_bytes(int32_t N, int32_t K, int32_t chunk);

// The first K block's kernel: C = A·B (then the finish when `finish`), the
// old C never read; the same bits as the add kernels on a zeroed C.
void kernel_fma_store(int32_t nc, int32_t M, int32_t kc, const float* packed_b,
                      const float* packed_a, float* c, int32_t ldc, const float* bias,
                      float slope, bool finish);

}  // namespace zrk_gemm
