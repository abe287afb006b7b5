/*
 * Samples a resampled, binarised symbol into two n x n module matrices by locating module centres
 * along its sides. Running sums over three corners feed twelve band searches, whose edges give
 * seven centres per finder side. Timing walks then fill the middle of the top and left tables, and
 * the right and bottom tables are scaled from those two. Each stage reads what earlier ones left
 * in the shared work blocks, so their order has to stay. Nonzero pixels count as dark, and the
 * searches expect modules about 5 pixels wide.
 */
#include "codereader/qr/qr_finder_edges.h"

#include <stdlib.h>

#include "codereader/qr/qr_map.h"

namespace {

constexpr int32_t kCorner = 50;  // rows or columns of the near corner regions

// Origin of the corner region that holds (x, y).
void region_origin(int32_t width, int32_t height, int32_t x, int32_t y, int32_t* rx, int32_t* ry) {
  *rx = 0;
  *ry = 0;
  // The region is chosen from one point alone, the top-left corner of the rectangle being summed.
  // With width 200, (160, 10) gives origin (149, 0); a y of 50 or more selects the bottom-left
  // region whatever x is. These origins must match the ones where qr_corner_integrals starts its
  // sums.
  if (y < kCorner) {
    if (x >= kCorner) *rx = width - 51 < 0 ? 0 : width - 51;
  } else {
    *ry = height - 51 < 0 ? 0 : height - 51;
  }
}

// Inclusive rectangle sum from the partial integral; 0 for a rectangle that leaves the image.
int64_t rect_sum(const int32_t* I, int32_t width, int32_t height, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1) {
  if (x0 < 0 || y0 < 0 || x1 >= width || y1 >= height || x0 > x1 || y0 > y1) return 0;
  int32_t rx = 0, ry = 0;
  region_origin(width, height, x0, y0, &rx, &ry);
  if (x0 < rx || y0 < ry) return 0;
  // Entries left of or above the origin count as 0, which makes the four-term difference hold on a
  // region's first row and column too. Only the origin is checked: x1 and y1 must lie in the same
  // region as x0 and y0, because entries outside the regions are not filled.
  auto at = [&](int32_t y, int32_t x) -> int64_t {
    return (y < ry || x < rx) ? 0 : I[static_cast<int64_t>(y) * width + x];
  };
  return at(y1, x1) - at(y0 - 1, x1) - at(y1, x0 - 1) + at(y0 - 1, x0 - 1);
}

// Edge response at line p of a row band (rows are lines) or a column band.
int64_t response(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r, int32_t p,
                 bool rows) {
  // A line covers 14 pixels across the band. The response is +28 when lines p - 1 and p are all
  // dark and p + 1 and p + 2 all light, and -28 for the reverse. A positive peak therefore makes p
  // the last dark line, a negative one the last light line.
  auto line = [&](int32_t q) {
    return rows ? rect_sum(I, width, height, c - 6, q, c + 7, q)
                : rect_sum(I, width, height, q, r - 6, q, r + 7);
  };
  return line(p - 1) + line(p) - line(p + 1) - line(p + 2);
}

// Forward search (down, right): first the largest response, then the smallest after it.
void band_forward(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r,
                  bool rows, int32_t pair[2]) {
  const int32_t nominal = rows ? r : c;
  pair[0] = nominal - 2;
  pair[1] = nominal + 2;
  int32_t first = 0, second = 0;
  int64_t best = 0;
  bool found = false;
  for (int32_t p = nominal - 8; p <= nominal + 7; ++p) {
    const int64_t v = response(I, width, height, c, r, p, rows);
    if (!found || v > best) {
      best = v;
      first = p;
      found = true;
    }
  }
  if (best <= 0) return;
  found = false;
  for (int32_t p = first + 1; p <= first + 7; ++p) {
    const int64_t v = response(I, width, height, c, r, p, rows);
    if (!found || v < best) {
      best = v;
      second = p;
      found = true;
    }
  }
  if (best >= 0) return;
  pair[0] = first;
  pair[1] = second;
}

// Backward search (up, left): first the smallest response, then the largest before it.
void band_backward(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r,
                   bool rows, int32_t pair[2]) {
  const int32_t nominal = rows ? r : c;
  pair[0] = nominal - 2;
  pair[1] = nominal + 2;
  int32_t first = 0, second = 0;
  int64_t best = 0;
  bool found = false;
  for (int32_t p = nominal - 8; p <= nominal + 7; ++p) {
    const int64_t v = response(I, width, height, c, r, p, rows);
    if (!found || v < best) {
      best = v;
      second = p;
      found = true;
    }
  }
  if (best >= 0) return;
  found = false;
  for (int32_t p = second - 1; p >= second - 7; --p) {
    const int64_t v = response(I, width, height, c, r, p, rows);
    if (!found || v > best) {
      best = v;
      first = p;
      found = true;
    }
  }
  if (best <= 0) return;
  pair[0] = first;
  pair[1] = second;
}

inline int32_t pixel(const uint8_t* b, int32_t width, int32_t height, int32_t x, int32_t y) {
  // Positions outside the image read as light.
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  return b[static_cast<int64_t>(y) * width + x] != 0 ? 1 : 0;
}

// Module centres of one finder side from the edges of its two rings.
void finder_entries(const int32_t e[4], int32_t* out, bool far) {
  // The edges are the last dark line of the outer ring, the last light line before the core, the
  // last dark line of the core and the last light line before the ring resumes. For 10, 15, 30, 35
  // the centres are 8, 13, 18, 23, 28, 33 and 37, or 38 at the far end.
  const int32_t a = e[0], b = e[1], c = e[2], d = e[3];
  out[0] = a - 2;
  out[1] = (a + b + 1) / 2;
  out[3] = (b + c + 1) / 2;
  out[5] = (c + d + 1) / 2;
  out[2] = (out[1] + out[3] + 1) / 2;
  out[4] = (out[3] + out[5] + 1) / 2;
  out[6] = d + (far ? 3 : 2);
}

// Rescales the side without a finder from its opposite: dst[k] = base + (scale_den +
// 2 (src[k] - origin) span) / (2 scale_den), for k = 7 .. n - 1.
void rescale(const int32_t* src, int32_t* dst, int32_t n, int32_t origin, int32_t base,
             int32_t den, int32_t span) {
  if (den == 0) {
    for (int32_t k = 7; k < n; ++k) dst[k] = src[k];
    return;
  }
  // Entries 0 to 6 stay as they are, since they come from the finder on that side. With src 60,
  // origin and base 35, den 100 and span 110, num is 5600 and the result 35 + 28 = 63.
  for (int32_t k = 7; k < n; ++k) {
    const int64_t num = den + 2 * static_cast<int64_t>(src[k] - origin) * span;
    dst[k] = base + static_cast<int32_t>(num / (2 * static_cast<int64_t>(den)));
  }
}

}  // namespace

