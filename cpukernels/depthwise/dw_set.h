#pragma once
// The two depthwise sets on the vector layer (support/simd): the FMA set runs
// zrk_simd::F32x8 from files built with -mavx -mfma, the SSE set
// zrk_simd::F32x4. Beyond the width they differ in three rules, kept here so
// that the bodies (dw_*_body.h) are written once: the FMA set fuses each tap,
// adds the bias as b + acc and reads its weight copy unaligned; the SSE set
// multiplies then adds, adds acc + b and reads its copy 16-byte aligned.
#include <stddef.h>

namespace {
namespace dw_set {

template <class Vec>
constexpr bool kFma = Vec::width == 8;

// The alignment the set's weight copy must have (1: none).
template <class Vec>
constexpr size_t weight_align = kFma<Vec> ? 1 : 16;

// acc + x·w.
template <class Vec>
inline typename Vec::v madd(typename Vec::v acc, typename Vec::v x, typename Vec::v w) {
  if constexpr (kFma<Vec>)
    return Vec::fma(x, w, acc);
  else
    return Vec::add(acc, Vec::mul(x, w));
}

template <class Vec>
inline typename Vec::v bias(typename Vec::v acc, typename Vec::v b) {
  return kFma<Vec> ? Vec::add(b, acc) : Vec::add(acc, b);
}

template <class Vec>
inline typename Vec::v loadw(const float* p) {
  return kFma<Vec> ? Vec::loadu(p) : Vec::load(p);
}

// max(0, v) + slope·min(0, v): max and min return their second operand when
// either is NaN, so a NaN passes through both.
template <class Vec>
inline typename Vec::v act(typename Vec::v v, typename Vec::v slope) {
  const typename Vec::v z = Vec::zero();
  return Vec::add(Vec::max(z, v), Vec::mul(slope, Vec::min(z, v)));
}

}  // namespace dw_set
}  // namespace
