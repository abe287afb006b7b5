// Quadrilateral overlap by vertex collection: shared corners, corners inside
// or on the other quad, and edge crossings, ordered around the leftmost point.
#include "libcnn/layers_cuda/ylout_quad_nms.h"

#include <cmath>
#include <cstring>

namespace {

// Compares detections four corners at a time and thins them greedily. The two suppression entry
// points sort the quads by score, then hand each surviving quad and the lower-scored ones after it
// to quad_iou. It rejects pairs with disjoint bounding boxes, repairs self-crossing quads,
// collects the corners of the common region and divides the fan areas. Suppression marks an entry
// with class -1, and compact later drops it, so quads, scores and classes must stay parallel
// throughout. The work happens in the caller's arrays and fixed stack buffers.
constexpr double kTol = 1e-6;
// Four shared or inside corners per quad and sixteen edge crossings.
constexpr int32_t kMaxPoints = 24;

bool near(float a, float b) { return std::fabs((double)(a - b)) < kTol; }
// Tolerance is absolute and applied per axis, so two corners can match while differing slightly in
// both x and y.
bool same(cnn_pt a, cnn_pt b) { return near(a.x, b.x) && near(a.y, b.y); }

void load(const float* q, cnn_pt* p) {
  for (int k = 0; k < 4; ++k) p[k] = cnn_pt{q[2 * k], q[2 * k + 1]};
}

struct bbox {
  float minx, miny, maxx, maxy;
};

// The starting values assume coordinates within -10000 to 10000.
bbox bounds(const cnn_pt* p) {
  bbox b{10000.0f, 10000.0f, -10000.0f, -10000.0f};
  for (int k = 0; k < 4; ++k) {
    b.minx = p[k].x < b.minx ? p[k].x : b.minx;
    b.maxx = p[k].x > b.maxx ? p[k].x : b.maxx;
    b.miny = p[k].y < b.miny ? p[k].y : b.miny;
    b.maxy = p[k].y > b.maxy ? p[k].y : b.maxy;
  }
  return b;
}

// Needs boxes that really overlap: for boxes apart on both axes, iw and ih would both be negative
// and their product would look like a real intersection. The rejection test in quad_iou ensures
// this.
float bbox_iou(const bbox& a, const bbox& b) {
  const float iw = cnn_geo_min(a.maxx, b.maxx) - cnn_geo_max(a.minx, b.minx);
  const float ih = cnn_geo_min(a.maxy, b.maxy) - cnn_geo_max(a.miny, b.miny);
  const float inter = iw * ih;
  return inter / ((a.maxx - a.minx) * (a.maxy - a.miny) + (b.maxx - b.minx) * (b.maxy - b.miny) -
                  inter);
}

// A self-crossing quad is brought into drawing order by swapping the two
// vertices of the crossing edges.
void untangle(cnn_pt* p) {
  float x, y;
  // For (0,0), (1,1), (1,0), (0,1) edges 0-1 and 2-3 cross, and swapping vertices 1 and 2 gives
  // the square (0,0), (1,0), (1,1), (0,1). Otherwise the crossing edges are 1-2 and 3-0, which
  // swapping 0 and 1 undoes.
  if (cnn_segment_intersection(p[0], p[1], p[2], p[3], &x, &y)) {
    const cnn_pt t = p[1];
    p[1] = p[2];
    p[2] = t;
  } else {
    const cnn_pt t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

int32_t shape_of(const cnn_pt* p) {
  float q[8];
  for (int k = 0; k < 4; ++k) {
    q[2 * k] = p[k].x;
    q[2 * k + 1] = p[k].y;
  }
  return cnn_quad_shape(q);
}

// Two unit squares shifted by 0.5 in x and y share no corner; one corner of each lies inside the
// other and two edge crossings are added. Those four points enclose 0.25, so the result is 0.25 /
// (1 + 1 - 0.25), about 0.143.
float quad_iou(const float* qa, const float* qb, bool bbox_fallback) {
  cnn_pt A[4], B[4];
  load(qa, A);
  load(qb, B);
  const bbox ba = bounds(A), bb = bounds(B);
  // Boxes that merely touch count as disjoint.
  if (ba.maxx <= bb.minx || ba.minx >= bb.maxx || bb.miny >= ba.maxy || ba.miny >= bb.maxy)
    return 0.0f;
  const int32_t sa = shape_of(A), sb = shape_of(B);
  if (sa == 1 || sb == 1) return bbox_fallback ? bbox_iou(ba, bb) : 0.0f;
  if (sa == 2) untangle(A);
  if (sb == 2) untangle(B);

  cnn_pt list[kMaxPoints];
  int32_t n = 0;
  bool mark_a[4] = {false, false, false, false}, mark_b[4] = {false, false, false, false};
  // pair[i] is the corner of B that coincides with corner i of A, or -1. The crossing loop uses it
  // to skip edges that meet at a shared corner.
  int32_t pair[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i)
    for (int l = 0; l < 4; ++l)
      if (!mark_b[l] && same(A[i], B[l])) {
        pair[i] = l;
        mark_a[i] = mark_b[l] = true;
        list[n++] = A[i];
        break;
      }
  float qA[8], qB[8];
  // Copied after untangle so the edge tests see the repaired order; relies on cnn_pt being exactly
  // two floats.
  std::memcpy(qA, A, sizeof(qA));
  std::memcpy(qB, B, sizeof(qB));
  for (int i = 0; i < 4; ++i)
    if (!mark_a[i] && (cnn_point_in_poly(B, A[i], 4) || cnn_point_on_quad_edge(qB, A[i]))) {
      mark_a[i] = true;
      list[n++] = A[i];
    }
  for (int l = 0; l < 4; ++l)
    if (!mark_b[l] && (cnn_point_in_poly(A, B[l], 4) || cnn_point_on_quad_edge(qA, B[l]))) {
      mark_b[l] = true;
      list[n++] = B[l];
    }
  // With every corner of A in or on B, the intersection is A itself, so the IoU is the plain area
  // ratio: 1 for identical quads, 0.25 for a half-size square inside its double.
  if (mark_a[0] && mark_a[1] && mark_a[2] && mark_a[3]) return cnn_poly_area(A, 4) / cnn_poly_area(B, 4);
  if (mark_b[0] && mark_b[1] && mark_b[2] && mark_b[3]) return cnn_poly_area(B, 4) / cnn_poly_area(A, 4);

  for (int i = 0; i < 4; ++i) {
    const int i1 = (i + 1) % 4;
    for (int l = 0; l < 4; ++l) {
      const int l1 = (l + 1) % 4;
      // An edge that leaves a shared corner meets the other quad's edges there.
      if ((pair[i] >= 0 && (pair[i] == l || pair[i] == l1)) ||
          (pair[i1] >= 0 && (pair[i1] == l || pair[i1] == l1)))
        continue;
      float x, y;
      if (cnn_segment_intersection(A[i], A[i1], B[l], B[l1], &x, &y)) list[n++] = cnn_pt{x, y};
    }
  }
  // One or two common points are a touch, which encloses no area.
  if (n <= 2) return 0.0f;
  cnn_pt kept[kMaxPoints];
  int32_t m = 0;
  for (int32_t k = 0; k < n; ++k) {
    bool dup = false;
    // The last of a group of coinciding points is kept. A leftover twin of the leftmost point
    // would give the sort a meaningless slope.
    for (int32_t j = k + 1; j < n && !dup; ++j) dup = same(list[k], list[j]);
    if (!dup) kept[m++] = list[k];
  }
  // The fan area needs angular order, so the intersection and both quads are sorted before their
  // areas are combined.
  cnn_poly_sort_vertices(kept, m);
  cnn_poly_sort_vertices(A, 4);
  cnn_poly_sort_vertices(B, 4);
  const float inter = cnn_poly_area(kept, m);
  return inter / (cnn_poly_area(A, 4) + cnn_poly_area(B, 4) - inter);
}

void swap_entry(float* quads, float* scores, float* classes, int32_t i, int32_t j) {
  float t = scores[i];
  scores[i] = scores[j];
  scores[j] = t;
  t = classes[i];
  classes[i] = classes[j];
  classes[j] = t;
  float q[8];
  std::memcpy(q, quads + 8 * i, sizeof(q));
  std::memcpy(quads + 8 * i, quads + 8 * j, sizeof(q));
  std::memcpy(quads + 8 * j, q, sizeof(q));
}

// Stable, so survivors keep their descending score order. m never passes i, so no entry is
// overwritten before it has been read.
int32_t compact(float* quads, float* scores, float* classes, int32_t count) {
  int32_t m = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (classes[i] == -1.0f) continue;
    if (m != i) {
      scores[m] = scores[i];
      classes[m] = classes[i];
      std::memcpy(quads + 8 * m, quads + 8 * i, 8 * sizeof(float));
    }
    ++m;
  }
  return m;
}

}  // namespace

extern "C" {

float cnn_poly_area(const cnn_pt* points, int32_t n) { return cnn_geo_fan_area(points, n); }

int32_t cnn_quad_shape(const float* quad) {
  int32_t m = 0;
  for (int k = 0; k < 4; ++k) {
    const cnn_pt p{quad[2 * k], quad[2 * k + 1]};
    const int kp = (k + 3) % 4, kn = (k + 1) % 4;
    const cnn_pt prev{quad[2 * kp], quad[2 * kp + 1]}, next{quad[2 * kn], quad[2 * kn + 1]};
    // A convex quad turns the same way at all four corners, giving 0 or 4 depending on its
    // direction; a self-crossing one turns twice each way, and one odd corner (1 or 3) means
    // concave.
    if (cnn_geo_cross3(p, prev, next) > 0.0f) ++m;
  }
  return m == 2 ? 2 : (m == 1 || m == 3) ? 1 : 0;
}

int32_t cnn_segments_bbox_overlap(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d) {
  return cnn_geo_segment_boxes_overlap(a, b, c, d) ? 1 : 0;
}

int32_t cnn_segments_straddle(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d) {
  return cnn_geo_segments_straddle(a, b, c, d) ? 1 : 0;
}

int32_t cnn_segment_intersection(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d, float* x, float* y) {
  // The straddle test also keeps parallel segments, whose denominators below would be zero, from
  // reaching the division.
  if (!cnn_segments_bbox_overlap(a, b, c, d) || !cnn_segments_straddle(a, b, c, d)) return 0;
  *x = ((a.y - c.y) * (b.x - a.x) * (d.x - c.x) + (d.y - c.y) * c.x * (b.x - a.x) -
        (b.y - a.y) * a.x * (d.x - c.x)) /
       ((a.y - b.y) * (d.x - c.x) - (c.y - d.y) * (b.x - a.x));
  *y = ((d.x - b.x) * (d.y - c.y) * (a.y - b.y) + (a.x - b.x) * b.y * (d.y - c.y) -
        (c.x - d.x) * d.y * (b.y - a.y)) /
       ((a.x - b.x) * (d.y - c.y) - (c.x - d.x) * (b.y - a.y));
  return 1;
}

int32_t cnn_point_in_poly(const cnn_pt* points, cnn_pt p, int32_t n) {
  int32_t crossings = 0;
  for (int32_t k = 0; k < n; ++k) {
    const cnn_pt a = points[k], b = points[(k + 1) % n];
    if (near(a.y, b.y)) continue;
    // The half-open range counts a vertex shared by two edges once when the ray to the right
    // passes through it. On a unit square it makes (0, 0.5) inside but (1, 0.5) outside, which is
    // why quad_iou also tests the edges.
    if (p.y < cnn_geo_min(a.y, b.y) || p.y >= cnn_geo_max(a.y, b.y)) continue;
    if (p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) ++crossings;
  }
  return crossings % 2;
}

int32_t cnn_point_on_quad_edge(const float* quad, cnn_pt p) {
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) % 4;
    const cnn_pt a{quad[2 * i], quad[2 * i + 1]}, b{quad[2 * j], quad[2 * j + 1]};
    // Collinearity is tested for exact zero, without tolerance.
    if ((b.y - a.y) * (p.x - a.x) - (b.x - a.x) * (p.y - a.y) != 0.0f) continue;
    const float x0 = cnn_geo_min(a.x, b.x), x1 = cnn_geo_max(a.x, b.x);
    const float y0 = cnn_geo_min(a.y, b.y), y1 = cnn_geo_max(a.y, b.y);
    const bool in_x = p.x > x0 && p.x < x1, in_y = p.y > y0 && p.y < y1;
    if (in_x && in_y) return 1;
    // A vertical or horizontal edge has an empty open range on one axis, so only the other axis is
    // checked.
    if (std::fabs((double)(x1 - x0)) < kTol && in_y) return 1;
    if (std::fabs((double)(y1 - y0)) < kTol && in_x) return 1;
  }
  return 0;
}

