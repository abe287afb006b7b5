// Region hull by the double-ended-queue algorithm on the row-extreme
// polyline, and the minimum-area rectangle by rotating calipers.
#include "grading/analysis/symverify_hull.h"

#include <math.h>

#include "support/zrk_memtab.h"

namespace {

// Turns the runs of one labelled region into a convex hull and then into the tightest rectangle
// around it. In symverify_region_min_rect the region's box fixes the block size, row_extremes
// lists the candidate points, symverify_hull_start and symverify_hull_extend grow the hull in the
// queue, and the calipers walk the finished hull. Nothing is allocated: the stages share caller
// memory cut into equal blocks, so the reserved size and the offsets must come from the same box.
// Negative sides count as zero.
uint64_t block_bytes(ZRK_SIZE box) {
  const uint64_t w = box.width > 0 ? (uint64_t)box.width : 0;
  const uint64_t h = box.height > 0 ? (uint64_t)box.height : 0;
  return zrk_round128_u(16 * (w + h) + 32);
}

// (b - a) x (p - a); 64-bit so that 16-bit coordinates never overflow.
int64_t turn(const ZRK_POINT& a, const ZRK_POINT& b, const ZRK_POINT& p) {
  // Positive when p lies clockwise of a to b on screen (y down): a (0,0), b (4,0), p (2,3) gives 4
  // * 3 - 0 * 2 = 12. Zero means collinear. The hull tests depend on this sign.
  return (int64_t)(b.x - a.x) * (p.y - a.y) - (int64_t)(b.y - a.y) * (p.x - a.x);
}

// Leftmost and, when different, rightmost pixel of every row, top to bottom.
uint32_t row_extremes(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_POINT* pts) {
  const ZRK_LABEL_HEADER* h = symverify_labels_of_slot(entry);
  const ZRK_RUN* runs = h->runs;
  uint32_t count = 0;
  bool pending = false;
  int32_t row = -1;
  // Relies on the chain giving rows in order and the runs of a row from left to right; a negative
  // index ends it.
  for (int32_t i = (int32_t)(*entry - runs); i >= 0; i = runs[i].next) {
    const ZRK_RUN& r = runs[i];
    if (r.row != row) {
      if (pending) ++count;
      pts[count++] = ZRK_POINT{r.first, r.row};
      pending = r.last > r.first;
      // Parks the right end without counting it, so a later run of the row can overwrite it. Runs
      // 2..4 and 7..9 of row 5 leave (2,5) and (9,5); a row of one pixel leaves one point.
      if (pending) pts[count] = ZRK_POINT{r.last, r.row};
      row = r.row;
    } else {
      pts[count] = ZRK_POINT{r.last, r.row};
      pending = true;
    }
  }
  if (pending) ++count;
  return count;
}

}  // namespace