QrCoordTables qr_work_coord_tables(QrDecodeWork* work) {
  // The tables are views into the work's blocks: writing through them changes the work, and a
  // later call sees the same values.
  auto t = [&](int32_t k) { return reinterpret_cast<int32_t*>(work->block[kQrWorkProfiles + k]); };
  return QrCoordTables{t(0), t(1), t(2), t(3)};
}

void qr_corner_integrals(const QrResampledImage* res, const uint8_t* binary, int32_t* integral,
                         CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142325);
  const int32_t W = res->width, H = res->height;
  struct Region {
    int32_t x0, y0, x1, y1;
  };
  const Region regions[3] = {{0, 0, 49, 49}, {W - 51, 0, W - 1, 49}, {0, H - 51, 49, H - 1}};
  const uint32_t traces[3] = {142327, 142330, 142332};
  for (int32_t k = 0; k < 3; ++k) {
    // Clamping moves a negative start to 0, just as region_origin does for a side under 51 pixels,
    // and it leaves the loops empty for an empty image.
    const int32_t x0 = qr_clamp(regions[k].x0, 0, W), y0 = qr_clamp(regions[k].y0, 0, H);
    const int32_t x1 = qr_clamp(regions[k].x1, -1, W - 1), y1 = qr_clamp(regions[k].y1, -1, H - 1);
    for (int32_t y = y0; y <= y1; ++y) {
      int32_t row = 0;
      for (int32_t x = x0; x <= x1; ++x) {
        row += pixel(binary, W, H, x, y);
        const int64_t i = static_cast<int64_t>(y) * W + x;
        // The first row of a region adds nothing from above, because the row over it is not part
        // of this region's sums.
        integral[i] = row + (y > y0 ? integral[i - W] : 0);
      }
    }
    code2d_trace(trace, traces[k]);
  }
}