int32_t cnn_poly_sort_vertices(cnn_pt* points, int32_t n) {
  if (n < 3) return 0;
  if (n > kMaxPoints) n = kMaxPoints;
  int32_t anchor = 0;
  for (int32_t k = 1; k < n; ++k)
    if (points[k].x <= points[anchor].x) anchor = k;
  // When two points share the smallest x, the one with larger y becomes the anchor and the other
  // is emitted last, because its slope would be a division by zero or nearly so.
  int32_t companion = -1;
  const float minx = points[anchor].x;
  for (int32_t k = 0; k < anchor; ++k) {
    if (!near(points[k].x, minx)) continue;
    if (points[k].y <= points[anchor].y) {
      companion = k;
    } else {
      companion = anchor;
      anchor = k;
      break;
    }
  }
  float slope[kMaxPoints];
  bool used[kMaxPoints];
  for (int32_t k = 0; k < n; ++k) {
    used[k] = k == anchor || k == companion;
    slope[k] = (points[k].y - points[anchor].y) / (points[k].x - points[anchor].x);
  }
  cnn_pt out[kMaxPoints];
  int32_t m = 0;
  out[m++] = points[anchor];
  // Picks the steepest remaining slope each round. The square (0,0), (1,0), (1,1), (0,1) becomes
  // (0,1), (1,1), (1,0), (0,0), with (0,0) as companion.
  for (;;) {
    int32_t best = -1;
    for (int32_t k = 0; k < n; ++k)
      if (!used[k] && (best < 0 || slope[k] > slope[best])) best = k;
    if (best < 0) break;
    used[best] = true;
    out[m++] = points[best];
  }
  if (companion >= 0) out[m++] = points[companion];
  std::memcpy(points, out, sizeof(cnn_pt) * (size_t)n);
  return 1;
}