extern "C" {

void symverify_hull_block_bytes(ZRK_SIZE box, uint64_t* out) { *out = block_bytes(box); }
void symverify_hull_points_bytes(ZRK_SIZE box, uint64_t* out) { *out = block_bytes(box); }
// With n = 2h points the queue takes 4 (2n + 1) = 16h + 4 bytes, just above the 16h of the points,
// so one block size serves both.
void symverify_hull_deque_bytes(ZRK_SIZE box, uint64_t* out) { *out = block_bytes(box); }
void symverify_hull_scratch_bytes(ZRK_SIZE box, uint64_t* out) { *out = 2 * block_bytes(box); }
void symverify_hull_work_size(ZRK_SIZE size, uint64_t* out) { *out = 3 * block_bytes(size); }

uint32_t symverify_hull_start(const ZRK_POINT* p, uint32_t n, ZRKSYMBOLVERIFY_HULL_DEQUE* dq) {
  int32_t* s = dq->slots;
  // Starting in the middle leaves room both ways: a later point adds at most one entry per end, so
  // the indices stay within 0 .. 2n.
  const int32_t mid = (int32_t)n;
  s[mid] = 0;
  s[mid + 1] = 1;
  dq->bottom = mid;
  dq->top = mid + 1;
  uint32_t i = 2;
  while (i < n && turn(p[s[mid]], p[s[mid + 1]], p[i]) == 0) s[mid + 1] = (int32_t)i++;
  // Otherwise i is at least 2 and the return at least 3, which keeps 0 free to mean collinear.
  if (i == n) return 0;
  int32_t a = s[mid], b = s[mid + 1];
  // Makes turn(a, b, i) positive, the winding symverify_hull_extend assumes. For (2,0), (0,1),
  // (4,1) the turn is -4, so the first two swap and the queue reads 2, 1, 0, 2.
  if (turn(p[a], p[b], p[i]) < 0) {
    const int32_t t = a;
    a = b;
    b = t;
  }
  s[mid] = (int32_t)i;
  s[mid + 1] = a;
  s[mid + 2] = b;
  s[mid + 3] = (int32_t)i;
  dq->top = mid + 3;
  return i + 1;
}

void symverify_hull_extend(const ZRK_POINT* p, uint32_t index, ZRKSYMBOLVERIFY_HULL_DEQUE* dq) {
  int32_t* s = dq->slots;
  int32_t b = dq->bottom, t = dq->top;
  const ZRK_POINT& q = p[index];
  const int64_t at_top = turn(p[s[t - 1]], p[s[t]], q);
  const int64_t at_bottom = turn(p[s[b]], p[s[b + 1]], q);
  // Lying strictly inside both edges at the newest hull point proves the point is inside the hull
  // only because the polyline never crosses itself.
  if (at_top > 0 && at_bottom > 0) return;
  // The guards keep two entries; on a simple polyline they never bind.
  while (t - 1 > b && turn(p[s[t - 1]], p[s[t]], q) <= 0) --t;
  s[++t] = (int32_t)index;
  if (at_bottom <= 0)
    while (b + 1 < t && turn(p[s[b]], p[s[b + 1]], q) <= 0) ++b;
  // Both ends hold the newest hull point, so it enters at the bottom too.
  s[--b] = (int32_t)index;
  dq->bottom = b;
  dq->top = t;
}

void symverify_convex_hull(const ZRK_POINT* points, uint32_t n, ZRK_POINT* out_hull,
                           uint32_t* out_count, int32_t* deque) {
  if (n < 3) {
    for (uint32_t i = 0; i < n; ++i) out_hull[i] = points[i];
    *out_count = n;
    return;
  }
  ZRKSYMBOLVERIFY_HULL_DEQUE dq{deque, 0, 0};
  const uint32_t next = symverify_hull_start(points, n, &dq);
  if (next == 0) {
    out_hull[0] = points[0];
    out_hull[1] = points[n - 1];
    *out_count = 2;
    return;
  }
  for (uint32_t i = next; i < n; ++i) symverify_hull_extend(points, i, &dq);
  uint32_t c = 0;
  // Skips the bottom entry, which repeats the top one, so each vertex comes out once. The points
  // are still read here, so out_hull must not overlap them.
  for (int32_t k = dq.bottom + 1; k <= dq.top; ++k) out_hull[c++] = points[deque[k]];
  *out_count = c;
}

void symverify_region_hull_in_box(ZRKSYMBOLVERIFY_REGION_ENTRY entry, const ZRK_RECT* box,
                                  ZRK_POINT* hull, uint32_t* out_count, void* scratch) {
  // The queue starts S bytes in; a box smaller than the region would let the points run into it.
  const uint64_t S = block_bytes(ZRK_SIZE{box->width, box->height});
  auto* pts = static_cast<ZRK_POINT*>(scratch);
  auto* deque = reinterpret_cast<int32_t*>(static_cast<uint8_t*>(scratch) + S);
  const uint32_t n = row_extremes(entry, pts);
  symverify_convex_hull(pts, n, hull, out_count, deque);
}

void symverify_region_hull(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRK_POINT* hull,
                           uint32_t* out_count, void* scratch) {
  ZRK_RECT box;
  symverify_region_bbox(entry, &box);
  symverify_region_hull_in_box(entry, &box, hull, out_count, scratch);
}

void symverify_min_area_rect(const ZRK_POINT* p, float* e, uint32_t n,
                             ZRKSYMBOLVERIFY_MIN_RECT* out) {
  const float eps = 1.1920929e-07f, half_pi = 1.5707964f;
  if (n == 0) {
    *out = ZRKSYMBOLVERIFY_MIN_RECT{0, 0, 0, 0, 0};
    return;
  }
  if (n == 1) {
    *out = ZRKSYMBOLVERIFY_MIN_RECT{(float)p[0].x, (float)p[0].y, 1.0f, 1.0f, 0.0f};
    return;
  }
  // A segment one pixel thick: (0,0) and (3,4) give long side 5 + 1, short side 1 and centre (1.5,
  // 2).
  if (n == 2) {
    const int64_t dx = (int64_t)p[1].x - p[0].x, dy = (int64_t)p[1].y - p[0].y;
    const float angle = dx != 0 ? atanf((float)dy / (float)dx) : (dy >= 0 ? half_pi : -half_pi);
    *out = ZRKSYMBOLVERIFY_MIN_RECT{0.5f * (float)(p[0].x + p[1].x), 0.5f * (float)(p[0].y + p[1].y),
                                    sqrtf((float)(dx * dx + dy * dy)) + 1.0f, 1.0f, angle};
    return;
  }
  uint32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (p[i].x < p[min_x].x) min_x = i;
    if (p[i].x > p[max_x].x) max_x = i;
    if (p[i].y < p[min_y].y) min_y = i;
    if (p[i].y > p[max_y].y) max_y = i;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const ZRK_POINT& q = p[(i + 1) % n];
    const int64_t dx = (int64_t)q.x - p[i].x, dy = (int64_t)q.y - p[i].y;
    const float len = sqrtf((float)(dx * dx + dy * dy));
    const float inv = len > 0 ? 1.0f / len : 0.0f;
    e[2 * i] = (float)dx * inv;
    e[2 * i + 1] = (float)dy * inv;
  }
  float s = 0;
  // The first nonzero cross product of neighbouring edges gives the winding, so the calipers
  // accept hulls of either orientation.
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + n - 1) % n;
    const float c = e[2 * j] * e[2 * i + 1] - e[2 * j + 1] * e[2 * i];
    if (c != 0) {
      s = c > 0 ? 1.0f : -1.0f;
      break;
    }
  }
  uint32_t cal[4] = {min_y, max_x, max_y, min_x};
  float a = s, b = 0;
  float best_w = 3.4028235e38f, best_h = 3.4028235e38f, best_a = a, best_b = b;
  uint32_t best_c0 = cal[0], best_c3 = cal[3];
  // Each step lays one side along a hull edge; n steps bring every edge direction up once, about a
  // quarter turn in total.
  for (uint32_t it = 0; it < n; ++it) {
    const float dir[4][2] = {{a, b}, {-b, a}, {-a, -b}, {b, -a}};
    int k = 0;
    float top = dir[0][0] * e[2 * cal[0]] + dir[0][1] * e[2 * cal[0] + 1];
    for (int m = 1; m < 4; ++m) {
      // With unit vectors the largest dot product marks the edge needing the smallest rotation.
      const float d = dir[m][0] * e[2 * cal[m]] + dir[m][1] * e[2 * cal[m] + 1];
      if (d >= top) {
        top = d;
        k = m;
      }
    }
    const float ex = e[2 * cal[k]], ey = e[2 * cal[k] + 1];
    // Solves for (a, b) so that dir[k] equals the chosen edge; for k = 1, (-b, a) = (ex, ey) gives
    // a = ey, b = -ex.
    switch (k) {
      case 0: a = ex, b = ey; break;
      case 1: a = ey, b = -ex; break;
      case 2: a = -ex, b = -ey; break;
      default: a = -ey, b = ex; break;
    }
    cal[k] = (cal[k] + 1) % n;
    const float width = (float)(p[cal[1]].x - p[cal[3]].x) * a + (float)(p[cal[1]].y - p[cal[3]].y) * b;
    const float height =
        (float)(p[cal[2]].x - p[cal[0]].x) * -b + (float)(p[cal[2]].y - p[cal[0]].y) * a;
    // The starting product overflows to infinity, so the first finite area is accepted.
    if (best_w * best_h >= width * height) {
      best_w = width;
      best_h = height;
      best_a = a;
      best_b = b;
      best_c0 = cal[0];
      best_c3 = cal[3];
    }
  }
  a = best_a;
  b = best_b;
  const float s0 = (float)p[best_c3].x * a + (float)p[best_c3].y * b;
  const float t0 = (float)p[best_c0].x * -b + (float)p[best_c0].y * a;
  const float den = a * a + b * b;
  // Corner where the sides through calipers 3 and 0 meet; dividing by den corrects an axis that is
  // not exactly of unit length.
  const float cx = (a * s0 - b * t0) / den, cy = (b * s0 + a * t0) / den;
  out->center_x = cx + (a * best_w - b * best_h) * 0.5f;
  out->center_y = cy + (b * best_w + a * best_h) * 0.5f;
  // With the opposite winding both extents are negative. Their product and the centre above still
  // come out right, but the side lengths need magnitudes.
  const float W = fabsf(best_w), H = fabsf(best_h);
  if (W > H - eps)
    out->angle = fabsf(a) > eps ? atanf(b / a) : half_pi;
  else
    out->angle = fabsf(b) > eps ? atanf(-a / b) : half_pi;
  out->long_side = (W > H ? W : H) + 1.0f;
  out->short_side = (W > H ? H : W) + 1.0f;
}

void symverify_region_min_rect(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_MIN_RECT* out,
                               void* work) {
  ZRK_RECT box;
  symverify_region_bbox(entry, &box);
  const uint64_t S = block_bytes(ZRK_SIZE{box.width, box.height});
  auto* hull = static_cast<ZRK_POINT*>(work);
  uint8_t* rest = static_cast<uint8_t*>(work) + S;
  uint32_t n = 0;
  // The hull must be finished first, since the edge vectors then overwrite the row points in rest.
  symverify_region_hull_in_box(entry, &box, hull, &n, rest);
  symverify_min_area_rect(hull, reinterpret_cast<float*>(rest), n, out);
}

}  // extern "C"
