// Packer of a transposed B (column j of the block is source row j, steps
// along it): the panels zrkcnn_sgemm_pack_b lays, filled by 8 x 8 register
// transposes. An inner product packs all of its weights on every forward, so
// this runs at copy speed rather than element by element.
#include <immintrin.h>
#include <stdint.h>

#include "cpukernels/gemm/zrk_gemm.h"

namespace {

// out[i] = column i of the 8 x 8 block whose rows are r[0..7].
inline void transpose8(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// One panel of W source rows (W a multiple of 8): step k of row r lands at
// dst[k·W + r].
template <int W>
void panel_vec(int64_t kc, const float* src, int64_t ldb, float* dst) {
  int64_t k = 0;
  for (; k + 8 <= kc; k += 8) {
    for (int h = 0; h < W; h += 8) {
      __m256 r[8];
      for (int i = 0; i < 8; ++i) r[i] = _mm256_loadu_ps(src + (h + i) * ldb + k);
      transpose8(r);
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
