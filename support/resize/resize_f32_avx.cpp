// f32 resize, AVX build: 8 columns per vertical step.
#include "support/resize/resize_f32_simd.h"

namespace {

struct Avx8 {
  static constexpr int32_t kLanes = 8;
  using T = __m256;
  static T zero() { return _mm256_setzero_ps(); }
  // Unaligned access, since a column block starts wherever the row pitch puts it.
  static T load(const float* p) { return _mm256_loadu_ps(p); }
  static T set1(float v) { return _mm256_set1_ps(v); }
  // Kept apart from add so that product and sum are each rounded; a fused multiply-add rounds once
  // and could change the low bits of the result.
  static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
  static T add(T a, T b) { return _mm256_add_ps(a, b); }
  static void store(float* p, T v) { _mm256_storeu_ps(p, v); }
};

}  // namespace

extern "C" void zrkutil_resize_f32_avx(const float* src, int32_t src_pitch, ZRK_SIZE src_size,
                                       float* dst, int32_t dst_pitch, ZRK_SIZE dst_size,
                                       int32_t type, void* work) {
  resize_f32_simd::resize<Avx8>(src, src_pitch, src_size, dst, dst_pitch, dst_size, type, work);
}
