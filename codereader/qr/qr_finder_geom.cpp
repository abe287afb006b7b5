/*
 * Checks triples of finder candidates and derives the symbol's geometry from them: module sizes, a
 * version estimate and the reference points. The three centres are ordered as A, B and C, with A
 * the vertex whose angle is tested, and later steps find each finder again by comparing centres
 * with that order. For the reference points, edge points are split by side, stripped of one run,
 * fitted with lines and intersected into four corners per finder, from which the fourth corner of
 * the symbol is extrapolated. Candidate coordinates are quarter pixels; a right shift by 2 gives
 * pixels.
 */
#include "codereader/qr/qr_finder_geom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "codereader/code2d/code2d_lines.h"
#include "codereader/code2d/code2d_status.h"

namespace {

int64_t dist2(Code2dPoint a, Code2dPoint b) {
  // Widening before the subtraction keeps differences of distant coordinates from overflowing.
  const int64_t dx = (int64_t)a.x - b.x, dy = (int64_t)a.y - b.y;
  return dx * dx + dy * dy;
}
int32_t trunc_dist(Code2dPoint a, Code2dPoint b) {
  return (int32_t)std::sqrt((double)dist2(a, b));
}
// Rounded quotient of non-negative a by positive b; a zero divisor counts as 1.
int32_t rquot(int64_t a, int64_t b) {
  if (b < 1) b = 1;
  // Halves round up: 7 by 2 gives (14 + 2) / 4 = 4.
  return (int32_t)((2 * a + b) / (2 * b));
}
Code2dPoint centre_of(const QrFinderCandidate& c) { return {c.x, c.y}; }

void order_centres(const QrFinderCandidate* t, Code2dPoint abc[3]) {
  const Code2dPoint p[3] = {centre_of(t[0]), centre_of(t[1]), centre_of(t[2])};
  code2d_order_triangle(p, abc);
}
// 0 A, 1 B, 2 C by comparing the centre with A and B.
int32_t role_of(const QrFinderCandidate& c, const Code2dPoint abc[3]) {
  if (c.x == abc[0].x && c.y == abc[0].y) return 0;
  if (c.x == abc[1].x && c.y == abc[1].y) return 1;
  // C is whatever matches neither A nor B, so the candidate must come from the triple that was
  // ordered.
  return 2;
}
int32_t index_of_role(const QrFinderCandidate* t, int32_t count, const Code2dPoint abc[3],
                      int32_t role) {
  for (int32_t i = 0; i < count; ++i)
    if (role_of(t[i], abc) == role) return i;
  return -1;
}

}  // namespace

int32_t qr_symbol_quadrant(Code2dPoint b, Code2dPoint c) {
  const int64_t dx = (int64_t)c.x - b.x, dy = (int64_t)c.y - b.y;
  // An upright symbol with A (100, 100), B (300, 100) and C (100, 300) has dx = -200 and dy = 200,
  // hence quadrant 0. Odd quadrants are the ones where the symbol's horizontal axis runs along
  // image y. A zero dx or dy falls through to 3.
  if (dy > 0 && dx < 0) return 0;
  if (dy < 0 && dx < 0) return 1;
  if (dy < 0 && dx > 0) return 2;
  return 3;
}

int32_t qr_check_finder_angle(const Code2dPoint c[3], CodeRecgTraceWord* trace) {
  code2d_trace(trace, 133175);
  // The result is 0 for an acceptable triple and 1 for a rejected one. 17424 is 132 squared, so
  // each pair of centres must be more than 132 quarter pixels, or 33 pixels, apart.
  const int64_t dmin = std::min({dist2(c[0], c[1]), dist2(c[1], c[2]), dist2(c[2], c[0])});
  if (dmin <= 17424) {
    code2d_trace(trace, 133176);
    return 1;
  }
  Code2dPoint abc[3];
  code2d_order_triangle(c, abc);
  const int64_t lab = trunc_dist(abc[0], abc[1]), lac = trunc_dist(abc[0], abc[2]);
  if (lab == 0 || lac == 0) {
    code2d_trace(trace, 133181);
    return 1;
  }
  const int64_t dot = ((int64_t)abc[1].x - abc[0].x) * ((int64_t)abc[2].x - abc[0].x) +
                      ((int64_t)abc[1].y - abc[0].y) * ((int64_t)abc[2].y - abc[0].y);
  // k is 256 times the cosine of the angle at A. A right angle gives 0, 60 degrees about 128 and
  // 30 degrees about 221, so the limit accepts roughly 45 to 135 degrees.
  const int64_t k = (dot * 256) / (lab * lac);
  if (std::llabs(k) < 182) {
    code2d_trace(trace, 133180);
    return 0;
  }
  code2d_trace(trace, 133179);
  return 1;
}

