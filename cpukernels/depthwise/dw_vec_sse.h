#pragma once
// Four-lane vector traits of the depthwise SSE set, for the bodies in
// dw_*_body.h. Include only from *_sse.cpp files.
//
//   V, lanes, zero(), set1(v), loadu(p), load(p) (aligned), storeu, store (aligned)
//   loadw(p)          a weight vector (SSE copy: 16-byte aligned)
//   add(a, b), madd(acc, x, w) = acc + x·w (product rounded, then the sum)
//   bias(acc, b)      the set's bias order: acc + b
//   act(v, slope)     max(0, v) + slope·min(0, v); a NaN passes through both
//   pair(q, lo, hi)   2·lanes floats q[0 ..] such that even(lo, hi) lane i is
//                     q[2i] and odd(lo, hi) lane i is q[2i + 1]; pair_hi(q) is
//                     the hi of pair(q) alone (loads q[4 .. 7] only)
#include <immintrin.h>
#include <stddef.h>

namespace {

struct DwSse {
  using V = __m128;
  static constexpr int lanes = 4;
  static constexpr size_t weight_align = 16;
  static V zero() { return _mm_setzero_ps(); }
  static V set1(float v) { return _mm_set1_ps(v); }
  static V loadu(const float* p) { return _mm_loadu_ps(p); }
  static V load(const float* p) { return _mm_load_ps(p); }
  static V loadw(const float* p) { return _mm_load_ps(p); }
  static void storeu(float* p, V v) { _mm_storeu_ps(p, v); }
  static void store(float* p, V v) { _mm_store_ps(p, v); }
  static V add(V a, V b) { return _mm_add_ps(a, b); }
  static V madd(V acc, V x, V w) { return _mm_add_ps(acc, _mm_mul_ps(x, w)); }
  static V bias(V acc, V b) { return _mm_add_ps(acc, b); }
  // maxps/minps return their second operand when either is NaN.
  static V act(V v, V slope) {
    const V z = _mm_setzero_ps();
    return _mm_add_ps(_mm_max_ps(z, v), _mm_mul_ps(slope, _mm_min_ps(z, v)));
  }
  static void pair(const float* q, V& lo, V& hi) {
    lo = _mm_loadu_ps(q);
    hi = _mm_loadu_ps(q + 4);
  }
  static V pair_hi(const float* q) { return _mm_loadu_ps(q + 4); }
  static V even(V lo, V hi) { return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)); }
  static V odd(V lo, V hi) { return _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)); }
};

}  // namespace