// Since a concave quad scores 0 here, it neither suppresses nor is suppressed at a non-negative
// threshold.
float cnn_quad_iou(const float* a, const float* b) { return quad_iou(a, b, false); }

float cnn_quad_iou_bbox_fallback(const float* a, const float* b) { return quad_iou(a, b, true); }

void cnn_sort_quads_desc(float* quads, float* scores, float* classes, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = i + 1; j < count; ++j)
      if (scores[j] > scores[i]) swap_entry(quads, scores, classes, i, j);
}

int32_t cnn_nms_quads(float* quads, float* scores, float* classes, float nms_thresh,
                      int32_t count) {
  if (count <= 0) return 0;
  cnn_sort_quads_desc(quads, scores, classes, count);
  for (int32_t i = 0; i < count; ++i) {
    // A suppressed quad must not suppress others, so it is skipped as a reference.
    if (classes[i] == -1.0f) continue;
    for (int32_t j = i + 1; j < count; ++j)
      if (cnn_quad_iou(quads + 8 * i, quads + 8 * j) > nms_thresh) classes[j] = -1.0f;
  }
  return compact(quads, scores, classes, count);
}

int32_t cnn_nms_polys(float* quads, float* scores, float* classes, float nms_thresh,
                      int32_t count, int32_t /*num_classes*/, int32_t mid_filter) {
  if (count <= 0) return 0;
  cnn_sort_quads_desc(quads, scores, classes, count);
  for (int32_t i = 0; i < count; ++i) {
    if (classes[i] == -1.0f) continue;
    const float* qi = quads + 8 * i;
    const cnn_pt centre{(qi[0] + qi[2] + qi[4] + qi[6]) / 4.0f, (qi[1] + qi[3] + qi[5] + qi[7]) / 4.0f};
    for (int32_t j = i + 1; j < count; ++j) {
      const float* qj = quads + 8 * j;
      cnn_pt pj[4];
      load(qj, pj);
      // One-directional: the better quad's corner average is looked up in the worse quad, so a
      // small worse quad inside a large one is still left to the IoU test unless it covers that
      // centre.
      if (mid_filter == 1 && cnn_point_in_poly(pj, centre, 4)) {
        classes[j] = -1.0f;
        continue;
      }
      if (cnn_quad_iou_bbox_fallback(qi, qj) > nms_thresh) classes[j] = -1.0f;
    }
  }
  return compact(quads, scores, classes, count);
}

}  // extern "C"
