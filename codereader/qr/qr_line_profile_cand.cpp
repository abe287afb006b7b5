// Measures and filters of finder candidates, the polarity vote and the shrink
// test of large regions.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "codereader/code2d/code2d_intmath.h"
#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_prepare.h"

namespace {

// Sum over the inclusive rectangle x0..x1, y0..y1 from four corner reads of the integral. Corners
// left of or above the image count as 0, so a window touching column or row 0 needs no special
// case. The terms are widened to signed 64 bits because the partial differences may dip below
// zero.
uint64_t window_sum(const uint32_t* s, int32_t stride, int32_t x0, int32_t y0, int32_t x1,
                    int32_t y1) {
  auto at = [&](int32_t x, int32_t y) -> int64_t {
    return (x < 0 || y < 0) ? 0 : (int64_t)s[(int64_t)y * stride + x];
  };
  return (uint64_t)(at(x1, y1) - at(x0 - 1, y1) - at(x1, y0 - 1) + at(x0 - 1, y0 - 1));
}

// Coordinates are in quarter pixels, as the >> 2 in qr_filter_candidates_in_box shows, so the
// distance is too. The square is capped at the 32-bit maximum because the root takes a 32-bit
// argument; without the cap a huge distance would wrap to a small one.
int32_t member_distance(const QrFinderCandidate& c, const QrEdgePoint& p) {
  const int64_t dx = p.x - c.x, dy = p.y - c.y;
  const int64_t d2 = std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX);
  return (int32_t)code2d_isqrt((uint32_t)d2);
}

// Rounds the mean, then rounds a third of it. A sum of 100 over 8 members gives mean (100 + 4) / 8
// = 13 and result (26 + 3) / 6 = 4.
int32_t spread_of(int64_t sum, int64_t n) {
  if (n <= 0) return 3;
  const int64_t mean = (sum + n / 2) / n;
  return (int32_t)((2 * mean + 3) / 6);
}

}  // namespace

int32_t qr_polarity_vote(Code2dPoint at, Code2dSize size, const uint32_t* integral,
                         int32_t stride) {
  int32_t light = 0, dark = 0;
  static const int32_t kHalf[4] = {20, 30, 40, 50};
  for (int32_t h : kHalf) {
    const int32_t x0 = std::max(at.x - h, 0), y0 = std::max(at.y - h, 0);
    const int32_t x1 = std::min(at.x + h, size.width - 1), y1 = std::min(at.y + h, size.height - 1);
    // A centre far enough outside the image leaves an empty window after clamping; it casts no
    // vote.
    if (x1 < x0 || y1 < y0) continue;
    const uint64_t sum = window_sum(integral, stride, x0, y0, x1, y1);
    if (sum == 0) continue;  // no dark pixel: the window does not count
    const uint64_t area = (uint64_t)(x1 - x0 + 1) * (uint64_t)(y1 - y0 + 1);
    // The test holds exactly when light pixels are fewer than dark ones. In a full 41 x 41 window
    // (1681 pixels), 841 dark give 840 * 100 / 841 = 99 and a dark vote, while 840 dark give 100
    // and a light vote. A tie between the window votes ends as 90, and so does a vote without any
    // counted window.
    if ((area - sum) * 100 / sum < 100)
      ++dark;
    else
      ++light;
  }
  return light > dark ? 110 : 90;
}

// Each member weighs the same, so candidates with many members dominate the mean.
int32_t qr_candidate_spread(const QrFinderCandidate* c, int32_t count) {
  int64_t sum = 0, n = 0;
  for (int32_t i = 0; i < count; ++i)
    for (int32_t k = 0; k < c[i].point_count; ++k) {
      sum += member_distance(c[i], c[i].points[k]);
      ++n;
    }
  return spread_of(sum, n);
}

void qr_candidate_spread_split(const QrFinderCandidate* c, const int32_t* index, int32_t n,
                               int32_t* ratio, int32_t* spread) {
  int64_t rs = 0, rn = 0, cs = 0, cn = 0;
  for (int32_t i = 0; i < n; ++i) {
    const QrFinderCandidate& cand = c[index[i]];
    for (int32_t k = 0; k < cand.point_count; ++k) {
      const int32_t d = member_distance(cand, cand.points[k]);
      if (cand.points[k].side < 2) {
        rs += d;
        ++rn;
      } else {
        cs += d;
        ++cn;
      }
    }
  }
  // A side without hits enters the ratio as 3, the value spread_of gives for no members. Row
  // spread 6 and column spread 4 give a ratio of 150; row spread 6 with no column hits gives 200,
  // while the joint spread falls back to 3.
  const int32_t r = spread_of(rs, rn), col = spread_of(cs, cn);
  *spread = (rn > 0 && cn > 0) ? spread_of(rs + cs, rn + cn) : 3;
  *ratio = 100 * std::max(r, col) / std::max(std::min(r, col), 1);
}

