#include "grading/proc1/symverify_clock_span.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr int32_t kCell = 9;     // grid units a module
constexpr int32_t kPerUnit = 4;  // samples a grid unit
constexpr int32_t kMaxN = 26;
constexpr int32_t kMaxSamples = kCell * kMaxN * kPerUnit + 1;

struct Fit {
  int32_t runs = 0;
  double a = 4, b = kCell;  // run centre of module k at a + b k
};

// Samples the line at fixed grid coordinate `at` across (vertical: down) the
// outline against its mid grey and fits the centres of its single-module
// runs that touch neither end.
Fit measure(const uint8_t* src, int32_t pitch, ZRK_SIZE size, int32_t n, const float* hm, float at,
            bool vertical) {
  Fit f;
  const float e = (float)(kCell * n - 1);
  const int32_t count = (int32_t)(e * kPerUnit) + 1;
  float grey[kMaxSamples];
  float lo = 255, hi = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float s = (float)i / kPerUnit, u = vertical ? at : s, v = vertical ? s : at;
    const float d = hm[6] * u + hm[7] * v + 1.0f;
    const float X = (hm[0] * u + hm[1] * v + hm[2]) / d, Y = (hm[3] * u + hm[4] * v + hm[5]) / d;
    if (!(X >= 0 && Y >= 0 && X < (float)(size.width - 1) && Y < (float)(size.height - 1)))
      return f;
    const int32_t x0 = (int32_t)X, y0 = (int32_t)Y;
    const float fx = X - x0, fy = Y - y0;
    const uint8_t* p = src + (ptrdiff_t)y0 * pitch + x0;
    const float top = p[0] + fx * (float)(p[1] - p[0]);
    const float bottom = p[pitch] + fx * (float)(p[pitch + 1] - p[pitch]);
    grey[i] = top + fy * (bottom - top);
    lo = std::min(lo, grey[i]);
    hi = std::max(hi, grey[i]);
  }
  if (hi - lo < 1.0f) return f;
  const float mid = 0.5f * (lo + hi);
  double sk = 0, sc = 0, skk = 0, skc = 0;
  int32_t start = 0;
  for (int32_t i = 1; i <= count; ++i) {
    if (i < count && (grey[i] < mid) == (grey[start] < mid)) continue;
    const double len = (double)(i - start) / kPerUnit;
    // Growth of up to a third of a module a side keeps a single run inside.
    if (start > 0 && i < count && len > 0.25 * kCell && len < 1.75 * kCell) {
      const double centre = 0.5 * (double)(start + i - 1) / kPerUnit;
      const double k = floor((centre - 4.0) / kCell + 0.5);
      if (k >= 0 && k < n) {
        sk += k;
        sc += centre;
        skk += k * k;
        skc += k * centre;
        ++f.runs;
      }
    }
    start = i;
  }
  const double den = f.runs * skk - sk * sk;
  if (f.runs < 2 || den <= 0) {
    f.runs = 0;
    return f;
  }
  f.b = (f.runs * skc - sk * sc) / den;
  f.a = (sc - f.b * sk) / f.runs;
  return f;
}

// The track of the two (first and last module line) with more runs.
bool axis_span(const uint8_t* src, int32_t pitch, ZRK_SIZE size, int32_t n, const float* hm,
               bool vertical, float span[2]) {
  const float e = (float)(kCell * n - 1);
  span[0] = 0;
  span[1] = e;
  const Fit a = measure(src, pitch, size, n, hm, 4.0f, vertical);
  const Fit b = measure(src, pitch, size, n, hm, e - 4.0f, vertical);
  const Fit& f = a.runs >= b.runs ? a : b;
  // A clock track has n - 2 such runs; most must be there, and the grid
  // may move by less than half a module.
  if (f.runs < n / 2 || !(f.b > 0.8 * kCell && f.b < 1.25 * kCell) || !(fabs(f.a - 4) < 4.5))
    return false;
  // Grid u' with centres at 9 k + 4 is u = a + b (u' - 4) / 9.
  span[0] = (float)(f.a - f.b * 4.0 / kCell);
  span[1] = (float)(f.a + f.b * (e - 4.0) / kCell);
  return true;
}

}  // namespace

extern "C" {

int32_t symverify_clock_span(const uint8_t* source, int32_t pitch, ZRK_SIZE size, int32_t n,
                             const float hm[9], float span_u[2], float span_v[2]) {
  if (span_u == nullptr || span_v == nullptr) return 0;
  const float e = (float)(kCell * n - 1);
  span_u[0] = span_v[0] = 0;
  span_u[1] = span_v[1] = e;
  if (source == nullptr || hm == nullptr || n < 2 || n > kMaxN || size.width < 2 ||
      size.height < 2 || pitch < size.width)
    return 0;
  int32_t got = 0;
  if (axis_span(source, pitch, size, n, hm, false, span_u)) got |= 1;
  if (axis_span(source, pitch, size, n, hm, true, span_v)) got |= 2;
  return got;
}

}  // extern "C"