void qr_find_band_down(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r,
                       int32_t pair[2]) {
  band_forward(I, width, height, c, r, true, pair);
}
void qr_find_band_right(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r,
                        int32_t pair[2]) {
  band_forward(I, width, height, c, r, false, pair);
}
void qr_find_band_up(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r,
                     int32_t pair[2]) {
  band_backward(I, width, height, c, r, true, pair);
}
void qr_find_band_left(const int32_t* I, int32_t width, int32_t height, int32_t c, int32_t r,
                       int32_t pair[2]) {
  band_backward(I, width, height, c, r, false, pair);
}

void qr_trace_timing_line(const QrResampledImage* res, const uint8_t* binary, int32_t version,
                          Code2dPoint start, Code2dPoint end, int32_t* table, int32_t* scratch,
                          CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142335);
  const int32_t n = 4 * version + 17;
  const int32_t dx = end.x - start.x, dy = end.y - start.y;
  // The walk steps one pixel at a time along the longer axis and interpolates the other. It runs
  // towards larger coordinates; a dmain of 8 or less, negative values included, goes straight to
  // even spacing.
  const bool along_y = abs(dy) >= abs(dx);
  code2d_trace(trace, along_y ? 142346 : 142337);
  const int32_t dmain = along_y ? dy : dx, dother = along_y ? dx : dy;
  const int32_t main0 = along_y ? start.y : start.x, other0 = along_y ? start.x : start.y;
  const int32_t W = res->width, H = res->height;
  const int32_t len = dmain + 1;
  // There are 2 * version + 1 dark modules between the finders, each with two edges. Version 1 has
  // dark modules 8, 10 and 12, hence 6 edges.
  const int32_t expected = 4 * version + 2;
  const int32_t offsets[5] = {0, 1, -1, 2, -2};
  auto other_at = [&](int32_t t) {
    // Rounded interpolation: dmain 10 and dother 3 give (30 + 10) / 20 = 2 at step 5. It divides
    // by dmain, so calls have to stay behind the walkable test.
    return other0 + static_cast<int32_t>((2 * static_cast<int64_t>(t) * dother + dmain) /
                                         (2 * static_cast<int64_t>(dmain)));
  };
  auto read = [&](const uint8_t* img, int32_t t, int32_t off, int32_t across) {
    const int32_t m = main0 + t, o = other_at(t) + off + across;
    const int32_t x = qr_clamp(along_y ? o : m, 0, W - 1), y = qr_clamp(along_y ? m : o, 0, H - 1);
    return img[static_cast<int64_t>(y) * res->stride + x];
  };
  // The walk needs room for the transitions; a degenerate one keeps the even spacing.
  const bool walkable = dmain > 8 && len <= W + H;
  // The direct line is tried first, then its parallels 1 and 2 pixels to either side, until one
  // shows a regular pattern.
  for (int32_t k = 0; walkable && k < 5; ++k) {
    // Method 1: the light runs of the binarised timing pattern.
    int32_t count = 0;
    bool in_dark = false, overflow = false;
    // An edge needs two pixels of each colour, so a single flipped pixel opens or closes no run.
    // What is stored is the last light pixel before a dark run and the first light pixel after it.
    for (int32_t t = 3; t < len; ++t) {
      const int32_t w0 = read(binary, t - 3, offsets[k], 0) != 0, w1 = read(binary, t - 2, offsets[k], 0) != 0;
      const int32_t w2 = read(binary, t - 1, offsets[k], 0) != 0, w3 = read(binary, t, offsets[k], 0) != 0;
      if (!in_dark && !w0 && !w1 && w2 && w3) {
        if (count >= len) { overflow = true; break; }
        scratch[count++] = main0 + t - 2;
        in_dark = true;
      } else if (in_dark && w0 && w1 && !w2 && !w3) {
        if (count >= len) { overflow = true; break; }
        scratch[count++] = main0 + t - 1;
        in_dark = false;
      }
    }
    // A walk that ends in the dark ring of the far finder has stored that ring's opening edge,
    // which is not a timing edge.
    if (in_dark && count > 0) --count;
    if (overflow || count != expected) continue;
    bool even = true;
    int32_t prev = 0;
    for (int32_t i = 0; i + 1 < count && even; ++i) {
      // Neighbouring stored positions enclose a dark and a light module in turn, so their
      // midpoints are module centres. Successive centres must lie 4 to 6 pixels apart.
      const int32_t mid = (scratch[i] + scratch[i + 1]) / 2;
      if (i > 0 && abs(mid - prev - 5) > 1) even = false;
      prev = mid;
    }
    if (!even) continue;
    // The light modules at both ends have just one stored edge, so their centres are taken 2
    // pixels beyond it. For version 1 the 6 edges give five midpoints for entries 8 to 12, and the
    // ends give 7 and 13. The table is written after the checks, so a rejected line leaves it
    // untouched.
    table[7] = scratch[0] - 2;
    for (int32_t i = 0; i + 1 < count; ++i) table[8 + i] = (scratch[i] + scratch[i + 1]) / 2;
    table[n - 8] = scratch[count - 1] + 2;
    code2d_trace(trace, 142356);
    return;
  }
  code2d_trace(trace, along_y ? 142348 : 142339);
  code2d_trace(trace, along_y ? 142350 : 142340);
  const uint8_t* grey = res->image;
  for (int32_t k = 0; walkable && grey != nullptr && k < 5; ++k) {
    // Method 2: alternating peaks and valleys of the grey profile.
    for (int32_t t = 0; t < len; ++t)
      scratch[t] = (read(grey, t, offsets[k], 0) + read(grey, t, offsets[k], 1)) / 2;
    const int32_t want = 4 * version + 3;
    int32_t count = 0, last = 0;
    // The module next to the finder is light, so the sequence has to open with a peak.
    bool peak = true, ok = true, last_valley = false;
    for (int32_t t = 2; t <= len - 3 && ok; ++t) {
      const int32_t v = scratch[t];
      const bool hit = peak ? ((v > scratch[t - 1] && v > scratch[t + 1]) ||
                               (v > scratch[t - 2] && v > scratch[t + 2]))
                            : ((v < scratch[t - 1] && v < scratch[t + 1]) ||
                               (v < scratch[t - 2] && v < scratch[t + 2]));
      if (!hit) continue;
      if (count > 0 && abs(t - last - 5) > 1) ok = false;
      // Entries are stored before the attempt is known to succeed; a later success or the even
      // spacing overwrites them all. The bound keeps surplus extremes out of the far finder's
      // entries from n - 7 on.
      if (count < want) table[7 + count] = main0 + t;
      ++count;
      last = t;
      last_valley = !peak;
      peak = !peak;
    }
    // A closing valley is the dark ring of the far finder, not a timing module.
    if (last_valley) --count;
    if (ok && count == want) {
      code2d_trace(trace, 142356);
      return;
    }
  }
  code2d_trace(trace, along_y ? 142352 : 142342);
  // Method 3: even spacing between the two finders.
  const int64_t span = 4 * static_cast<int64_t>(version) + 4;
  // The two ring centres are 4 * version + 4 modules apart. For version 1 and dmain 40, t = 0
  // gives (8 + 80) / 16 = 5 pixels from the start.
  for (int32_t t = 0; t <= 4 * version + 2; ++t)
    table[7 + t] = main0 + static_cast<int32_t>((span + 2 * (t + 1) * static_cast<int64_t>(dmain)) /
                                                (2 * span));
  code2d_trace(trace, along_y ? 142354 : 142344);
  code2d_trace(trace, 142356);
}

