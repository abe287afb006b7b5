// Total-least-squares line fits through the centroid. The regression axis is
// the one along which the points spread more, so steep and flat lines are
// both fitted without a division by a vanishing moment.
#include <math.h>

#include "grading/analysis/symverify_fit.h"

namespace {

// |v| of a 64-bit moment, in unsigned so that no value overflows.
inline uint64_t mag(int64_t v) { return v < 0 ? 0 - (uint64_t)v : (uint64_t)v; }

// (a', b') to the unit normal; c through the centroid (sx, sy) / n.
void store_line(float an, float bn, float sx, float sy, float n, ZRKSYMBOLVERIFY_LINE* line) {
  const float inv = 1.0f / sqrtf(an * an + bn * bn);
  const float a = an * inv;
  const float b = bn * inv;
  line->a = a;
  line->b = b;
  line->c = -(sx * a + sy * b) / n;
}

}  // namespace

extern "C" void symverify_line_fit_int(const ZRK_POINT* points, int32_t n,
                                       ZRKSYMBOLVERIFY_LINE* line) {
  // Sums wrap in unsigned arithmetic instead of overflowing; products are
  // exact in 64 bits.
  uint64_t sx[4] = {0, 0, 0, 0}, sy[4] = {0, 0, 0, 0}, sxx[4] = {0, 0, 0, 0},
           syy[4] = {0, 0, 0, 0}, sxy[4] = {0, 0, 0, 0};
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int j = 0; j < 4; ++j) {
      const int64_t x = points[i + j].x, y = points[i + j].y;
      sx[j] += (uint64_t)x;
      sy[j] += (uint64_t)y;
      sxx[j] += (uint64_t)(x * x);
      syy[j] += (uint64_t)(y * y);
      sxy[j] += (uint64_t)(x * y);
    }
  }
  for (; i < n; ++i) {
    const int64_t x = points[i].x, y = points[i].y;
    sx[0] += (uint64_t)x;
    sy[0] += (uint64_t)y;
    sxx[0] += (uint64_t)(x * x);
    syy[0] += (uint64_t)(y * y);
    sxy[0] += (uint64_t)(x * y);
  }
  const uint64_t Sx = sx[0] + sx[1] + sx[2] + sx[3];
  const uint64_t Sy = sy[0] + sy[1] + sy[2] + sy[3];
  const uint64_t Sxx = sxx[0] + sxx[1] + sxx[2] + sxx[3];
  const uint64_t Syy = syy[0] + syy[1] + syy[2] + syy[3];
  const uint64_t Sxy = sxy[0] + sxy[1] + sxy[2] + sxy[3];
  const uint64_t un = (uint64_t)(int64_t)n;
  const int64_t cxy = (int64_t)(un * Sxy - Sx * Sy);
  const int64_t vxx = (int64_t)(un * Sxx - Sx * Sx);
  const int64_t vyy = (int64_t)(un * Syy - Sy * Sy);

  int64_t an, bn;
  if (mag(vyy) + mag(cxy) > mag(cxy) + mag(vxx)) {
    an = vyy;  // x on y
    bn = -cxy;
  } else {
    an = cxy;  // y on x, ties included
    bn = -vxx;
  }
  store_line((float)an, (float)bn, (float)(int64_t)Sx, (float)(int64_t)Sy, (float)n, line);
}

extern "C" void symverify_line_fit(const ZRK_POINT_F* points, int32_t n,
                                   ZRKSYMBOLVERIFY_LINE* line) {
  float Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0;
  for (int32_t i = 0; i < n; ++i) {
    const float x = points[i].x, y = points[i].y;
    Sx += x;
    Sy += y;
    Sxx += x * x;
    Syy += y * y;
    Sxy += x * y;
  }
  const float fn = (float)n;
  const float cxy = fn * Sxy - Sx * Sy;
  const float vxx = fn * Sxx - Sx * Sx;
  const float vyy = fn * Syy - Sy * Sy;
  if (fabsf(vyy) + fabsf(cxy) > fabsf(cxy) + fabsf(vxx))
    store_line(vyy, -cxy, Sx, Sy, fn, line);
  else
    store_line(cxy, -vxx, Sx, Sy, fn, line);
}
