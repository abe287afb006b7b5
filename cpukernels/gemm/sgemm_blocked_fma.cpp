// Driver of the blocked SGEMM: K blocks outer, N blocks inner, M whole. Each
// packed B block is swept against all M rows before the next is packed; only
// the last K block runs the bias-and-rectifier kernel, so the finish is
// applied once, after the full sum. The first K block stores C without
// reading it, so C is never cleared first.
#include <immintrin.h>
#include <string.h>

#include "cpukernels/gemm/gemm_internal.h"
#include "cpukernels/gemm/zrk_gemm.h"

namespace {

template <bool BTransposed>
void blocked(int32_t M, int32_t N, int32_t K, const float* packed_a, const float* b, int32_t ldb,
             float* c, int32_t ldc, const float* bias, float slope, int32_t plain,
             float* workspace) {
  if (M <= 0 || N <= 0) return;
  // The old C never enters the result: the first K block stores, and an
  // empty K leaves zeros.
  if (K <= 0) {
    for (int64_t i = 0; i < M; ++i) memset(c + i * (int64_t)ldc, 0, (size_t)N * sizeof(float));
    return;
  }

  const int64_t kb = zrk_gemm::kblock(K), nb = zrk_gemm::nblock(N);
  for (int64_t k0 = 0; k0 < K; k0 += kb) {
    const int32_t kcur = (int32_t)(K - k0 < kb ? K - k0 : kb);
    const bool finish = !plain && k0 + kcur == K;
    const float* a_block = packed_a + k0 * M;
    for (int64_t j0 = 0; j0 < N; j0 += nb) {
      const int32_t ncur = (int32_t)(N - j0 < nb ? N - j0 : nb);
      if (BTransposed)
        zrkcnn_sgemm_pack_b_t(kcur, ncur, b + j0 * ldb + k0, ldb, workspace);
      else
        zrkcnn_sgemm_pack_b(kcur, ncur, b + k0 * ldb + j0, ldb, workspace);
      if (k0 == 0)
        zrk_gemm::kernel_fma_store(ncur, M, kcur, workspace, a_block, c + j0, ldc, bias, slope,
                                   finish);
      else if (finish)
        zrkcnn_sgemm_kernel_fma_b(ncur, M, kcur, workspace, a_block, c + j0, ldc, bias, slope);
      else
        zrkcnn_sgemm_kernel_fma_a(ncur, M, kcur, workspace, a_block, c + j0, ldc);
    }
  }
  _mm256_zeroupper();
}

}  // namespace

extern "C" {

void zrkcnn_sgemm_blocked(int32_t M, int32_t N, int32_t K, const float* packed_a, const float* b,
                          int32_t ldb, float* c, int32_t ldc, const float* bias, float slope,
                          int32_t plain, float* workspace) {
  blocked<false>(M, N, K, packed_a, b, ldb, c, ldc, bias, slope, plain, workspace);
}

void zrkcnn_sgemm_blocked_bt(int32_t M, int32_t N, int32_t K, const float* packed_a,
                             const float* b, int32_t ldb, float* c, int32_t ldc,
                             const float* bias, float slope, int32_t plain, float* workspace) {
  blocked<true>(M, N, K, packed_a, b, ldb, c, ldc, bias, slope, plain, workspace);
}

}  // extern "C"
