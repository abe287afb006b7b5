// The AVX2 form of the binary rows' band check: whether rows y0 .. y1 - 1
// hold any value above 1, read 128 bytes per step in four OR chains.
#include <immintrin.h>
#include <stddef.h>

#include "imaging/prepro/prepro_morph_binrows.h"

namespace zrkprepro {
namespace morph {

bool band_above_1_avx2(const uint8_t* d, int32_t dp, int32_t w, int32_t y0, int32_t y1) {
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
  uint8_t tail = 0;
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* r = d + (ptrdiff_t)y * dp;
    int32_t x = 0;
    for (; x + 128 <= w; x += 128) {
      a0 = _mm256_or_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x)));
      a1 = _mm256_or_si256(a1, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x + 32)));
      a2 = _mm256_or_si256(a2, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x + 64)));
      a3 = _mm256_or_si256(a3, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x + 96)));
    }
    for (; x + 32 <= w; x += 32)
      a0 = _mm256_or_si256(a0, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x)));
    for (; x < w; ++x) tail |= r[x];
  }
  const __m256i any = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
  const __m256i high = _mm256_andnot_si256(_mm256_set1_epi8(1), any);
  return tail > 1 || !_mm256_testz_si256(high, high);
}

}  // namespace morph
}  // namespace zrkprepro