int32_t qr_check_finder_triple(const QrFinderCandidate t[3], int32_t m,
                               CodeRecgTraceWord* trace) {
  code2d_trace(trace, 133182);
  int32_t ok = 0;
  if (m >= 3) {
    code2d_trace(trace, 133183);
    const Code2dPoint c[3] = {centre_of(t[0]), centre_of(t[1]), centre_of(t[2])};
    // The sense flips here: the angle check reports 0 for success, while this function returns 1
    // for a good triple.
    if (qr_check_finder_angle(c, trace) == 0) {
      code2d_trace(trace, 133184);
      int64_t mean[3] = {0, 0, 0};
      bool points = true;
      for (int f = 0; f < 3; ++f) {
        const int32_t n = t[f].point_count;
        // A candidate without points fails the triple and also keeps the mean from dividing by
        // zero.
        if (n < 1 || t[f].points == nullptr) {
          points = false;
          break;
        }
        const Code2dPoint cp = {t[f].x >> 2, t[f].y >> 2};
        int64_t sum = 0;
        for (int32_t i = 0; i < n; ++i)
          sum += trunc_dist(cp, {t[f].points[i].x >> 2, t[f].points[i].y >> 2});
        mean[f] = sum / n;
      }
      code2d_trace(trace, 133185);
      if (points) {
        code2d_trace(trace, 133186);
        // Mean edge distances are compared in whole pixels and all three pairs are tested, since
        // closeness does not chain: 20, 25 and 29 fail because 29 - 20 is 9.
        ok = std::llabs(mean[0] - mean[1]) <= 8 && std::llabs(mean[1] - mean[2]) <= 8 &&
             std::llabs(mean[2] - mean[0]) <= 8;
      }
    }
  }
  code2d_trace(trace, 133188);
  return ok;
}

void qr_finder_module_sizes(const QrFinderCandidate* t, int32_t count, int32_t sizes[6],
                            int32_t* overall, int32_t* horizontal, int32_t* vertical) {
  Code2dPoint abc[3];
  order_centres(t, abc);
  const int32_t quadrant = qr_symbol_quadrant(abc[1], abc[2]);
  int64_t sum[3][2] = {}, n[3][2] = {};
  for (int32_t f = 0; f < count; ++f) {
    const int32_t role = role_of(t[f], abc);
    const Code2dPoint c = centre_of(t[f]);
    for (int32_t i = 0; i < t[f].point_count; ++i) {
      const QrEdgePoint& p = t[f].points[i];
      // Sides 0 and 1 are summed as image-horizontal distances, the others as vertical ones.
      const int32_t axis = p.side == 0 || p.side == 1 ? 0 : 1;
      sum[role][axis] += trunc_dist(c, {p.x, p.y});
      ++n[role][axis];
    }
  }
  // The mean distance is divided by 3 to get a module size, still in quarter pixels: a sum of 126
  // over 4 points gives 32, then 10. An axis without points gets 3, so the result is defined even
  // for empty candidates.
  auto size_of = [](int64_t s, int64_t k) { return k > 0 ? rquot(s, k) / 3 : 3; };
  const bool swap = (quadrant & 1) != 0;
  for (int r = 0; r < 3; ++r) {
    const int32_t h = size_of(sum[r][0], n[r][0]), v = size_of(sum[r][1], n[r][1]);
    // Sizes are stored in the symbol's own axes, horizontal then vertical, for A, B and C in turn.
    // The swap undoes a quarter turn.
    sizes[2 * r] = swap ? v : h;
    sizes[2 * r + 1] = swap ? h : v;
  }
  // The totals are added up before dividing, so each edge point weighs the same whichever finder
  // it belongs to.
  const int64_t sh = sum[0][0] + sum[1][0] + sum[2][0], nh = n[0][0] + n[1][0] + n[2][0];
  const int64_t sv = sum[0][1] + sum[1][1] + sum[2][1], nv = n[0][1] + n[1][1] + n[2][1];
  *overall = size_of(sh + sv, nh + nv);
  *horizontal = swap ? size_of(sv, nv) : size_of(sh, nh);
  *vertical = swap ? size_of(sh, nh) : size_of(sv, nv);
}

