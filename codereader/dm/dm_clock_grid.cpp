/*
 * Builds a module grid in three stages that share one summed-area table and the caller's centre
 * arrays. dm_fit_clock_centres fills the table first, because the corner searches read nothing
 * else, then walks the binary image from top-left to top-right for column centres and from
 * top-right to bottom-right for row centres. dm_read_modules_majority is a separate last step that
 * votes on pixels around those centres. No stage reports failure: a corner search falls back to a
 * point three pixels inside the image, and a line walk falls back to even spacing.
 */
#include "codereader/dm/dm_clock_grid.h"

#include <stdlib.h>

#include "codereader/code2d/code2d_intmath.h"

namespace {

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Box sums of one corner search, named as the response uses them.
struct CornerBoxes {
  // a and b1 lie just outside the symbol, beside its vertical edge and beyond its horizontal edge;
  // c and d lie just inside the horizontal and the vertical edge.
  int64_t a, b1, c, d;
};

int64_t response(const CornerBoxes& q) {
  // The floor of 5 prevents division by zero on a blank margin and stops a few specks from
  // dominating. With a = b1 = 0 and c = d = 58, a full 2 x 29 strip, the response is 58 / 5 + 58 /
  // 5 - 0 = 22. The last term penalises a point where only one of the two outer strips is light.
  const int64_t b1 = q.b1 > 5 ? q.b1 : 5, a = q.a > 5 ? q.a : 5;
  return (q.c - q.b1) / b1 + (q.d - q.a) / a - llabs(q.a - q.b1) / 5;
}

// Largest positive response over rows r0..r1, columns c0..c1 (raster order wins ties).
template <typename Boxes>
bool best_point(int32_t r0, int32_t r1, int32_t c0, int32_t c1, Boxes boxes, int32_t* bc,
                int32_t* br) {
  // Starting at zero rejects points whose outside is as dark as their inside, so a blank area
  // leaves found false and the outputs untouched.
  int64_t best = 0;
  bool found = false;
  for (int32_t r = r0; r <= r1; ++r)
    for (int32_t c = c0; c <= c1; ++c) {
      const int64_t v = response(boxes(c, r));
      if (v > best) {
        best = v;
        *bc = c;
        *br = r;
        found = true;
      }
    }
  return found;
}

}  // namespace

int64_t dm_box_sum(const uint32_t* sums, int32_t stride, Code2dSize size, int32_t r0, int32_t r1,
                   int32_t c0, int32_t c1) {
  r0 = clampi(r0, 0, size.height - 1);
  r1 = clampi(r1, 0, size.height - 1);
  c0 = clampi(c0, 0, size.width - 1);
  c1 = clampi(c1, 0, size.width - 1);
  if (r1 < r0 || c1 < c0) return 0;
  auto at = [&](int32_t r, int32_t c) -> int64_t {
    // Row or column -1 counts as zero, so the table needs no padding row. Widening to 64 bits lets
    // the differences in the return go through signed values.
    return (r < 0 || c < 0) ? 0 : sums[(int64_t)r * stride + c];
  };
  return at(r1, c1) - at(r0 - 1, c1) - at(r1, c0 - 1) + at(r0 - 1, c0 - 1);
}

Code2dPoint dm_find_corner_tl(const uint32_t* sums, Code2dSize size, int32_t m) {
  const int32_t w = size.width;
  auto boxes = [&](int32_t c, int32_t r) {
    return CornerBoxes{dm_box_sum(sums, w, size, r + 1, r + 29, c - 1, c),
                       dm_box_sum(sums, w, size, r - 1, r, c + 1, c + 29),
                       dm_box_sum(sums, w, size, r + 1, r + 2, c + 1, c + 29),
                       dm_box_sum(sums, w, size, r + 1, r + 29, c + 1, c + 2)};
  };
  int32_t c = 0, r = 0;
  // The search covers about one and a half modules from the image corner; with m = 8 it runs over
  // rows and columns 2 to 11. With m = 1 the range is empty and the default point is returned.
  const int32_t hi = m / 2 + m - 1;
  // Moving y down by half a module puts the start of the top line on the middle of the border row,
  // not on its edge.
  if (best_point(2, hi, 2, hi, boxes, &c, &r)) return {c, r + m / 2};
  return {3, 3};
}

Code2dPoint dm_find_corner_tr(const uint32_t* sums, Code2dSize size, int32_t m) {
  const int32_t w = size.width;
  auto boxes = [&](int32_t c, int32_t r) {
    return CornerBoxes{dm_box_sum(sums, w, size, r + 1, r + 29, c + 1, c + 2),
                       dm_box_sum(sums, w, size, r - 1, r, c - 28, c),
                       dm_box_sum(sums, w, size, r + 1, r + 2, c - 28, c),
                       dm_box_sum(sums, w, size, r + 1, r + 29, c - 1, c)};
  };
  int32_t c = 0, r = 0;
  // Both coordinates move half a module inwards, because this point ends the horizontal walk and
  // also starts the vertical one, so each line must run through the middle of its modules.
  if (m / 2 + m >= 3 &&
      best_point(2, m / 2 + m - 1, w - m - m / 2 - 1, w - 3, boxes, &c, &r))
    return {c - m / 2, r + m / 2};
  return {w - 3, 3};
}