void qr_sample_module_at(const uint8_t* b, int32_t width, int32_t height, int32_t x, int32_t y,
                         int32_t* centre, int32_t* majority) {
  // Positions are clamped to the image, so a sample on the outermost line repeats that line.
  auto at = [&](int32_t px, int32_t py) {
    return pixel(b, width, height, qr_clamp(px, 0, width - 1), qr_clamp(py, 0, height - 1));
  };
  *centre = at(x, y);
  int32_t dark = 0;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if (dx != 0 || dy != 0) dark += at(x + dx, y + dy);
  *majority = dark > 4 ? 1 : 0;
}

void qr_sample_quadrant_tables(const uint8_t* binary, int32_t width, int32_t height,
                               const QrCoordTables* t, int32_t n, int32_t* centre,
                               int32_t* majority, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 142356);
  // The middle row and column belong to the first half: n = 21 gives h = 11, so indices 0 to 10
  // and 11 to 20.
  const int32_t h = n / 2 + 1;
  const uint32_t traces[4] = {142358, 142360, 142362, 142364};
  for (int32_t q = 0; q < 4; ++q) {
    const bool bottom = q >= 2, right = (q & 1) != 0;
    const int32_t i0 = bottom ? h : 0, i1 = bottom ? n : (h < n ? h : n);
    const int32_t j0 = right ? h : 0, j1 = right ? n : (h < n ? h : n);
    for (int32_t i = i0; i < i1; ++i)
      for (int32_t j = j0; j < j1; ++j) {
        // Each quadrant reads the two tables of the sides it touches, so a skewed symbol is
        // followed from its nearest edges.
        const int32_t y = right ? t->right_y[i] : t->left_y[i];
        const int32_t x = bottom ? t->bottom_x[j] : t->top_x[j];
        qr_sample_module_at(binary, width, height, x, y, &centre[i * n + j], &majority[i * n + j]);
      }
    code2d_trace(trace, traces[q]);
  }
}