int32_t qr_estimate_version(const QrFinderCandidate t[3], const int32_t sizes[6], int32_t,
                            int32_t horizontal, int32_t vertical) {
  Code2dPoint abc[3];
  order_centres(t, abc);
  const int32_t dab = trunc_dist(abc[0], abc[1]), dac = trunc_dist(abc[0], abc[2]);
  // Opposite finder centres are n - 7 modules apart. A distance of 540 with module size 30 gives
  // 18 + 7 = 25 modules.
  const int32_t nh = rquot(dab, horizontal) + 7, nv = rquot(dac, vertical) + 7;
  // Distance to the nearest valid size 4v + 17: 24 modules give r = 3 and so 1, 25 modules give 0.
  auto off = [](int32_t n) {
    const int32_t r = (n - 17) % 4;
    return std::min(r, 4 - r);
  };
  // A and B are compared in horizontal size, A and C in vertical size. The axis whose finders
  // disagree more is not used; on a tie the count nearer a valid size wins, and the horizontal one
  // if that ties too.
  const int32_t dh = std::abs(sizes[0] - sizes[2]), dv = std::abs(sizes[1] - sizes[5]);
  int32_t n;
  if (dh > dv)
    n = nv;
  else if (dh == dv)
    n = off(nh) > off(nv) ? nv : nh;
  else
    n = nh;
  // Rounds to the nearest version: 23 to 26 modules all give 2, and 27 gives 3.
  return (n - 15) >> 2;
}

void qr_split_finder_sides(const QrFinderCandidate* t, int32_t index, int32_t quadrant,
                           Code2dPoint* lists, int32_t counts[4]) {
  // The table turns an image side into a side of the symbol: list 0 is left, 1 right, 2 top and 3
  // bottom. In quadrant 1, side 0 goes to list 3.
  static const int8_t kList[4][4] = {{0, 1, 2, 3}, {3, 2, 0, 1}, {1, 0, 3, 2}, {2, 3, 1, 0}};
  for (int k = 0; k < 4; ++k) counts[k] = 0;
  const QrFinderCandidate& f = t[index];
  for (int32_t i = 0; i < f.point_count; ++i) {
    const QrEdgePoint& p = f.points[i];
    if (p.side < 0 || p.side > 3) continue;
    const int32_t l = kList[quadrant & 3][p.side];
    // Points beyond the capacity are dropped, so a full list keeps its earliest points.
    if (counts[l] >= kQrSideListCapacity) continue;
    lists[l * kQrSideListCapacity + counts[l]++] = {p.x, p.y};
  }
}