Code2dPoint dm_find_corner_br(const uint32_t* sums, Code2dSize size, int32_t m) {
  const int32_t w = size.width, h = size.height;
  auto boxes = [&](int32_t c, int32_t r) {
    return CornerBoxes{dm_box_sum(sums, w, size, r - 28, r, c + 1, c + 2),
                       dm_box_sum(sums, w, size, r + 1, r + 2, c - 28, c),
                       dm_box_sum(sums, w, size, r - 1, r, c - 28, c),
                       dm_box_sum(sums, w, size, r - 28, r, c - 1, c)};
  };
  int32_t c = 0, r = 0;
  const int32_t first = h - m - m / 2 - 1;
  // Only x moves inwards here: it keeps the vertical walk in the middle of the right column, while
  // y stays on the bottom edge where the walk ends.
  if (first < h - 2 && best_point(first, h - 3, w - m - m / 2 - 1, w - 3, boxes, &c, &r))
    return {c - m / 2, r};
  return {w - 3, h - 3};
}

namespace {

// Pixels of the line from `from` to `to` walked along its major axis, the minor
// coordinate interpolated with rounding and moved by `offset`.
struct LineWalk {
  const uint8_t* img;
  Code2dSize size;
  Code2dPoint from, to;
  bool major_x;
  int32_t length;  // pixels along the major axis

  int32_t major(int32_t i) const {
    const int32_t a = major_x ? from.x : from.y, b = major_x ? to.x : to.y;
    // Walks run in either direction, so the returned coordinate falls as i grows when the end
    // point lies before the start.
    return a + (b >= a ? i : -i);
  }
  int32_t at(int32_t i, int32_t offset) const {
    const int32_t da = major_x ? to.x - from.x : to.y - from.y;
    const int32_t db = major_x ? to.y - from.y : to.x - from.x;
    const int32_t b0 = major_x ? from.y : from.x;
    // From (10, 4) to (110, 6), step 50 gives y = 4 + round(2 * 50 / 100) = 5. The zero test
    // covers two coinciding end points.
    const int32_t minor = b0 + (da != 0 ? code2d_round_div(db * i, abs(da)) : 0) + offset;
    const int32_t x = clampi(major_x ? major(i) : minor, 0, size.width - 1);
    const int32_t y = clampi(major_x ? minor : major(i), 0, size.height - 1);
    return img[(int64_t)y * size.width + x] & 1;
  }
};

bool spacing_ok(const int32_t* c, int32_t count, int32_t m) {
  for (int32_t k = 1; k < count; ++k) {
    const int32_t d = abs(c[k] - c[k - 1]);
    // One pixel of jitter is accepted around the pitch, so m = 8 allows gaps of 7 to 9. A single
    // centre passes without a check.
    if (d < m - 1 || d > m + 1) return false;
  }
  return true;
}

// Transitions of one offset; the first complete dark run's centre in *dark_centre.
int32_t transitions(const LineWalk& line, int32_t offset, int32_t* pos, int32_t limit,
                    int32_t* dark_centre) {
  int32_t count = 0, last_kind = -1, open = -1;
  *dark_centre = -1;
  for (int32_t i = 2; i + 1 < line.length; ++i) {
    // Two equal pixels are required on each side of a change, so an isolated wrong pixel does not
    // count as an edge.
    const int32_t before = line.at(i - 2, offset) + line.at(i - 1, offset);
    const int32_t after = line.at(i, offset) + line.at(i + 1, offset);
    int32_t kind = -1;
    if (before == 0 && after == 2) kind = 1;  // opens a dark run
    if (before == 2 && after == 0) kind = 0;  // closes it
    // Edges must alternate; a second opening without a closing between them is ignored.
    if (kind < 0 || kind == last_kind) continue;
    if (kind == 1) open = i;
    if (kind == 0 && open >= 0 && *dark_centre < 0) *dark_centre = line.major((open + i) / 2);
    last_kind = kind;
    // Counting goes on past the buffer limit, so the caller compares the true number of edges and
    // a noisy line cannot look like a match.
    if (count < limit) pos[count] = line.major(i);
    ++count;
  }
  return count;
}

// Alternating local minima and maxima of the two-pixel means, from a minimum.
int32_t extrema(const LineWalk& line, int32_t offset, int32_t* pos, int32_t limit) {
  auto v = [&](int32_t i) { return line.at(i, offset) + line.at(i + 1, offset); };
  int32_t count = 0;
  bool want_min = true;
  for (int32_t i = 2; i + 3 < line.length; ++i) {
    const int32_t c = v(i);
    const int32_t s = want_min ? 1 : -1;
    // Multiplying by s turns the search for a maximum into the same strict less-than test. The
    // second test, two steps away, accepts an extremum whose direct neighbour has an equal mean.
    const bool near = s * c < s * v(i - 1) && s * c < s * v(i + 1);
    const bool far = s * c < s * v(i - 2) && s * c < s * v(i + 2);
    if (!near && !far) continue;
    if (count < limit) pos[count] = line.major(i);
    ++count;
    want_min = !want_min;
  }
  return count;
}

}  // namespace

