/*
 * Places the lines of a module grid on an image from its gradients. Sobel images are summed into
 * four profiles, peaks of each profile become line candidates, and evenly spaced runs are kept,
 * with gaps bridged and small count errors corrected. A profile that still misses its count gets
 * equal spacing between two outer peaks. code2d_fit_module_grid runs these steps in order and
 * carves its buffers from the caller's work block, so its layout and code2d_grid_work_bytes must
 * change together. Its status stays -1 until both line sets are in place.
 */
#include "codereader/code2d/code2d_grid.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>


namespace {

// The left test allows equality and the right one does not, so a flat top counts once, at its
// right end: 0 5 5 0 peaks at index 2. Reads both neighbours, so i must lie in 1 .. n - 2.
inline bool is_peak(const int32_t* p, int32_t i, int32_t kind) {
  return kind == 1 ? (p[i] >= p[i - 1] && p[i] > p[i + 1])
                   : (p[i] <= p[i - 1] && p[i] < p[i + 1]);
}

// Peak positions 1 .. n - 2 of the kind; `out` holds n entries.
int32_t find_peaks(const int32_t* p, int32_t n, int32_t kind, int32_t* out) {
  int32_t k = 0;
  for (int32_t i = 1; i + 1 < n; ++i)
    if (is_peak(p, i, kind)) out[k++] = i;
  return k;
}

void spacing_tolerance(int32_t pitch, int32_t* lo, int32_t* hi) {
  const int32_t t = pitch > 5 ? 2 : 1;
  *lo = pitch - t;
  *hi = pitch + t;
}

// Sums held where the x 64 and the smoothing cannot overflow (far beyond
// any resampled symbol).
inline int32_t saturate(int64_t v) {
  // The limit is 8388607. After the factor 64 the smoothing adds four such weights, at most 256 *
  // 8388607 = 2147483392, which just fits in 32 bits.
  const int64_t lim = INT32_MAX / 256;
  return (int32_t)std::min(std::max(v, -lim), lim);
}


// Walks the list in order; runs are consecutive entries spaced within the
// tolerance. Stops at the first run that `keep` accepts, at a spacing outside
// the tolerance or at the end. Gap pairs (last of a run, first of the next)
// are recorded when `gaps` is given. Returns the run's start or -1.
template <typename Keep>
int32_t walk_runs(const int32_t* v, int32_t n, int32_t pitch, Keep keep, int32_t* len,
                  int32_t* gaps, int32_t* n_gaps) {
  int32_t lo, hi;
  spacing_tolerance(pitch, &lo, &hi);
  int32_t start = 0;
  for (int32_t i = 0; i < n; ++i) {
    const bool last = i + 1 == n;
    const int32_t d = last ? 0 : v[i + 1] - v[i];
    // With pitch 8 the list 10 18 26 40 48 breaks between 26 and 40: runs of three and two
    // entries, gap pair (2, 3). The pair holds indices into v, not positions. A run that keep
    // rejects does not end the walk.
    if (!last && d >= lo && d <= hi) continue;
    if (keep(i - start + 1)) {
      *len = i - start + 1;
      return start;
    }
    if (last) break;
    if (gaps != nullptr) {
      gaps[2 * *n_gaps] = i;
      gaps[2 * *n_gaps + 1] = i + 1;
      ++*n_gaps;
    }
    start = i + 1;
  }
  return -1;
}

// Position of the strongest peak in [from, to], or -1.
int32_t strongest_peak(const int32_t* p, const int32_t* peaks, int32_t np, int32_t from,
                       int32_t to) {
  int32_t best = -1;
  for (int32_t k = 0; k < np; ++k) {
    const int32_t i = peaks[k];
    if (i < from || i > to) continue;
    if (best < 0 || std::abs(p[i]) > std::abs(p[best])) best = i;
  }
  return best;
}

}  // namespace

void code2d_profile_diff(const int32_t* values, int32_t n, int32_t* out) {
  if (n < 1) return;
  // Runs from the end down, so out may be the same array as values.
  for (int32_t i = n - 1; i > 0; --i) out[i] = values[i] - values[i - 1];
  out[0] = 0;
}

void code2d_sum_range(const int32_t* values, int32_t from, int32_t to, int64_t* out) {
  int64_t s = 0;
  for (int32_t i = from; i < to; ++i) s += values[i];
  *out = s;
}