void qr_drop_inner_run(const QrFinderCandidate* t, int32_t index, int32_t quadrant,
                       int32_t side, Code2dPoint* list, int32_t* count) {
  const int32_t n = *count;
  if (n < 2) return;
  const bool odd = (quadrant & 1) != 0;
  // Picks the coordinate that stays nearly constant along the side: x for left and right in an
  // upright symbol, y for top and bottom, and the other way round after a quarter turn.
  const bool use_y = (odd && side < 2) || (!odd && side >= 2);
  const int32_t centre = use_y ? t[index].y : t[index].x;
  const int32_t step = qr_triple_quarter_module(t[0]);
  auto coord = [&](int32_t i) { return use_y ? list[i].y : list[i].x; };
  // Up to five runs: first index and mean distance from the centre.
  int32_t start[6] = {0, 0, 0, 0, 0, 0};
  int64_t mean[5] = {0, 0, 0, 0, 0};
  int64_t sum = std::abs((int64_t)coord(0) - centre);
  int32_t members = 1, runs = 1;
  mean[0] = sum;
  for (int32_t i = 1; i < n; ++i) {
    // A jump of at least one step between neighbours in the list opens a new run, so the points
    // must arrive grouped by edge. A later run keeps mean 0 until its second point.
    if (std::llabs((int64_t)coord(i) - coord(i - 1)) >= step) {
      start[runs++] = i;
      if (runs == 5) break;  // the rest is the fifth run, mean 0
      sum = std::abs((int64_t)coord(i) - centre);
      members = 1;
      continue;
    }
    sum += std::abs((int64_t)coord(i) - centre);
    mean[runs - 1] = sum / ++members;
  }
  if (runs == 1) return;
  start[runs] = n;
  int32_t drop = 0;
  // One run is removed: the last one closer to the centre than run 0, or run 0 itself if there is
  // none. With centre 100, step 10 and coordinates 40, 41, 62, 63 the means are 59 and 37, so 62
  // and 63 go; in the order 62, 63, 40, 41 run 0 goes instead.
  for (int32_t k = runs - 1; k >= 1; --k)
    if (mean[k] < mean[0]) {
      drop = k;
      break;
    }
  const int32_t a = start[drop], b = start[drop + 1];
  std::copy(list + b, list + n, list + a);
  *count = n - (b - a);
}

void qr_finder_corner_points(const QrFinderCandidate* t, int32_t index, int32_t quadrant,
                             Code2dSize size, Code2dPoint corners[4], Code2dPoint* lists,
                             int32_t* status, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 133206);
  *status = -1;
  int32_t counts[4];
  qr_split_finder_sides(t, index, quadrant, lists, counts);
  code2d_trace(trace, 133207);
  // A line is needed on each side, so one empty list fails the finder with status still -1.
  for (int k = 0; k < 4; ++k)
    if (counts[k] < 1) {
      code2d_trace(trace, 133211);
      return;
    }
  int32_t line[4][3];
  for (int k = 0; k < 4; ++k) {
    Code2dPoint* l = lists + k * kQrSideListCapacity;
    qr_drop_inner_run(t, index, quadrant, k, l, &counts[k]);
    code2d_fit_line_tls(&l[0].x, counts[k], 12, line[k]);
  }
  code2d_trace(trace, 133210);
  // Each corner joins one vertical and one horizontal side, in the order left-bottom, left-top,
  // right-top, right-bottom.
  static const int8_t kPair[4][2] = {{0, 3}, {0, 2}, {1, 2}, {1, 3}};
  Code2dPoint out[4];
  for (int k = 0; k < 4; ++k) {
    if (code2d_intersect_lines(line[kPair[k][0]], line[kPair[k][1]], &out[k]) != 0) return;
    // A corner may lie outside the image on the left or top by less than one image size; at width
    // 640, px must be within -639 to 639. Corners are collected in out first, so a failure leaves
    // the caller's array unchanged.
    const int32_t px = out[k].x >> 2, py = out[k].y >> 2;
    if (px <= -size.width || px >= size.width || py <= -size.height || py >= size.height) return;
  }
  std::copy(out, out + 4, corners);
  *status = 0;
  code2d_trace(trace, 133212);
}

