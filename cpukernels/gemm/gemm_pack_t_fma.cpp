// Packer of a transposed B (column j of the block is source row j, steps
// along it): the panels zrkcnn_sgemm_pack_b lays, filled by 8 x 8 register
// transposes. An inner product packs all of its weights on every forward, so
// this runs at copy speed rather than element by element.
#include <immintrin.h>
#include <stdint.h>

#include "cpukernels/gemm/zrk_gemm.h"
#include "support/simd/simd_avx.h"

namespace {

// One panel of W source rows (W a multiple of 8): step k of row r lands at
// dst[k·W + r].
template <int W>
void panel_vec(int64_t kc, const float* src, int64_t ldb, float* dst) {
  int64_t k = 0;
  for (; k + 8 <= kc; k += 8) {
    for (int h = 0; h < W; h += 8) {
      __m256 r[8];
      for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + (h + i) * ldb + k);
      zrk_simd::F32x8::transpose(r);
      for (int i = 0; i < 8; ++i) _mm256_storeu_ps(dst + (k + i) * W + h, r[i]);
    }
  }
  for (; k < kc; ++k)
    for (int r = 0; r < W; ++r) dst[k * W + r] = src[r * ldb + k];
}

template <int W>
void panel_scalar(int64_t kc, const float* src, int64_t ldb, float* dst) {
  for (int64_t k = 0; k < kc; ++k)
    for (int r = 0; r < W; ++r) dst[k * W + r] = src[r * ldb + k];
}

}  // namespace

extern "C" void zrkcnn_sgemm_pack_b_t(int32_t kc32, int32_t nc32, const float* src,
                                      int32_t ldb32, float* dst) {
  if (kc32 <= 0 || nc32 <= 0) return;
  const int64_t kc = kc32, nc = nc32, ldb = ldb32;
  int64_t j = 0;
  for (; j + 16 <= nc; j += 16) panel_vec<16>(kc, src + j * ldb, ldb, dst + j * kc);
  if (nc & 8) {
    panel_vec<8>(kc, src + j * ldb, ldb, dst + j * kc);
    j += 8;
  }
  if (nc & 4) {
    panel_scalar<4>(kc, src + j * ldb, ldb, dst + j * kc);
    j += 4;
  }
  if (nc & 2) {
    panel_scalar<2>(kc, src + j * ldb, ldb, dst + j * kc);
    j += 2;
  }
  if (nc & 1) panel_scalar<1>(kc, src + j * ldb, ldb, dst + j * kc);
  _mm256_zeroupper();
}
