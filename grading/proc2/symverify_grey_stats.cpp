/*
 * Derives light, dark and threshold grey levels from an 8-bit plane, and takes bright specks out
 * of one. The circle and grid routines gather a histogram with its lowest and highest used bins
 * and hand it to split_levels, which gets the cut from symverify_hist_split and the two levels
 * from the class means on either side. The split scores its candidate cuts with those same class
 * statistics, so both must agree on which bins a cut separates. The box routines first turn four
 * corners into a checked pixel box. No state is kept between calls.
 */
#include "grading/proc2/symverify_grey_stats.h"

#include <math.h>
#include <stddef.h>

#include "imaging/leaf/zrkprepro_leaf_filter.h"

namespace {

// Both ends are inclusive and must lie in 0 .. 255, since hist is indexed unchecked. A range that
// holds no counts gives 0 for both results.
void class_stats(int64_t first, int64_t last, const uint32_t* hist, float* mean, float* variance) {
  uint64_t n = 0, sum = 0;
  for (int64_t b = first; b <= last; ++b) {
    n += hist[b];
    sum += (uint64_t)b * hist[b];
  }
  float m = 0.0f, v = 0.0f;
  if (n > 0) {
    m = (float)((double)sum / (double)n);
    double acc = 0.0;
    for (int64_t b = first; b <= last; ++b) {
      // Deviations are taken from the mean after its rounding to float, so the variance belongs to
      // the value the caller receives.
      const double e = (double)m - (double)b;
      acc += (double)hist[b] * e * e;
    }
    v = (float)(acc / (double)n);
  }
  if (mean) *mean = m;
  if (variance) *variance = v;
}

// Rounds half away from zero; false for a value that is not a finite number
// within +-1e9 (such points are treated as outside every plane).
bool round_coord(float v, int64_t* out) {
  // Written as a negated range test because NaN fails both comparisons and so is rejected here,
  // before the cast.
  if (!(v > -1e9f && v < 1e9f)) return false;
  *out = (int64_t)roundf(v);
  return true;
}

// Light, dark and threshold from the split of a histogram between lo and hi.
uint8_t split_levels(const uint32_t* hist, int32_t lo, int32_t hi, uint32_t* light, uint32_t* dark,
                     uint8_t* threshold) {
  // With lo >= hi the cut is 0.5: a histogram holding only grey 100 gives light 100, dark 0 and
  // threshold 0.
  const float t = symverify_hist_split(hist, lo, hi);
  float low_mean = 0.0f, high_mean = 0.0f;
  symverify_hist_low_stats(lo, t, hist, &low_mean, nullptr);
  symverify_hist_high_stats(hi, t, hist, &high_mean, nullptr);
  // Truncation keeps the cut's meaning for a "grey > threshold" test: 15.5 becomes 15, so 16 is
  // the first light grey.
  const uint8_t thr = (uint8_t)(int32_t)t;
  if (light) *light = (uint32_t)(int32_t)high_mean;
  if (dark) *dark = (uint32_t)(int32_t)low_mean;
  if (threshold) *threshold = thr;
  return thr;
}

// Inclusive pixel bounds, so the box covers x1 - x0 + 1 columns.
struct Box {
  int64_t x0, x1, y0, y1;
};

// The rounded bounding box of the four corners, when it lies inside the
// plane with a margin of one pixel on the top and left.
bool corner_box(const float* corners, ZRK_SIZE size, Box* box) {
  if (corners == nullptr) return false;
  float lo[2] = {0.0f, 0.0f}, hi[2] = {0.0f, 0.0f};
  for (int i = 0; i < 4; ++i)
    for (int a = 0; a < 2; ++a) {
      const float v = corners[2 * i + a];
      // NaN would slip through the comparisons below without moving lo or hi, so it has to be
      // refused explicitly.
      if (v != v) return false;
      if (i == 0 || v < lo[a]) lo[a] = v;
      if (i == 0 || v > hi[a]) hi[a] = v;
    }
  int64_t r[4];
  const float ends[4] = {lo[0], hi[0], lo[1], hi[1]};
  for (int i = 0; i < 4; ++i) {
    // Clamping keeps the cast defined for infinite or huge corners; the clamped values still fail
    // the range test below.
    const float v = fminf(fmaxf(ends[i], -2147483648.0f), 2147483648.0f);
    r[i] = (int64_t)roundf(v);
  }
  *box = Box{r[0], r[1], r[2], r[3]};
  // A box whose sides round to the same pixel is refused, so an accepted one holds at least 2 x 2
  // pixels.
  return box->x0 >= 1 && box->x1 > box->x0 && box->x1 < size.width && box->y0 >= 1 &&
         box->y1 > box->y0 && box->y1 < size.height;
}

void box_min_max(const uint8_t* plane, int32_t pitch, const Box& b, int32_t* mn, int32_t* mx) {
  int32_t lo = 255, hi = 0;
  for (int64_t y = b.y0; y <= b.y1; ++y) {
    const uint8_t* row = plane + (ptrdiff_t)y * pitch;
    for (int64_t x = b.x0; x <= b.x1; ++x) {
      if (row[x] < lo) lo = row[x];
      if (row[x] > hi) hi = row[x];
    }
  }
  *mn = lo;
  *mx = hi;
}

// Fifth smallest of nine (exchange network).
inline uint8_t median9(uint8_t* p) {
  // Leaves the smaller value at index a. The array is reordered in place, so callers pass a copy.
  auto op = [&](int a, int b) {
    if (p[a] > p[b]) {
      const uint8_t t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
  };
  // The order matters. The first nine exchanges sort each triple; the next seven bring the
  // smallest maximum to 2, the median of the middles to 4 and the largest minimum to 6. The last
  // three leave the median of those at 4.
  op(1, 2); op(4, 5); op(7, 8); op(0, 1); op(3, 4); op(6, 7); op(1, 2); op(4, 5);
  op(7, 8); op(0, 3); op(5, 8); op(4, 7); op(3, 6); op(1, 4); op(2, 5); op(4, 7);
  op(4, 2); op(6, 4); op(4, 2);
  return p[4];
}

}  // namespace

extern "C" {

void symverify_hist_low_stats(int32_t a, float s, const uint32_t* hist, float* mean,
                              float* variance) {
  // Bins a, a + 1, ... while below s, within the histogram.
  int64_t last = -1;
  if (hist != nullptr && s > (float)a) {
    // The last bin strictly below s: 15.5 gives 15, and 15.0 gives 14. The cap at 1024 keeps the
    // cast defined for an infinite s.
    last = (int64_t)ceilf(fminf(s, 1024.0f)) - 1;
    if (last > 255) last = 255;
  }
  const int64_t first = a < 0 ? 0 : a;
  if (last < first) {
    if (mean) *mean = 0.0f;
    if (variance) *variance = 0.0f;
    return;
  }
  class_stats(first, last, hist, mean, variance);
}

void symverify_hist_high_stats(int32_t b, float s, const uint32_t* hist, float* mean,
                               float* variance) {
  // Bins b, b - 1, ... while above s, within the histogram.
  int64_t first = 256;
  if (hist != nullptr && s < (float)b) {
    // Mirror of the low side: 15.5 and 15.0 both give 16. A whole-number cut of 15.0 therefore
    // leaves bin 15 out of both classes.
    first = (int64_t)floorf(fmaxf(s, -1024.0f)) + 1;
    if (first < 0) first = 0;
  }
  const int64_t last = b > 255 ? 255 : b;
  if (last < first) {
    if (mean) *mean = 0.0f;
    if (variance) *variance = 0.0f;
    return;
  }
  class_stats(first, last, hist, mean, variance);
}

float symverify_hist_split(const uint32_t* hist, int32_t lo, int32_t hi) {
  int32_t first = 0, last = 0;
  if (hist != nullptr) {
    if (lo < 0) lo = 0;
    if (hi > 255) hi = 255;
    float best = 0.0f;
    for (int32_t t = lo; t < hi; ++t) {
      // The half places the cut between bins t and t + 1, so every bin falls in exactly one class
      // while scoring.
      const float s = (float)t + 0.5f;
      float v_low = 0.0f, v_high = 0.0f;
      symverify_hist_low_stats(lo, s, hist, nullptr, &v_low);
      symverify_hist_high_stats(hi, s, hist, nullptr, &v_high);
      const float score = v_low + v_high;
      // A better score restarts the run and an equal one extends it. With counts only in bins 10
      // and 20, t = 10 .. 19 all score 0, and the result is (10 + 19 + 1) / 2 = 15.
      if (t == lo || score < best) {
        best = score;
        first = t;
        last = t;
      } else if (score == best) {
        last = t;
      }
    }
  }
  return (float)(first + last + 1) * 0.5f;
}

void symverify_suppress_highlights(const uint8_t* src, int32_t pitch, ZRK_SIZE size,
                                   float fraction, uint8_t* clean, int32_t smoothing, int32_t k,
                                   uint8_t* smooth, void* scratch) {
  const int32_t w = size.width, h = size.height;
  if (src == nullptr || clean == nullptr || w < 1 || h < 1) return;
  uint32_t hist[256] = {0};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src + (ptrdiff_t)y * pitch;
    for (int32_t x = 0; x < w; ++x) ++hist[row[x]];
  }
  const double total = (double)w * (double)h;
  int32_t level = 0;
  uint64_t acc = 0;
  // Stops at the first grey where the share of pixels at or above it exceeds fraction. Of 100
  // pixels with 3 at 255 and 4 at 250, a fraction of 0.05 gives level 250, and only the three at
  // 255 count as highlights. If the share never exceeds fraction, level stays 0.
  for (int32_t v = 255; v >= 0; --v) {
    acc += hist[v];
    if ((double)acc / total > (double)fraction) {
      level = v;
      break;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src + (ptrdiff_t)y * pitch;
    uint8_t* out = clean + (ptrdiff_t)y * w;
    const bool edge_row = y == 0 || y == h - 1;
    for (int32_t x = 0; x < w; ++x) {
      // Border pixels have no full 3 x 3 neighbourhood and are copied even when they are
      // highlights.
      if (edge_row || x == 0 || x == w - 1 || row[x] <= level) {
        out[x] = row[x];
        continue;
      }
      uint8_t win[9];
      // The window is read from src, not clean, so replaced neighbours do not affect the median;
      // clean must not overlap src.
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) win[3 * j + i] = row[(ptrdiff_t)(j - 1) * pitch + x + i - 1];
      out[x] = median9(win);
    }
  }
  if (smoothing != 0 && smooth != nullptr)
    zrkprepro_box_mean(clean, w, smooth, w, size, ZRK_SIZE{k, k}, scratch);
}

}  // extern "C"

