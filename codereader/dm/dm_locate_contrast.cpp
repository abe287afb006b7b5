/*
 * Tests a guessed module count by laying a row of boxes along one side of the quad and comparing
 * the grey totals of alternate boxes. dm_clock_contrast derives the box size, walking axis and
 * inward direction from the corners, then runs dm_trace_edge_contrast once for each small shift of
 * the side and keeps the largest result. The trace reads each box through box_sum in constant
 * time, so the cost of a walk does not grow with box area. The integral image is only read, and
 * nothing is kept between calls.
 */
#include "codereader/dm/dm_locate_contrast.h"

#include <algorithm>
#include <cstdlib>

namespace {

inline bool inside(const DmIntegral* I, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < I->width && y < I->height;
}

// Sum over columns x0..x1 and rows y0..y1 (inclusive); -1 when the box or
// the row and column before it leave the table.
int64_t box_sum(const DmIntegral* I, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  if (x0 < 1 || y0 < 1 || x1 >= I->width || y1 >= I->height) return -1;
  auto at = [&](int64_t x, int64_t y) { return (int64_t)I->sums[y * I->stride + x]; };
  // 32-bit table entries wrap together, so the difference is taken modulo 2^32.
  return (int64_t)(uint32_t)(at(x1, y1) - at(x0 - 1, y1) - at(x1, y0 - 1) + at(x0 - 1, y0 - 1));
}

inline int32_t clampi(int64_t v, int32_t lo, int32_t hi) {
  return (int32_t)std::min<int64_t>(std::max<int64_t>(v, lo), hi);
}

}  // namespace

void dm_trace_edge_contrast(const DmIntegral* I, Code2dPoint s, Code2dPoint e, int32_t m,
                            Code2dPoint d, int32_t k, int32_t n, int64_t* out) {
  if (n <= 0 || m <= 0) return;
  const int64_t sk = k < 1 ? -1 : 1;
  const int64_t sx = d.x < 1 ? -1 : 1, sy = d.y < 1 ? -1 : 1;
  // D has n on the walking axis and 1 on the other, so its larger component picks the axis and the
  // signs give the walking direction and the side on which the boxes lie.
  const bool along_x = std::llabs((int64_t)d.x) == n;
  const int64_t dir = along_x ? sx : sy, across = along_x ? sy : sx;
  const int64_t s_major = along_x ? s.x : s.y, s_minor = along_x ? s.y : s.x;
  const int64_t e_major = along_x ? e.x : e.y;
  const int64_t length = std::llabs(e_major - s_major);
  // Cell length in 1/1024 pixel, so that fractions are not lost along the side. A length of 100
  // with n = 10 gives 10240, which is 10 pixels.
  const int64_t cell = length * 1024 / n;
  auto point_inside = [&](int64_t major, int64_t minor) {
    return along_x ? inside(I, major, minor) : inside(I, minor, major);
  };
  const int64_t first = s_major + (m - 1) * dir;
  if (!point_inside(first, s_minor) || (e_major - s_major) * dir <= 0 || cell <= 0) return;
  const int64_t slope = std::llabs((int64_t)k);
  int64_t totals[2] = {0, 0};
  int parity = 0;
  int64_t boundary = 1;   // index of the next cell boundary
  int64_t prev_dist = 0;  // distance of the previous boundary from start
  for (int64_t j = 1; j <= length; ++j) {
    const int64_t dist = m - 1 + j;
    const int64_t major = s_major + dist * dir;
    // The line moves sideways by whole pixels only: a slope of 256 shifts it by one pixel after
    // every four steps.
    const int64_t drift = ((j - 1) * slope) >> 10;
    const int64_t line = s_minor + sk * drift;
    if (!point_inside(major, line)) break;
    // A cell is summed once the walk has reached its far boundary. With cell = 10240 and m = 10
    // the first step has dist 10 and closes box 0..10, and the next box is 10..20. It is a loop
    // because one step can pass several boundaries when cells are shorter than m.
    while (boundary <= n && dist * 1024 >= boundary * cell) {
      const int64_t a0 = s_major + prev_dist * dir, a1 = major;
      const int64_t b0 = line, b1 = line + across * (m - 1);
      const int64_t sum = along_x ? box_sum(I, a0, a1, b0, b1) : box_sum(I, b0, b1, a0, a1);
      // A box outside the table adds nothing, but the parity still flips below, so later cells
      // stay in their own total.
      if (sum >= 0) totals[parity] += sum;
      parity ^= 1;
      prev_dist = dist;
      ++boundary;
    }
  }
  *out = std::llabs(totals[0] - totals[1]);
}