void qr_finder_corners(const QrFinderCandidate* t, int32_t count, Code2dSize size,
                       Code2dPoint ref[kQrReferencePoints], int32_t extents[2],
                       Code2dPoint* lists, int32_t* status, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 133215);
  *status = -1;
  Code2dPoint abc[3];
  order_centres(t, abc);
  const int32_t quadrant = qr_symbol_quadrant(abc[1], abc[2]);
  code2d_trace(trace, 133217);
  static const uint32_t kTrace[3][3] = {
      {133220, 133221, 133222}, {133223, 133224, 133225}, {133226, 133227, 133228}};
  for (int32_t role = 0; role < 3; ++role) {
    code2d_trace(trace, kTrace[role][0]);
    const int32_t i = index_of_role(t, count, abc, role);
    int32_t st = -1;
    // Finders are stored by role, not by candidate order: A in ref[0] to ref[3], B from ref[4], C
    // from ref[8]. A role that is not found leaves st at -1 and ends the work.
    if (i >= 0) qr_finder_corner_points(t, i, quadrant, size, ref + 4 * role, lists, &st, trace);
    if (st != 0) {
      code2d_trace(trace, kTrace[role][2]);
      return;
    }
    code2d_trace(trace, kTrace[role][1]);
  }
  code2d_trace(trace, 133229);
  // Before rotation B's right-top corner is ref[6] and C's left-bottom ref[8].
  const Code2dPoint p1 = ref[1], p5 = ref[6], p9 = ref[8];
  const bool odd = (quadrant & 1) != 0;
  // Extents are in pixels along image x and y. After a quarter turn it is C that lies along x from
  // A, so the two corners trade places.
  extents[0] = std::abs((p1.x >> 2) - ((odd ? p9 : p5).x >> 2));
  extents[1] = std::abs((p1.y >> 2) - ((odd ? p5 : p9).y >> 2));
  *status = 0;
  code2d_trace(trace, 133230);
}

namespace {
// Line through two points with its constant through their midpoint.
void line_through(Code2dPoint a, Code2dPoint b, int32_t line[3]) {
  const int32_t pts[4] = {a.x, a.y, b.x, b.y};
  code2d_fit_line_tls(pts, 2, 12, line);
  const int64_t mx = ((int64_t)a.x + b.x) >> 1, my = ((int64_t)a.y + b.y) >> 1;
  // Recomputing the constant from the given normal makes the line pass through the midpoint at the
  // precision of its coefficients.
  line[2] = (int32_t)-((int64_t)line[0] * mx + (int64_t)line[1] * my);
}
// The line with the normal of `l` through p.
void parallel_through(const int32_t l[3], Code2dPoint p, int32_t out[3]) {
  out[0] = l[0];
  out[1] = l[1];
  out[2] = (int32_t)-((int64_t)l[0] * p.x + (int64_t)l[1] * p.y);
}

// Point 6 sqrt(2) m px beyond p12 on the ray from p3 (both in pixels).
Code2dPoint diagonal_step(Code2dPoint p3, Code2dPoint p12, int32_t m) {
  // s is the slope times 512, so p3 and p12 must differ in x; the caller checks this. q is the
  // squared x step: for p3 (0, 0), p12 (100, 100) and m = 4, s is 512, q is 576 and d is 24,
  // giving (124, 124).
  const int64_t s = ((int64_t)(p12.y - p3.y) * 512) / (p12.x - p3.x);
  const double q = (512.0 * m) * (512.0 * m) * 72.0 / ((double)s * s + 262144.0);
  const double d = std::sqrt(std::max(q, 1.0));
  auto at = [&](double x) {
    const int64_t X = (int64_t)x;
    const int64_t off = ((X - p12.x) * s) >> 9;
    return std::pair<int64_t, int64_t>(X, off);
  };
  auto [x, off] = at(p12.x + d);
  // The slope does not tell which way the ray points. The step to the right is tried first, and
  // the left one is used when the result does not move away from p3 in both axes.
  if (off * (p12.y - p3.y) < 1 || (x - p12.x) * (p12.x - p3.x) < 1) std::tie(x, off) = at(p12.x - d);
  return {(int32_t)x, (int32_t)(off + p12.y)};
}
}  // namespace

