// Sigmoid, eight elements per step: u = e^x by the single-precision
// exponential polynomial with x clamped to the float range of e^x, then
// y = u / (1 + u). At the clamp bounds u stays finite (or is exactly 0), so
// large inputs give exactly 1 and 0 and never NaN.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

extern "C" void zrkcnn_sigmoid_f32_avx2(float* data, uint64_t count) {
  const __m256 hi = _mm256_set1_ps(88.3762626647949f);
  const __m256 lo = _mm256_set1_ps(-88.3762626647949f);
  const __m256 log2e = _mm256_set1_ps(1.44269504088896341f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 c1 = _mm256_set1_ps(0.693359375f);
  const __m256 c2 = _mm256_set1_ps(-2.12194440e-4f);
  const __m256 p0 = _mm256_set1_ps(1.9875691500e-4f);
  const __m256 p1 = _mm256_set1_ps(1.3981999507e-3f);
  const __m256 p2 = _mm256_set1_ps(8.3334519073e-3f);
  const __m256 p3 = _mm256_set1_ps(4.1665795894e-2f);
  const __m256 p4 = _mm256_set1_ps(1.6666665459e-1f);
  const __m256 p5 = _mm256_set1_ps(5.0000001201e-1f);
  const __m256i bias = _mm256_set1_epi32(0x7f);

  uint64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256 x = _mm256_loadu_ps(data + i);
    // Operand order keeps a NaN input NaN (min/max return their second operand on NaN).
    x = _mm256_min_ps(hi, x);
    x = _mm256_max_ps(lo, x);
    const __m256 fx = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, log2e), half));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, c1));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, c2));
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 y = p0;
    y = _mm256_add_ps(_mm256_mul_ps(y, x), p1);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), p2);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), p3);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), p4);
    y = _mm256_add_ps(_mm256_mul_ps(y, x), p5);
    y = _mm256_add_ps(_mm256_mul_ps(y, z), x);
    y = _mm256_add_ps(y, one);
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), bias), 23);
    const __m256 u = _mm256_mul_ps(y, _mm256_castsi256_ps(e));
    _mm256_storeu_ps(data + i, _mm256_div_ps(u, _mm256_add_ps(one, u)));
  }
  for (; i < count; ++i) data[i] = 1.0f / (1.0f + std::exp(-data[i]));
}
