/*
 * Tests a point against a quadrilateral by cross products, and turns a corner pair into an angle.
 */
#include "codereader/pipeline/recg2d_geom.h"

#include <math.h>

int32_t code2d_point_in_quad_scaled(int32_t factor, Code2dPoint point, const Code2dPoint quad[4]) {
  if (quad == nullptr) return 0;
  const int64_t px = (int64_t)point.x * factor, py = (int64_t)point.y * factor;
  int sign = 0;
  for (int k = 0; k < 4; ++k) {
    const Code2dPoint a = quad[k], b = quad[(k + 1) & 3];
    const int64_t c = (a.x - px) * (b.y - py) - (a.y - py) * (b.x - px);
    const int s = c > 0 ? 1 : (c < 0 ? -1 : 0);
    // A zero product means the point is on an edge's line, or that two neighbouring corners
    // coincide, so a collapsed quadrilateral contains nothing.
    if (s == 0) return 0;
    if (sign == 0) sign = s;
    if (s != sign) return 0;
  }
  return 1;
}

float code2d_vector_angle(Code2dPoint p0, Code2dPoint p1) {
  const int64_t dx = (int64_t)p1.x - p0.x, dy = (int64_t)p1.y - p0.y;
  if (dx == 0) return dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
  if (dy == 0) return dx < 0 ? 180.0f : 0.0f;
  double c = (double)dx / sqrt((double)dx * dx + (double)dy * dy) + 2.220446049250313e-16;
  if (c > 1.0) c = 1.0;  // acos is undefined just above 1
  const double a = acos(c) * 180.0 / M_PI;
  // acos covers only 0..180, so the sign of dy picks the half: (10, -10) gives 45, (10, 10) gives
  // 315.
  return (float)(dy <= 0 ? a : 360.0 - a);
}
