#pragma once
// Sub-pixel steps of the grey region behind a turned bilevel plane: the
// bilevel planes fix each edge only to the pixel, the grey the region was
// thresholded from places it within one.
#include <stdint.h>

#include "support/zrk_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The grey region and how each turned plane maps into it: a plane point p
// lies at to_region_k * (p - (centre, centre)) + origin of the region.
typedef struct SYMVERIFY_GREY_VIEW {
  const uint8_t* plane;
  int32_t pitch;
  ZRK_SIZE size;
  ZRK_POINT_F origin;
  float centre;
  float to_region_1[4];
  float to_region_2[4];
} SYMVERIFY_GREY_VIEW;

// Grey (bilinear) at plane point p through map to, -1 off the region.
float symverify_grey_at(const SYMVERIFY_GREY_VIEW* g, const float to[4], ZRK_POINT_F p);

// The step between samples base and base + step of a plane: returns t with
// the step at base + t * step, or a NaN when the levels half a module m (in
// steps) either side of the pair differ by less than 16 or t falls outside
// -1 .. 2. The levels scale the samples -2 .. 3 to shares of the far one; a
// step at t leaves them covering 3.5 - t samples of it (exact for pixels
// that average their area).
float symverify_grey_step(const SYMVERIFY_GREY_VIEW* g, const float to[4], ZRK_POINT_F base,
                          ZRK_POINT_F step, float m);

#ifdef __cplusplus
}
#endif
