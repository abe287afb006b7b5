#pragma once
// Integer road of the 8-bit resize for a horizontal factor of exactly 2 with
// exact tables (see exact_shift in resize_u8_simd.h): the plane holds the
// 16-bit vertical sums P, each output is N = sum of k * P over its taps, and
// the byte is N / 2^shift rounded by the rule of its position. Every float
// product and partial sum of the float road is exact for such tables, so the
// float value is N / 2^shift itself and both roads store the same bytes.
// Internal linkage: included by units built with other instruction sets.
#include <stddef.h>
#include <stdint.h>

namespace {
namespace resize_u8_halve {

constexpr int32_t kMaxPairs = 4;  // up to 8 taps, two per 16-bit multiply-add

// Outputs ylo ... yhi - 1 read taps 2y + c + t (t < 2 * pairs, the odd tap
// count padded with a zero weight) with the same whole weights k.
struct Plan {
  bool on = false;
  int32_t shift = 0;   // vertical plus horizontal weight exponent
  int32_t hshift = 0;
  int32_t c = 0;
  int32_t pairs = 0;
  int32_t ylo = 0, yhi = 0;
  int16_t k[2 * kMaxPairs] = {};
  // Every N, with the rounding bias added, fits in 16 bits: the sums may
  // stay 16-bit through the horizontal step.
  bool narrow = false;
};

// Whole-number weight of output d, tap t of the grouped table.
inline int32_t grouped_at(const float* w, int32_t taps, int32_t d, int32_t t, float unit) {
  return (int32_t)(w[((ptrdiff_t)(d >> 2) * taps + t) * 4 + (d & 3)] * unit);
}

// Largest |k| sum of a row of a table whose weights are whole multiples of
// 1 / unit (grouped: the horizontal layout).
inline int32_t max_units(const float* w, int32_t rows, int32_t taps, float unit, bool grouped) {
  int32_t most = 0;
  for (int32_t d = 0; d < rows; ++d) {
    int32_t units = 0;
    for (int32_t t = 0; t < taps; ++t) {
      const int32_t k = grouped ? grouped_at(w, taps, d, t, unit)
                                : (int32_t)(w[(ptrdiff_t)d * taps + t] * unit);
      units += k < 0 ? -k : k;
    }
    if (units > most) most = units;
  }
  return most;
}

// vshift / hshift: exponents of exact vertical and horizontal tables (-1 when
// not exact); vunits / hunits their largest row sums of |k|.
inline Plan plan(const int32_t* hindex, const float* hweight, int32_t htaps, int32_t src_width,
                 int32_t dst_width, int32_t vshift, int32_t vunits, int32_t hshift,
                 int32_t hunits) {
  Plan p;
  if (vshift < 0 || hshift < 0 || htaps < 1 || htaps > 2 * kMaxPairs) return p;
  if (src_width < 2 * dst_width - 1 || src_width > 2 * dst_width) return p;
  // The largest |N| / 2^shift, rounded, must stay below 2^15, where the float
  // road's 16-bit saturation and a plain clamp agree.
  const int32_t shift = vshift + hshift;
  if ((int64_t)255 * vunits * hunits >= ((int64_t)1 << (shift + 14))) return p;
  const float unit = (float)(1 << hshift);
  const ptrdiff_t stride = (ptrdiff_t)htaps * 4;
  const int32_t mid = dst_width / 2;
  auto idx = [&](int32_t d, int32_t t) { return hindex[(d >> 2) * stride + t * 4 + (d & 3)]; };
  const int32_t c = idx(mid, 0) - 2 * mid;
  auto fits = [&](int32_t d) {
    for (int32_t t = 0; t < htaps; ++t)
      if (idx(d, t) != 2 * d + c + t ||
          grouped_at(hweight, htaps, d, t, unit) != grouped_at(hweight, htaps, mid, t, unit))
        return false;
    return true;
  };
  if (!fits(mid)) return p;
  int32_t lo = mid, hi = mid + 1;
  while (lo > 0 && fits(lo - 1)) --lo;
  while (hi < dst_width && fits(hi)) ++hi;
  // The vector step loads 16 values from 2y + c + 2q; keep them in the row.
  const int32_t pairs = (htaps + 1) / 2;
  while (lo < hi && 2 * lo + c < 0) ++lo;
  while (hi > lo && 2 * (hi - 8) + c + 2 * (pairs - 1) + 16 > src_width) --hi;
  p.on = true;
  p.shift = shift;
  p.hshift = hshift;
  p.c = c;
  p.pairs = pairs;
  p.ylo = lo;
  p.yhi = hi;
  p.narrow = (int64_t)255 * vunits * hunits + ((int64_t)1 << shift) <= INT16_MAX;
  for (int32_t t = 0; t < htaps; ++t) p.k[t] = (int16_t)grouped_at(hweight, htaps, mid, t, unit);
  return p;
}

// N / 2^shift rounded, ties to even or away from zero, then held to 0 ... 255.
inline uint8_t round_store(int32_t n, int32_t shift, bool to_even) {
  if (n <= 0) return 0;
  int32_t q = n;
  if (shift > 0) {
    const int32_t half = 1 << (shift - 1);
    q = to_even ? (n + half - 1 + ((n >> shift) & 1)) >> shift : (n + half) >> shift;
  }
  return q > 255 ? 255 : (uint8_t)q;
}

}  // namespace resize_u8_halve
}  // namespace
