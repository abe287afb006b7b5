// The 256-bit road of the vector-layer tests (built with AVX2 and FMA).
#include "support/simd/simd_avx.h"
#include "support/simd/simd_sse.h"
#include "support/simd/tests/simd_apply.h"

namespace zrk_simd_test {

// Once the template has run its 256-bit work, the upper register halves are cleared, so that
// callers built without AVX do not pay for mixing the two encodings. The answer is kept in ok so
// that the clearing comes last.
bool apply_f32_x8(F32Op op, const float* a, const float* b, const float* c, float* out, int n) {
  const bool ok = apply_f32<zrk_simd::F32x8>(op, a, b, c, out, n);
  _mm256_zeroupper();
  return ok;
}

// Only 128-bit registers are used here, so there are no upper halves to clear.
bool apply_fma_x4(const float* a, const float* b, const float* c, float* out, int n) {
  return apply_f32<zrk_simd::F32x4>(F32Op::fma, a, b, c, out, n);
}

void apply_u8_x32(U8Op op, const uint8_t* a, const uint8_t* b, uint8_t* out, int n) {
  apply_u8<zrk_simd::U8x32>(op, a, b, out, n);
  _mm256_zeroupper();
}

void apply_i32_x8(I32Op op, const I32Arrays& t, int n) {
  apply_i32<zrk_simd::I32x8, zrk_simd::F32x8>(op, t, n);
  _mm256_zeroupper();
}

float hsum_x8(const float* a) {
  // The sum sits in the lowest lane, which the clearing of the upper halves leaves alone.
  const float s = zrk_simd::F32x8::hsum(zrk_simd::F32x8::loadu(a));
  _mm256_zeroupper();
  return s;
}

// Moves exactly one vector of each kind: 8 floats and 32 bytes.
void copy_aligned_x8(const float* a, float* out, const uint8_t* b, uint8_t* bout) {
  zrk_simd::F32x8::store(out, zrk_simd::F32x8::load(a));
  zrk_simd::U8x32::store(bout, zrk_simd::U8x32::load(b));
  _mm256_zeroupper();
}

void bcast_x8(const float* p, float* out) {
  apply_bcast<zrk_simd::F32x8>(p, out);
  _mm256_zeroupper();
}

bool fnmadd_x8(const float* a, const float* b, const float* c, float* out, int n) {
  apply_fnmadd<zrk_simd::F32x8>(a, b, c, out, n);
  _mm256_zeroupper();
  return true;
}

void even_odd_x8(const float* p, float* even, float* odd, int n) {
  apply_even_odd<zrk_simd::F32x8>(p, even, odd, n);
  _mm256_zeroupper();
}

void transpose_x8(float* m) {
  apply_transpose<zrk_simd::F32x8>(m);
  _mm256_zeroupper();
}

void load_lanes_x8(const float* q, int first, int n, float* out) {
  apply_load_lanes<zrk_simd::F32x8>(q, first, n, out);
  _mm256_zeroupper();
}

void store_lanes_x8(float* q, const float* x, int first, int n) {
  // All 8 floats of x are read whatever n is; only the store to q is partial.
  apply_store_lanes<zrk_simd::F32x8>(q, x, first, n);
  _mm256_zeroupper();
}

}  // namespace zrk_simd_test
