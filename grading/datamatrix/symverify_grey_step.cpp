// Sub-pixel steps of the grey region behind a turned bilevel plane.
#include "grading/datamatrix/symverify_grey_step.h"

#include <math.h>

#include <algorithm>

#include "imaging/leaf/zrkprepro_leaf_geom.h"

// Places an edge in the grey region more finely than whole samples: one routine maps a plane point
// into the region and reads it bilinearly, and the other calls it along a line, scaling six
// samples between two reference levels.
extern "C" float symverify_grey_at(const SYMVERIFY_GREY_VIEW* g, const float to[4],
                                   ZRK_POINT_F p) {
  if (g == nullptr || g->plane == nullptr || to == nullptr) return -1.0f;
  const float u = p.x - g->centre, v = p.y - g->centre;
  const float x = to[0] * u + to[1] * v + g->origin.x, y = to[2] * u + to[3] * v + g->origin.y;
  if (!(x >= 0.0f && y >= 0.0f && x <= (float)(g->size.width - 1) &&
        y <= (float)(g->size.height - 1)))
    return -1.0f;
  return (float)zrkprepro_sample_bilinear(g->plane, g->pitch, g->size, x, y);
}

extern "C" float symverify_grey_step(const SYMVERIFY_GREY_VIEW* g, const float to[4],
                                     ZRK_POINT_F base, ZRK_POINT_F step, float m) {
  auto at = [&](float t) {
    return symverify_grey_at(g, to, ZRK_POINT_F{base.x + t * step.x, base.y + t * step.y});
  };
  const float lo = at(0.5f - m / 2.0f), hi = at(0.5f + m / 2.0f);
  if (lo < 0.0f || hi < 0.0f || !(fabsf(hi - lo) >= 16.0f)) return NAN;
  float covered = 0.0f;
  for (int32_t j = -2; j <= 3; ++j) {
    const float v = at((float)j);
    if (v < 0.0f) return NAN;
    covered += std::min(std::max((v - lo) / (hi - lo), 0.0f), 1.0f);
  }
  // Samples 0, 0, 0, 100, 200, 200 with lo 0 and hi 200 cover 2.5, so t is 1.0; an abrupt jump
  // between samples 0 and 1 covers 3 and gives 0.5.
  const float t = 3.5f - covered;
  return t >= -1.0f && t <= 2.0f ? t : NAN;
}