void dm_clock_line_centres(const uint8_t* binary, Code2dSize size, Code2dPoint from,
                           Code2dPoint to, int32_t n, int32_t m, int32_t* centres) {
  const int32_t want = n - 2;
  if (want < 1) return;
  LineWalk line{binary, size, from, to, abs(to.x - from.x) >= abs(to.y - from.y), 0};
  line.length = (line.major_x ? abs(to.x - from.x) : abs(to.y - from.y)) + 1;
  int32_t pos[2 * kDmMaxSide];
  const int32_t limit = 2 * kDmMaxSide;
  // The line itself is tried first, then parallels up to two pixels to either side, which gets
  // past local damage or a slightly misplaced corner.
  static const int32_t kOffsets[5] = {0, 1, -1, 2, -2};
  int32_t first_dark = -1;
  for (int32_t t = 0; t < 5; ++t) {
    int32_t dark = -1;
    const int32_t k = transitions(line, kOffsets[t], pos, limit, &dark);
    if (t == 0) first_dark = dark;
    // An edge of n alternating modules has n - 1 inner changes, and each neighbouring pair
    // encloses one interior module: 10 modules give 9 changes and 8 centres.
    if (k == n - 1) {
      for (int32_t j = 0; j < want; ++j) centres[j] = (pos[j] + pos[j + 1]) / 2;
      if (spacing_ok(centres, want, m)) return;
    }
    // Extrema already sit on modules, so exactly n - 2 are wanted and no midpoints are taken. This
    // reuses pos, whose edges have been consumed by now.
    if (extrema(line, kOffsets[t], pos, limit) == want && spacing_ok(pos, want, m)) {
      for (int32_t j = 0; j < want; ++j) centres[j] = pos[j];
      return;
    }
  }
  // Evenly spaced, in phase with the first dark run when it lies near the start.
  const int32_t start = line.major_x ? from.x : from.y, end = line.major(line.length - 1);
  const int32_t sign = end >= start ? 1 : -1;
  int32_t first = start + sign * (5 * m / 2);
  const int32_t d = first_dark >= 0 ? sign * (first_dark - start) : -1;
  if (d > m && d < 4 * m) {
    const int32_t target = 5 * m / 2;
    // Shifts the measured dark centre by whole pitches towards the expected 5 * m / 2. With m = 8
    // and d = 14 the target is 20, one step is added and the first centre lies 22 pixels from the
    // start.
    const int32_t steps = code2d_round_div(target - d, m);
    first = start + sign * (d + steps * m);
  }
  for (int32_t j = 0; j < want; ++j) {
    const int32_t c = first + sign * j * m;
    // Centres past the end of the line collapse onto its last pixel, in either direction.
    centres[j] = sign > 0 ? (c < end ? c : end) : (c > end ? c : end);
  }
}

void dm_fit_clock_centres(const uint8_t* binary, Code2dSize size, DmModuleGrid n, int32_t m,
                          uint32_t* sums, int32_t* xs, int32_t* ys) {
  code2d_integral_image(binary, size.width, size, sums);
  const Code2dPoint tl = dm_find_corner_tl(sums, size, m);
  const Code2dPoint tr = dm_find_corner_tr(sums, size, m);
  const Code2dPoint br = dm_find_corner_br(sums, size, m);
  for (int32_t k = 0; k < n.across - 2; ++k) xs[k] = (k + 1) * m + m + m / 2;
  for (int32_t k = 0; k < n.down - 2; ++k) ys[k] = (k + 1) * m + m + m / 2;
  dm_clock_line_centres(binary, size, tl, tr, n.across, m, xs);
  dm_clock_line_centres(binary, size, tr, br, n.down, m, ys);
  // Keeping one pixel from the border lets the 3 x 3 window of an unshifted reading fit inside the
  // image.
  for (int32_t k = 0; k < n.across - 2; ++k) xs[k] = clampi(xs[k], 1, size.width - 2);
  for (int32_t k = 0; k < n.down - 2; ++k) ys[k] = clampi(ys[k], 1, size.height - 2);
}

void dm_read_modules_majority(const uint8_t* binary, Code2dSize size, const int32_t* xs,
                              const int32_t* ys, DmModuleGrid n, int32_t dx, int32_t dy,
                              uint8_t* out) {
  const int32_t w = n.across - 2;
  for (int32_t r = 0; r < n.down - 2; ++r)
    for (int32_t c = 0; c < w; ++c) {
      int32_t sum = 0;
      for (int32_t j = -1; j <= 1; ++j)
        for (int32_t i = -1; i <= 1; ++i) {
          // dx and dy can push the window over the border, so each coordinate is clamped again and
          // border pixels may then be counted twice.
          const int32_t x = clampi(xs[c] + dx + i, 0, size.width - 1);
          const int32_t y = clampi(ys[r] + dy + j, 0, size.height - 1);
          sum += binary[(int64_t)y * size.width + x] & 1;
        }
      out[r * w + c] = sum > 4 ? 1 : 0;
    }
}
