/*
 * Answers two questions about quadrilaterals with integer corners: whether a point lies in one,
 * and how much two of them overlap. The point tests compare signs of cross products against
 * opposite edges, after sorting the corners by angle if their order is unknown. The overlap
 * collects the corners and edge crossings that bound the common region and measures their convex
 * hull. Nothing is kept between calls. The results assume convex shapes, and apart from
 * recg_point_in_corners the functions need corners in cyclic order.
 */
#include "codereader/pipeline/recg_geometry.h"

#include <math.h>

#include <algorithm>

namespace {

// The sign tells on which side of the line a-b the point q lies, and 0 means on it: a = (0,0), b =
// (10,0), q = (5,3) gives 30. The products are 32-bit, so coordinate differences must stay below
// about 46000.
float cross(Code2dPoint a, Code2dPoint b, Code2dPoint q) {
  const int32_t l = (b.x - a.x) * (q.y - a.y);
  const int32_t r = (b.y - a.y) * (q.x - a.x);
  return (float)l - (float)r;
}

// Half the cross product of the diagonals. A square of side 10 has diagonals (10,10) and (-10,10),
// giving 200 / 2 = 100. Corners out of cyclic order would give a wrong area.
float quad_area(const Code2dPoint p[4]) {
  const float dx1 = (float)(p[2].x - p[0].x), dy1 = (float)(p[2].y - p[0].y);
  const float dx2 = (float)(p[3].x - p[1].x), dy2 = (float)(p[3].y - p[1].y);
  return 0.5f * fabsf(dx1 * dy2 - dy1 * dx2);
}

bool on_segment(Code2dPoint a, Code2dPoint b, Code2dPoint q) {
  // Exact integer arithmetic, so that touching is decided without rounding.
  const int64_t c = (int64_t)(b.x - a.x) * (q.y - a.y) - (int64_t)(b.y - a.y) * (q.x - a.x);
  return c == 0 && q.x >= std::min(a.x, b.x) && q.x <= std::max(a.x, b.x) &&
         q.y >= std::min(a.y, b.y) && q.y <= std::max(a.y, b.y);
}

// Crossing number; a point on an edge counts as inside.
bool inside(const Code2dPoint p[4], Code2dPoint q) {
  bool in = false;
  for (int i = 0, j = 3; i < 4; j = i++) {
    if (on_segment(p[j], p[i], q)) return true;
    // Counting one end of the edge but not the other makes a shared corner count once, and it
    // skips horizontal edges, which would divide by zero below.
    if ((p[i].y > q.y) != (p[j].y > q.y)) {
      const double x = p[i].x + (double)(q.y - p[i].y) * (p[j].x - p[i].x) / (p[j].y - p[i].y);
      if ((double)q.x < x) in = !in;
    }
  }
  return in;
}

bool crossing(Code2dPoint a, Code2dPoint b, Code2dPoint c, Code2dPoint d, Code2dPoint* out) {
  const float rx = (float)(b.x - a.x), ry = (float)(b.y - a.y);
  const float sx = (float)(d.x - c.x), sy = (float)(d.y - c.y);
  const float den = rx * sy - ry * sx;
  // Parallel edges report no crossing even when they overlap; the ends of the shared stretch are
  // found by the corner tests in recg_quad_overlap.
  if (den == 0.0f) return false;
  const float qx = (float)(c.x - a.x), qy = (float)(c.y - a.y);
  const float t = (qx * sy - qy * sx) / den;
  const float u = (qx * ry - qy * rx) / den;
  if (t < 0.0f || t > 1.0f || u < 0.0f || u > 1.0f) return false;
  // The crossing is truncated to whole pixels, so areas built from it are approximate.
  out->x = (int32_t)((float)a.x + t * rx);
  out->y = (int32_t)((float)a.y + t * ry);
  return true;
}

int64_t turn(Code2dPoint o, Code2dPoint a, Code2dPoint b) {
  return (int64_t)(a.x - o.x) * (b.y - o.y) - (int64_t)(a.y - o.y) * (b.x - o.x);
}

// Convex hull area of at most 24 points (sorted by y, then x; repeats dropped).
float hull_area(Code2dPoint* pts, int32_t n) {
  std::sort(pts, pts + n, [](Code2dPoint a, Code2dPoint b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  n = (int32_t)(std::unique(pts, pts + n,
                            [](Code2dPoint a, Code2dPoint b) { return a.x == b.x && a.y == b.y; }) -
                pts);
  if (n < 3) return 0.0f;
  Code2dPoint hull[50];
  int32_t k = 0;
  // First half of the outline, from the lowest to the highest point in sort order. A turn of 0 is
  // popped too, so points in line add no corners.
  for (int32_t i = 0; i < n; ++i) {
    while (k >= 2 && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  // The way back starts below the last point, which is already stored, and low protects the first
  // half from being popped. It ends by storing the first point again, so the area sum needs no
  // wrap-around.
  for (int32_t i = n - 2, low = k + 1; i >= 0; --i) {
    while (k >= low && turn(hull[k - 2], hull[k - 1], pts[i]) <= 0) --k;
    hull[k++] = pts[i];
  }
  double twice = 0.0;
  for (int32_t i = 0; i + 1 < k; ++i)
    twice += (double)hull[i].x * hull[i + 1].y - (double)hull[i + 1].x * hull[i].y;
  return (float)(fabs(twice) * 0.5);
}

}  // namespace

// Inside means lying between both pairs of opposite edges, for either winding. In a square 0..10,
// (5,3) gives 30 and 70 for the first pair, while (5,13) gives 130 and -30, a negative product,
// and is outside.
int32_t recg_point_in_quad(const Code2dPoint p[4], Code2dPoint q) {
  return cross(p[0], p[1], q) * cross(p[2], p[3], q) >= 0.0f &&
                 cross(p[1], p[2], q) * cross(p[3], p[0], q) >= 0.0f
             ? 1
             : 0;
}

int32_t recg_point_in_corners(const Code2dPoint corners[4], Code2dPoint q) {
  const double mx = (corners[0].x + corners[1].x + corners[2].x + corners[3].x) / 4.0;
  const double my = (corners[0].y + corners[1].y + corners[2].y + corners[3].y) / 4.0;
  Code2dPoint p[4];
  double key[4];
  for (int i = 0; i < 4; ++i) {
    // Insertion sort by angle around the mean. For a square given as top-left, top-right,
    // bottom-left, bottom-right, the angles -135, -45, 135 and 45 degrees swap the last two.
    const double k = atan2(corners[i].y - my, corners[i].x - mx);
    int j = i;
    for (; j > 0 && key[j - 1] > k; --j) {
      key[j] = key[j - 1];
      p[j] = p[j - 1];
    }
    key[j] = k;
    p[j] = corners[i];
  }
  return recg_point_in_quad(p, q);
}

float recg_quad_overlap(const Code2dPoint a[4], const Code2dPoint b[4]) {
  int32_t box[2][4];
  const Code2dPoint* q[2] = {a, b};
  for (int k = 0; k < 2; ++k) {
    box[k][0] = box[k][2] = q[k][0].x;
    box[k][1] = box[k][3] = q[k][0].y;
    for (int i = 1; i < 4; ++i) {
      box[k][0] = std::min(box[k][0], q[k][i].x);
      box[k][2] = std::max(box[k][2], q[k][i].x);
      box[k][1] = std::min(box[k][1], q[k][i].y);
      box[k][3] = std::max(box[k][3], q[k][i].y);
    }
  }
  if (box[0][2] < box[1][0] || box[1][2] < box[0][0] || box[0][3] < box[1][1] ||
      box[1][3] < box[0][1])
    return 0.0f;
  const float area_a = quad_area(a), area_b = quad_area(b);
  const Code2dPoint* s = area_a <= area_b ? a : b;
  const Code2dPoint* l = area_a <= area_b ? b : a;
  const float as = std::min(area_a, area_b), al = std::max(area_a, area_b);
  if (al <= 0.0f) return 0.0f;
  bool all_in = true;
  for (int i = 0; i < 4; ++i) all_in = all_in && inside(l, s[i]);
  // With the smaller shape wholly inside, the intersection is its area and the union the larger
  // area.
  if (all_in) return as / al;
  // Room for the worst case: 8 corners plus 16 edge pairs.
  Code2dPoint pts[24];
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (inside(l, s[i])) pts[n++] = s[i];
    if (inside(s, l[i])) pts[n++] = l[i];
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (crossing(s[i], s[(i + 1) & 3], l[j], l[(j + 1) & 3], &pts[n])) ++n;
  if (n < 3) return 0.0f;
  // Truncated crossings can distort the hull, so the intersection is capped at the smaller area.
  // Two squares of side 10 shifted by 5 share 50 of 150, which gives 0.33.
  const float inter = std::min(hull_area(pts, n), as);
  const float uni = as + al - inter;
  return uni > 0.0f ? inter / uni : 0.0f;
}
