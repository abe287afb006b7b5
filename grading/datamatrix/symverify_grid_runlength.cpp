// Timing-track grid by run lengths: transitions, pitch, growth and module
// centres of both tracks, then the sampling grid.
#include "grading/datamatrix/symverify_grid_runlength.h"

#include <float.h>
#include <math.h>

#include <algorithm>
#include <cmath>

#include "grading/analysis/symverify_sort.h"
#include "grading/datamatrix/symverify_module_grid.h"
#include "grading/datamatrix/symverify_track_centres.h"

namespace {

using symverify_track::distance;
using symverify_track::kEps;
using symverify_track::rnd_sat;
using symverify_track::Transition;

// Tables of one scan; a value that does not fit is damage, never a write.
struct ScanTables {
  float* periods;
  float* runs;
  uint8_t* flags;
  ZRK_POINT* edges;
  int32_t capacity;
  int32_t np = 0, nr = 0, ne = 0;
  bool damage = false;

  void edge(ZRK_POINT q) {
    if (ne < capacity) edges[ne++] = q;
    else damage = true;
  }
  void period(float d) {
    if (np < capacity) periods[np++] = d;
    else damage = true;
  }
  bool run(float d, uint8_t colour) {
    if (nr >= capacity) {
      damage = true;
      return false;
    }
    runs[nr] = d;
    flags[nr++] = colour;
    return true;
  }
};

inline uint8_t colour_ending(int kind) { return kind == 0 ? 0 : 255; }

// A run longer than limit modules is damage and is split into whole
// modules of alternating colour.
void record_run(ScanTables* t, float d, float m, float limit, uint8_t colour) {
  const float modules = d / (m + kEps);
  if (modules <= limit) {
    t->run(d, colour);
    return;
  }
  t->damage = true;
  const int32_t k = rnd_sat(modules);
  for (int32_t j = 0; j < k; ++j)
    if (!t->run(d / ((float)k + kEps), (j & 1) == 0 ? colour : (uint8_t)(255 - colour))) break;
}

// Both passes over one track; walk(visit) visits its transitions in order.
template <class Walk>
int32_t scan_track(Walk walk, float m, int32_t n, const ZRK_POINT* nominal_start,
                   int32_t* period_count, int32_t* run_count, int32_t* edge_count,
                   ScanTables* t, int32_t* damage) {
  const int64_t expected = (int64_t)n - 1;
  int64_t count = 0;
  bool have_last = false;
  ZRK_POINT last = {0, 0};
  bool too_many = false;
  walk([&](const Transition& tr) {
    if (have_last && distance(tr.q, last) <= 0.5f * m) return true;
    have_last = true;
    last = tr.q;
    if (++count > expected) {
      too_many = true;
      return false;
    }
    return true;
  });
  if (too_many) {
    *period_count = *run_count = *edge_count = 0;
    *damage = 1;
    return 0;
  }
  const float limit = count == expected ? FLT_MAX : 2.0f;

  bool seen[2] = {false, false};
  ZRK_POINT at[2] = {{0, 0}, {0, 0}};
  walk([&](const Transition& tr) {
    const int k = tr.kind, other = 1 - tr.kind;
    if (!seen[k]) {
      t->edge(tr.q);
      if (!seen[other] && k == 1 && nominal_start != nullptr &&
          distance(tr.q, *nominal_start) / m > 1.5f)
        t->damage = true;
      if (seen[other]) record_run(t, distance(at[other], tr.q), m, limit, colour_ending(k));
      seen[k] = true;
      at[k] = tr.q;
      return true;
    }
    const float d = distance(tr.q, at[k]);
    if (d <= 2.0f * m * 0.7f) return true;
    t->period(d);
    if (seen[other]) record_run(t, distance(at[other], tr.q), m, limit, colour_ending(k));
    at[k] = tr.q;
    t->edge(tr.q);
    return true;
  });
  if (count < expected) t->damage = true;
  *period_count = t->np;
  *run_count = t->nr;
  *edge_count = t->ne;
  *damage = t->damage ? 1 : 0;
  return t->nr;
}

bool scan_args(const uint8_t* plane, int32_t pitch, ZRK_SIZE size, const float* line,
               int32_t* period_count, int32_t* run_count, int32_t* edge_count, float* periods,
               float* runs, uint8_t* flags, ZRK_POINT* edges, int32_t* damage) {
  return plane != nullptr && line != nullptr && period_count != nullptr && run_count != nullptr &&
         edge_count != nullptr && periods != nullptr && runs != nullptr && flags != nullptr &&
         edges != nullptr && damage != nullptr && size.width > 0 && size.height > 0 &&
         pitch >= size.width;
}

}  // namespace

