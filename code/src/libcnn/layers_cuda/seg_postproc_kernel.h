// Per-thread rules of the instance-segmentation post-processing: score
// peaks, the box decoded at a pixel, box overlaps, suppression and the
// assignment of foreground pixels to kept boxes. Records are c floats
// (w, h, cx, cy[, angle], score); c 5 is axis-aligned, 6 rotated.
#pragma once

#include <cmath>
#include <cstdint>

#include "libcnn/layers_cuda/cnn_geometry_kernel.h"
#include "libcuda/qdev_defs.h"

namespace cnn_seg {

constexpr int32_t kMaxPoints = 16;

// 8 x 8 blocks: the linear thread index over the MW-wide work map.
inline QDEV_HD int64_t linear_index(const qdev::thread_idx& t) {
  return (((int64_t)t.blockIdx.y * t.gridDim.x + t.blockIdx.x) * 8 + t.threadIdx.y) * 8 +
         t.threadIdx.x;
}

// Box predicted at pixel (x, y) from its geometry planes (plane stride hw).
inline QDEV_HD void decode_box(const float* geo, int64_t i, int64_t hw, int32_t c, int32_t x,
                               int32_t y, float* rec) {
  const float w = 50.0f * powf(10.0f, geo[i]), h = 50.0f * powf(10.0f, geo[hw + i]);
  rec[0] = w;
  rec[1] = h;
  rec[2] = (float)x + geo[2 * hw + i] * w / 2.0f;
  rec[3] = (float)y + geo[3 * hw + i] * h / 2.0f;
  if (c == 6) rec[4] = geo[4 * hw + i];
}

// Quarter-size boxes with inclusive pixel areas.
inline QDEV_HD float axis_overlap(const float* a, const float* b) {
  const float ax1 = a[2] - a[0] / 4.0f, ax2 = a[2] + a[0] / 4.0f;
  const float ay1 = a[3] - a[1] / 4.0f, ay2 = a[3] + a[1] / 4.0f;
  const float bx1 = b[2] - b[0] / 4.0f, bx2 = b[2] + b[0] / 4.0f;
  const float by1 = b[3] - b[1] / 4.0f, by2 = b[3] + b[1] / 4.0f;
  const float iw = cnn_geo_min(ax2, bx2) - cnn_geo_max(ax1, bx1) + 1.0f;
  const float ih = cnn_geo_min(ay2, by2) - cnn_geo_max(ay1, by1) + 1.0f;
  const float inter = (iw > 0.0f ? iw : 0.0f) * (ih > 0.0f ? ih : 0.0f);
  const float sa = (ax2 - ax1 + 1.0f) * (ay2 - ay1 + 1.0f);
  const float sb = (bx2 - bx1 + 1.0f) * (by2 - by1 + 1.0f);
  return inter / (sa + sb - inter);
}

inline QDEV_HD void corners(const float* r, cnn_pt* p) {
  const float c = cosf(r[4]), s = sinf(r[4]);
  const float dx[4] = {-r[0] / 2.0f, r[0] / 2.0f, r[0] / 2.0f, -r[0] / 2.0f};
  const float dy[4] = {-r[1] / 2.0f, -r[1] / 2.0f, r[1] / 2.0f, r[1] / 2.0f};
  for (int k = 0; k < 4; ++k) p[k] = cnn_pt{r[2] + dx[k] * c - dy[k] * s, r[3] + dx[k] * s + dy[k] * c};
}

// P inside or on the rectangle A, B, C, D (projections onto AB and AD).
inline QDEV_HD bool in_rect(const cnn_pt* q, cnn_pt p) {
  const cnn_pt ab = cnn_geo_sub(q[1], q[0]), ad = cnn_geo_sub(q[3], q[0]), ap = cnn_geo_sub(p, q[0]);
  const float u = ap.x * ab.x + ap.y * ab.y, v = ap.x * ad.x + ap.y * ad.y;
  return u >= 0.0f && u <= ab.x * ab.x + ab.y * ab.y && v >= 0.0f && v <= ad.x * ad.x + ad.y * ad.y;
}

// Proper crossing of a-b and c-d by signed triangle areas.
inline QDEV_HD bool crossing(cnn_pt a, cnn_pt b, cnn_pt c, cnn_pt d, cnn_pt* out) {
  const float a1 = cnn_geo_cross3(a, b, d), a2 = cnn_geo_cross3(a, b, c);
  if (!(a1 * a2 < 0.0f)) return false;
  const float a3 = cnn_geo_cross3(c, d, a), a4 = a3 + a2 - a1;
  if (!(a3 * a4 < 0.0f)) return false;
  const float t = a3 / (a3 - a4);
  *out = cnn_pt{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
  return true;
}

// Rotated boxes: the intersection polygon of corners inside the other box
// and edge crossings, ordered around its centroid.
inline QDEV_HD float rotated_overlap(const float* a, const float* b) {
  cnn_pt pa[4], pb[4], pts[kMaxPoints];
  corners(a, pa);
  corners(b, pb);
  int32_t n = 0;
  for (int k = 3; k >= 0; --k) {
    if (in_rect(pa, pb[k]) && n < kMaxPoints) pts[n++] = pb[k];
    if (in_rect(pb, pa[k]) && n < kMaxPoints) pts[n++] = pa[k];
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      cnn_pt x;
      if (n < kMaxPoints && crossing(pa[i], pa[(i + 1) % 4], pb[j], pb[(j + 1) % 4], &x)) pts[n++] = x;
    }
  cnn_geo_sort_around_centroid(pts, n);
  const float inter = cnn_geo_fan_area(pts, n);
  return inter / (a[0] * a[1] + b[0] * b[1] - inter);
}

inline QDEV_HD float overlap(const float* a, const float* b, int32_t c, bool rotated) {
  (void)c;
  return rotated ? rotated_overlap(a, b) : axis_overlap(a, b);
}

// Score peaks: fg x weight at least the threshold and no window neighbour
// strictly greater. The label-map form looks only at labelled pixels.
struct peak_local_and_parse {
  const float* fg;
  const float* weight;
  const float* geo;
  const int32_t* label;  // null: every pixel
  float* peaks;
  int32_t c, W, H, MW, MH, r;
  float threshold;
  QDEV_HD float score(int32_t x, int32_t y) const {
    const int64_t i = (int64_t)y * W + x;
    return fg[i] * weight[i];
  }
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t lin = linear_index(t);
    const int32_t x = (int32_t)(lin % MW), y = (int32_t)(lin / MW);
    if (x >= W || y >= H) return;
    const int64_t o = (int64_t)y * MW + x;
    if (label != nullptr && label[o] == 0) return;
    const float s = score(x, y);
    if (s < threshold) return;
    if (r >= 0)
      for (int32_t yy = y - r; yy <= y + r; ++yy)
        for (int32_t xx = x - r; xx <= x + r; ++xx) {
          if (yy < 0 || yy >= H || xx < 0 || xx >= W || (xx == x && yy == y)) continue;
          if (score(xx, yy) > s) return;
        }
    float rec[6] = {0, 0, 0, 0, 0, 0};
    decode_box(geo, (int64_t)y * W + x, (int64_t)W * H, c, x, y, rec);
    const int64_t plane = (int64_t)MW * MH;
    for (int32_t k = 0; k < c - 1; ++k) peaks[k * plane + o] = rec[k];
    peaks[(c - 1) * plane + o] = s;
  }
};

// Suppression over records sorted by descending score: one thread walks
// them in rank order, so each is decided after every better one.
struct nms_rotate_v2 {
  const float* recs;
  int32_t* flags;
  int32_t n, c;
  float nms_th;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    if (t.blockIdx.x != 0 || t.threadIdx.x != 0) return;
    const bool rotated = c != 5;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j)
        if (flags[j] == 1 && overlap(recs + (int64_t)i * c, recs + (int64_t)j * c, c, rotated) > nms_th) {
          flags[i] = 0;
          break;
        }
  }
};

