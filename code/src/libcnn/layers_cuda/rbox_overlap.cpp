/*
 * Computes how much two rotated boxes overlap, and ranks records by score. cnn_rbox_iou shifts the
 * angles on local copies, settles identical and oversized boxes early, then has the overlap
 * polygon built: corners of one box inside the other plus edge crossings, sorted around their
 * centroid and summed as a fan of triangles. The sort must come before the area, because the
 * points are collected in no outline order. The centre-box functions do the same for unrotated
 * boxes with plain interval arithmetic. No state is kept between calls.
 */
#include "libcnn/layers_cuda/rbox_overlap.h"

#include <cmath>
#include <cstring>

namespace {

// Collection does no bounds check, so the array must hold the full worst case.
constexpr int32_t kMaxPoints = 24;

bool close(float a, float b) { return std::fabs(a - b) < 1e-5f; }

}  // namespace

extern "C" {

void cnn_rbox_corners(const float* box, cnn_pt* P) {
  const double rad = (double)box[4] * 3.14159265358979323846 / 180.0;
  const float c = (float)std::cos(rad), s = (float)std::sin(rad);
  const float cx = box[0], cy = box[1], hw = box[2] / 2, hh = box[3] / 2;
  // The corners run (-w, +h), (+w, +h), (+w, -h), (-w, -h) before rotation; cnn_point_in_rect
  // relies on this turning direction for its sign test.
  P[0] = cnn_pt{cx - hh * s - hw * c, cy + hh * c - hw * s};
  P[1] = cnn_pt{cx - hh * s + hw * c, cy + hh * c + hw * s};
  P[2] = cnn_pt{cx + hh * s + hw * c, cy - hh * c + hw * s};
  P[3] = cnn_pt{cx + hh * s - hw * c, cy - hh * c - hw * s};
}

int32_t cnn_point_in_rect(cnn_pt p, const cnn_pt* P) {
  for (int k = 0; k < 4; ++k)
    if (cnn_geo_cross(cnn_geo_sub(P[k], p), cnn_geo_sub(P[(k + 1) % 4], p)) * 0.5f > 0.0f) return 0;
  return 1;
}

int32_t cnn_rbox_edge_intersection(const cnn_pt* A, const cnn_pt* B, int32_t j, int32_t k,
                                   cnn_pt* out) {
  return cnn_geo_segment_crossing(A[j], A[(j + 1) % 4], B[k], B[(k + 1) % 4], 1e-5f, out) ? 1 : 0;
}

void cnn_sort_points_around_centroid(cnn_pt* points, int32_t n) {
  cnn_geo_sort_around_centroid(points, n);
}

float cnn_rbox_poly_area(const cnn_pt* points, int32_t n) { return cnn_geo_fan_area(points, n); }

int32_t cnn_rbox_collect_points(const float* a, const float* b, cnn_pt* points) {
  cnn_pt A[4], B[4];
  cnn_rbox_corners(a, A);
  cnn_rbox_corners(b, B);
  int32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    if (cnn_point_in_rect(A[i], B)) points[n++] = A[i];
    if (cnn_point_in_rect(B[i], A)) points[n++] = B[i];
  }
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k)
      if (cnn_rbox_edge_intersection(A, B, j, k, &points[n])) ++n;
  return n;
}

float cnn_rbox_intersection(const float* a, const float* b) {
  cnn_pt points[kMaxPoints];
  const int32_t n = cnn_rbox_collect_points(a, b, points);
  cnn_sort_points_around_centroid(points, n);
  return cnn_rbox_poly_area(points, n);
}

float cnn_rbox_iou(const float* a, const float* b) {
  float ra[5], rb[5];
  std::memcpy(ra, a, sizeof(ra));
  std::memcpy(rb, b, sizeof(rb));
  // An input angle of 90 becomes 0, which lays w along the x axis.
  ra[4] -= 90.0f;
  rb[4] -= 90.0f;
  bool same = true;
  for (int k = 0; k < 5; ++k) same = same && close(ra[k], rb[k]);
  if (same) return 1.0f;
  if (ra[2] > 100000.0f || ra[3] > 100000.0f || rb[2] > 100000.0f || rb[3] > 100000.0f) return 0.0f;
  const float i = cnn_rbox_intersection(ra, rb);
  const float iou = i / (ra[2] * ra[3] + rb[2] * rb[3] - i);
  return iou < 0.0f ? 0.0f : iou;
}

int32_t cnn_rbox_select_topk(float* records, int32_t count, int32_t n) {
  if (records == nullptr || count <= 0 || n <= 0) return 0;
  const int32_t m = n < count ? n : count;
  for (int32_t i = 0; i < m; ++i) {
    int32_t best = i;
    for (int32_t j = i + 1; j < count; ++j)
      if (records[8 * j + 5] > records[8 * best + 5]) best = j;
    if (best != i) {
      float t[8];
      std::memcpy(t, records + 8 * i, sizeof(t));
      std::memcpy(records + 8 * i, records + 8 * best, sizeof(t));
      std::memcpy(records + 8 * best, t, sizeof(t));
    }
  }
  return m;
}

float cnn_center_box_intersection(const float* a, const float* b) {
  const float w = cnn_geo_min(a[0] + a[2] / 2, b[0] + b[2] / 2) - cnn_geo_max(a[0] - a[2] / 2, b[0] - b[2] / 2);
  const float h = cnn_geo_min(a[1] + a[3] / 2, b[1] + b[3] / 2) - cnn_geo_max(a[1] - a[3] / 2, b[1] - b[3] / 2);
  return w <= 0.0f || h <= 0.0f ? 0.0f : w * h;
}

float cnn_center_box_iou(const float* a, const float* b) {
  const float i = cnn_center_box_intersection(a, b);
  // Boxes (0, 0, 4, 4) and (3, 0, 4, 4) share 1 x 4, giving 4 / (16 + 16 - 4) = 0.143.
  return i / (a[2] * a[3] + b[2] * b[3] - i);
}

float cnn_triangle_area(cnn_pt a, cnn_pt b, cnn_pt c) { return cnn_geo_cross3(a, b, c) * 0.5f; }

}  // extern "C"
