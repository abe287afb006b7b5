/*
 * Computes corners of rotated rectangles, tests points and segments against shapes, and measures
 * how much two polygons overlap. The overlap is built in stages: the vertices of each polygon
 * lying in the other and the crossings of their edges are collected, sorted by angle around their
 * mean, and measured with the shoelace formula. Sorting by angle restores the outline of a convex
 * intersection, so the inputs should be convex. The functions share no state, and the overlap
 * routines hold the intermediate polygon in a stack buffer of ZRKUTIL_POLY_CAPACITY points.
 */
#include <math.h>
#include <stdint.h>

#include "support/geometry/zrk_geometry.h"
#include "support/zrk_status.h"

namespace {

// Used as an absolute tolerance, not scaled to the size of the coordinates.
constexpr float kEps = 1.1920929e-7f;               // single-precision machine epsilon
constexpr double kEpsD = 1.1920929e-7;
constexpr double kDelta = 2.220446049250313e-16;    // double-precision machine epsilon
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

inline float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Truncation towards zero that saturates instead of overflowing; NaN gives 0.
inline int32_t trunc_sat(float v) {
  // NaN fails both range tests below and would reach the cast, where the conversion is undefined.
  if (!(v == v)) return 0;
  // The bound is 2^31 because INT32_MAX has no exact float; the largest float below it still fits
  // the cast.
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return (int32_t)v;
}

inline int32_t sat64(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// A vertex with its angle, so that sorting computes atan2f once per vertex.
struct SortEntry {
  float x, y, key;
};

inline float angle_key(float x, float y, float cx, float cy) { return atan2f(y - cy, x - cx); }

}  // namespace

extern "C" {

// Adds and subtracts the two half axes. At angle 0 a 4 x 2 rectangle about the origin gives
// (-2,-1), (2,-1), (2,1), (-2,1). Neighbouring entries share an edge, which the point test and the
// overlap below rely on.
void zrkutil_rotated_rect_corners(ZRK_ROTATED_RECT r, ZRK_POINT_F corners[4]) {
  const float ux = cosf(r.angle), uy = sinf(r.angle);
  const float hw = r.width * 0.5f, hh = r.height * 0.5f;
  const float ax = hw * ux, ay = hw * uy;      // (w/2) u
  const float bx = hh * -uy, by = hh * ux;     // (h/2) v
  corners[0] = {r.center_x - ax - bx, r.center_y - ay - by};
  corners[1] = {r.center_x + ax - bx, r.center_y + ay - by};
  corners[2] = {r.center_x + ax + bx, r.center_y + ay + by};
  corners[3] = {r.center_x - ax + bx, r.center_y - ay + by};
}

int32_t ZRKUTIL_GetRectCorners(const ZRK_ROTATED_RECT* rect, ZRK_POINT_F* corners) {
  if (!rect || !corners) return ZRK_ERR_NULL;
  zrkutil_rotated_rect_corners(*rect, corners);
  return ZRK_OK;
}

// Counts the edges crossing the point's row to its right; an odd number means inside. A point on
// an edge, within kEps, returns 1 at once. Null or empty input gives 0.
int32_t zrkutil_point_in_polygon(ZRK_POINT_F p, const ZRK_POINT_F* pts, int32_t count) {
  if (!pts || count < 1) return 0;
  int32_t result = 0;
  ZRK_POINT_F prev = pts[count - 1];
  // prev starts at the last vertex to include the closing edge, and takes pts[i] before i
  // advances.
  for (int32_t i = 0; i < count; prev = pts[i], ++i) {
    const ZRK_POINT_F cur = pts[i];
    // Near-horizontal edges are kept out, as the next line divides by their height.
    if (fabsf(cur.y - prev.y) > kEps && (cur.y - p.y) * (prev.y - p.y) <= 0.0f) {
      const float x = (prev.x - cur.x) * (p.y - cur.y) / (prev.y - cur.y) + cur.x;
      if (fabsf(p.x - x) < kEps) return 1;
      // Half-open in y: a vertex on the point's row is counted for one of its
      // two edges only, so polygons whose corners share a row with the point
      // do not flip the parity twice.
      if (x > p.x && ((cur.y > p.y) != (prev.y > p.y))) result = 1 - result;
    } else if (fabsf(cur.y - p.y) < kEps && fabsf(prev.y - p.y) < kEps) {
      // The edge lies along the point's row, so the point is on it exactly when its x is between
      // the two ends.
      const float lo = prev.x < cur.x ? prev.x : cur.x;
      const float hi = prev.x < cur.x ? cur.x : prev.x;
      if (p.x >= lo && p.x <= hi) return 1;
    }
  }
  return result;
}

// Position is -1 inside, 0 on the border and 1 outside. The point is compared with the four edges
// in turn, and lies inside when it is on the same side of them all.
void zrkutil_point_in_rotated_rect(ZRK_ROTATED_RECT rect, ZRK_POINT_F p, int32_t* position) {
  ZRK_POINT_F c[4];
  zrkutil_rotated_rect_corners(rect, c);
  int zeros = 0, pos = 0, neg = 0;
  for (int k = 0; k < 4; ++k) {
    const ZRK_POINT_F a = c[k], b = c[(k + 1) & 3];
    // The cross product is the edge's length times the point's distance from
    // it: the border is a band whose width follows the edge's length (the
    // corners' own rounding), the same at every angle.
    const double ex = (double)a.x - b.x, ey = (double)a.y - b.y;
    const double s = ex * ((double)p.y - b.y) - ey * ((double)p.x - b.x);
    // Since s is length times distance, this allows a distance of 16 * kEpsD * length, about
    // 0.00019 for an edge of length 100. kEpsD is the floor for very short edges.
    const double band = 16.0 * kEpsD * (ex * ex + ey * ey);
    if (fabs(s) <= (band > kEpsD ? band : kEpsD))
      ++zeros;
    else if (s > 0.0f)
      ++pos;
    else if (s < 0.0f)
      ++neg;  // NaN counts as neither and makes the point outside
  }
  // Two zeros mean a corner. A single zero is not enough: a point on the extension of an edge also
  // has one, but its other three signs differ.
  if (neg == 4 || pos == 4)
    *position = -1;
  else if (zeros == 2 || (zeros == 1 && (neg == 3 || pos == 3)))
    *position = 0;
  else
    *position = 1;
}

// Sign of the turn at p1: (0,0), (1,0), (1,1) has cross product -1 and gives 1, the opposite turn
// gives -1, and collinear points give 0.
void zrkutil_turn_sign(ZRK_POINT_F p0, ZRK_POINT_F p1, ZRK_POINT_F p2, int32_t* sign) {
  const float v = cross(p0.x - p1.x, p0.y - p1.y, p2.x - p1.x, p2.y - p1.y);
  *sign = fabsf(v) <= kEps ? 0 : v > 0.0f ? -1 : 1;
}

// Solves a + t * (b - a) = c + u * (d - c) with cross products; both t and u must lie within the
// segments. For (0,0)-(2,2) and (0,2)-(2,0) den is -8 and both numerators are -4, so t = 0.5 and
// the point is (1,1). Without a crossing point is left untouched.
int32_t zrkutil_segment_intersect(ZRK_POINT_F a, ZRK_POINT_F b, ZRK_POINT_F c, ZRK_POINT_F d,
                                  ZRK_POINT_F* point) {
  const float bax = b.x - a.x, bay = b.y - a.y;
  const float dcx = d.x - c.x, dcy = d.y - c.y;
  const float cax = c.x - a.x, cay = c.y - a.y;
  const double den = (double)bax * dcy - (double)bay * dcx;
  if (!(fabs(den) >= kDelta)) return 0;  // parallel (or NaN)
  const double t_num = (double)cax * dcy - (double)cay * dcx;
  const double u_num = (double)cax * bay - (double)cay * bax;
  bool cross_found;
  // The numerators are compared with den before dividing, so the comparisons turn round with its
  // sign. Apart from kDelta, a positive den accepts fractions in (0, 1] and a negative one [0, 1).
  if (den > kDelta)
    cross_found = u_num >= kDelta && u_num <= den && t_num >= kDelta && t_num <= den;
  else if (den < -kDelta)
    cross_found = u_num > den && u_num < kDelta && t_num > den && t_num < kDelta;
  else
    cross_found = false;
  if (!cross_found) return 0;
  const double t = t_num / den;
  point->x = a.x + (float)(t * bax);
  point->y = a.y + (float)(t * bay);
  return 1;
}

// Reorders the vertices in place by rising angle around their mean, starting from -pi. Equal
// points get equal keys and stay neighbours. Fewer than two points are left as they are.
void zrkutil_sort_polygon(ZRK_POLYGON_F* poly) {
  if (!poly || !poly->points || poly->count < 2) return;
  ZRK_POINT_F* pts = poly->points;
  const int32_t n = poly->count;
  float sx = 0.0f, sy = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    sx += pts[i].x;
    sy += pts[i].y;
  }
  const float cx = sx / (float)n, cy = sy / (float)n;
  // Insertion sort: stable, and bounded even when NaN keys make the order
  // inconsistent (a NaN key compares equal to everything).
  if (n <= ZRKUTIL_POLY_CAPACITY) {
    SortEntry e[ZRKUTIL_POLY_CAPACITY];
    for (int32_t i = 0; i < n; ++i) e[i] = {pts[i].x, pts[i].y, angle_key(pts[i].x, pts[i].y, cx, cy)};
    for (int32_t i = 1; i < n; ++i) {
      const SortEntry v = e[i];
      int32_t j = i;
      // The strict comparison leaves entries with equal keys in their order.
      for (; j > 0 && v.key < e[j - 1].key; --j) e[j] = e[j - 1];
      e[j] = v;
    }
    for (int32_t i = 0; i < n; ++i) pts[i] = {e[i].x, e[i].y};
  } else {
    // Larger polygons: same order, keys recomputed instead of buffered.
    for (int32_t i = 1; i < n; ++i) {
      const ZRK_POINT_F v = pts[i];
      const float key = angle_key(v.x, v.y, cx, cy);
      int32_t j = i;
      // The centre was fixed before the loop, so moving points doesn't change their keys.
      for (; j > 0 && key < angle_key(pts[j - 1].x, pts[j - 1].y, cx, cy); --j) pts[j] = pts[j - 1];
      pts[j] = v;
    }
  }
}

// Returns 1 with the sorted vertices in out, or 0 with out->count at 0. out->points needs room for
// ZRKUTIL_POLY_CAPACITY points, and out must not be a or b, since its count is cleared before
// theirs are read.
int32_t zrkutil_polygon_intersection(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b,
                                     ZRK_POLYGON_F* out) {
  if (!out) return 0;
  out->count = 0;
  if (!a || !b || !out->points || !a->points || !b->points || a->count < 1 || b->count < 1)
    return 0;
  const int32_t n = a->count, m = b->count;
  const ZRK_POINT_F* pa = a->points;
  const ZRK_POINT_F* pb = b->points;
  ZRK_POINT_F* o = out->points;
  int32_t k = 0;
  // Appends are bounded; an overflow means the result cannot be represented.
  auto push = [&](ZRK_POINT_F p) {
    if (k >= ZRKUTIL_POLY_CAPACITY) return false;
    o[k++] = p;
    return true;
  };
  // Vertices on the other's border count too, so shared corners may be stored more than once.
  // Repeats are harmless to the area, as an edge of zero length adds nothing.
  for (int32_t i = 0; i < n; ++i)
    if (zrkutil_point_in_polygon(pa[i], pb, m) == 1 && !push(pa[i])) return 0;
  for (int32_t j = 0; j < m; ++j)
    if (zrkutil_point_in_polygon(pb[j], pa, n) == 1 && !push(pb[j])) return 0;
  for (int32_t i = 0; i < n; ++i) {
    const ZRK_POINT_F a0 = pa[i], a1 = pa[(i + 1) % n];
    for (int32_t j = 0; j < m; ++j) {
      ZRK_POINT_F x;
      if (zrkutil_segment_intersect(a0, a1, pb[j], pb[(j + 1) % m], &x) && !push(x)) return 0;
    }
  }
  // k includes repeats, so polygons that merely share an edge can still return 1, with an area of
  // about 0.
  if (k < 3) return 0;
  out->count = k;
  zrkutil_sort_polygon(out);
  return 1;
}

// Shoelace sum over the closed outline; the absolute value makes the winding irrelevant. (0,0),
// (4,0), (0,3) sums to 12 and gives 6. Fewer than three points give 0.
float zrkutil_polygon_area(const ZRK_POLYGON_F* poly) {
  if (!poly || !poly->points || poly->count < 3) return 0.0f;
  const ZRK_POINT_F* p = poly->points;
  const int32_t n = poly->count;
  float sum = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const ZRK_POINT_F q = p[i + 1 < n ? i + 1 : 0];
    sum += p[i].x * q.y - p[i].y * q.x;
  }
  return fabsf(sum) * 0.5f;
}

