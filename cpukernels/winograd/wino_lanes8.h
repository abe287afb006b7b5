#pragma once
// Eight-lane traits of the AVX and FMA Winograd sets; Fused selects one fused
// multiply-add in place of a multiply and an add. The window is read and the
// output rows written with masked loads and stores, so nothing outside the
// valid lanes is touched. Included only by the AVX and FMA translation units.
#include <immintrin.h>
#include <stdint.h>

#include "cpukernels/winograd/wino_body.h"

namespace {

alignas(32) const int32_t kLanesFrom[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
alignas(32) const int32_t kLanesBelow[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// Lanes first … first + n − 1 (0 <= first, first + n <= 8).
inline __m256i lane_mask(int32_t first, int32_t n) {
  const __m256 from = _mm256_loadu_ps(reinterpret_cast<const float*>(kLanesFrom + 8 - first));
  const __m256 below =
      _mm256_loadu_ps(reinterpret_cast<const float*>(kLanesBelow + 8 - (first + n)));
  return _mm256_castps_si256(_mm256_and_ps(from, below));
}

// p moved back by n floats; the masked access never touches the lanes before p.
inline const float* back(const float* p, int32_t n) {
  return reinterpret_cast<const float*>(reinterpret_cast<uintptr_t>(p) - (uintptr_t)n * 4u);
}
inline float* back(float* p, int32_t n) {
  return reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(p) - (uintptr_t)n * 4u);
}

template <bool Fused>
struct Lanes8 {
  static constexpr int vw = 8;
  static constexpr bool kBiasAfterFirstPass = true;
  using V = __m256;
  static V zero() { return _mm256_setzero_ps(); }
  static V set1(float v) { return _mm256_set1_ps(v); }
  static V loadu(const float* p) { return _mm256_loadu_ps(p); }
  static void storeu(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  static V madd(V a, V b, V c) {
#ifdef __FMA__
    if constexpr (Fused) return _mm256_fmadd_ps(a, b, c);
#endif
    return _mm256_add_ps(_mm256_mul_ps(a, b), c);
  }
  static V nmadd(V a, V b, V c) {
#ifdef __FMA__
    if constexpr (Fused) return _mm256_fnmadd_ps(a, b, c);
#endif
    return _mm256_sub_ps(c, _mm256_mul_ps(a, b));
  }
  static void transpose(V* r) {
    const V t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const V t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const V t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const V t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const V s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const V s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
    const V s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const V s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
  }
  static V load_n(const float* p, int n) { return _mm256_maskload_ps(p, lane_mask(0, n)); }
  static V add_lane(V v, int, float) { return v; }  // bias enters after the first pass
  // max(v, −0) + slope·min(v, −0); v as second operand keeps a NaN.
  static V leaky(V v, V slope) {
    const V nz = _mm256_set1_ps(-0.0f);
    return madd(slope, _mm256_min_ps(nz, v), _mm256_max_ps(nz, v));
  }
  static void load_tile(const float* src, int32_t src_ld, int32_t rows, int32_t cols,
                        int32_t top, int32_t left, V d[8][1]) {
    const __m256i mask = lane_mask(left, cols);
    for (int r = 0; r < 8; ++r) {
      const int32_t k = r - top;
      d[r][0] = k >= 0 && k < rows
                    ? _mm256_maskload_ps(back(src + (ptrdiff_t)k * src_ld, left), mask)
                    : _mm256_setzero_ps();
    }
  }
  // A whole row (the common case) goes out as a 4- and a 2-lane store, which
  // write the same six floats as the masked store but cost far less on
  // processors where masked stores are microcoded.
  static void store_row(float* y, const V* row, int32_t col0, int32_t cols) {
    if (col0 == 0 && cols == 6) {
      _mm_storeu_ps(y, _mm256_castps256_ps128(row[0]));
      _mm_storel_pi(reinterpret_cast<__m64*>(y + 4), _mm256_extractf128_ps(row[0], 1));
      return;
    }
    _mm256_maskstore_ps(back(y, col0), lane_mask(col0, cols), row[0]);
  }
};

}  // namespace