void qr_filter_candidates_in_box(const int32_t box[4], QrFinderCandidate* c, int32_t* count) {
  const int32_t n = *count;
  // The flags live in a fixed array of 64, so longer lists are left unfiltered.
  if (n > 64 || n <= 0) return;
  bool inside[64];
  int32_t marked = 0, third = -1;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t cx = c[i].x >> 2, cy = c[i].y >> 2;
    // The centre may lie on the box edge, but the members tested below must lie strictly inside.
    // The loop stops at the first member that fails.
    bool in = cx >= box[0] && cx <= box[2] && cy >= box[1] && cy <= box[3];
    for (int32_t k = 0; in && k < c[i].point_count; ++k) {
      const int32_t x = c[i].points[k].x >> 2, y = c[i].points[k].y >> 2;
      in = x > box[0] && x < box[2] && y > box[1] && y < box[3];
    }
    inside[i] = in;
    if (in && ++marked == 3) third = i;
  }
  // Returning here leaves both the list and its count untouched.
  if (marked < 3 || c[third].point_count < 24) return;
  // Whole slots move, so each hit buffer stays with a slot.
  int32_t k = 0;
  // Since k never passes i, slot i still holds its original candidate when it is visited and the
  // kept ones stay in order. With flags 0, 1, 1, 1 the slots end as 1, 2, 3, 0 and the count
  // becomes 3.
  for (int32_t i = 0; i < n; ++i)
    if (inside[i]) std::swap(c[k++], c[i]);
  *count = k;
}

void qr_shrink_test(Code2dSize size, float angle, int32_t distorted, Code2dPoint* centre,
                    int32_t box[4], Code2dPoint corners[4], int32_t* shrink,
                    CodeRecgTraceWord* trace) {
  code2d_trace(trace, 127100);
  int32_t s = 0, c = 0;
  qr_sin_cos_4096(angle, &s, &c);
  const Code2dSize rot = qr_rotated_frame(size, s, c);
  // Centre and corners are made relative to the box origin, since the rotation works in the frame
  // of the region and not of the image.
  const Code2dPoint rel{centre->x - box[0], centre->y - box[1]};
  Code2dPoint turned[4];
  for (int i = 0; i < 4; ++i) turned[i] = {corners[i].x - box[0], corners[i].y - box[1]};
  qr_rotate_points(turned, 4, angle, rel, turned, rot);
  int32_t xmin = turned[0].x, xmax = turned[0].x, ymin = turned[0].y, ymax = turned[0].y;
  for (int i = 1; i < 4; ++i) {
    xmin = std::min(xmin, turned[i].x);
    xmax = std::max(xmax, turned[i].x);
    ymin = std::min(ymin, turned[i].y);
    ymax = std::max(ymax, turned[i].y);
  }
  const int32_t dl = std::abs(rel.x - xmin), dr = std::abs(xmax - rel.x);
  const int32_t dt = std::abs(rel.y - ymin), db = std::abs(ymax - rel.y);
  // The centre counts as central when, on both rotated axes, the longer distance to the corner
  // extent is at most three times the shorter. Distances 100 and 290 pass, 100 and 310 do not. A
  // distorted value of 1 forces the crop whatever the distances.
  if (std::max(dl, dr) <= 3 * std::min(dl, dr) && std::max(dt, db) <= 3 * std::min(dt, db) &&
      distorted != 1) {
    *shrink = 1;
    centre->x >>= 1;
    centre->y >>= 1;
    for (int i = 0; i < 4; ++i) {
      box[i] >>= 1;
      corners[i].x >>= 1;
      corners[i].y >>= 1;
    }
    code2d_trace(trace, 127101);
    return;
  }
  // The crop reaches as far as the nearest side, but at least 100 pixels, and is then cut to the
  // rotated frame.
  const int32_t q = std::max(std::min(std::min(dl, dr), std::min(dt, db)), 100);
  const int32_t x0 = std::max(rel.x - q, 0), y0 = std::max(rel.y - q, 0);
  const int32_t x1 = std::min(rel.x + q, rot.width - 1), y1 = std::min(rel.y + q, rot.height - 1);
  Code2dPoint sq[4] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
  qr_rotate_points(sq, 4, -angle, rel, sq, size);
  int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
  for (int i = 0; i < 4; ++i) {
    // The old box origin is still needed here to return to image coordinates, so box is
    // overwritten only after the loop. The new box is the upright bounding box of the turned
    // square; centre stays as it was.
    corners[i] = {sq[i].x + box[0], sq[i].y + box[1]};
    bx0 = std::min(bx0, corners[i].x);
    by0 = std::min(by0, corners[i].y);
    bx1 = std::max(bx1, corners[i].x);
    by1 = std::max(by1, corners[i].y);
  }
  box[0] = bx0;
  box[1] = by0;
  box[2] = bx1;
  box[3] = by1;
  *shrink = 0;
  code2d_trace(trace, 127102);
}