void code2d_sobel_images(const uint8_t* img, int32_t stride, Code2dSize size, int32_t* gx,
                         int32_t* gy, int32_t absolute) {
  const int32_t w = size.width, h = size.height;
  if (w < 1 || h < 1) return;
  std::memset(gx, 0, sizeof(int32_t) * (size_t)w * (size_t)h);
  if (gy != nullptr) std::memset(gy, 0, sizeof(int32_t) * (size_t)w * (size_t)h);
  for (int32_t y = 1; y + 1 < h; ++y) {
    const uint8_t* a = img + (int64_t)(y - 1) * stride;
    const uint8_t* b = a + stride;
    const uint8_t* c = b + stride;
    for (int32_t x = 1; x + 1 < w; ++x) {
      // Before the magnitude is taken, values lie within -1020 .. 1020. Positive means brighter to
      // the right, so a dark-to-light edge gives a maximum and a light-to-dark edge a minimum.
      int32_t vx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
      if (absolute) vx = std::abs(vx);
      gx[(int64_t)y * w + x] = vx;
      if (gy == nullptr) continue;
      int32_t vy = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
      if (absolute) vy = std::abs(vy);
      gy[(int64_t)y * w + x] = vy;
    }
  }
}

void code2d_gradient_x(const uint8_t* img, int32_t stride, Code2dSize size, int32_t* gx) {
  code2d_sobel_images(img, stride, size, gx, nullptr, 0);
}

void code2d_column_profile(const int32_t* img, Code2dSize size, int32_t* out,
                           CodeRecgTraceWord* trace) {
  const int32_t w = size.width;
  if (w < 1) return;
  for (int32_t x = 0; x < w; ++x) {
    int64_t s = 0;
    for (int32_t y = 0; y < size.height; ++y) s += img[(int64_t)y * w + x];
    out[x] = saturate(s);
  }
  code2d_profile_condition(out, w, w - 2);
  code2d_trace(trace, 150195);
}

void code2d_row_profile(const int32_t* img, Code2dSize size, int32_t row_stride, int32_t* out,
                        CodeRecgTraceWord* trace) {
  const int32_t h = size.height;
  if (h < 1) return;
  for (int32_t y = 0; y < h; ++y) {
    int64_t s = 0;
    for (int32_t x = 0; x < size.width; ++x) s += img[(int64_t)y * row_stride + x];
    out[y] = saturate(s);
  }
  code2d_profile_condition(out, h, h - 2);
  code2d_trace(trace, 150196);
}

void code2d_grid_profiles(const int32_t* gx, const int32_t* gy, Code2dSize size,
                          int32_t* profiles[4], CodeRecgTraceWord* trace) {
  const int32_t w = size.width, h = size.height;
  // Used for columns and, in a square image, for rows too: width 21 splits into 10 and 11.
  const int32_t half = (w - 1) >> 1;
  if (w == h) {
    code2d_column_profile(gx, {w, half}, profiles[kGridTop], trace);
    code2d_column_profile(gx + (int64_t)half * w, {w, h - half}, profiles[kGridBottom], trace);
  } else {
    code2d_column_profile(gx, {w, h}, profiles[kGridTop], trace);
    std::copy(profiles[kGridTop], profiles[kGridTop] + w, profiles[kGridBottom]);
  }
  code2d_row_profile(gy, {half, h}, w, profiles[kGridLeft], trace);
  code2d_row_profile(gy + half, {w - half, h}, w, profiles[kGridRight], trace);
}

void code2d_gradient_profiles(const Code2dImage* image, int32_t* signed_profile,
                              int32_t* abs_profile, int32_t* work, CodeRecgTraceWord* trace) {
  const Code2dSize s{image->width, image->height};
  if (s.width < 1 || s.height < 1) return;
  code2d_gradient_x(image->pixels, image->stride, s, work);
  code2d_column_profile(work, s, signed_profile, trace);
  const int64_t n = (int64_t)s.width * s.height;
  // work is overwritten with magnitudes here, so the signed profile has to be summed first.
  for (int64_t i = 0; i < n; ++i) work[i] = std::abs(work[i]);
  code2d_column_profile(work, s, abs_profile, trace);
}

