// Minimum-area rectangles: by the edge directions of a polygon (every edge
// proposes a direction, no hull), and by rotating calipers on the convex hull
// of an integer point set.
#include <float.h>
#include <math.h>
#include <string.h>

#include "support/zrk_memtab.h"
#include "support/zrk_status.h"
#include "support/hull/zrk_hull.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

inline bool aligned8(const void* p) { return ((uintptr_t)p & 7) == 0; }

int32_t by_edges(const ZRKCNN_POINT_LIST_F* list, ZRK_POINT_F* c1, ZRK_POINT_F* c2,
                 ZRK_POINT_F* c3, ZRK_POINT_F* c4, float* angle, bool want_angle, void* scratch) {
  if (!list || !list->points || !c1 || !c2 || !c3 || !c4 || (want_angle && !angle) || !scratch ||
      !aligned8(scratch))
    return ZRK_ERR_NULL;
  const int32_t m = list->count;
  if (m < 1 || m > list->capacity) return ZRK_ERR_PARAM;
  const ZRK_POINT_F* p = list->points;
  uint8_t* base = static_cast<uint8_t*>(scratch);
  const uint64_t r = zrk_round128_u((uint64_t)m * 8);
  ZRK_POINT_F* edges = reinterpret_cast<ZRK_POINT_F*>(base);
  ZRK_POINT_F* rot = reinterpret_cast<ZRK_POINT_F*>(base + r);
  float* angles = reinterpret_cast<float*>(base + 2 * r);

  zrkcnn_polygon_edge_vectors(p, m, edges);
  zrkcnn_edge_angles_quarter(edges, m, angles);

  // The first direction is taken whatever its area (also NaN); a later one
  // only when strictly smaller.
  float best_area = 3.4028235e38f, best_theta = 0;
  float bx0 = 0, bx1 = 0, by0 = 0, by1 = 0;
  for (int32_t i = 0; i < m; ++i) {
    const float th = angles[i], c = cosf(th), s = sinf(th);
    float x0 = FLT_MAX, x1 = -FLT_MAX, y0 = FLT_MAX, y1 = -FLT_MAX;
    for (int32_t k = 0; k < m; ++k) {
      const float xr = c * p[k].x + s * p[k].y, yr = c * p[k].y - s * p[k].x;
      rot[k] = ZRK_POINT_F{xr, yr};
      x0 = fminf(x0, xr);
      x1 = fmaxf(x1, xr);
      y0 = fminf(y0, yr);
      y1 = fmaxf(y1, yr);
    }
    const float area = (y1 - y0) * (x1 - x0);
    if (i == 0 || area < best_area) {
      best_area = area;
      best_theta = th;
      bx0 = x0, bx1 = x1, by0 = y0, by1 = y1;
    }
  }
  const float c = cosf(best_theta), s = sinf(best_theta);
  auto back = [&](float xr, float yr) { return ZRK_POINT_F{c * xr - s * yr, s * xr + c * yr}; };
  *c1 = back(bx0, by1);
  *c2 = back(bx1, by1);
  *c3 = back(bx1, by0);
  *c4 = back(bx0, by0);
  if (want_angle) *angle = best_theta;
  return ZRK_OK;
}

struct Vec {
  double x, y;
};
inline Vec sub(ZRK_POINT a, ZRK_POINT b) { return Vec{(double)a.x - b.x, (double)a.y - b.y}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double dotp(ZRK_POINT p, Vec d) { return (double)p.x * d.x + (double)p.y * d.y; }
// Quarter turn in the hull's turning sense: (-1,0) -> (0,1) -> (1,0) -> (0,-1).
inline Vec quarter(Vec d) { return Vec{d.y, -d.x}; }

// Four calipers on a hull whose shoelace sum is negative, without repeated
// or collinear vertices (zrkcnn_convex_hull_i32). Caliper 0 starts at the
// lowest point along (-1, 0), then caliper 1 at the leftmost along (0, 1),
// 2 at the top along (1, 0), 3 at the rightmost along (0, -1). Each step
// turns all four by the smallest angle that lays one of them on its next
// edge (the first caliper on ties) and measures the rectangle there.
void calipers(const ZRK_POINT* h, int32_t k, ZRKCNN_MIN_AREA_RECT* out) {
  int32_t idx[4] = {0, 0, 0, 0};
  for (int32_t i = 1; i < k; ++i) {
    const ZRK_POINT p = h[i];
    const ZRK_POINT q0 = h[idx[0]], q1 = h[idx[1]], q2 = h[idx[2]], q3 = h[idx[3]];
    // Among equal extremes the vertex whose outgoing edge lies on the side.
    if (p.y < q0.y || (p.y == q0.y && p.x > q0.x)) idx[0] = i;
    if (p.x < q1.x || (p.x == q1.x && p.y < q1.y)) idx[1] = i;
    if (p.y > q2.y || (p.y == q2.y && p.x < q2.x)) idx[2] = i;
    if (p.x > q3.x || (p.x == q3.x && p.y > q3.y)) idx[3] = i;
  }
  Vec dir[4] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
  double best = INFINITY;
  for (int32_t step = 0; step < k; ++step) {
    int32_t c = 0;
    double best_cos = -INFINITY;
    Vec unit[4];
    for (int32_t j = 0; j < 4; ++j) {
      const Vec e = sub(h[(idx[j] + 1) % k], h[idx[j]]);
      const double len = sqrt(dot(e, e));
      unit[j] = Vec{e.x / len, e.y / len};
      const double cs = dot(dir[j], unit[j]);
      if (cs > best_cos) best_cos = cs, c = j;
    }
    dir[c] = unit[c];
    for (int32_t j = 1; j < 4; ++j) dir[(c + j) & 3] = quarter(dir[(c + j - 1) & 3]);

    // Calipers 1 and 3 bound the extent along dir[0], 0 and 2 along dir[1].
    const double t1 = dotp(h[idx[1]], dir[0]), t3 = dotp(h[idx[3]], dir[0]);
    const double s0 = dotp(h[idx[0]], dir[1]), s2 = dotp(h[idx[2]], dir[1]);
    const double ext0 = fabs(t1 - t3), ext1 = fabs(s2 - s0);
    const double area = ext0 * ext1;
    if (area <= best) {
      best = area;
      const double tm = (t1 + t3) / 2, sm = (s0 + s2) / 2;
      out->cx = (float)(dir[0].x * tm + dir[1].x * sm);
      out->cy = (float)(dir[0].y * tm + dir[1].y * sm);
      const bool along0 = (c & 1) == 0;
      out->w = (float)(along0 ? ext0 : ext1);
      out->h = (float)(along0 ? ext1 : ext0);
      out->angle = (float)atan2(dir[c].y, dir[c].x) * 57.29578f;
    }
    idx[c] = (idx[c] + 1) % k;
  }
}

}  // namespace

