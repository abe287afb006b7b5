#pragma once
// Rounding half away from zero, as the grading stages round.
#include <math.h>
#include <stdint.h>

#ifdef __cplusplus
// To an integer. Values beyond 2^30 in magnitude saturate there and NaN gives
// -2^30, so that a range test on the result rejects them and no arithmetic on
// it overflows.
inline int32_t symverify_rnd(double v) {
  constexpr double kLimit = 1073741824.0;
  if (!(v > -kLimit)) return -(int32_t)1073741824;
  if (!(v < kLimit)) return (int32_t)1073741824;
  return (int32_t)(v >= 0.0 ? v + 0.5 : v - 0.5);
}

// To a whole float, in single precision.
inline float symverify_round_float(float v) {
  return v >= 0.0f ? floorf(v + 0.5f) : -floorf(-v + 0.5f);
}
#endif