void code2d_bridge_profile_gaps(const int32_t* profile, int32_t len, const int32_t* pos,
                                int32_t n_peaks, const int32_t* gaps, int32_t n_gaps,
                                int32_t pitch, int32_t kind, int32_t* out, int32_t* count) {
  const int32_t m = pitch, t = m > 5 ? 2 : 1;
  const int64_t cap = 2 * (int64_t)len + 4;
  // r counts the entries removed so far, net of those added, and goes negative when the list
  // grows. Original peak i then sits at out[i - r], as long as i is not before the last repaired
  // window's end.
  int32_t r = 0, cnt = *count;
  // Replaces the entries strictly between original peaks s and e by k lines.
  // The tail moves first, so that added lines never overwrite it.
  auto replace = [&](int32_t s, int32_t e, const int32_t* nl, int32_t k) {
    // With r = 0, neighbours s = 2, e = 3 and one new line this is -1: the tail moves from slot 3
    // to 4 and the line goes into slot 3.
    const int32_t removed = e - s - 1 - k;
    const int32_t from = e - r, to = from - removed, new_cnt = cnt - removed;
    // Refuses before anything is moved, so a failed call leaves list and counters as they were.
    if (from < 0 || from > cnt || to < 0 || s - r < 0 || new_cnt > cap) return false;
    std::memmove(out + to, out + from, sizeof(int32_t) * (size_t)(cnt - from));
    for (int32_t j = 0; j < k; ++j) out[s - r + 1 + j] = nl[j];
    r += removed;
    cnt = new_cnt;
    return true;
  };
  int32_t added[5];
  // Original index of the last peak that closed a repaired window: the index
  // shift only holds for peaks after it, so later windows never reach back.
  int32_t done = 0;
  for (int32_t g = 0; g < n_gaps; ++g) {
    const int32_t s = gaps[2 * g], e = gaps[2 * g + 1];
    if (s < done || e >= n_peaks || s >= e) continue;
    const int32_t d = pos[e] - pos[s];
    if (d > 5 * m + t) {
      // A gap too long for five pitches is cut by a step of pitch plus tolerance. With m = 8, t =
      // 2 and d = 45, step is 10 and n is 5, giving four lines.
      const int32_t step = m + t, n = (d - 1 + step) / step;
      // At most one line per step of the gap: n - 1 lines.
      const int32_t removed = e - s - n;
      const int32_t from = e - r, to = from - removed, new_cnt = cnt - removed;
      if (from < 0 || from > cnt || to < 0 || s - r < 0 || new_cnt > cap) continue;
      std::memmove(out + to, out + from, sizeof(int32_t) * (size_t)(cnt - from));
      int32_t lo = std::max(pos[s] + m - 4, 0), hi = std::min(pos[s] + m + 4, len);
      for (int32_t j = 1; j < n; ++j) {
        int32_t at = pos[s] + j * step, best = -1;
        // Prefers a real peak near the assumed place; without one the line goes to the computed
        // position. The limits keep i within 1 .. len - 2, as is_peak needs.
        for (int32_t i = lo + 1; i <= std::min(hi - 1, len - 2); ++i)
          if (i >= 1 && is_peak(profile, i, kind) &&
              (best < 0 || std::abs(profile[i]) > std::abs(profile[best])))
            best = i;
        if (best >= 0) at = best;
        out[s - r + j] = at;
        lo = std::min(lo + step, len);
        hi = std::min(hi + step, len);
      }
      r += removed;
      cnt = new_cnt;
      done = e;
      continue;
    }
    int32_t s2 = s, e2 = e;
    for (int32_t attempt = 0; attempt < 3; ++attempt) {
      // Tries to read the distance as one to five pitches: at pitch 8, 26 to 40 is 14, fits two
      // and gets a line at 33. Failing that, the window grows by a peak on both sides where it
      // can. Peaks 10 18 23 34 first try 18 to 23, then 10 to 34, which fits three, and 18 and 23
      // become 18 and 26.
      const int32_t dd = pos[e2] - pos[s2];
      int32_t fit = 0;
      for (int32_t k = 1; k <= 5 && fit == 0; ++k)
        if (k * m - t <= dd && dd <= k * m + t) fit = k;
      if (fit > 0) {
        for (int32_t j = 1; j < fit; ++j) added[j - 1] = pos[s2] + j * (dd / fit);
        if (replace(s2, e2, added, fit - 1)) done = e2;
        break;
      }
      if (s2 > done) --s2;
      if (e2 < n_peaks - 1) ++e2;
    }
  }
  *count = cnt;
}

