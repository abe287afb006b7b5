#pragma once
// Horizontal pass of a 2-tap table that doubles the width (linear
// enlargement by 2): away from the edges output 2i reads source i + c and
// i + c + 1 with weights p0, p1, output 2i + 1 reads i + c + 1 and i + c + 2
// with q0, q1. Each output is then x0 * w0 + x1 * w1, the float road's sum
// (0 + x0 * w0 + x1 * w1) bit for bit, and eight source positions give
// sixteen outputs from three unaligned loads, without per-tap permutes.
// Internal linkage: included by units built with other instruction sets.
#include <stddef.h>
#include <stdint.h>

namespace {
namespace resize_u8_double {

// Outputs ylo ... yhi - 1 follow the pattern.
struct Plan {
  bool on = false;
  int32_t c = 0;
  float p0 = 0, p1 = 0, q0 = 0, q1 = 0;
  int32_t ylo = 0, yhi = 0;
};

// index / weight: the grouped table (output d, tap t at ((d / 4) * 2 + t) * 4 + d % 4).
inline Plan plan(const int32_t* index, const float* weight, int32_t taps, int32_t src_width,
                 int32_t dst_width) {
  Plan p;
  if (taps != 2 || dst_width < 64 || dst_width / 2 > src_width || src_width * 2 > dst_width + 1)
    return p;
  auto at = [&](int32_t d, int32_t t) { return ((ptrdiff_t)(d >> 2) * 2 + t) * 4 + (d & 3); };
  const int32_t mid = (dst_width / 2) & ~1;
  p.c = index[at(mid, 0)] - mid / 2;
  p.p0 = weight[at(mid, 0)];
  p.p1 = weight[at(mid, 1)];
  p.q0 = weight[at(mid + 1, 0)];
  p.q1 = weight[at(mid + 1, 1)];
  auto fits = [&](int32_t d) {
    const int32_t i0 = (d >> 1) + p.c + (d & 1);
    const float w0 = (d & 1) ? p.q0 : p.p0, w1 = (d & 1) ? p.q1 : p.p1;
    return index[at(d, 0)] == i0 && index[at(d, 1)] == i0 + 1 && weight[at(d, 0)] == w0 &&
           weight[at(d, 1)] == w1;
  };
  if (!fits(mid) || !fits(mid + 1)) return p;
  int32_t lo = mid, hi = mid + 2;
  while (lo > 0 && fits(lo - 1)) --lo;
  while (hi < dst_width && fits(hi)) ++hi;
  p.on = true;
  p.ylo = lo;
  p.yhi = hi;
  return p;
}

}  // namespace resize_u8_double
}  // namespace