void dm_clock_contrast(const DmIntegral* I, const Code2dPoint q[4], int32_t side, int32_t n,
                       int64_t* out, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 112180);
  if (n == 0 || I->width < 2 || I->height < 2) return;
  const int64_t cx = ((int64_t)q[0].x + q[1].x + q[2].x + q[3].x) >> 2;
  const int64_t cy = ((int64_t)q[0].y + q[1].y + q[2].y + q[3].y) >> 2;
  // Side length is the larger of the x and y extents, not the true distance. The result is at
  // least 1 so that the trace accepts it as a box size.
  auto cell = [&](Code2dPoint a, Code2dPoint b) {
    const int64_t span = std::max(std::llabs((int64_t)a.x - b.x), std::llabs((int64_t)a.y - b.y));
    return (int32_t)std::max<int64_t>(std::min<int64_t>(span / n, INT32_MAX), 1);
  };
  const int32_t c12 = cell(q[1], q[2]), c23 = cell(q[2], q[3]);
  int quadrant = 0;
  if (q[1].x > cx && q[1].y < cy)
    quadrant = 1;
  else if (q[1].x < cx && q[1].y < cy)
    quadrant = 2;
  else if (q[1].x < cx && q[1].y > cy)
    quadrant = 3;
  // Unit axes for each position of q[1] about the centre. In quadrant 0 with n = 10, da is (10,
  // 1), a walk to +x with boxes towards +y, and db is (-1, -10), a walk to -y with boxes towards
  // -x.
  static const Code2dPoint kU[4] = {{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  static const Code2dPoint kV[4] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};
  const Code2dPoint u = kU[quadrant], v = kV[quadrant];
  const Code2dPoint da{n * u.x + v.x, n * u.y + v.y};
  const Code2dPoint db{-(n * v.x + u.x), -(n * v.y + u.y)};
  const bool top = side != 0;
  const Code2dPoint from = top ? q[3] : q[1], to = q[2];
  const int32_t m = top ? c23 : c12, h = m >> 1;
  // No walk can start with a box larger than the image; this also bounds
  // the shift loops for corner sets far outside it.
  if (m > std::max(I->width, I->height)) {
    *out = 0;
    return;
  }
  // Slope of the side along its walking axis (x over y for the other cases).
  const bool y_over_x = top ? quadrant % 2 == 0 : quadrant % 2 != 0;
  code2d_trace(trace, 112184);
  int64_t best = 0;
  bool any = false;
  for (int32_t s = -h; s <= h; ++s)
    for (int32_t t = -h; t <= h; ++t) {
      // Both ends move together, so the slope changes only where clamping moves one of them. The
      // lower limit is 1 because box_sum needs the row and column before a box.
      const Code2dPoint a{clampi((int64_t)from.x + s, 1, I->width - 1),
                          clampi((int64_t)from.y + t, 1, I->height - 1)};
      const Code2dPoint b{clampi((int64_t)to.x + s, 1, I->width - 1),
                          clampi((int64_t)to.y + t, 1, I->height - 1)};
      const int64_t dx = (int64_t)b.x - a.x, dy = (int64_t)b.y - a.y;
      const int64_t slope = y_over_x ? dy * 1024 / std::max<int64_t>(std::llabs(dx), 1)
                                     : dx * 1024 / std::max<int64_t>(std::llabs(dy), 1);
      // Stays negative when the trace returns without writing, which tells a walk that could not
      // start from a real contrast of 0.
      int64_t c = -1;
      dm_trace_edge_contrast(I, a, b, m, top ? da : db, clampi(slope, INT32_MIN, INT32_MAX), n, &c);
      if (c >= 0 && (!any || c > best)) {
        best = c;
        any = true;
      }
    }
  *out = best;
  code2d_trace(trace, 112192);
}