void code2d_find_profile_lines(const int32_t* profile, int32_t n, int32_t kind,
                               int32_t expected, int32_t* lines, int32_t* count, int32_t pitch,
                               int32_t* work, CodeRecgTraceWord* trace) {
  *count = 0;
  if (n < 3) return;
  // work is split into n peaks, 2 n gap indices and the bridged list, which the bridging caps at 2
  // n + 4 entries; 5 n + 4 values in total.
  int32_t* peaks = work;
  int32_t* gaps = work + n;
  int32_t* bridged = work + 3 * n;
  const int32_t np = find_peaks(profile, n, kind, peaks);
  int32_t n_gaps = 0, len = 0;
  // Asks for exactly the expected length first; a longer run is not cut down here.
  int32_t start = walk_runs(peaks, np, pitch, [&](int32_t l) { return l == expected; }, &len,
                            gaps, &n_gaps);
  code2d_trace(trace, 150197);
  if (start >= 0) {
    std::copy(peaks + start, peaks + start + len, lines);
    *count = len;
    return;
  }
  // No break in the spacing, yet the wrong length: the peaks go back whole for
  // code2d_adjust_line_count to correct.
  if (n_gaps == 0) {
    std::copy(peaks, peaks + np, lines);
    *count = np;
    return;
  }
  std::copy(peaks, peaks + np, bridged);
  int32_t cnt = np;
  code2d_bridge_profile_gaps(profile, n, peaks, np, gaps, n_gaps, pitch, kind, bridged, &cnt);
  code2d_trace(trace, 150198);
  if (cnt < 2) return;
  // After bridging, a run longer than half the expected count is enough: 12 of 22.
  start = walk_runs(bridged, cnt, pitch, [&](int32_t l) { return 2 * l > expected; }, &len,
                    nullptr, nullptr);
  if (start < 0) return;
  std::copy(bridged + start, bridged + start + len, lines);
  *count = len;
}

int32_t code2d_adjust_line_count(const int32_t* profile, int32_t n, int32_t expected,
                                 int32_t* lines, int32_t* count, int32_t pitch) {
  int32_t k = *count;
  if (k < 1) return k == expected;
  auto clamp_line = [&](int32_t v) { return std::min(std::max(v, 1), n - 2); };
  auto add_end = [&]() { lines[k] = clamp_line(lines[k - 1] + pitch); ++k; };
  auto add_start = [&]() {
    std::memmove(lines + 1, lines, sizeof(int32_t) * (size_t)k);
    lines[0] = clamp_line(lines[1] - pitch);
    ++k;
  };
  // Compares the free margins: n = 100 with lines from 12 to 80 leaves 12 and 19, so the new line
  // goes to the end. Equal margins also choose the end.
  auto room_at_end = [&]() { return lines[0] <= n - 1 - lines[k - 1]; };
  auto drop_one = [&]() {
    // The line nearer its border goes; a tie drops the last one.
    if (lines[0] < n - lines[k - 1] - 1)
      std::memmove(lines, lines + 1, sizeof(int32_t) * (size_t)(k - 1));
    --k;
  };
  // Errors of one or two lines are repaired; larger ones leave the list alone and return 0. lines
  // needs room for expected entries.
  if (k == expected - 1) {
    room_at_end() ? add_end() : add_start();
  } else if (k == expected - 2) {
    room_at_end() ? add_end() : add_start();
    // The second line goes to the outer segment with the stronger profile.
    int64_t head = 0, tail = 0;
    code2d_sum_range(profile, 0, lines[0], &head);
    code2d_sum_range(profile, lines[k - 1] + 1, n, &tail);
    std::llabs(tail) >= std::llabs(head) ? add_end() : add_start();
  } else if (k == expected + 1) {
    drop_one();
  } else if (k == expected + 2) {
    drop_one();
    drop_one();
  }
  *count = k;
  return k == expected;
}

