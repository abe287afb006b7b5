// The 256-bit road of the vector-layer tests (built with AVX2 and FMA).
#include "support/simd/simd_avx.h"
#include "support/simd/tests/simd_apply.h"

namespace zrk_simd_test {

bool apply_f32_x8(F32Op op, const float* a, const float* b, const float* c, float* out, int n) {
  const bool ok = apply_f32<zrk_simd::F32x8>(op, a, b, c, out, n);
  _mm256_zeroupper();
  return ok;
}

void apply_u8_x32(U8Op op, const uint8_t* a, const uint8_t* b, uint8_t* out, int n) {
  apply_u8<zrk_simd::U8x32>(op, a, b, out, n);
  _mm256_zeroupper();
}

float hsum_x8(const float* a) {
  const float s = zrk_simd::F32x8::hsum(zrk_simd::F32x8::loadu(a));
  _mm256_zeroupper();
  return s;
}

void copy_aligned_x8(const float* a, float* out, const uint8_t* b, uint8_t* bout) {
  zrk_simd::F32x8::store(out, zrk_simd::F32x8::load(a));
  zrk_simd::U8x32::store(bout, zrk_simd::U8x32::load(b));
  _mm256_zeroupper();
}

}  // namespace zrk_simd_test
