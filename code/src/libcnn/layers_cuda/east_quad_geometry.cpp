#include "libcnn/layers_cuda/east_quad_geometry.h"

#include <cmath>

namespace {

constexpr int32_t kMaxPoly = 10;

int sig(float v) { return v > 1e-8f ? 1 : (v < -1e-8f ? -1 : 0); }

bool same_point(cnn_pt a, cnn_pt b) { return sig(a.x - b.x) == 0 && sig(a.y - b.y) == 0; }

void load(const float* q, cnn_pt* p) {
  for (int k = 0; k < 4; ++k) p[k] = cnn_pt{q[2 * k], q[2 * k + 1]};
}

// Corner order 0, 1, 2, 3 becomes 3, 2, 1, 0 for a negative area.
void orient(cnn_pt* p) {
  if (cnn_geo_signed_area(p, 4) >= 0.0f) return;
  cnn_pt t = p[0];
  p[0] = p[3], p[3] = t;
  t = p[1];
  p[1] = p[2], p[2] = t;
}

// Crossing of the line a->b with the segment c->d: 2 on one line, 0 for no
// crossing, 1 and the point otherwise.
int line_cross(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d, cnn_pt* out) {
  const float s1 = cnn_geo_cross3(a, b, c), s2 = cnn_geo_cross3(a, b, d);
  if (sig(s1) == 0 && sig(s2) == 0) return 2;
  if (sig(s2 - s1) == 0) return 0;
  *out = cnn_pt{(c.x * s2 - d.x * s1) / (s2 - s1), (c.y * s2 - d.y * s1) / (s2 - s1)};
  return 1;
}

// Keeps the part of p (n points) strictly left of a->b; returns the count.
int32_t cut(cnn_pt* p, int32_t n, cnn_pt a, cnn_pt b) {
  cnn_pt cand[2 * kMaxPoly + 2];
  int32_t m = 0;
  for (int32_t i = 0; i < n; ++i) {
    const cnn_pt cur = p[i], next = p[(i + 1) % n];
    const int si = sig(cnn_geo_cross3(a, b, cur)), sn = sig(cnn_geo_cross3(a, b, next));
    if (si > 0) cand[m++] = cur;
    if (si != sn) {
      cnn_pt x = cur;  // when no crossing can be formed the slot keeps the vertex
      line_cross(a, b, cur, next, &x);
      cand[m++] = x;
    }
  }
  int32_t k = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (i > 0 && same_point(cand[i], cand[i - 1])) continue;
    if (k < kMaxPoly) p[k++] = cand[i];
  }
  while (k > 1 && same_point(p[k - 1], p[0])) --k;
  return k;
}

// Through a 32-bit integer, toward zero.
float whole(float v) {
  if (!(v == v)) return 0.0f;
  if (v >= 2147483520.0f) return 2147483520.0f;
  if (v <= -2147483520.0f) return -2147483520.0f;
  return (float)(int32_t)v;
}

// An exchange whose temporary is an integer point.
void exchange(cnn_pt* a, cnn_pt* b) {
  const cnn_pt first{whole(a->x), whole(a->y)};
  *a = *b;
  *b = first;
}

// Signed intersection of triangles (O, a, b) and (O, c, d), O the origin.
float triangle_intersection(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d) {
  const cnn_pt o{0.0f, 0.0f};
  const int s1 = sig(cnn_geo_cross3(o, a, b)), s2 = sig(cnn_geo_cross3(o, c, d));
  if (s1 == 0 || s2 == 0) return 0.0f;
  if (s1 == -1) exchange(&a, &b);
  if (s2 == -1) exchange(&c, &d);
  cnn_pt p[kMaxPoly] = {o, a, b};
  int32_t n = 3;
  n = cut(p, n, o, c);
  if (n > 0) n = cut(p, n, c, d);
  if (n > 0) n = cut(p, n, d, o);
  const double area = std::fabs((double)cnn_geo_signed_area(p, n));
  return (float)(s1 * s2 == -1 ? -area : area);
}

float iou_of(float inter, float area_a, float area_b) {
  const float denom = (float)((double)std::fabs(area_a) + std::fabs(area_b) - inter);
  return inter / denom;
}