void code2d_regular_grid(const int32_t* profile, int32_t n, int32_t kind, int32_t expected,
                         int32_t* lines, int32_t* work, int32_t pitch, int32_t* status) {
  const int32_t np = n >= 3 ? find_peaks(profile, n, kind, work) : 0;
  if (np == 0 || expected < 1) {
    *status = -1;
    return;
  }
  // The outer lines are looked for about one pitch inside the borders, with the outermost peaks as
  // fallback.
  int32_t first = strongest_peak(profile, work, np, pitch - 4, pitch + 3);
  if (first < 0) first = work[0];
  const int32_t end = n - pitch - 1;
  int32_t last = strongest_peak(profile, work, np, end - 4, end + 3);
  if (last < 0) last = work[np - 1];
  lines[0] = first;
  // Interpolates from first for each line, so rounding does not add up: 8 to 91 with 8 lines
  // starts 8, 19, 31, 43. With expected = 1 the loop is skipped, and with it a division by zero.
  for (int32_t i = 1; i < expected; ++i)
    lines[i] = first + (int32_t)((int64_t)(last - first) * i / (expected - 1));
  *status = 0;
}

namespace {

struct GridScratch {
  int32_t* profiles[4];
  int32_t* found;  // 2 n + 4
  int32_t* work;   // 6 n + 8
};

// Lines of the four profiles into `set` (expected counts ex / ey), repaired
// or refitted; status -1 when a refit finds no peak. ok[k]: the profile's own
// lines had the expected count.
int32_t fit_set(const GridScratch& g, Code2dSize s, int32_t ex, int32_t ey, int32_t kind,
                int32_t pitch, Code2dLineSet* set, bool ok[4], CodeRecgTraceWord* trace) {
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t n = k < 2 ? s.width : s.height, e = k < 2 ? ex : ey;
    int32_t cnt = 0;
    // Top must come before bottom in this loop, as its lines and flag are reused here.
    if (k == kGridBottom && s.width != s.height) {
      // Both column profiles are the whole-height profile.
      ok[k] = ok[kGridTop];
      std::copy(set->line[kGridTop], set->line[kGridTop] + e, set->line[k]);
      continue;
    }
    code2d_find_profile_lines(g.profiles[k], n, kind, e, g.found, &cnt, pitch, g.work, trace);
    ok[k] = code2d_adjust_line_count(g.profiles[k], n, e, g.found, &cnt, pitch) != 0;
    if (ok[k]) std::copy(g.found, g.found + e, set->line[k]);
  }
  const bool all = ok[0] && ok[1] && ok[2] && ok[3];
  // Refits just the profiles that failed. ok stays false for them, which the caller uses to judge
  // the middle lines.
  for (int32_t k = 0; k < 4 && !all; ++k) {
    if (ok[k]) continue;
    const int32_t n = k < 2 ? s.width : s.height, e = k < 2 ? ex : ey;
    int32_t st = 0;
    code2d_regular_grid(g.profiles[k], n, kind, e, set->line[k], g.work, pitch, &st);
    if (st != 0) return -1;
  }
  return 0;
}

// Index among centre - 1 .. centre + 1 nearest to `mid` (first on ties), or
// -1 when none is within 10 pixels.
int32_t middle_pick(const int32_t* lines, int32_t e, int32_t centre, int32_t mid) {
  int32_t best = -1, dist = 10;
  for (int32_t i = centre - 1; i <= centre + 1; ++i) {
    if (i < 0 || i >= e) continue;
    const int32_t d = std::abs(lines[i] - mid);
    if (d < dist) {
      dist = d;
      best = i;
    }
  }
  return best;
}

}  // namespace

int64_t code2d_grid_work_bytes(Code2dSize size) {
  if (size.width < 1 || size.height < 1) return 0;
  const int64_t n = std::max(size.width, size.height);
  // Two gradient planes, four profiles, found and work, at 4 bytes a value: 100 x 100 takes 84848
  // bytes.
  return 4 * (2 * (int64_t)size.width * size.height + 4 * n + (2 * n + 4) + (6 * n + 8));
}

