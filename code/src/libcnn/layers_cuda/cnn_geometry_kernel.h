// Plane geometry shared by the quadrilateral, rotated-box and polygon
// overlaps: cross products, fan (shoelace) areas, segment tests and the
// centroid ordering of a point set. Single precision, no allocation; each
// overlap adds its own acceptance rules on top.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcuda/qdev_defs.h"

struct cnn_pt {
  float x, y;
};

// u x v = u.x * v.y - v.x * u.y.
inline QDEV_HD float cnn_geo_cross(cnn_pt u, cnn_pt v) { return u.x * v.y - v.x * u.y; }

inline QDEV_HD cnn_pt cnn_geo_sub(cnn_pt a, cnn_pt b) { return cnn_pt{a.x - b.x, a.y - b.y}; }

// (a - o) x (b - o): positive when o, a, b turn counter-clockwise (y up).
inline QDEV_HD float cnn_geo_cross3(cnn_pt o, cnn_pt a, cnn_pt b) {
  return cnn_geo_cross(cnn_geo_sub(a, o), cnn_geo_sub(b, o));
}

inline QDEV_HD double cnn_geo_abs(double v) { return v < 0.0 ? -v : v; }

// Fan area from the first vertex: the sum over k of |(p_k - p_0) x (p_k+1 - p_0)| / 2,
// accumulated in double. Exact for a convex polygon in angular order; 0 below
// three points.
inline QDEV_HD float cnn_geo_fan_area(const cnn_pt* p, int32_t n) {
  if (n < 3) return 0.0f;
  double s = 0.0;
  for (int32_t k = 1; k + 1 < n; ++k) s += cnn_geo_abs((double)cnn_geo_cross3(p[0], p[k], p[k + 1])) * 0.5;
  return (float)s;
}

inline QDEV_HD float cnn_geo_min(float a, float b) { return a < b ? a : b; }
inline QDEV_HD float cnn_geo_max(float a, float b) { return a > b ? a : b; }

// Bounding boxes of segments ab and cd overlap (touching included).
inline QDEV_HD bool cnn_geo_segment_boxes_overlap(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d) {
  return cnn_geo_min(a.x, b.x) <= cnn_geo_max(c.x, d.x) && cnn_geo_min(c.x, d.x) <= cnn_geo_max(a.x, b.x) &&
         cnn_geo_min(a.y, b.y) <= cnn_geo_max(c.y, d.y) && cnn_geo_min(c.y, d.y) <= cnn_geo_max(a.y, b.y);
}

// Each segment's ends lie strictly on opposite sides of the other's line;
// touching or collinear segments do not cross.
inline QDEV_HD bool cnn_geo_segments_straddle(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d) {
  const float ab_c = cnn_geo_cross3(a, b, c), ab_d = cnn_geo_cross3(a, b, d);
  const float cd_a = cnn_geo_cross3(c, d, a), cd_b = cnn_geo_cross3(c, d, b);
  return ab_c * ab_d < 0.0f && cd_a * cd_b < 0.0f;
}

// Parametric crossing of a0a1 and b0b1: false when the directions are
// parallel within eps (|det| <= eps) or either parameter is outside the open
// interval (0, 1); else the point a0 + t (a1 - a0).
inline QDEV_HD bool cnn_geo_segment_crossing(cnn_pt a0, cnn_pt a1, cnn_pt b0, cnn_pt b1, float eps,
                                             cnn_pt* out) {
  const cnn_pt da = cnn_geo_sub(a1, a0), db = cnn_geo_sub(b1, b0), w = cnn_geo_sub(b0, a0);
  const float det = cnn_geo_cross(da, db);
  if (det >= -eps && det <= eps) return false;
  const float t = cnn_geo_cross(w, db) / det;
  const float u = cnn_geo_cross(w, da) / det;
  if (!(t > 0.0f && t < 1.0f && u > 0.0f && u < 1.0f)) return false;
  out->x = a0.x + t * da.x;
  out->y = a0.y + t * da.y;
  return true;
}

// Pseudo-angle around a centre: dx/d on the upper half (dy >= 0), -2 - dx/d
// below; keys fall monotonically as the angle grows from (1, 0), so ascending
// keys run clockwise. A point on the centre gets key 0 rather than 0/0.
inline QDEV_HD float cnn_geo_centroid_key(cnn_pt p, cnn_pt c) {
  const float dx = p.x - c.x, dy = p.y - c.y;
  const float d = sqrtf(dx * dx + dy * dy);
  if (!(d > 0.0f)) return 0.0f;
  return dy / d >= 0.0f ? dx / d : -2.0f - dx / d;
}

// Orders points by ascending centroid key (stable insertion sort), giving a
// convex point set one winding for the fan area.
inline QDEV_HD void cnn_geo_sort_around_centroid(cnn_pt* p, int32_t n) {
  if (n <= 1) return;
  cnn_pt c{0.0f, 0.0f};
  for (int32_t i = 0; i < n; ++i) {
    c.x += p[i].x;
    c.y += p[i].y;
  }
  c.x /= (float)n;
  c.y /= (float)n;
  for (int32_t i = 1; i < n; ++i) {
    const cnn_pt v = p[i];
    const float key = cnn_geo_centroid_key(v, c);
    int32_t j = i - 1;
    while (j >= 0 && cnn_geo_centroid_key(p[j], c) > key) {
      p[j + 1] = p[j];
      --j;
    }
    p[j + 1] = v;
  }
}

// Signed shoelace area: half the sum of x_i * y_i+1 - y_i * x_i+1 over the
// closed polygon, in single precision; counter-clockwise (y up) is positive.
inline QDEV_HD float cnn_geo_signed_area(const cnn_pt* p, int32_t n) {
  float s = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const cnn_pt a = p[i], b = p[(i + 1) % n];
    s += a.x * b.y - a.y * b.x;
  }
  return s * 0.5f;
}