namespace {

// Visits every pixel of the circle of radius r about (round(w / 2) - 1,
// round(h / 2) - 1) that lies in the plane.
template <typename Visit>
void walk_circle(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, int64_t r, Visit visit) {
  const int64_t w = size.width, h = size.height;
  // cx and cy count from one, hence the - 1 in the bounds and distances: a width of 5 gives cx =
  // 3, column index 2.
  const int64_t cx = (w + 1) / 2, cy = (h + 1) / 2;
  // Clipping the ranges first keeps the work within the plane however large r is.
  const int64_t y0 = cy - r - 1 > 0 ? cy - r - 1 : 0;
  const int64_t y1 = cy + r - 1 < h - 1 ? cy + r - 1 : h - 1;
  const int64_t x0 = cx - r - 1 > 0 ? cx - r - 1 : 0;
  const int64_t x1 = cx + r - 1 < w - 1 ? cx + r - 1 : w - 1;
  for (int64_t y = y0; y <= y1; ++y) {
    const uint8_t* row = plane + (ptrdiff_t)y * pitch;
    const float dy = (float)(cy - y - 1);
    for (int64_t x = x0; x <= x1; ++x) {
      const float dx = (float)(cx - x - 1);
      // The rim belongs to the circle: r = 0 visits one pixel, r = 1 the centre and its four
      // direct neighbours.
      if (sqrtf(dx * dx + dy * dy) > (float)r) continue;
      visit(row[x]);
    }
  }
}

}  // namespace