extern "C" int32_t symverify_track_scan_rows(const uint8_t* plane, int32_t pitch, ZRK_SIZE size,
                                             float m, int32_t n, const float line[3],
                                             int32_t first_row, int32_t end_row,
                                             int32_t* period_count, int32_t* run_count,
                                             int32_t* edge_count, float* periods, float* runs,
                                             ZRK_POINT nominal_start, uint8_t* flags,
                                             ZRK_POINT* edges, int32_t capacity,
                                             int32_t* damage) {
  if (!scan_args(plane, pitch, size, line, period_count, run_count, edge_count, periods, runs,
                 flags, edges, damage))
    return 0;
  ScanTables t{periods, runs, flags, edges, capacity};
  auto walk = [&](auto&& visit) {
    symverify_track::walk_rows(plane, pitch, size, line, first_row, end_row, visit);
  };
  return scan_track(walk, m, n, &nominal_start, period_count, run_count, edge_count, &t, damage);
}

extern "C" int32_t symverify_track_scan_columns(const uint8_t* plane, int32_t pitch,
                                                ZRK_SIZE size, float m, int32_t n,
                                                const float line[3], int32_t first_column,
                                                int32_t end_column, int32_t* period_count,
                                                int32_t* run_count, int32_t* edge_count,
                                                float* periods, float* runs, uint8_t* flags,
                                                ZRK_POINT* edges, int32_t capacity,
                                                int32_t* damage) {
  if (!scan_args(plane, pitch, size, line, period_count, run_count, edge_count, periods, runs,
                 flags, edges, damage))
    return 0;
  ScanTables t{periods, runs, flags, edges, capacity};
  auto walk = [&](auto&& visit) {
    symverify_track::walk_columns(plane, pitch, size, line, first_column, end_column, visit);
  };
  return scan_track(walk, m, n, nullptr, period_count, run_count, edge_count, &t, damage);
}

