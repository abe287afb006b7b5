// Tap routes of the banded Gaussian, AVX2 part: 32 outputs a step in 16-bit
// lanes, the conversions the same single-precision products truncated as on
// the other roads.
#include <immintrin.h>

#include "imaging/prepro/prepro_op_gauss.h"

namespace zrkprepro {

namespace {

inline __m256i load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two byte weights as the 16-bit pattern of a multiply-add of byte pairs.
inline __m256i pair_weights(uint16_t first, uint16_t second) {
  return _mm256_set1_epi16((int16_t)(first | (second << 8)));
}

// 32 sums in the in-lane layout of a byte unpack (lo: outputs 0-7 and 16-23,
// hi: 8-15 and 24-31) to 32 bytes in order: the in-lane packs undo the
// layout, so no lane crossing is needed.
inline __m256i sums_to_bytes(__m256i lo, __m256i hi, int32_t shift, __m256 f, bool border) {
  if (!border && shift >= 0) {
    const __m128i s = _mm_cvtsi32_si128(shift);
    return _mm256_packus_epi16(_mm256_srl_epi16(lo, s), _mm256_srl_epi16(hi, s));
  }
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256i z = _mm256_setzero_si256();
  __m256i w[2];
  const __m256i halves[2] = {lo, hi};
  for (int k = 0; k < 2; ++k) {
    __m256 a = _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(halves[k], z));
    __m256 b = _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(halves[k], z));
    a = _mm256_mul_ps(a, f);
    b = _mm256_mul_ps(b, f);
    if (border) {
      a = _mm256_min_ps(a, top);
      b = _mm256_min_ps(b, top);
    }
    w[k] = _mm256_packus_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
  }
  return _mm256_packus_epi16(w[0], w[1]);
}

}  // namespace

// The sums are formed by byte-pair multiply-adds (weights below 128, pair
// sums below 2^15), accumulated in 16-bit lanes that wrap like the true sums'
// low bits; the true sums stay below 2^16, so they come out exact.
int32_t gauss_box_avx2_row_taps(const uint8_t* q, uint8_t* d, int32_t x, int32_t end,
                                const GAUSS_BOX_TAPS* t) {
  const __m256 f = _mm256_set1_ps(t->inv_cube);
  const int32_t L = t->count, pairs = (L + 1) / 2;
  // Output x reads pixels x + half - L + 1 ... x + half, pixel u of them with
  // weight taps[L - 1 - u]; an odd count pads a zero weight at the end, whose
  // pixel (at most column w) lies in the zeros after the row.
  __m256i wts[8];
  for (int32_t p = 0; p < pairs; ++p) {
    const int32_t u = 2 * p;
    wts[p] = pair_weights(t->taps[L - 1 - u], u + 1 < L ? t->taps[L - 2 - u] : 0);
  }
  for (; x + 32 <= end; x += 32) {
    // Even outputs x + 2i from pairs starting at even offsets, odd ones from
    // the same pairs one pixel on.
    const uint8_t* p0 = q + x + t->half - L + 1;
    __m256i ev = _mm256_maddubs_epi16(load32(p0), wts[0]);
    __m256i od = _mm256_maddubs_epi16(load32(p0 + 1), wts[0]);
    for (int32_t p = 1; p < pairs; ++p) {
      ev = _mm256_add_epi16(ev, _mm256_maddubs_epi16(load32(p0 + 2 * p), wts[p]));
      od = _mm256_add_epi16(od, _mm256_maddubs_epi16(load32(p0 + 2 * p + 1), wts[p]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                        sums_to_bytes(_mm256_unpacklo_epi16(ev, od), _mm256_unpackhi_epi16(ev, od),
                                      t->shift, f, false));
  }
  return x;
}

int32_t gauss_box_avx2_col_taps(const uint8_t* const* in, const uint16_t* coef, int32_t n,
                                uint8_t* d, int32_t w, int32_t shift, float factor, bool border) {
  const __m256 f = _mm256_set1_ps(factor);
  const int32_t pairs = (n + 1) / 2;
  __m256i wts[8];
  for (int32_t p = 0; p < pairs; ++p)
    wts[p] = pair_weights(coef[2 * p], 2 * p + 1 < n ? coef[2 * p + 1] : 0);
  int32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
    for (int32_t p = 0; p < pairs; ++p) {
      const __m256i a = load32(in[2 * p] + x);
      // The odd row out pairs with itself at weight 0.
      const __m256i b = 2 * p + 1 < n ? load32(in[2 * p + 1] + x) : a;
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), wts[p]));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), wts[p]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), sums_to_bytes(lo, hi, shift, f, border));
  }
  return x;
}

}  // namespace zrkprepro
