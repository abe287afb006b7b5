// Packers of the blocked SGEMM: A into step-major row groups (6, 4, 2, 1
// rows), B into step-major column panels (16, 8, 4, 2, 1 columns).
#include <string.h>
#include <xmmintrin.h>

#include <type_traits>

#include "cpukernels/gemm/gemm_internal.h"
#include "cpukernels/gemm/zrk_gemm.h"

namespace {

// Row group h of a normal-orientation source: the h rows' values at each step,
// four steps per pass (a 4 × h transpose), the kc mod 4 last steps alone.
template <int H>
void pack_rows_n(int64_t kc, const float* src, int64_t lda, float* dst) {
  int64_t k = 0;
  if (H == 6) {
    // The full group in registers: rows 0-3 by a 4 x 4 transpose, rows 4-5
    // interleaved in pairs. Scalar, the 24 strided stores per pass cost
    // about 3 ns a value on 256-step filters.
    for (; k + 4 <= kc; k += 4) {
      const float* s = src + k;
      __m128 r0 = _mm_loadu_ps(s), r1 = _mm_loadu_ps(s + lda);
      __m128 r2 = _mm_loadu_ps(s + 2 * lda), r3 = _mm_loadu_ps(s + 3 * lda);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      const __m128 r4 = _mm_loadu_ps(s + 4 * lda), r5 = _mm_loadu_ps(s + 5 * lda);
      const __m128 lo = _mm_unpacklo_ps(r4, r5), hi = _mm_unpackhi_ps(r4, r5);
      float* d = dst + k * 6;
      _mm_storeu_ps(d, r0);
      _mm_storel_pi(reinterpret_cast<__m64*>(d + 4), lo);
      _mm_storeu_ps(d + 6, r1);
      _mm_storeh_pi(reinterpret_cast<__m64*>(d + 10), lo);
      _mm_storeu_ps(d + 12, r2);
      _mm_storel_pi(reinterpret_cast<__m64*>(d + 16), hi);
      _mm_storeu_ps(d + 18, r3);
      _mm_storeh_pi(reinterpret_cast<__m64*>(d + 22), hi);
    }
  }
  for (; k + 4 <= kc; k += 4) {
    float* d = dst + k * H;
    for (int r = 0; r < H; ++r) {
      const float* s = src + r * lda + k;
      d[0 * H + r] = s[0];
      d[1 * H + r] = s[1];
      d[2 * H + r] = s[2];
      d[3 * H + r] = s[3];
    }
  }
  for (; k < kc; ++k)
    for (int r = 0; r < H; ++r) dst[k * H + r] = src[r * lda + k];
}

// Transposed source: a step record is h consecutive source values.
template <int H>
void pack_rows_t(int64_t kc, const float* src, int64_t lda, float* dst) {
  int64_t k = 0;
  for (; k + 2 <= kc; k += 2) {
    memcpy(dst + k * H, src + k * lda, H * sizeof(float));
    memcpy(dst + (k + 1) * H, src + (k + 1) * lda, H * sizeof(float));
  }
  if (k < kc) memcpy(dst + k * H, src + k * lda, H * sizeof(float));
}

// Row groups in packed order; `row_step` is how far the source moves per row
// (lda for the normal orientation, 1 for the transposed one).
template <bool Transposed>
void pack_a_block(int32_t kc32, int32_t M, const float* src, int32_t lda32, float* dst) {
  if (kc32 <= 0 || M <= 0) return;
  const int64_t kc = kc32, lda = lda32;
  const int64_t row_step = Transposed ? 1 : lda;
  int64_t m = 0;
  float* d = dst;
  auto group = [&](auto h_const) {
    constexpr int H = decltype(h_const)::value;
    if (Transposed)
      pack_rows_t<H>(kc, src + m * row_step, lda, d);
    else
      pack_rows_n<H>(kc, src + m * row_step, lda, d);
    m += H;
    d += kc * H;
  };
  while (M - m >= 6) group(std::integral_constant<int, 6>());
  if (M - m >= 4) group(std::integral_constant<int, 4>());
  if (M - m >= 2) group(std::integral_constant<int, 2>());
  if (M - m >= 1) group(std::integral_constant<int, 1>());
}

template <int W>
inline void copy_row(float* d, const float* s) {
  memcpy(d, s, W * sizeof(float));
}

// One source row into every panel: the source is read in order, the
// destination written at one point per panel.
template <int W>
inline void row_into_panels(int64_t panels, int64_t kc, const float* s, float* d) {
  for (int64_t p = 0; p < panels; ++p) copy_row<W>(d + p * kc * W, s + p * W);
}

}  // namespace

extern "C" {

void zrkcnn_sgemm_pack_a_n(int32_t kc, int32_t M, const float* src, int32_t lda, float* dst) {
  pack_a_block<false>(kc, M, src, lda, dst);
}

void zrkcnn_sgemm_pack_a_t(int32_t kc, int32_t M, const float* src, int32_t lda, float* dst) {
  pack_a_block<true>(kc, M, src, lda, dst);
}

void zrkcnn_sgemm_pack_a(int32_t M, int32_t K, const float* src, int32_t lda,
                         int32_t transposed, float* dst) {
  if (M <= 0 || K <= 0) return;
  const int64_t kb = zrk_gemm::kblock(K);
  for (int64_t k0 = 0; k0 < K; k0 += kb) {
    const int32_t kcur = (int32_t)(K - k0 < kb ? K - k0 : kb);
    float* region = dst + k0 * M;
    if (transposed)
      zrkcnn_sgemm_pack_a_t(kcur, M, src + k0 * lda, lda, region);
    else
      zrkcnn_sgemm_pack_a_n(kcur, M, src + k0, lda, region);
  }
}

void zrkcnn_sgemm_pack_b(int32_t kc32, int32_t nc32, const float* src, int32_t ldb32,
                         float* dst) {
  if (kc32 <= 0 || nc32 <= 0) return;
  const int64_t kc = kc32, nc = nc32, ldb = ldb32;
  const int64_t full = nc / 16, j_tail = full * 16;
  // Where each narrow panel starts, in columns (its data starts at j·kc).
  const int64_t j8 = j_tail, j4 = j8 + (nc & 8), j2 = j4 + (nc & 4), j1 = j2 + (nc & 2);
  for (int64_t k = 0; k < kc; ++k) {
    const float* s = src + k * ldb;
    row_into_panels<16>(full, kc, s, dst + k * 16);
    if (nc & 8) copy_row<8>(dst + j8 * kc + k * 8, s + j8);
    if (nc & 4) copy_row<4>(dst + j4 * kc + k * 4, s + j4);
    if (nc & 2) copy_row<2>(dst + j2 * kc + k * 2, s + j2);
    if (nc & 1) dst[j1 * kc + k] = s[j1];
  }
}

}  // extern "C"
