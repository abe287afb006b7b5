// One row of the Upsample layer widened by `factor` with 256-bit stores:
// out[x] = in[x / factor]. Factors 2, 4 and 8 have their own shuffles; others
// repeat one broadcast value. Values are moved, never computed.
#include <immintrin.h>

#include <cstdint>

extern "C" void zrkcnn_upsample_row_avx2(const float* in, int64_t width, int32_t factor,
                                         float* out) {
  int64_t x = 0;
  if (factor == 2) {
    for (; x + 8 <= width; x += 8) {
      const __m256 v = _mm256_loadu_ps(in + x);
      const __m256 lo = _mm256_unpacklo_ps(v, v);  // 0 0 1 1 | 4 4 5 5
      const __m256 hi = _mm256_unpackhi_ps(v, v);  // 2 2 3 3 | 6 6 7 7
      _mm256_storeu_ps(out + 2 * x, _mm256_permute2f128_ps(lo, hi, 0x20));
      _mm256_storeu_ps(out + 2 * x + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
  } else if (factor == 4) {
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i second = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    for (; x + 4 <= width; x += 4) {
      const __m256 v = _mm256_castps128_ps256(_mm_loadu_ps(in + x));
      _mm256_storeu_ps(out + 4 * x, _mm256_permutevar8x32_ps(v, first));
      _mm256_storeu_ps(out + 4 * x + 8, _mm256_permutevar8x32_ps(v, second));
    }
  } else if (factor == 8) {
    for (; x < width; ++x) _mm256_storeu_ps(out + 8 * x, _mm256_set1_ps(in[x]));
  } else if (factor > 8) {
    for (; x < width; ++x) {
      const __m256 v = _mm256_set1_ps(in[x]);
      float* o = out + x * factor;
      int32_t k = 0;
      for (; k + 8 <= factor; k += 8) _mm256_storeu_ps(o + k, v);
      for (; k < factor; ++k) o[k] = in[x];
    }
  }
  for (; x < width; ++x) {
    for (int32_t k = 0; k < factor; ++k) out[x * factor + k] = in[x];
  }
}
