// Point samplers of 8-bit planes. Positions are clamped before any index is
// formed; the integer index is clamped once more because float(w - 1) rounds
// up for very wide planes.
#include <stdint.h>

#include "imaging/leaf/zrkprepro_leaf_geom.h"

using zrkprepro_geom::clampf;
using zrkprepro_geom::pix;

extern "C" {

// Adding 0.5 before the clamp turns the cut to an integer into rounding to the nearest pixel,
// halves going up: x = 2.5 becomes 3.0 and reads column 3. An empty plane yields 0, since there is
// no pixel to clamp to.
uint8_t zrkprepro_sample_nearest(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                 float y) {
  if (size.width < 1 || size.height < 1) return 0;
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  const float xs = clampf(x + 0.5f, (float)w1), ys = clampf(y + 0.5f, (float)h1);
  const int32_t c = zrkprepro_geom::index(xs, w1), r = zrkprepro_geom::index(ys, h1);
  return pix(plane, pitch, c, r);
}

uint8_t zrkprepro_sample_bilinear(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                  float y) {
  if (size.width < 1 || size.height < 1) return 0;
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  return zrkprepro_geom::bilinear_clamped(plane, pitch, w1, h1, clampf(x, (float)w1),
                                          clampf(y, (float)h1));
}

static inline float cubic(float q0, float q1, float q2, float q3, float t) {
  return q1 + (t * 0.5f) * ((q2 - q0) +
                            t * ((2.0f * q0 - 5.0f * q1 + 4.0f * q2 - q3) +
                                 t * (3.0f * (q1 - q2) + q3 - q0)));
}

uint8_t zrkprepro_sample_bicubic(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                 float y) {
  if (size.width < 1 || size.height < 1) return 0;
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  const float xc = clampf(x, (float)w1), yc = clampf(y, (float)h1);
  const int32_t x0 = zrkprepro_geom::index(xc, w1), y0 = zrkprepro_geom::index(yc, h1);
  const float tx = xc - (float)x0, ty = yc - (float)y0;
  // Neighbours beyond the border repeat the edge column, so even a plane one pixel wide gets four
  // valid indices, all 0.
  const int32_t cols[4] = {x0 > 0 ? x0 - 1 : 0, x0, x0 < w1 ? x0 + 1 : w1,
                           x0 + 2 <= w1 ? x0 + 2 : w1};
  const int32_t rows[4] = {y0 > 0 ? y0 - 1 : 0, y0, y0 < h1 ? y0 + 1 : h1,
                           y0 + 2 <= h1 ? y0 + 2 : h1};
  // Each of the four rows is first reduced to one value at tx; these stay unrounded floats until
  // the column pass at ty.
  float rv[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t r = rows[i];
    rv[i] = cubic((float)pix(plane, pitch, cols[0], r), (float)pix(plane, pitch, cols[1], r),
                  (float)pix(plane, pitch, cols[2], r), (float)pix(plane, pitch, cols[3], r), tx);
  }
  const float v = cubic(rv[0], rv[1], rv[2], rv[3], ty) + 0.5f;
  // Overshoot must be cut before the cast, as a value of -3 would otherwise wrap to 253.
  if (v < 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return (uint8_t)(int32_t)v;
}

uint8_t zrkprepro_sample_bilinear_fx(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, float x,
                                     float y) {
  if (size.width < 1 || size.height < 1) return 0;
  const int32_t w1 = size.width - 1, h1 = size.height - 1;
  const float xc = clampf(x, (float)w1), yc = clampf(y, (float)h1);
  const int32_t x0 = zrkprepro_geom::index(xc, w1), y0 = zrkprepro_geom::index(yc, h1);
  // On the last column or row the second neighbour is the pixel itself, so the blend reads nothing
  // past the plane.
  const int32_t x1 = x0 < w1 ? x0 + 1 : w1, y1 = y0 < h1 ? y0 + 1 : h1;
  return zrkprepro_geom::fx_blend(plane, pitch, xc, yc, x0, y0, x1, y1);
}

}  // extern "C"