extern "C" {

int32_t zrkcnn_min_rect_work_size(int32_t n, uint64_t* out) {
  if (!out) return ZRK_ERR_NULL;
  if (n < 0) return ZRK_ERR_PARAM;
  const uint64_t u = (uint64_t)n;
  *out = zrk_round128_u(4 * u) + 2 * zrk_round128_u(8 * u);
  return ZRK_OK;
}

void zrkcnn_polygon_edge_vectors(const ZRK_POINT_F* points, int32_t m, ZRK_POINT_F* edges) {
  if (!points || !edges) return;
  for (int32_t i = 0; i < m; ++i) {
    const ZRK_POINT_F a = points[i], b = points[i + 1 < m ? i + 1 : 0];
    edges[i] = ZRK_POINT_F{b.x - a.x, b.y - a.y};
  }
}

void zrkcnn_edge_angles_quarter(const ZRK_POINT_F* edges, int32_t m, float* angles) {
  if (!edges || !angles) return;
  for (int32_t i = 0; i < m; ++i) {
    const float a = atan2f(edges[i].y, edges[i].x);
    float t = a - floorf(a / kHalfPi) * kHalfPi;
    // Rounding can leave the reduced value a hair outside [0, pi/2); both
    // ends mean the same direction as 0.
    if (!(t >= 0 && t < kHalfPi) && t == t) t = 0;
    angles[i] = t;
  }
}

int32_t zrkcnn_min_rect_by_edges(const ZRKCNN_POINT_LIST_F* list, ZRK_POINT_F* c1, ZRK_POINT_F* c2,
                                 ZRK_POINT_F* c3, ZRK_POINT_F* c4, void* scratch) {
  return by_edges(list, c1, c2, c3, c4, nullptr, false, scratch);
}

int32_t zrkcnn_min_rect_by_edges_angle(const ZRKCNN_POINT_LIST_F* list, ZRK_POINT_F* c1,
                                       ZRK_POINT_F* c2, ZRK_POINT_F* c3, ZRK_POINT_F* c4,
                                       float* angle, void* scratch) {
  return by_edges(list, c1, c2, c3, c4, angle, true, scratch);
}

int32_t zrkcnn_min_area_rect_mem_size(int32_t count, uint64_t* size) {
  if (!size) return ZRK_ERR_NULL;
  if (count < 0) return ZRK_ERR_PARAM;
  uint64_t hull = 0;
  zrkcnn_convex_hull_mem_size_i32(count, &hull);
  *size = zrk_round128_u(hull) + zrk_round128_u((uint64_t)count * 8);
  return ZRK_OK;
}

int32_t zrkcnn_min_area_rect(const ZRK_POINT* points, ZRK_SIZE map_size, int32_t count,
                             int32_t* result, ZRKCNN_MIN_AREA_RECT* rect, void* scratch,
                             uint64_t scratch_size) {
  (void)map_size;
  if (!result || !rect) return ZRK_ERR_NULL;
  *result = 0;
  memset(rect, 0, sizeof *rect);
  if (count < 0) return ZRK_ERR_PARAM;
  if (count <= 2) return ZRK_OK;  // no hull is built
  if (!points || !scratch || !aligned8(scratch)) return ZRK_ERR_NULL;
  uint64_t need = 0;
  zrkcnn_min_area_rect_mem_size(count, &need);
  if (scratch_size < need) return ZRK_ERR_MEM_SIZE;

  uint64_t hull_bytes = 0;
  zrkcnn_convex_hull_mem_size_i32(count, &hull_bytes);
  ZRK_POINT* hull = reinterpret_cast<ZRK_POINT*>(static_cast<uint8_t*>(scratch) +
                                                 zrk_round128_u(hull_bytes));
  int32_t k = 0;
  zrkcnn_convex_hull_i32(points, count, hull, &k, scratch);
  if (k < 3) return ZRK_OK;
  calipers(hull, k, rect);
  *result = 1;
  return ZRK_OK;
}

}  // extern "C"
