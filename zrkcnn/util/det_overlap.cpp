// Overlap ratios of boxes, rotated boxes and quadrilaterals. The intersection
// polygon has its own inside test: the support library's counts a polygon
// vertex lying on the test point's row on both of its edges, which loses half
// the overlap of boxes whose corners share a row (a box moved sideways).
// Corners, angular sort and shoelace areas are the support library's.
#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>

#include "support/geometry/zrk_geometry.h"
#include "support/zrk_status.h"
#include "zrkcnn/util/det_geometry.h"

namespace {

constexpr float kEps = 1.1920929e-7f;

inline float finite_or_zero(float r) { return isfinite(r) ? r : 0.0f; }

inline bool has_nan(const ZRKCNN_BOX& b) { return isnan(b.cx) || isnan(b.cy) || isnan(b.w) || isnan(b.h); }

ZRK_ROTATED_RECT as_rect(const ZRKCNN_RBOX& b) {
  return ZRK_ROTATED_RECT{b.cx, b.cy, b.w, b.h, b.angle};
}

// I / (area_a + area_b − I + eps); an empty intersection gives 0 and a
// denominator that rounding drove to zero or below gives FLT_MAX, so that a
// follower lying inside the kept box still counts as covered.
float ratio_of(float inter, float area_a, float area_b) {
  if (!(inter > 0)) return 0.0f;
  const float den = area_b + area_a - inter + kEps;
  if (den != den) return 0.0f;
  if (!(den > 0)) return FLT_MAX;
  return finite_or_zero(inter / den);
}

// Inside or on the border. Edge i runs to the previous vertex; a row crossing
// counts when exactly one end is at or above the point's row, so a vertex on
// that row is counted once.
bool inside(ZRK_POINT_F p, const ZRK_POLYGON_F& poly) {
  bool in = false;
  const int32_t n = poly.count;
  for (int32_t i = 0; i < n; ++i) {
    const ZRK_POINT_F c = poly.points[i], q = poly.points[i == 0 ? n - 1 : i - 1];
    if ((c.y >= p.y) != (q.y >= p.y)) {
      const float xs = c.x + (q.x - c.x) * (p.y - c.y) / (q.y - c.y);
      if (fabsf(p.x - xs) < kEps) return true;
      if (p.x < xs) in = !in;
    }
    if (fabsf(c.y - p.y) < kEps && fabsf(q.y - p.y) < kEps &&
        p.x >= std::min(c.x, q.x) && p.x <= std::max(c.x, q.x))
      return true;
  }
  return in;
}

// Proper crossing of p0→p1 and q0→q1 in double precision; the point is
// p0 + (t / den)(p1 − p0).
bool crossing(ZRK_POINT_F p0, ZRK_POINT_F p1, ZRK_POINT_F q0, ZRK_POINT_F q1, ZRK_POINT_F* out) {
  constexpr double kDelta = 2.220446049250313e-16;
  const double px = (double)p1.x - p0.x, py = (double)p1.y - p0.y;
  const double qx = (double)q1.x - q0.x, qy = (double)q1.y - q0.y;
  const double den = qy * px - qx * py;
  if (!(fabs(den) >= kDelta)) return false;  // parallel (or NaN)
  const double dy = (double)p0.y - q0.y, dx = (double)p0.x - q0.x;
  const double s = dy * px - dx * py, t = dy * qx - dx * qy;
  const bool pos = den >= kDelta;  // a value below delta counts as not positive
  if ((s >= kDelta) != pos || (t >= kDelta) != pos) return false;
  if (fabs(s) > fabs(den) || fabs(t) > fabs(den)) return false;
  const double f = t / den;
  *out = ZRK_POINT_F{(float)(p0.x + f * px), (float)(p0.y + f * py)};
  return true;
}

// Two convex quadrilaterals give at most 4 + 4 + 16 candidates; larger
// polygons stop collecting when the buffer is full.
constexpr int32_t kCandidates = 64;

int32_t collect(const ZRK_POLYGON_F& a, const ZRK_POLYGON_F& b, ZRK_POINT_F* buf) {
  int32_t n = 0;
  for (int32_t i = 0; i < a.count && n < kCandidates; ++i)
    if (inside(a.points[i], b)) buf[n++] = a.points[i];
  for (int32_t i = 0; i < b.count && n < kCandidates; ++i)
    if (inside(b.points[i], a)) buf[n++] = b.points[i];
  for (int32_t i = 0; i < a.count; ++i) {
    const ZRK_POINT_F p0 = a.points[i], p1 = a.points[i + 1 < a.count ? i + 1 : 0];
    for (int32_t j = 0; j < b.count && n < kCandidates; ++j) {
      const ZRK_POINT_F q0 = b.points[j], q1 = b.points[j + 1 < b.count ? j + 1 : 0];
      if (crossing(p0, p1, q0, q1, &buf[n])) ++n;
    }
  }
  return n;
}

float intersection_area(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b) {
  ZRK_POINT_F pts[ZRKCNN_INTERSECTION_MAX];
  ZRK_POLYGON_F poly{0, pts};
  return zrkcnn_convex_intersection(a, b, &poly) ? zrkutil_polygon_area(&poly) : 0.0f;
}

}  // namespace