// P on the left of or on every edge of q.
bool inside(const cnn_pt* q, cnn_pt p) {
  for (int j = 0; j < 4; ++j) {
    const cnn_pt a = q[j], b = q[(j + 1) % 4];
    if (sig((p.y - a.y) * (b.x - a.x) - (b.y - a.y) * (p.x - a.x)) < 0) return false;
  }
  return true;
}

int side(cnn_pt a, cnn_pt b, cnn_pt p) { return sig(cnn_geo_cross3(a, b, p)); }

// Foot of (x, y) on A x + B y + C = 0.
cnn_pt foot(float A, float B, float C, cnn_pt p) {
  const float d = A * A + B * B;
  return cnn_pt{(B * B * p.x - A * B * p.y - A * C) / d, (A * A * p.y - A * B * p.x - B * C) / d};
}

// The line through p perpendicular to A x + B y + C = 0.
void perpendicular(float A, float B, cnn_pt p, float* a, float* b, float* c) {
  *a = -B;
  *b = A;
  *c = B * p.x - A * p.y;
}

// One fit; `along_y` exchanges the roles of x and y in the tests.
void fit_rect(cnn_pt* P, cnn_pt* O, cnn_pt* Q, cnn_pt* R, int32_t flag, bool along_y) {
  const float A = O->y - P->y, B = P->x - O->x, C = O->x * P->y - P->x * O->y;
  if (!(A * A + B * B > 0.0f)) return;  // P and O coincide: no line to fit to
  const cnn_pt fq = foot(A, B, C, *Q), fr = foot(A, B, C, *R);
  auto key = [along_y](cnn_pt p) { return along_y ? p.y : p.x; };
  if (key(*P) > key(fq)) {
    *P = fq;
  } else if (key(fr) > key(*O)) {
    *O = fr;
  }
  float a, b, c;
  perpendicular(A, B, *P, &a, &b, &c);
  const cnn_pt gq = foot(a, b, c, *Q), gr = foot(a, b, c, *R);
  auto far = [along_y](cnn_pt p) { return along_y ? p.x : p.y; };
  if (flag == 0)
    *Q = far(gq) > far(gr) ? gq : gr;
  else
    *Q = far(gq) < far(gr) ? gq : gr;
  perpendicular(A, B, *O, &a, &b, &c);
  *R = foot(a, b, c, *Q);
}

float len2(cnn_pt a, cnn_pt b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

}  // namespace

