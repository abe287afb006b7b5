// Four-wide single-precision sine and cosine: Cephes range reduction by
// multiples of pi/4 in three parts and its minimax polynomials.
#include <immintrin.h>
#include <math.h>

#include "support/draw/zrk_draw.h"

namespace {

inline __m128 madd(__m128 a, __m128 b, __m128 c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }

// Folds each angle to within about pi/4 of zero, evaluates both polynomials in every lane, then
// picks and signs the results by the octant j.
inline void sincos_ps(__m128 x, __m128* sin_out, __m128* cos_out) {
  const __m128 sign_mask = _mm_set1_ps(-0.0f);
  __m128 sin_sign = _mm_and_ps(x, sign_mask);
  x = _mm_andnot_ps(sign_mask, x);

  // j = int(|x| * 4/pi) rounded up to even; y = j as float.
  __m128i j = _mm_cvttps_epi32(_mm_mul_ps(x, _mm_set1_ps(1.27323954473516f)));
  // For x = 2 the product 2.546 truncates to 2, becomes 3 and then j = 2. The remainder is 2 -
  // pi/2 = 0.429, and sin 2 is its cosine.
  j = _mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
  const __m128 y = _mm_cvtepi32_ps(j);

  const __m128i four = _mm_set1_epi32(4), two = _mm_set1_epi32(2);
  // Shifting bit 2 of j by 29 puts it on the float's sign bit, so each half turn flips the sine.
  sin_sign = _mm_xor_ps(sin_sign, _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, four), 29)));
  const __m128i jc = _mm_sub_epi32(j, two);
  // The cosine is negative where bit 2 of j - 2 is clear: j = 2 gives 0, so cos 2 comes out
  // negative.
  const __m128 cos_sign = _mm_castsi128_ps(_mm_slli_epi32(_mm_andnot_si128(jc, four), 29));
  // Bit 1 of j clear: the sine polynomial gives the sine.
  const __m128 use_sin = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, two), _mm_setzero_si128()));

  // pi/4 is subtracted in parts, largest first. The leading part has few significant bits, so its
  // product with a moderate y is exact and the remainder keeps its precision.
  x = _mm_sub_ps(x, _mm_mul_ps(y, _mm_set1_ps(0.78515625f)));
  x = _mm_sub_ps(x, _mm_mul_ps(y, _mm_set1_ps(2.4187564849853515625e-4f)));
  x = _mm_sub_ps(x, _mm_mul_ps(y, _mm_set1_ps(3.77489497744594108e-8f)));
  const __m128 z = _mm_mul_ps(x, x);

  // Cosine as 1 - z/2 + z * z * P(z), with z the squared remainder.
  __m128 pc = madd(_mm_set1_ps(2.443315711809948e-5f), z, _mm_set1_ps(-1.388731625493765e-3f));
  pc = madd(pc, z, _mm_set1_ps(4.166664568298827e-2f));
  pc = _mm_mul_ps(_mm_mul_ps(pc, z), z);
  pc = _mm_sub_ps(pc, _mm_mul_ps(z, _mm_set1_ps(0.5f)));
  pc = _mm_add_ps(pc, _mm_set1_ps(1.0f));

  // Sine as x + x * z * P(z), which keeps the remainder's sign.
  __m128 ps = madd(_mm_set1_ps(-1.9515295891e-4f), z, _mm_set1_ps(8.3321608736e-3f));
  ps = madd(ps, z, _mm_set1_ps(-1.6666654611e-1f));
  ps = madd(_mm_mul_ps(ps, z), x, x);

  // Selects per lane with masks, since the four angles may lie in different octants.
  const __m128 s = _mm_or_ps(_mm_and_ps(use_sin, ps), _mm_andnot_ps(use_sin, pc));
  const __m128 c = _mm_or_ps(_mm_and_ps(use_sin, pc), _mm_andnot_ps(use_sin, ps));
  *sin_out = _mm_xor_ps(s, sin_sign);
  *cos_out = _mm_xor_ps(c, cos_sign);
}

}  // namespace

extern "C" {

// Unaligned loads and stores, so the arrays need no special alignment.
void zrkutil_sin4(const float x[4], float out[4]) {
  __m128 s, c;
  sincos_ps(_mm_loadu_ps(x), &s, &c);
  _mm_storeu_ps(out, s);
}

void zrkutil_cos4(const float x[4], float out[4]) {
  __m128 s, c;
  sincos_ps(_mm_loadu_ps(x), &s, &c);
  _mm_storeu_ps(out, c);
}

void zrkutil_sincos4(const float x[4], float sines[4], float cosines[4]) {
  __m128 s, c;
  sincos_ps(_mm_loadu_ps(x), &s, &c);
  _mm_storeu_ps(sines, s);
  _mm_storeu_ps(cosines, c);
}

// Both arrays need room for the full table count. Angles advance four steps at a time, so their
// rounding can differ slightly from the scalar table's running sum.
void zrkutil_sincos_table_sse(float* sines, float* cosines, float start, float end, float step) {
  const int32_t n = zrkutil_sincos_table_count(start, end, step);
  if (!sines || !cosines) return;
  __m128 t = _mm_setr_ps(start, start + step, start + 2.0f * step, start + 3.0f * step);
  const __m128 step4 = _mm_set1_ps(4.0f * step);
  int32_t k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128 s, c;
    sincos_ps(t, &s, &c);
    _mm_storeu_ps(sines + k, s);
    _mm_storeu_ps(cosines + k, c);
    t = _mm_add_ps(t, step4);
  }
  // t already holds the angles of the next four entries. With n = 9 the vector loop fills 8, and
  // rest[0] supplies the last through sinf and cosf.
  alignas(16) float rest[4];
  _mm_store_ps(rest, t);
  for (int32_t i = 0; k < n; ++k, ++i) {
    sines[k] = sinf(rest[i]);
    cosines[k] = cosf(rest[i]);
  }
}

}  // extern "C"
