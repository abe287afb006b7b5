#pragma once
// Shared between the files of the SGEMM group. Declarations only: the plain
// and the AVX2/FMA translation units must not share inline code.
#include <stdint.h>

#include "cpukernels/zrk_output_hook.h"

namespace zrk_gemm {

// kb(K) and nb(N); 0 for sizes of 0 or less.
int32_t kblock(int32_t K);
int32_t nblock(int32_t N);
// Per-thread workspace bytes for chunks of `chunk` columns out of N.
int64_t chunk_ws_bytes(int32_t N, int32_t K, int32_t chunk);

// One K block's kernel with any finish (ZRKCNN_GEMM_FINISH_*) and an output
// hook (may be null) on pieces of whole row groups: rows counted from row0,
// columns from col0. store: the first K block, C never read (the same bits
// as the add form on a zeroed C).
struct BlockHook {
  const ZRKCNN_OUTPUT_HOOK* hook;
  int64_t row0;
  int32_t col0;
};
void kernel_fma(int32_t nc, int32_t M, int32_t kc, const float* packed_b, const float* packed_a,
                float* c, int32_t ldc, const float* bias, float slope, bool store,
                int32_t finish, const BlockHook& hook);

}  // namespace zrk_gemm
