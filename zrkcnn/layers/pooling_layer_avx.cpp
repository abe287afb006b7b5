// Row maximum for the Pooling layer, eight floats per step. Each lane keeps
// the scalar rule (a value replaces the maximum only when it is greater, so a
// NaN never does): _mm256_max_ps returns its second operand on NaN and on
// equality, which is the running maximum here.
#include <immintrin.h>

#include <cstdint>

extern "C" float zrkcnn_pool_row_max_avx(const float* row, int64_t count, float m) {
  int64_t x = 0;
  if (count >= 8) {
    __m256 acc = _mm256_set1_ps(m);
    for (; x + 8 <= count; x += 8) acc = _mm256_max_ps(_mm256_loadu_ps(row + x), acc);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    for (int i = 0; i < 8; ++i) {
      if (lanes[i] > m) m = lanes[i];
    }
  }
  for (; x < count; ++x) {
    if (row[x] > m) m = row[x];
  }
  return m;
}
