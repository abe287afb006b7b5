// 256-bit per-channel add (built with -mavx).
#include <immintrin.h>

#include "zrkcnn/cpu/vecmath_body.h"
#include "zrkcnn/cpu/zrkcnn_vecmath.h"

namespace {

struct Avx {
  typedef __m256 v;
  static constexpr int width = 8;
  static v load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, v x) { _mm256_storeu_ps(p, x); }
  static v set1(float x) { return _mm256_set1_ps(x); }
  static v add(v a, v b) { return _mm256_add_ps(a, b); }
};

}  // namespace

extern "C" void zrkcnn_vec_add_channel_avx(float* data, const float* values, int32_t h, int32_t w,
                                           int32_t channels) {
  zrkcnn_vecmath::add_channel<Avx>(data, values, h, w, channels);
}