// Each foreground pixel takes the 1-based index of the kept record its own
// box overlaps most (earlier records on ties).
struct instance_allocation_rotate {
  const float* bg;       // foreground-map form: background plane
  const float* fg;       // and foreground plane
  const int32_t* label;  // label-map form
  const float* geo;
  const float* kept;
  int32_t* map;
  int32_t k, c, W, H, MW;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t lin = linear_index(t);
    const int32_t x = (int32_t)(lin % MW), y = (int32_t)(lin / MW);
    if (x >= W || y >= H) return;
    const int64_t i = (int64_t)y * W + x, o = (int64_t)y * MW + x;
    if (label != nullptr ? label[o] == 0 : bg[i] > fg[i]) return;
    float rec[6] = {0, 0, 0, 0, 0, 0};
    decode_box(geo, i, (int64_t)W * H, c, x, y, rec);
    float best = 0.0f;
    for (int32_t m = 0; m < k; ++m) {
      const float v = overlap(rec, kept + (int64_t)m * c, c, c > 5);
      if (v > best) {
        best = v;
        map[o] = m + 1;
      }
    }
  }
};

// Class label of a pixel: k when no class plane beats plane k and it is
// positive.
struct peak_seg_pred {
  const float* scores;
  int32_t* label;
  int32_t classes, k, W, H, MW;
  QDEV_HD void operator()(const qdev::thread_idx& t) const {
    const int64_t lin = linear_index(t);
    const int32_t x = (int32_t)(lin % MW), y = (int32_t)(lin / MW);
    if (x >= W || y >= H) return;
    const int64_t hw = (int64_t)W * H, i = (int64_t)y * W + x;
    const float v = scores[k * hw + i];
    bool best = v > 0.0f;
    for (int32_t q = 0; q < classes && best; ++q)
      if (scores[q * hw + i] > v) best = false;
    label[(int64_t)y * MW + x] = best ? k : 0;
  }
};

}  // namespace cnn_seg