void qr_sample_finder_edges(const QrResampledImage* res, const uint8_t* binary, int32_t version,
                            int32_t* centre, int32_t* majority, QrDecodeWork* work,
                            CodeRecgTraceWord* trace) {
  const int32_t W = res->width, H = res->height, n = 4 * version + 17;
  int32_t* I = reinterpret_cast<int32_t*>(work->block[kQrWorkIntegral]);
  code2d_trace(trace, 142370);
  qr_corner_integrals(res, binary, I, trace);
  code2d_trace(trace, 142372);

  enum Dir { kDown, kUp, kRight, kLeft };
  struct Search {
    Dir dir;
    int32_t c, r;
    int32_t rep0, rep1;
  };
  // Two searches in a row approach one finder side from opposite ends, and together they fill four
  // consecutive entries of e. rep0 and rep1 are the edges expected with 5-pixel modules.
  const Search searches[12] = {
      {kDown, 22, 12, 10, 15},          {kUp, 22, 32, 30, 35},
      {kRight, 12, 22, 10, 15},         {kLeft, 32, 22, 30, 35},
      {kDown, W - 23, 12, 10, 15},      {kUp, W - 23, 32, 30, 35},
      {kRight, W - 33, 22, W - 36, W - 31}, {kLeft, W - 13, 22, W - 16, W - 11},
      {kDown, 22, H - 33, H - 36, H - 31},  {kUp, 22, H - 13, H - 16, H - 11},
      {kRight, 12, H - 23, 10, 15},     {kLeft, 32, H - 23, 30, 35},
  };
  int32_t e[24];
  uint32_t step = 142374;
  for (int32_t s = 0; s < 12; ++s) {
    const Search& q = searches[s];
    code2d_trace(trace, step);
    switch (q.dir) {
      case kDown: qr_find_band_down(I, W, H, q.c, q.r, &e[2 * s]); break;
      case kUp: qr_find_band_up(I, W, H, q.c, q.r, &e[2 * s]); break;
      case kRight: qr_find_band_right(I, W, H, q.c, q.r, &e[2 * s]); break;
      case kLeft: qr_find_band_left(I, W, H, q.c, q.r, &e[2 * s]); break;
    }
    code2d_trace(trace, step + 2);
    step += 4;
    if (s % 2 == 1) {
      // The two rings of one side lie 10 to 20 pixels apart, or both are taken as nominal.
      const int32_t d = e[2 * s] - e[2 * s - 1];
      // d is the width of the dark core, nominally three modules, as in 30 - 15 = 15. Both pairs
      // of the side are replaced together, because d cannot tell which of them is wrong.
      if (d < 10 || d > 20)
        for (int32_t k = s - 1; k <= s; ++k) {
          e[2 * k] = searches[k].rep0;
          e[2 * k + 1] = searches[k].rep1;
        }
    }
  }

  QrCoordTables t = qr_work_coord_tables(work);
  finder_entries(&e[0], t.left_y, false);
  finder_entries(&e[4], t.top_x, false);
  finder_entries(&e[8], t.right_y, false);
  finder_entries(&e[20], t.bottom_x, false);
  // The far finders fill the last seven entries of the top and left tables. The right and bottom
  // tables have just their first seven so far.
  finder_entries(&e[12], t.top_x + n - 7, true);
  finder_entries(&e[16], t.left_y + n - 7, true);

  int32_t* scratch = reinterpret_cast<int32_t*>(work->block[kQrWorkScratchA]);
  code2d_trace(trace, 142408);
  // Both walks run between centres of outer ring modules, 2 pixels past an edge. They must precede
  // the rescaling, which reads the entries they fill.
  qr_trace_timing_line(res, binary, version, {e[7] + 2, e[3] + 2}, {e[12] - 2, e[11] + 2}, t.top_x,
                       scratch, trace);
  code2d_trace(trace, 142410);
  qr_trace_timing_line(res, binary, version, {e[7] + 2, e[3] + 2}, {e[23] + 2, e[16] - 2},
                       t.left_y, scratch, trace);
  code2d_trace(trace, 142412);

  // A reference with x = 0 counts as absent. Otherwise the scale is set so that entry n - 7 of the
  // left and top tables lands on the reference's y and x.
  if (res->reference.x != 0) {
    code2d_trace(trace, 142414);
    rescale(t.left_y, t.right_y, n, e[3], e[11], abs(e[3] - t.left_y[n - 7]),
            abs(e[11] - res->reference.y));
    rescale(t.top_x, t.bottom_x, n, e[7], e[23], abs(e[7] - t.top_x[n - 7]),
            abs(e[23] - res->reference.x));
  } else {
    code2d_trace(trace, 142416);
    // Without a reference the last module is pinned 8 pixels from the image's end: H = 200 and
    // e[11] = 35 give a span of 157, so entry n - 1 becomes 192.
    rescale(t.left_y, t.right_y, n, e[3], e[11], abs(e[3] - t.left_y[n - 1]), abs(H - e[11] - 8));
    rescale(t.top_x, t.bottom_x, n, e[7], e[23], abs(e[7] - t.top_x[n - 1]), abs(W - e[23] - 8));
  }
  code2d_trace(trace, 142418);
  for (int32_t k = 0; k < n; ++k) {
    // The one-pixel margin keeps the 3 x 3 neighbourhood of each sample inside the image.
    t.left_y[k] = qr_clamp(t.left_y[k], 1, H - 2);
    t.right_y[k] = qr_clamp(t.right_y[k], 1, H - 2);
    t.top_x[k] = qr_clamp(t.top_x[k], 1, W - 2);
    t.bottom_x[k] = qr_clamp(t.bottom_x[k], 1, W - 2);
  }
  code2d_trace(trace, 142420);
  qr_sample_quadrant_tables(binary, W, H, &t, n, centre, majority, trace);
  code2d_trace(trace, 142422);
}
