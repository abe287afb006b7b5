// Driver of the blocked SGEMM: K blocks outer, N blocks inner, M whole (or a
// range of whole row groups). Each packed B block is swept against all the
// rows before the next is packed; only
// the last K block runs the bias-and-rectifier kernel, so the finish is
// applied once, after the full sum. The first K block stores C without
// reading it, so C is never cleared first.
#include <immintrin.h>
#include <string.h>

#include "cpukernels/gemm/gemm_internal.h"
#include "cpukernels/gemm/zrk_gemm.h"

namespace {

// Rows row0 .. row0 + rows - 1 of C. row0 is a multiple of 6 and the range
// ends on a multiple of 6 or at M, so within every K block of packed A the
// range's rows lie together (row0·kcur floats in) in the same groups as a
// pack of just those rows: each element gets the whole product's bits.
template <bool BTransposed>
void blocked(int32_t M, int32_t row0, int32_t rows, int32_t N, int32_t K, const float* packed_a,
             const float* b, int32_t ldb, float* c, int32_t ldc, const float* bias, float slope,
             int32_t finish, float* workspace, const ZRKCNN_OUTPUT_HOOK* hook,
             int32_t hook_col0) {
  if (rows <= 0 || N <= 0) return;
  c += (int64_t)row0 * ldc;
  if (bias) bias += row0;
  // The old C never enters the result: the first K block stores, and an
  // empty K leaves zeros.
  if (K <= 0) {
    for (int64_t i = 0; i < rows; ++i) memset(c + i * (int64_t)ldc, 0, (size_t)N * sizeof(float));
    zrkcnn_output_hook_call(hook, row0, rows, hook_col0, N);
    return;
  }

  const int64_t kb = zrk_gemm::kblock(K), nb = zrk_gemm::nblock(N);
  for (int64_t k0 = 0; k0 < K; k0 += kb) {
    const int32_t kcur = (int32_t)(K - k0 < kb ? K - k0 : kb);
    const bool at_end = k0 + kcur == K;
    const float* a_block = packed_a + k0 * M + (int64_t)row0 * kcur;
    for (int64_t j0 = 0; j0 < N; j0 += nb) {
      const int32_t ncur = (int32_t)(N - j0 < nb ? N - j0 : nb);
      if (BTransposed)
        zrkcnn_sgemm_pack_b_t(kcur, ncur, b + j0 * ldb + k0, ldb, workspace);
      else
        zrkcnn_sgemm_pack_b(kcur, ncur, b + k0 * ldb + j0, ldb, workspace);
      zrk_gemm::kernel_fma(ncur, rows, kcur, workspace, a_block, c + j0, ldc, bias, slope,
                           k0 == 0, at_end ? finish : ZRKCNN_GEMM_FINISH_NONE,
                           {at_end ? hook : nullptr, row0, hook_col0 + (int32_t)j0});
    }
  }
  _mm256_zeroupper();
}

int32_t finish_of(int32_t plain) {
  return plain ? ZRKCNN_GEMM_FINISH_NONE : ZRKCNN_GEMM_FINISH_LEAKY;
}

}  // namespace

extern "C" {

void zrkcnn_sgemm_blocked(int32_t M, int32_t N, int32_t K, const float* packed_a, const float* b,
                          int32_t ldb, float* c, int32_t ldc, const float* bias, float slope,
                          int32_t plain, float* workspace) {
  blocked<false>(M, 0, M, N, K, packed_a, b, ldb, c, ldc, bias, slope, finish_of(plain), workspace,
                 nullptr, 0);
}

void zrkcnn_sgemm_blocked_bt(int32_t M, int32_t N, int32_t K, const float* packed_a,
                             const float* b, int32_t ldb, float* c, int32_t ldc,
                             const float* bias, float slope, int32_t plain, float* workspace) {
  blocked<true>(M, 0, M, N, K, packed_a, b, ldb, c, ldc, bias, slope, finish_of(plain), workspace,
                nullptr, 0);
}

void zrkcnn_sgemm_blocked_rows(int32_t M, int32_t row0, int32_t rows, int32_t N, int32_t K,
                               const float* packed_a, const float* b, int32_t ldb,
                               int32_t b_transposed, float* c, int32_t ldc, const float* bias,
                               float slope, int32_t plain, float* workspace) {
  zrkcnn_sgemm_blocked_rows_hooked(M, row0, rows, N, K, packed_a, b, ldb, b_transposed, c, ldc,
                                   bias, slope, finish_of(plain), workspace, nullptr, 0);
}

void zrkcnn_sgemm_blocked_rows_hooked(int32_t M, int32_t row0, int32_t rows, int32_t N,
                                      int32_t K, const float* packed_a, const float* b,
                                      int32_t ldb, int32_t b_transposed, float* c, int32_t ldc,
                                      const float* bias, float slope, int32_t finish,
                                      float* workspace, const ZRKCNN_OUTPUT_HOOK* hook,
                                      int32_t hook_col0) {
  if (!bias && (finish == ZRKCNN_GEMM_FINISH_BIAS || finish == ZRKCNN_GEMM_FINISH_BIAS_RELU))
    return;
  if (M <= 0 || row0 < 0 || rows <= 0 || row0 % ZRKCNN_GEMM_ROW_GROUP != 0 || row0 >= M) return;
  if (rows >= M - row0)
    rows = M - row0;
  else if (rows % ZRKCNN_GEMM_ROW_GROUP != 0)
    return;  // would end inside a packed group
  if (b_transposed)
    blocked<true>(M, row0, rows, N, K, packed_a, b, ldb, c, ldc, bias, slope, finish, workspace,
                  hook, hook_col0);
  else
    blocked<false>(M, row0, rows, N, K, packed_a, b, ldb, c, ldc, bias, slope, finish, workspace,
                   hook, hook_col0);
}

}  // extern "C"