void code2d_fit_module_grid(const Code2dImage* image, const Code2dGridRequest* request,
                            Code2dGridLines* lines, uint8_t* work, int32_t edge_mode,
                            int32_t* status, CodeRecgTraceWord* trace) {
  if (status == nullptr) return;
  *status = -1;
  code2d_trace(trace, 150190);
  if (image == nullptr || image->pixels == nullptr || request == nullptr || lines == nullptr ||
      work == nullptr || image->stride < image->width)
    return;
  for (int32_t k = 0; k < 4; ++k)
    if (lines->a.line[k] == nullptr || (edge_mode == 1 && lines->b.line[k] == nullptr)) return;
  const Code2dSize s{image->width, image->height};
  const int32_t ex = request->modules_x + 1, ey = request->modules_y + 1;
  const int32_t pitch = request->pitch;
  if (s.width < 3 || s.height < 3 || request->modules_x < 1 || request->modules_y < 1 ||
      pitch < 1 || ex > s.width || ey > s.height)
    return;
  const int64_t n = std::max(s.width, s.height), plane = (int64_t)s.width * s.height;
  // The block is used as int32_t, so work must be aligned for it.
  int32_t* gx = reinterpret_cast<int32_t*>(work);
  int32_t* gy = gx + plane;
  GridScratch g{};
  for (int32_t k = 0; k < 4; ++k) g.profiles[k] = gy + plane + k * n;
  g.found = gy + plane + 4 * n;
  g.work = g.found + 2 * n + 4;

  // Signed gradients keep the two edge directions apart: maxima fill set a, minima set b.
  // Otherwise magnitudes put edges of both directions into a.
  const bool signed_edges = edge_mode == 1;
  code2d_sobel_images(image->pixels, image->stride, s, gx, gy, signed_edges ? 0 : 1);
  code2d_grid_profiles(gx, gy, s, g.profiles, trace);
  code2d_trace(trace, 150192);
  bool ok[4];
  if (fit_set(g, s, ex, ey, 1, pitch, &lines->a, ok, trace) != 0) {
    code2d_trace(trace, 150193);
    return;
  }
  int32_t* mid = lines->middle;
  if (ok[0] && ok[1] && ok[2] && ok[3]) {
    // For 21 modules the centre is index 10 and entries 9 to 11 are tried; if none is near enough,
    // the fallback is 11.
    const int32_t cx = (request->modules_x - 1) / 2, cy = (request->modules_y - 1) / 2;
    const int32_t mx = (s.width - 1) >> 1, my = (s.height - 1) >> 1;
    for (int32_t k = 0; k < 4; ++k) {
      mid[k] = middle_pick(lines->a.line[k], k < 2 ? ex : ey, k < 2 ? cx : cy, k < 2 ? mx : my);
      if (mid[k] < 0) mid[k] = k < 2 ? (request->modules_x + 1) >> 1 : (request->modules_y + 1) >> 1;
    }
    if (mid[kGridTop] != mid[kGridBottom] && mid[kGridLeft] != mid[kGridRight]) {
      // Both pairs disagree: each pair takes the pick on the stronger profile.
      for (int32_t k = 0; k < 4; k += 2) {
        const int32_t va = g.profiles[k][lines->a.line[k][mid[k]]];
        const int32_t vb = g.profiles[k + 1][lines->a.line[k + 1][mid[k + 1]]];
        const int32_t pick = vb > va ? mid[k + 1] : mid[k];
        mid[k] = mid[k + 1] = pick;
      }
    }
  } else {
    mid[kGridTop] = mid[kGridBottom] = (request->modules_x + 1) >> 1;
    mid[kGridLeft] = mid[kGridRight] = (request->modules_y + 1) >> 1;
  }
  code2d_trace(trace, 150200);
  if (!signed_edges) {
    // b becomes a view of a shifted by one line, so the far edge of a module is the near edge of
    // the next. The caller's b pointers are replaced, and b lives only as long as the a arrays.
    for (int32_t k = 0; k < 4; ++k) lines->b.line[k] = lines->a.line[k] + 1;
  } else if (fit_set(g, s, ex, ey, 0, pitch, &lines->b, ok, trace) != 0) {
    code2d_trace(trace, 150205);
    return;
  }
  *status = 0;
  code2d_trace(trace, 150210);
}

void code2d_profile_condition(int32_t* p, int32_t n, int32_t last) {
  for (int32_t i = 0; i < n; ++i) p[i] = (p[i] >= -2 && p[i] <= 2) ? 0 : p[i] * 64;
  if (n < 4) return;
  // prev holds the unsmoothed left neighbour, because p is overwritten in place. 0 5 1 0 is first
  // scaled to 0 320 0 0 and ends as 0 160 80 0; the first and last entries are not smoothed.
  int32_t prev = p[0];
  for (int32_t i = 1; i <= last && i + 1 < n; ++i) {
    const int32_t cur = p[i];
    p[i] = (prev + 2 * cur + p[i + 1]) >> 2;
    prev = cur;
  }
}