extern "C" {

uint8_t symverify_circle_threshold(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                   float diameter, uint32_t* light, uint32_t* dark,
                                   uint8_t* threshold) {
  uint32_t hist[256] = {0};
  int32_t lo = 255, hi = 0;
  // Half radii round up, so a diameter of 5 gives r = 3. A NaN diameter fails the rf >= 0 test and
  // leaves the histogram empty, which yields 0 for all levels.
  const float rf = roundf(diameter * 0.5f);
  if (plane != nullptr && size.width >= 1 && size.height >= 1 && rf >= 0.0f) {
    const int64_t r = rf > 1e9f ? (int64_t)1000000000 : (int64_t)rf;
    walk_circle(plane, pitch, size, r, [&](uint8_t v) {
      ++hist[v];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    });
  }
  return split_levels(hist, lo, hi, light, dark, threshold);
}

void symverify_circle_extremes(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, int64_t radius,
                               int32_t* lo, int32_t* hi) {
  int32_t mn = 255, mx = 0;
  if (plane != nullptr && size.width >= 1 && size.height >= 1 && radius >= 0)
    walk_circle(plane, pitch, size, radius, [&](uint8_t v) {
      if (v < mn) mn = v;
      if (v > mx) mx = v;
    });
  if (lo) *lo = mn;
  if (hi) *hi = mx;
}

uint8_t symverify_box_extremes(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                               const float corners[8], uint32_t* light, uint32_t* dark,
                               uint32_t* valid, uint8_t* threshold) {
  Box b;
  // An invalid box writes only valid; light, dark and threshold keep the caller's values, unlike
  // in symverify_grid_threshold.
  if (plane == nullptr || !corner_box(corners, size, &b)) {
    if (valid) *valid = 0;
    return 0;
  }
  int32_t mn = 0, mx = 0;
  box_min_max(plane, pitch, b, &mn, &mx);
  // The midpoint of the extremes, truncated: 41 and 200 give 120.
  const uint8_t thr = (uint8_t)((mx + mn) / 2);
  if (light) *light = (uint32_t)mx;
  if (dark) *dark = (uint32_t)mn;
  if (valid) *valid = 1;
  if (threshold) *threshold = thr;
  return thr;
}

uint8_t symverify_grid_threshold(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                 const float corners[8], const ZRK_POINT_F* grid, int32_t n,
                                 uint32_t* light, uint32_t* dark, uint32_t* valid,
                                 uint8_t* threshold) {
  Box b;
  if (plane == nullptr || !corner_box(corners, size, &b)) {
    if (valid) *valid = 0;
    if (light) *light = 0;
    if (dark) *dark = 0;
    if (threshold) *threshold = 0;
    return 0;
  }
  if (valid) *valid = 1;
  int32_t box_lo = 0, box_hi = 0;
  box_min_max(plane, pitch, b, &box_lo, &box_hi);
  uint32_t hist[256] = {0};
  // Widened before multiplying so that n x n cannot overflow. A null grid gives no samples and
  // ends in the box fallback below.
  const int64_t count = grid != nullptr && n > 0 ? (int64_t)n * n : 0;
  for (int64_t i = 0; i < count; ++i) {
    int64_t x = 0, y = 0;
    if (!round_coord(grid[i].x, &x) || !round_coord(grid[i].y, &y)) continue;
    // The cross must stay inside the plane.
    if (x < 1 || x + 1 >= size.width || y < 1 || y + 1 >= size.height) continue;
    const uint8_t* c = plane + (ptrdiff_t)y * pitch + x;
    // All five pixels weigh the same, and a pixel shared by several crosses is counted once for
    // each.
    ++hist[c[-pitch]];
    ++hist[c[pitch]];
    ++hist[c[1]];
    ++hist[c[-1]];
    ++hist[c[0]];
  }
  int32_t lo = 0;
  while (lo < 256 && hist[lo] == 0) ++lo;
  int32_t hi = 255;
  while (hi >= 0 && hist[hi] == 0) --hi;
  // No sample landed, so the box's range is used with the still empty histogram. Every cut then
  // ties and the threshold is the midpoint: 40 and 200 give 120. Light and dark are 0, as both
  // classes are empty.
  if (lo > 255) {
    lo = box_lo;
    hi = box_hi;
  }
  return split_levels(hist, lo, hi, light, dark, threshold);
}

}  // extern "C"