extern "C" {

float cnn_east_poly_area(const cnn_pt* points, int32_t n) {
  return n > 0 ? cnn_geo_signed_area(points, n) : 0.0f;
}

float cnn_east_quad_intersection(const float* qa, const float* qb) {
  cnn_pt a[4], b[4];
  load(qa, a);
  load(qb, b);
  orient(a);
  orient(b);
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      sum += triangle_intersection(a[i], a[(i + 1) % 4], b[j], b[(j + 1) % 4]);
  return sum;
}

float cnn_east_quad_iou(const float* a, const float* b) {
  cnn_pt pa[4], pb[4];
  load(a, pa);
  load(b, pb);
  return iou_of(cnn_east_quad_intersection(a, b), cnn_geo_signed_area(pa, 4),
                cnn_geo_signed_area(pb, 4));
}

float cnn_east_quad_iom(const float* a, const float* b) {
  cnn_pt pa[4], pb[4];
  load(a, pa);
  load(b, pb);
  const float inter = cnn_east_quad_intersection(a, b);
  const float ia = inter / std::fabs(cnn_geo_signed_area(pa, 4));
  const float ib = inter / std::fabs(cnn_geo_signed_area(pb, 4));
  return ia > ib ? ia : ib;
}

float cnn_east_quad_intersection_clip(const float* qa, const float* qb, float* area_a,
                                      float* area_b) {
  cnn_pt a[4], b[4];
  load(qa, a);
  load(qb, b);
  const float sa = cnn_geo_signed_area(a, 4), sb = cnn_geo_signed_area(b, 4);
  if (area_a != nullptr) *area_a = sa;
  if (area_b != nullptr) *area_b = sb;
  orient(a);
  orient(b);
  bool all = true;
  for (int k = 0; k < 4 && all; ++k) all = inside(b, a[k]);
  if (all) return std::fabs(sa);
  all = true;
  for (int k = 0; k < 4 && all; ++k) all = inside(a, b[k]);
  if (all) return std::fabs(sb);
  cnn_pt poly[32];
  int32_t n = 0;
  auto add = [&](cnn_pt p) {
    if (n < 32) poly[n++] = p;
  };
  for (int i = 0; i < 4; ++i) {
    const cnn_pt s = a[i], e = a[(i + 1) % 4];
    if (inside(b, s)) add(s);
    // Crossed edges of B, nearest to the start of A's edge first.
    int edge[2];
    cnn_pt at[2];
    float dist[2];
    int found = 0;
    for (int j = 0; j < 4 && found < 2; ++j) {
      const cnn_pt c = b[j], d = b[(j + 1) % 4];
      if (side(c, d, s) * side(c, d, e) >= 0 || side(s, e, c) * side(s, e, d) >= 0) continue;
      cnn_pt x;
      if (line_cross(c, d, s, e, &x) != 1) continue;
      edge[found] = j;
      at[found] = x;
      dist[found] = len2(s, x);
      ++found;
    }
    if (found == 2 && dist[1] < dist[0]) {
      const int je = edge[0];
      edge[0] = edge[1], edge[1] = je;
      const cnn_pt t = at[0];
      at[0] = at[1], at[1] = t;
    }
    for (int f = 0; f < found; ++f) add(at[f]);
    // Where A leaves B the boundary follows B: the corners after the last
    // crossed edge that lie inside A (an edge crossed twice enters first).
    if (found > 0)
      for (int k = 1; k <= 3; ++k) {
        const cnn_pt c = b[(edge[found - 1] + k) % 4];
        if (!inside(a, c)) break;
        add(c);
      }
  }
  return cnn_geo_signed_area(poly, n);
}

float cnn_east_quad_iou_clip(const float* a, const float* b) {
  float sa = 0.0f, sb = 0.0f;
  const float inter = cnn_east_quad_intersection_clip(a, b, &sa, &sb);
  return iou_of(inter, sa, sb);
}

void cnn_east_fit_rect_x(cnn_pt* P, cnn_pt* O, cnn_pt* Q, cnn_pt* R, int32_t flag) {
  fit_rect(P, O, Q, R, flag, false);
}

void cnn_east_fit_rect_y(cnn_pt* P, cnn_pt* O, cnn_pt* Q, cnn_pt* R, int32_t flag) {
  fit_rect(P, O, Q, R, flag, true);
}

void cnn_east_rectify_quad(float* quads, int32_t index) {
  float* q = quads + (int64_t)index * 8;
  cnn_pt p[4];
  load(q, p);
  if (len2(p[0], p[1]) > len2(p[1], p[2])) {
    if (len2(p[0], p[1]) > len2(p[2], p[3]))
      cnn_east_fit_rect_x(&p[0], &p[1], &p[3], &p[2], 0);
    else
      cnn_east_fit_rect_x(&p[3], &p[2], &p[0], &p[1], 1);
  }
  if (len2(p[1], p[2]) > len2(p[0], p[1])) {
    if (len2(p[0], p[3]) > len2(p[1], p[2]))
      cnn_east_fit_rect_y(&p[0], &p[3], &p[1], &p[2], 0);
    else
      cnn_east_fit_rect_y(&p[1], &p[2], &p[0], &p[3], 1);
  }
  for (int k = 0; k < 4; ++k) q[2 * k] = p[k].x, q[2 * k + 1] = p[k].y;
}

void cnn_east_rectify_quad_horizontal(float* quads, int32_t index) {
  float* q = quads + (int64_t)index * 8;
  cnn_pt p[4];
  load(q, p);
  if (len2(p[0], p[1]) > len2(p[2], p[3]))
    cnn_east_fit_rect_x(&p[0], &p[1], &p[3], &p[2], 0);
  else
    cnn_east_fit_rect_x(&p[3], &p[2], &p[0], &p[1], 1);
  for (int k = 0; k < 4; ++k) q[2 * k] = p[k].x, q[2 * k + 1] = p[k].y;
}

}  // extern "C"