extern "C" {

int32_t zrkcnn_box_iou(const ZRKCNN_BOX* a, const ZRKCNN_BOX* b, float* ratio) {
  if (!a || !b || !ratio) return ZRK_ERR_NULL;
  if (has_nan(*a) || has_nan(*b)) {  // min/max would quietly drop the NaN side
    *ratio = 0.0f;
    return ZRK_OK;
  }
  const float ow = std::min(a->cx + a->w / 2, b->cx + b->w / 2) -
                   std::max(a->cx - a->w / 2, b->cx - b->w / 2);
  const float oh = std::min(a->cy + a->h / 2, b->cy + b->h / 2) -
                   std::max(a->cy - a->h / 2, b->cy - b->h / 2);
  if (ow < 0 || oh < 0) {
    *ratio = 0.0f;
    return ZRK_OK;
  }
  const float inter = ow * oh;
  *ratio = finite_or_zero(inter / (b->w * b->h + a->w * a->h - inter + kEps));
  return ZRK_OK;
}

int32_t zrkcnn_rotated_iou_b(const ZRKCNN_RBOX* a, const ZRKCNN_RBOX* b, float* ratio) {
  if (!a || !b || !ratio) return ZRK_ERR_NULL;
  ZRK_POINT_F ca[4], cb[4];
  zrkutil_rotated_rect_corners(as_rect(*a), ca);
  zrkutil_rotated_rect_corners(as_rect(*b), cb);
  const ZRK_POLYGON_F pa{4, ca}, pb{4, cb};
  *ratio = ratio_of(intersection_area(&pa, &pb), zrkutil_polygon_area(&pa),
                    zrkutil_polygon_area(&pb));
  return ZRK_OK;
}

void zrkcnn_rotated_iou(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b, float area_a,
                        float area_b, float* ratio) {
  if (!ratio) return;
  *ratio = 0.0f;
  if (!a || !b || !a->points || !b->points) return;
  *ratio = ratio_of(intersection_area(a, b), area_a, area_b);
}

int32_t zrkcnn_convex_intersection(const ZRK_POLYGON_F* a, const ZRK_POLYGON_F* b,
                                   ZRK_POLYGON_F* out) {
  if (!out) return 0;
  out->count = 0;
  if (!a || !b || !out->points || !a->points || !b->points || a->count < 1 || b->count < 1)
    return 0;
  ZRK_POINT_F buf[kCandidates];
  int32_t n = collect(*a, *b, buf);
  if (n < 3) {
    memcpy(out->points, buf, sizeof(ZRK_POINT_F) * (size_t)n);
    out->count = n;
    return 0;
  }
  ZRK_POLYGON_F poly{n, buf};
  zrkutil_sort_polygon(&poly);
  if (n > ZRKCNN_INTERSECTION_MAX) {
    // Coincident points (a shared corner found as a vertex and as a crossing)
    // go first, keeping the angular order.
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i) {
      bool seen = false;
      for (int32_t k = 0; k < m && !seen; ++k)
        seen = buf[k].x == buf[i].x && buf[k].y == buf[i].y;
      if (!seen) buf[m++] = buf[i];
    }
    n = m;
  }
  while (n > ZRKCNN_INTERSECTION_MAX) {
    // Then the point closest to its successor: near-duplicates from rounding.
    int32_t best = 0;
    double best_d = INFINITY;
    for (int32_t i = 0; i < n; ++i) {
      const ZRK_POINT_F p = buf[i], q = buf[(i + 1) % n];
      const double dx = (double)p.x - q.x, dy = (double)p.y - q.y;
      const double dd = dx * dx + dy * dy;
      if (dd < best_d) best_d = dd, best = i;
    }
    memmove(buf + best, buf + best + 1, sizeof(ZRK_POINT_F) * (size_t)(n - best - 1));
    --n;
  }
  memcpy(out->points, buf, sizeof(ZRK_POINT_F) * (size_t)n);
  out->count = n;
  return n >= 3 ? 1 : 0;
}

}  // extern "C"