namespace {

// Nominal module starts of a track from its corner p0 towards its far end
// p1, moved across the track by (sx, sy).
void nominal_positions(ZRK_POINT_F p0, ZRK_POINT_F p1, int32_t n, double sx, double sy,
                       ZRK_POINT* out) {
  for (int32_t i = 0; i < n; ++i) {
    const float f = (float)i / (float)n;
    out[i].x = rnd_sat((double)(p0.x + (p1.x - p0.x) * f) + sx);
    out[i].y = rnd_sat((double)(p0.y + (p1.y - p0.y) * f) + sy);
  }
}

// Where, in pixels along the scan past transition e, the grey step of the
// track line lies; half a pixel, the pixel pair's middle, when the grey
// shows none there.
float grey_crossing(const SYMVERIFY_GREY_VIEW& g, const float to[4], ZRK_POINT e,
                    const float line[3], int32_t direction, float m) {
  const ZRK_POINT_F a = symverify_track_edge_at(e, 0.0f, line, direction);
  const ZRK_POINT_F b = symverify_track_edge_at(e, 1.0f, line, direction);
  const float t = symverify_grey_step(&g, to, a, ZRK_POINT_F{b.x - a.x, b.y - a.y}, m);
  return std::isfinite(t) ? t : 0.5f;
}

// Scan, fallback, pitch, growth and centres of one track. False when it
// gives fewer than 3 periods. grey (to: this plane's map) places the
// transitions of an undamaged track at sub-pixel positions.
template <class Scan>
bool run_track(Scan scan, const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* l, int32_t n, int32_t capacity,
               float m, ZRK_POINT* edges, const float line[3], int32_t direction,
               const SYMVERIFY_GREY_VIEW* grey, const float* to, ZRK_POINT_F* centres,
               float* mean_period) {
  // The timing-border tables take the periods and runs; the colours have
  // a block of their own so that the bilevel plane survives.
  float* periods = l->rates_1;
  float* runs = l->distances_1;
  uint8_t* flags = l->run_colours;
  int32_t np = 0, nr = 0, ne = 0, damage = 0;
  scan(&np, &nr, &ne, periods, runs, flags, edges, capacity, &damage);
  if (damage != 0) {
    // The nominal module starts stand in for the transitions.
    for (int32_t i = 0; i + 1 < n; ++i) edges[i] = l->nominal[i + 1];
    for (int32_t i = 0; i < n; ++i) {
      runs[i] = m;
      flags[i] = (i & 1) == 0 ? 255 : 0;
    }
    nr = n - 2;  // over n - 1 edges
  }
  if (np < 3) return false;
  // The scan appends a run and a period with every edge after the first
  // two; only such a record is re-measured.
  float* along = nullptr;
  if (grey != nullptr && grey->plane != nullptr && l->distances_2 != nullptr && damage == 0 &&
      ne == nr + 1 &&
      np == ne - 2 && ne <= capacity) {
    along = l->distances_2;  // free once the timing borders are found
    for (int32_t i = 0; i < ne; ++i)
      along[i] = grey_crossing(*grey, to, edges[i], line, direction, m);
    auto at = [&](int32_t i) { return symverify_track_edge_at(edges[i], along[i], line, direction); };
    auto gap = [&](int32_t i, int32_t j) {
      const ZRK_POINT_F a = at(i), b = at(j);
      return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
    };
    for (int32_t i = 0; i < nr; ++i) runs[i] = gap(i, i + 1);
    for (int32_t i = 0; i < np; ++i) periods[i] = gap(i, i + 2);
  }
  if (damage != 0) {
    // And so do their periods: the scan's own merge the runs around a
    // damaged module into longer ones, which would double the pitch.
    np = 0;
    for (int32_t i = 0; i + 3 < n; ++i) periods[np++] = distance(edges[i], edges[i + 2]);
    if (np < 3) return false;
  }

  float* sorted = l->rates_2;  // free once the timing borders are found
  for (int32_t i = 0; i < np; ++i) sorted[i] = periods[i];
  symverify_sort_floats(sorted, (uint32_t)np);
  const float p = sorted[(np - 1) / 2];

  // Growth over the pairs of runs whose period is near the pitch; runs past
  // the ones present (the periods outlive a fallback) are not read.
  float sum = 0;
  int32_t pairs = 0;
  for (int32_t i = 0; i < np && i + 1 < nr; ++i) {
    if (!(fabsf(periods[i] - p) / p <= 0.25f)) continue;
    const bool next_set = flags[i] == 0 || i == np - 1;
    const float s = next_set ? runs[i + 1] : runs[i];
    const float t = next_set ? runs[i] : runs[i + 1];
    const float mean = (s + t) / 2.0f;
    sum += (s - mean) / mean;
    ++pairs;
  }
  const float g = pairs > 0 ? sum / (float)pairs : 0.0f;
  if (along != nullptr) {
    // Sub-pixel transitions lie on the line, and so does every centre.
    symverify_track_centres_subpixel(edges, along, nr, direction, runs, flags, line,
                                     (1.0f + g) * p * 0.25f, g, p, centres, mean_period);
    return true;
  }
  symverify_track_centres(edges, nr, direction, runs, flags, line, (1.0f + g) * p * 0.25f, g, p,
                          centres, mean_period);
  if (damage == 0 && nr >= 1 && nr <= SYMVERIFY_TRACK_CENTRES_MAX) {
    // A transition is recorded at the first pixel of its pair; the edge
    // lies half a pixel step further along the scan. Across the track the
    // walk leaves each centre on the transitions' rounded pixels, up to half
    // a pixel off the scanned line, which is the track's centre line.
    const float aa = line[0] * line[0] + line[1] * line[1];
    const float norm = sqrtf(aa);
    float ux = norm > 0.0f ? -line[1] / norm : 0.0f, uy = norm > 0.0f ? line[0] / norm : 0.0f;
    if (direction == 1 ? ux > 0.0f : uy < 0.0f) {
      ux = -ux;
      uy = -uy;
    }
    const float step = std::max(fabsf(direction == 1 ? ux : uy), 0.5f);
    if (aa > 0.0f && std::isfinite(aa))
      for (int32_t i = 0; i < nr; ++i) {
        const float d = (line[0] * centres[i].x + line[1] * centres[i].y + line[2]) / aa;
        centres[i].x += 0.5f * ux / step - d * line[0];
        centres[i].y += 0.5f * uy / step - d * line[1];
      }
  }
  return true;
}

bool layout_ready(const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* l) {
  return l->rates_1 != nullptr && l->distances_1 != nullptr && l->rates_2 != nullptr &&
         l->run_colours != nullptr && l->track_edges_h != nullptr &&
         l->track_edges_v != nullptr && l->nominal != nullptr && l->centres_h != nullptr &&
         l->centres_v != nullptr && l->shifted_h != nullptr && l->shifted_v != nullptr &&
         l->row_lines != nullptr && l->column_lines != nullptr && l->grid != nullptr;
}

void set_line(float out[3], float a, float b, float c) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
}

}  // namespace