void zrkutil_polygon_intersection_area(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b,
                                       float* area) {
  ZRK_POINT_F buf[ZRKUTIL_POLY_CAPACITY];
  ZRK_POLYGON_F inter = {0, buf};
  *area = zrkutil_polygon_intersection(a, b, &inter) ? zrkutil_polygon_area(&inter) : 0.0f;
}

// The common area divided by the smaller polygon's area, from 0 to 1: a small polygon wholly
// inside a large one gives 1, whatever their sizes.
void zrkutil_polygon_overlap(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b, float* ratio) {
  ZRK_POINT_F buf[ZRKUTIL_POLY_CAPACITY];
  ZRK_POLYGON_F inter = {0, buf};
  *ratio = 0.0f;
  if (!zrkutil_polygon_intersection(a, b, &inter)) return;
  const float i_area = zrkutil_polygon_area(&inter);
  const float area_a = zrkutil_polygon_area(a), area_b = zrkutil_polygon_area(b);
  const float s = area_a <= area_b ? area_a : area_b;
  // Two polygons without area would otherwise divide by zero.
  const float r = s > 0.0f ? i_area / s : 0.0f;
  // NaN (from NaN vertices) reports no overlap rather than passing through.
  *ratio = r > 1.0f ? 1.0f : r > 0.0f ? r : 0.0f;
}