int32_t qr_locate_reference_points(const QrFinderCandidate* t, int32_t count,
                                   Code2dPoint ref[kQrReferencePoints], int32_t extents[2],
                                   const QrGeomImage* image, int32_t m, int32_t* status,
                                   const QrGeomWork* work) {
  // Invalid arguments return an error code before status is written. Later geometric failures
  // return 0 with status -1, so callers have to look at both values.
  if (t == nullptr || ref == nullptr || extents == nullptr || image == nullptr ||
      status == nullptr || work == nullptr || work->side_lists == nullptr)
    return CR_ERR_NULL;
  if (count != 3) return CR_ERR_PARAM;
  for (int f = 0; f < 3; ++f) {
    if (t[f].point_count < 0) return CR_ERR_PARAM;
    if (t[f].point_count > 0 && t[f].points == nullptr) return CR_ERR_NULL;
  }
  if (image->width < 1 || image->height < 1) return CR_ERR_SIZE;
  CodeRecgTraceWord* trace = work->trace;
  code2d_trace(trace, 133285);
  *status = -1;
  const Code2dSize size = {image->width, image->height};
  int32_t st = -1;
  code2d_trace(trace, 133286);
  qr_finder_corners(t, count, size, ref, extents, work->side_lists, &st, trace);
  code2d_trace(trace, 133287);
  if (st != 0) {
    code2d_trace(trace, 133288);
    return 0;
  }
  code2d_trace(trace, 133289);
  // Turns the corner order of B and C so that ref[3], ref[7] and ref[11] are the corners facing
  // the symbol's inside. The copies are needed because source and target overlap.
  const Code2dPoint b[4] = {ref[5], ref[6], ref[7], ref[4]};
  const Code2dPoint c[4] = {ref[11], ref[8], ref[9], ref[10]};
  std::copy(b, b + 4, ref + 4);
  std::copy(c, c + 4, ref + 8);

  code2d_trace(trace, 133290);
  int32_t l1[3], l2[3], n1[3], n2[3];
  const int32_t s1[4] = {ref[3].x, ref[3].y, ref[7].x, ref[7].y};
  const int32_t s2[4] = {ref[3].x, ref[3].y, ref[11].x, ref[11].y};
  code2d_fit_line_tls(s1, 2, 12, l1);
  code2d_trace(trace, 133291);
  code2d_fit_line_tls(s2, 2, 12, l2);
  code2d_trace(trace, 133292);
  // Completes a parallelogram from the three inner corners: (40, 40), (100, 40) and (40, 100) give
  // (100, 100).
  parallel_through(l1, ref[11], n1);
  parallel_through(l2, ref[7], n2);
  code2d_trace(trace, 133293);
  Code2dPoint p12{};
  if (code2d_intersect_lines(n1, n2, &p12) != 0) {
    code2d_trace(trace, 133295);
    return 0;
  }
  code2d_trace(trace, 133294);
  const int64_t w = image->width, h = image->height;
  // p12 is in quarter pixels while w and h are pixels, so this allows one image size before the
  // image and one after it.
  if (p12.x < -4 * w || p12.x >= 8 * w || p12.y < -4 * h || p12.y >= 8 * h) {
    code2d_trace(trace, 133296);
    return 0;
  }
  ref[12] = p12;

  code2d_trace(trace, 133297);
  int32_t l3[3], l4[3];
  // The right side of B and the bottom side of C meet at the outer fourth corner. If they do not
  // intersect, the point stays (0, 0) and the work goes on.
  line_through(ref[5], ref[6], l3);
  code2d_trace(trace, 133298);
  line_through(ref[8], ref[9], l4);
  code2d_trace(trace, 133299);
  Code2dPoint p13{0, 0};
  if (code2d_intersect_lines(l3, l4, &p13) != 0) {
    p13 = {0, 0};
    code2d_trace(trace, 133300);
  }
  code2d_trace(trace, 133301);
  // For small modules the outer corner is replaced by a step along the diagonal from A's inner
  // corner through p12. When both have the same x there is no slope, and the earlier point is
  // kept.
  if (m < 11) {
    code2d_trace(trace, 133302);
    const Code2dPoint q3 = {ref[3].x >> 2, ref[3].y >> 2}, q12 = {p12.x >> 2, p12.y >> 2};
    if (q12.x != q3.x) {
      const Code2dPoint d = diagonal_step(q3, q12, m);
      // Back to quarter pixels, because the final loop shifts all points alike.
      p13 = {4 * d.x, 4 * d.y};
    }
  }
  ref[13] = p13;
  for (int k = 0; k < kQrReferencePoints; ++k) ref[k] = {ref[k].x >> 2, ref[k].y >> 2};
  *status = 1;
  code2d_trace(trace, 133303);
  return 0;
}