extern "C" void symverify_timing_grid_runs(
    const uint8_t* plane1, const uint8_t* plane2, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
    ZRK_POINT_F at_1, ZRK_POINT_F at_2, float length1, float length2, int32_t n, const float f1[3],
    const float f2[3], const float t1[3], const float t2[3], const float t12[4], const float t21[4],
    const ZRK_POINT_F corners[4], const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout,
    ZRK_SIZE layout_size, const SYMVERIFY_GREY_VIEW* grey, int32_t* n_out, int32_t* result) {
  if (result == nullptr) return;
  *result = -1;
  if (n_out == nullptr) return;
  *n_out = n;
  if (plane1 == nullptr || plane2 == nullptr || f1 == nullptr || f2 == nullptr ||
      t1 == nullptr || t2 == nullptr || t12 == nullptr || t21 == nullptr || corners == nullptr ||
      layout == nullptr || !layout_ready(layout))
    return;
  if (size.width < 1 || size.height < 1 || pitch < size.width) return;
  // Every track table holds layout_size.height entries; the fallback needs n.
  const int32_t capacity = layout_size.height;
  if (n < 2 || n > SYMVERIFY_GRID_MAX_MODULES || capacity < n || layout_size.width < 1) return;

  const ZRK_POINT_F mid = {(float)size.width / 2.0f, (float)size.height / 2.0f};
  const float fn = (float)n;
  const float mv = length1 / fn, mh = length2 / fn;

  // Vertical track, plane 2, downwards from the track corner.
  float r1[3];
  symverify_carry_line_h(t1, t12, mid, r1);
  const ZRK_POINT_F corner = symverify_cross_lines(t2, r1);
  const ZRK_POINT_F far_end = symverify_cross_lines(t2, f2);
  const int32_t hm = rnd_sat(length2 / (2.0 * n));
  nominal_positions(corners[0], corners[1], n, -((double)hm - 1.0), 0.0, layout->nominal);
  const int32_t first = rnd_sat(corner.y), end = rnd_sat((double)far_end.y - 3.0);
  const ZRK_POINT start = layout->nominal[0];
  auto scan = [&](int32_t* np, int32_t* nr, int32_t* ne, float* periods, float* runs,
                  uint8_t* flags, ZRK_POINT* edges, int32_t cap, int32_t* damage) {
    symverify_track_scan_rows(plane2, pitch, size, mv, n, t2, first, end, np, nr, ne, periods,
                              runs, start, flags, edges, cap, damage);
  };
  float wv = 0;
  if (!run_track(scan, layout, n, capacity, mv, layout->track_edges_v, t2, 2, grey,
                 grey != nullptr ? grey->to_region_2 : nullptr, layout->centres_v, &wv))
    return;
  // Horizontal track, plane 1, leftwards from the track corner.
  float c2[3];
  symverify_carry_line_v(t2, t21, mid, c2);
  const ZRK_POINT_F corner_h = symverify_cross_lines(t1, c2);
  const ZRK_POINT_F far_h = symverify_cross_lines(t1, f1);
  const int32_t hm1 = rnd_sat(length1 / (2.0 * n));
  nominal_positions(corners[2], corners[3], n, 0.0, (double)hm1, layout->nominal);
  const int32_t first_h = rnd_sat(corner_h.x), end_h = rnd_sat((double)far_h.x + 3.0);
  auto scan_h = [&](int32_t* np, int32_t* nr, int32_t* ne, float* periods, float* runs,
                    uint8_t* flags, ZRK_POINT* edges, int32_t cap, int32_t* damage) {
    symverify_track_scan_columns(plane1, pitch, size, mh, n, t1, first_h, end_h, np, nr, ne,
                                 periods, runs, flags, edges, cap, damage);
  };
  float wh = 0;
  if (!run_track(scan_h, layout, n, capacity, mh, layout->track_edges_h, t1, 1, grey,
                 grey != nullptr ? grey->to_region_1 : nullptr, layout->centres_h, &wh))
    return;

  // Shifted centres and the outer lines, half and one module outside the
  // tracks.
  const float q = (wh + wv) * 0.25f;
  for (int32_t i = 0; i < n - 1; ++i) {
    layout->shifted_h[i] = ZRK_POINT_F{layout->centres_h[i].x, layout->centres_h[i].y - q};
    layout->shifted_v[i] = ZRK_POINT_F{layout->centres_v[i].x + q, layout->centres_v[i].y};
  }
  const ZRK_POINT_F cc = {(float)centre.x, (float)centre.y};
  ZRKSYMBOLVERIFY_GRID_LINES lines;
  set_line(lines.c0, 1.0f, 0.0f, -(at_2.x - wh / 4.0f));
  set_line(lines.c1, 1.0f, 0.0f, -(at_2.x + wh / 4.0f));
  const float below[3] = {0.0f, 1.0f, -(at_1.y + wv / 4.0f)};
  const float above[3] = {0.0f, 1.0f, -(at_1.y - wv / 4.0f)};
  symverify_carry_line_h(below, t12, cc, lines.rn1);
  symverify_carry_line_h(above, t12, cc, lines.rn);
  set_line(lines.r1, r1[0], r1[1], r1[2]);
  const float outside[3] = {t1[0], t1[1], t1[2] + t1[1] * wv / 2.0f};
  symverify_carry_line_h(outside, t12, cc, lines.r0);
  set_line(lines.cn, t2[0], t2[1], t2[2]);
  set_line(lines.cn1, t2[0], t2[1], t2[2] - t2[0] * wh / 2.0f);
  *result = 1;
  symverify_grid_from_lines(layout->centres_h, layout->centres_v, layout->shifted_h, n, centre,
                            &lines, t12, layout);
}