void zrkutil_rotated_rect_overlap(ZRK_ROTATED_RECT a, ZRK_ROTATED_RECT b, float* ratio) {
  ZRK_POINT_F ca[4], cb[4];
  zrkutil_rotated_rect_corners(a, ca);
  zrkutil_rotated_rect_corners(b, cb);
  const ZRK_POLYGON_F pa = {4, ca}, pb = {4, cb};
  zrkutil_polygon_overlap(&pa, &pb, ratio);
}

// Multiples of a quarter turn up to pi either way use integer arithmetic, avoiding the rounding of
// sine and cosine; other angles are computed in float and truncated towards zero.
void zrkutil_rect_corners_int(ZRK_POINT center, ZRK_SIZE size, float angle,
                              ZRK_POINT corners[4]) {
  const float aa = fabsf(angle);
  // 64-bit values keep the sums below from overflowing; sat64 brings them back into range.
  const int64_t cx = center.x, cy = center.y, w = size.width, h = size.height;
  const bool flat = aa < kEps || fabsf(aa - kPi) < kEps;
  if (flat || fabsf(aa - kHalfPi) < kEps) {
    const int64_t sw = flat ? w : h, sh = flat ? h : w;  // extents along x and y
    const int64_t x0 = cx - sw / 2, y0 = cy - sh / 2;
    // The last pixel is included: centre (10,10) and size 4 x 2 span x 8 to 11 and y 9 to 10.
    const int64_t x1 = x0 + sw - 1, y1 = y0 + sh - 1;
    corners[0] = {sat64(x0), sat64(y0)};
    corners[1] = {sat64(x1), sat64(y0)};
    corners[2] = {sat64(x1), sat64(y1)};
    corners[3] = {sat64(x0), sat64(y1)};
    return;
  }
  const float c = cosf(angle) * 0.5f, s = sinf(angle) * 0.5f;
  const float fx = (float)center.x, fy = (float)center.y;
  const float fw = (float)size.width, fh = (float)size.height;
  // This branch starts at the corner on the negative width and positive height side, one place
  // earlier in the cycle than the branch above.
  const ZRK_POINT p0 = {trunc_sat(fx - fh * s - fw * c), trunc_sat(fy + fh * c - fw * s)};
  const ZRK_POINT p1 = {trunc_sat(fx + fh * s - fw * c), trunc_sat(fy - fh * c - fw * s)};
  corners[0] = p0;
  corners[1] = p1;
  // Mirrors the already truncated corner through the centre, so opposite corners stay symmetric
  // about it.
  corners[2] = {trunc_sat(2.0f * fx - (float)p0.x), trunc_sat(2.0f * fy - (float)p0.y)};
  corners[3] = {trunc_sat(2.0f * fx - (float)p1.x), trunc_sat(2.0f * fy - (float)p1.y)};
}

// The same formulas and corner order as the rotated branch of zrkutil_rect_corners_int, without
// truncation or a special case for right angles.
void zrkutil_rect_corners_f32(ZRK_POINT_F center, ZRK_SIZE size, float angle,
                              ZRK_POINT_F corners[4]) {
  const float c = cosf(angle) * 0.5f, s = sinf(angle) * 0.5f;
  const float fw = (float)size.width, fh = (float)size.height;
  const ZRK_POINT_F p0 = {center.x - fh * s - fw * c, center.y + fh * c - fw * s};
  const ZRK_POINT_F p1 = {center.x + fh * s - fw * c, center.y - fh * c - fw * s};
  corners[0] = p0;
  corners[1] = p1;
  corners[2] = {2.0f * center.x - p0.x, 2.0f * center.y - p0.y};
  corners[3] = {2.0f * center.x - p1.x, 2.0f * center.y - p1.y};
}

}  // extern "C"
