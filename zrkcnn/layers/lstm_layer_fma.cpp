// LSTM step on AVX2 with FMA: the recurrent matrix-vector product and the
// gate arithmetic, eight values at a time.
#include <immintrin.h>

#include <cstdint>

namespace {

float hsum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

float hsum(__m128 v) {
  __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));
  s = _mm_add_ss(s, _mm_movehdup_ps(s));
  return _mm_cvtss_f32(s);
}

// R rows of y = W x: eight columns per step, then four, then one.
template <int R>
void rows_times_vector(const float* w, int32_t cols, const float* x, float* y) {
  __m256 acc8[R];
  __m128 acc4[R];
  for (int r = 0; r < R; ++r) {
    acc8[r] = _mm256_setzero_ps();
    acc4[r] = _mm_setzero_ps();
  }
  int32_t k = 0;
  for (; k + 8 <= cols; k += 8) {
    const __m256 xv = _mm256_loadu_ps(x + k);
    for (int r = 0; r < R; ++r) {
      acc8[r] = _mm256_fmadd_ps(_mm256_loadu_ps(w + (int64_t)r * cols + k), xv, acc8[r]);
    }
  }
  for (; k + 4 <= cols; k += 4) {
    const __m128 xv = _mm_loadu_ps(x + k);
    for (int r = 0; r < R; ++r) {
      acc4[r] = _mm_fmadd_ps(_mm_loadu_ps(w + (int64_t)r * cols + k), xv, acc4[r]);
    }
  }
  float sum[R];
  for (int r = 0; r < R; ++r) sum[r] = hsum(acc8[r]) + hsum(acc4[r]);
  for (; k < cols; ++k) {
    for (int r = 0; r < R; ++r) sum[r] += w[(int64_t)r * cols + k] * x[k];
  }
  for (int r = 0; r < R; ++r) y[r] = sum[r];
}

// e^x by the single-precision exponential polynomial; x is clamped to the
// range where e^x stays finite, so the result is finite or exactly 0 (a NaN
// stays NaN: min/max return their second operand on NaN).
__m256 exp_ps(__m256 x) {
  const __m256 one = _mm256_set1_ps(1.0f);
  x = _mm256_min_ps(_mm256_set1_ps(88.3762626647949f), x);
  x = _mm256_max_ps(_mm256_set1_ps(-88.3762626647949f), x);
  const __m256 fx = _mm256_floor_ps(
      _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)), _mm256_set1_ps(0.5f)));
  x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(0.693359375f)));
  x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(-2.12194440e-4f)));
  const __m256 z = _mm256_mul_ps(x, x);
  __m256 y = _mm256_set1_ps(1.9875691500e-4f);
  y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.3981999507e-3f));
  y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(8.3334519073e-3f));
  y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(4.1665795894e-2f));
  y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(1.6666665459e-1f));
  y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(5.0000001201e-1f));
  y = _mm256_add_ps(_mm256_mul_ps(y, z), x);
  y = _mm256_add_ps(y, one);
  const __m256i e =
      _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(0x7f)), 23);
  return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

__m256 sigmoid_ps(__m256 x) {
  const __m256 u = exp_ps(x);
  return _mm256_div_ps(u, _mm256_add_ps(_mm256_set1_ps(1.0f), u));
}

// tanh(x) = 2 e^2x / (1 + e^2x) - 1, with the factor 2 applied after the
// division: the same value (scaling by 2 is exact), but 2 e^2x would
// overflow to infinity for x above about 44.
__m256 tanh_ps(__m256 x) {
  const __m256 s = sigmoid_ps(_mm256_add_ps(x, x));
  return _mm256_sub_ps(_mm256_add_ps(s, s), _mm256_set1_ps(1.0f));
}

}  // namespace

// y (rows) = W (rows x cols, row-major) x: seven rows per pass, then one.
extern "C" void zrkcnn_lstm_matvec_fma(const float* w, int32_t rows, int32_t cols, const float* x,
                                       float* y) {
  int32_t r = 0;
  for (; r + 7 <= rows; r += 7) rows_times_vector<7>(w + (int64_t)r * cols, cols, x, y + r);
  for (; r < rows; ++r) rows_times_vector<1>(w + (int64_t)r * cols, cols, x, y + r);
}

// The step function for j in [0, 8 * (hidden / 8)); returns where it stopped.
extern "C" int32_t zrkcnn_lstm_step_avx2(const float* gates, int32_t hidden, const float* cell_prev,
                                         float* cell, float* h, float* top) {
  const int32_t H = hidden;
  int32_t j = 0;
  for (; j + 8 <= H; j += 8) {
    const __m256 i = sigmoid_ps(_mm256_loadu_ps(gates + j));
    const __m256 f = sigmoid_ps(_mm256_loadu_ps(gates + H + j));
    const __m256 o = sigmoid_ps(_mm256_loadu_ps(gates + 2 * (int64_t)H + j));
    const __m256 g = tanh_ps(_mm256_loadu_ps(gates + 3 * (int64_t)H + j));
    const __m256 c =
        _mm256_add_ps(_mm256_mul_ps(g, i), _mm256_mul_ps(f, _mm256_loadu_ps(cell_prev + j)));
    const __m256 y = _mm256_mul_ps(tanh_ps(c), o);
    _mm256_storeu_ps(cell + j, c);
    _mm256_storeu_ps(h + j, y);
    _mm256_storeu_ps(top + j, y);
  }
  return j;
}
