// Timing-track grid by transitions and candidate module regions.
#include "grading/datamatrix/symverify_grid_region.h"

#include <math.h>
#include <string.h>

#include "grading/analysis/symverify_fit.h"
#include "grading/analysis/symverify_sort.h"
#include "grading/datamatrix/symverify_grid_runlength.h"
#include "grading/datamatrix/symverify_module_grid.h"
#include "grading/datamatrix/symverify_track_centres.h"

namespace {

using symverify_track::distance;
using symverify_track::kEps;
using symverify_track::rnd_sat;
using symverify_track::Transition;

// Sizes the local arrays below, so larger counts from callers are cut to fit before those arrays
// are filled.
constexpr int32_t kCentres = SYMVERIFY_TRACK_CENTRES_MAX;

inline ZRK_POINT_F lerp(ZRK_POINT_F a, ZRK_POINT_F b, float t) {
  return ZRK_POINT_F{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

inline float length(ZRK_POINT_F a, ZRK_POINT_F b) { return hypotf(b.x - a.x, b.y - a.y); }

// Lower median of values[0, n), sorted in place; 0 for none.
float lower_median(float* values, int32_t n) {
  if (n < 1) return 0.0f;
  symverify_sort_floats(values, (uint32_t)n);
  // Four values give index 1, the second smallest, so the result is a measured value and not a
  // mean of two.
  return values[(n - 1) / 2];
}

// Evens out runs of uneven spacing over the expected count of centres.
void regularise(ZRK_POINT_F* c, int32_t count, float p) {
  // d is measured once. A run of three or four steps is respaced between fixed end centres and
  // then jumped over, so the distances after it stay valid.
  float d[kCentres];
  const int32_t m = count - 1;
  for (int32_t i = 0; i < m; ++i) d[i] = length(c[i], c[i + 1]);
  int32_t i = 0;
  while (i < m) {
    if (fabsf(d[i] - p) > 0.2f * p) {
      const float three = i < m - 2 ? d[i] + d[i + 1] + d[i + 2] : 0.0f;
      const float four = i < m - 3 ? three + d[i + 3] : 0.0f;
      // With p 10, steps of 7, 13 and 10 add up to 30, inside 28 to 32, so the two inner centres
      // move to 10 and 20 from the first.
      if (i < m - 2 && 2.8f * p < three && three < 3.2f * p) {
        c[i + 1] = lerp(c[i], c[i + 3], 1.0f / 3.0f);
        c[i + 2] = lerp(c[i], c[i + 3], 2.0f / 3.0f);
        i += 3;
        continue;
      }
      // Tried when three steps do not fit: 7, 7, 13 and 13 at p 10 give 27 for three but 40 for
      // four, inside 38.5 to 41.5.
      if (i < m - 3 && 3.85f * p < four && four < 4.15f * p) {
        for (int32_t j = 1; j <= 3; ++j) c[i + j] = lerp(c[i], c[i + 4], (float)j / 4.0f);
        i += 4;
        continue;
      }
      // Both ends of the last step are replaced, extrapolated from the step between c[i - 2] and
      // c[i - 1]; i must be at least 2 for that step to exist.
      if (i == m - 1 && i >= 2) {
        // The last step is off: carry the step before it on.
        const ZRK_POINT_F a = c[i - 1], s = {c[i - 1].x - c[i - 2].x, c[i - 1].y - c[i - 2].y};
        c[i] = ZRK_POINT_F{a.x + s.x, a.y + s.y};
        c[i + 1] = ZRK_POINT_F{a.x + 2.0f * s.x, a.y + 2.0f * s.y};
      }
    }
    ++i;
  }
}

}  // namespace

// Takes midpoints of neighbouring edges as centres and their lower median spacing as the pitch,
// and returns the number of centres written. Unusable input gives 0 centres. The count is bounded
// by kCentres and not by modules, so centres needs room for that many.
extern "C" int32_t symverify_centres_from_edges(int32_t n, const ZRK_POINT* edges,
                                                int32_t modules, float* pitch,
                                                ZRK_POINT_F* centres) {
  if (pitch == nullptr) return 0;
  *pitch = 0.0f;
  if (edges == nullptr || centres == nullptr) return 0;
  // n edges give n - 1 midpoints, so kCentres + 1 edges just fill c; later edges are ignored.
  if (n > kCentres + 1) n = kCentres + 1;
  if (n < 2) return 0;
  ZRK_POINT_F c[kCentres];
  float d[kCentres];
  const int32_t nc = n - 1;
  // Widening before the addition keeps two large coordinates from overflowing; edges at 10 and 21
  // give 15.5.
  for (int32_t i = 0; i < nc; ++i)
    c[i] = ZRK_POINT_F{(float)((int64_t)edges[i].x + edges[i + 1].x) * 0.5f,
                       (float)((int64_t)edges[i].y + edges[i + 1].y) * 0.5f};
  for (int32_t i = 0; i + 1 < nc; ++i) d[i] = length(c[i], c[i + 1]);
  // A copy is sorted because d must stay in track order for the wide-step test below. A single
  // centre has no spacing and leaves the pitch at 0.
  float sorted[kCentres];
  memcpy(sorted, d, sizeof(float) * (size_t)(nc - 1));
  const float p = lower_median(sorted, nc - 1);
  *pitch = p;

  int32_t count = 0;
  if ((int64_t)n < (int64_t)modules - 1) {
    // Missing edges: a wide step between two centres holds several modules.
    const int64_t missing = (int64_t)modules - n - 1;
    for (int32_t i = 0; i + 1 < nc && count < kCentres; ++i) {
      if (d[i] > 1.7f * p) {
        const int64_t whole = rnd_sat(d[i] / p);
        const int64_t k = missing < whole ? missing : whole;
        for (int64_t j = 0; j < k && count < kCentres; ++j)
          centres[count++] = lerp(c[i], c[i + 1], (float)j / (float)k);
      } else {
        centres[count++] = c[i];
      }
    }
    // The loop writes from the start of each step, so the final centre has to be added here.
    if (count < kCentres) centres[count++] = c[nc - 1];
  } else {
    memcpy(centres, c, sizeof(ZRK_POINT_F) * (size_t)nc);
    count = nc;
  }
  // Respacing moves centres but cannot add or drop any, so it is tried only when the count is
  // already the expected one.
  if ((int64_t)count == (int64_t)modules - 2) regularise(centres, count, p);
  return count;
}

namespace {

// The centre is two floats at byte 20 of a record, which is why snap asks for at least 28 bytes a
// record; memcpy copes with any alignment.
inline ZRK_POINT_F region_centre(const ZRKSYMBOLVERIFY_REGION_SET* set, int32_t i) {
  const uint8_t* rec = static_cast<const uint8_t*>(set->records) + (size_t)i * set->record_bytes;
  ZRK_POINT_F p;
  memcpy(&p, rec + 5 * sizeof(float), sizeof(p));
  return p;
}

// Moves track centres onto nearby region centres, refits the track line through them and slides
// the remaining centres onto it, changing c and line in place. With fewer than three hits the line
// is left alone, but centres already moved stay moved.
void snap(const ZRKSYMBOLVERIFY_REGION_SET* regions, ZRK_POINT_F* c, int32_t n, int32_t radius,
          ZRK_POINT_F origin, ZRK_POINT_F mid, const float m[4], float line[3], bool along_x) {
  if (c == nullptr || m == nullptr || line == nullptr || n < 1) return;
  if (n > kCentres) n = kCentres;
  bool snapped[kCentres] = {};
  const bool usable = regions != nullptr && regions->records != nullptr &&
                      regions->count > 0 && regions->record_bytes >= 28;
  float lowest = c[0].y;
  // This is the largest y among the centres; regions 5 pixels or more beyond it are ignored.
  for (int32_t i = 1; i < n; ++i) lowest = fmaxf(lowest, c[i].y);
  const float limit_y = lowest + 5.0f, reach = 0.6f * (float)radius;
  int32_t count = 0;
  for (int32_t i = 0; usable && i < n; ++i) {
    // The first region in range wins, not the nearest, so the order of the records can matter. A
    // radius of 10 accepts regions less than 6 pixels away.
    for (int32_t k = 0; k < regions->count; ++k) {
      const ZRK_POINT_F p = region_centre(regions, k);
      const float x = p.x - origin.x, y = p.y - origin.y;
      // Region centres are turned by m about origin and placed at mid, which makes them comparable
      // with c in plane pixels.
      const ZRK_POINT_F q = {m[0] * x + m[1] * y + mid.x, m[2] * x + m[3] * y + mid.y};
      if (q.y < limit_y && length(q, c[i]) < reach) {
        c[i] = q;
        snapped[i] = true;
        ++count;
        break;
      }
    }
  }
  if (count < 3) return;
  // An odd-numbered centre between two hits takes their midpoint, even if it had a hit of its own.
  // Marking it cannot affect later turns, which test even entries only.
  for (int32_t i = 1; i + 1 < n; i += 2)
    if (snapped[i - 1] && snapped[i + 1]) {
      c[i] = lerp(c[i - 1], c[i + 1], 0.5f);
      snapped[i] = true;
    }
  ZRK_POINT_F pts[kCentres];
  int32_t np = 0;
  for (int32_t i = 0; i + 1 < n; ++i)
    if (snapped[i]) pts[np++] = c[i];
  if (np < 2) return;
  ZRKSYMBOLVERIFY_LINE l;
  symverify_line_fit(pts, np, &l);
  // Coincident points fit no line; keep the track line then.
  if (!isfinite(l.a) || !isfinite(l.b) || !isfinite(l.c)) return;
  line[0] = l.a;
  line[1] = l.b;
  line[2] = l.c;
  for (int32_t i = 0; i < n; ++i) {
    if (snapped[i]) continue;
    // The coordinate along the track is kept and the one across it is solved from the line.
    if (along_x)
      c[i].x = (-l.b * c[i].y - l.c) / (l.a + kEps);
    else
      c[i].y = (-l.a * c[i].x - l.c) / (l.b + kEps);
  }
}

}  // namespace

// For the track running down the plane: centres without a hit keep y and are corrected in x.
extern "C" void symverify_snap_centres_x(const ZRKSYMBOLVERIFY_REGION_SET* regions,
                                         ZRK_POINT_F* centres, int32_t n, int32_t radius_base,
                                         ZRK_POINT_F origin, ZRK_POINT_F plane_centre,
                                         const float m[4], float line[3]) {
  snap(regions, centres, n, radius_base, origin, plane_centre, m, line, true);
}

// For the track running across the plane: centres without a hit keep x and are corrected in y.
extern "C" void symverify_snap_centres_y(const ZRKSYMBOLVERIFY_REGION_SET* regions,
                                         ZRK_POINT_F* centres, int32_t n, int32_t radius_base,
                                         ZRK_POINT_F origin, ZRK_POINT_F plane_centre,
                                         const float m[4], float line[3]) {
  snap(regions, centres, n, radius_base, origin, plane_centre, m, line, false);
}

namespace {

// A NaN coordinate fails these comparisons and so counts as outside.
inline bool inside(ZRK_POINT_F p, ZRK_SIZE s) {
  return p.x >= 0.0f && p.x < (float)s.width && p.y >= 0.0f && p.y < (float)s.height;
}

// Transitions of one track; a pair closer than 4 pixels cancels out.
struct EdgeList {
  ZRK_POINT* edges;
  int32_t capacity;
  int32_t n = 0;
  bool have_last = false;
  ZRK_POINT last = {0, 0};

  // Transitions at 10, 30, 32 and 50 leave 10 and 50, as 32 takes 30 out again. Dropping both
  // keeps the alternation class_widths relies on. False means the table is full.
  bool add(const Transition& t) {
    if (n == 0 || distance(t.q, last) > 4.0f) {
      if (n >= capacity) return false;
      edges[n++] = t.q;
      last = t.q;
    } else {
      --n;
    }
    return true;
  }
};

// Class widths: neighbouring edge distances alternate between class 0 and
// class 1; each class's lower median over its first (n - 1) / 2 values,
// raised to its floor.
void class_widths(const ZRK_POINT* e, int32_t n, float* scratch, float widths[2]) {
  // Nine edges give half 4 and rank 2, the third smallest of four distances in each class. scratch
  // holds the two classes back to back, 2 * half floats.
  const int32_t half = n > 1 ? (n - 1) / 2 : 0;
  const int32_t rank = n > 1 ? (n - 1) / 4 : 0;
  const float floors[2] = {8.0f, 10.0f};
  for (int32_t k = 0; k < 2; ++k) {
    float* v = scratch + (size_t)k * half;
    for (int32_t j = 0; j < half; ++j) v[j] = distance(e[2 * j + k], e[2 * j + k + 1]);
    float w = 0.0f;
    if (half > 0) {
      symverify_sort_floats(v, (uint32_t)half);
      w = v[rank];
    }
    // With no distances the widths become 8 and 10, so the snapping radius taken from them is
    // never zero.
    widths[k] = w < floors[k] ? floors[k] : w;
  }
}

struct Track {
  float widths[2];
  float pitch;
};

// Edges, class widths, centres and snapping of one track. walk(add) visits
// the transitions; shift moves the nominal positions across the track.
template <class Walk>
void measure_track(Walk walk, const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* l, int32_t capacity,
                   int32_t n, ZRK_POINT* edges, ZRK_POINT_F p0, ZRK_POINT_F p1, double sx,
                   double sy, ZRK_POINT_F* centres, const ZRKSYMBOLVERIFY_REGION_SET* regions,
                   ZRK_POINT_F origin, ZRK_POINT_F mid, const float m[4], float line[3],
                   bool along_x, Track* t) {
  EdgeList list{edges, capacity};
  walk([&](const Transition& tr) { return list.add(tr); });
  class_widths(edges, list.n, l->rates_2, t->widths);
  // For n 24 at least 13 transitions are needed to use the measured edges.
  if ((float)list.n > (float)n / 2.0f) {
    symverify_centres_from_edges(list.n, edges, n, &t->pitch, centres);
  } else {
    // Too few transitions: the nominal module starts stand in for them.
    for (int32_t i = 0; i < n; ++i) {
      const float f = (float)i / (float)n;
      l->nominal[i].x = rnd_sat((double)(p0.x + (p1.x - p0.x) * f) + sx);
      l->nominal[i].y = rnd_sat((double)(p0.y + (p1.y - p0.y) * f) + sy);
    }
    // Entry 0 is the end of the track and is skipped; for n 24 the other 23 starts give 22
    // centres, the n - 2 that snap is given.
    symverify_centres_from_edges(n - 1, l->nominal + 1, n, &t->pitch, centres);
  }
  snap(regions, centres, n - 2, rnd_sat(t->widths[0]), origin, mid, m, line, along_x);
}

// Tests presence only, not size. The line and grid buffers are not touched here but go on with the
// layout to symverify_grid_from_lines_regions.
bool layout_ready(const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* l) {
  return l->rates_2 != nullptr && l->track_edges_h != nullptr && l->track_edges_v != nullptr &&
         l->nominal != nullptr && l->centres_h != nullptr && l->centres_v != nullptr &&
         l->shifted_h != nullptr && l->shifted_v != nullptr && l->row_lines != nullptr &&
         l->column_lines != nullptr && l->grid != nullptr;
}

void set_line(float out[3], float a, float b, float c) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
}

}  // namespace

// Measures the vertical track in plane 2, then the horizontal one in plane 1, and builds the
// bounding lines of the grid from their widths and pitches. t1 and t2 are both input and output,
// since snapping may refit them. mean_pitch is written only on success.
extern "C" void symverify_timing_grid_regions(
    const uint8_t* plane1, const uint8_t* plane2, int32_t pitch, ZRK_SIZE size, ZRK_POINT centre,
    float length1, float length2, int32_t n, int32_t candidate_index, const float m2[4],
    const float m1[4], ZRK_POINT_F origin, const float f1[3], const float f2[3], float t1[3],
    float t2[3], int32_t shift_h, int32_t shift_v, const float t12[4], const float t21[4],
    const ZRK_POINT_F corners[4], const ZRKSYMBOLVERIFY_REGION_SET* regions,
    const ZRKSYMBOLVERIFY_MEASURE_LAYOUT* layout, ZRK_SIZE layout_size, int32_t* n_out,
    float* mean_pitch, int32_t* result) {
  (void)length1;
  (void)length2;
  (void)candidate_index;
  if (result == nullptr) return;
  *result = 0;
  if (n_out == nullptr || mean_pitch == nullptr) return;
  *n_out = n;
  if (plane1 == nullptr || plane2 == nullptr || m1 == nullptr || m2 == nullptr ||
      f1 == nullptr || f2 == nullptr || t1 == nullptr || t2 == nullptr || t12 == nullptr ||
      t21 == nullptr || corners == nullptr || layout == nullptr || !layout_ready(layout))
    return;
  if (size.width < 1 || size.height < 1 || pitch < size.width) return;
  // The edge and nominal tables hold layout_size.height entries.
  const int32_t capacity = layout_size.height;
  // n nominal starts are written per track, so the tables must hold at least n entries.
  if (n < 2 || n > SYMVERIFY_GRID_MAX_MODULES || capacity < n || layout_size.width < 1) return;

  const ZRK_POINT_F mid = {(float)size.width / 2.0f, (float)size.height / 2.0f};

  // Vertical track, plane 2.
  float r1[3];
  // t1 belongs to plane 1, so it is carried into plane 2 before being crossed with t2 to find
  // where the track starts.
  symverify_carry_line_h(t1, t12, mid, r1);
  const ZRK_POINT_F corner_v = symverify_cross_lines(t2, r1);
  const ZRK_POINT_F far_v = symverify_cross_lines(t2, f2);
  if (!inside(corner_v, size) || !inside(far_v, size)) return;
  const int32_t first_v = rnd_sat(corner_v.y), end_v = rnd_sat((double)far_v.y - 3.0);
  const float line_v[3] = {t2[0], t2[1], t2[2]};
  Track v;
  measure_track(
      [&](auto&& add) {
        symverify_track::walk_rows(plane2, pitch, size, line_v, first_v, end_v, add);
      },
      layout, capacity, n, layout->track_edges_v, corners[0], corners[1], -(double)shift_v, 0.0,
      layout->centres_v, regions, origin, mid, m2, t2, true, &v);

  // Horizontal track, plane 1, against the refitted vertical line.
  float c2[3];
  symverify_carry_line_v(t2, t21, mid, c2);
  const ZRK_POINT_F corner_h = symverify_cross_lines(t1, c2);
  const ZRK_POINT_F far_h = symverify_cross_lines(t1, f1);
  // A failure here leaves result at 0, although t2 may already hold the refitted line.
  if (!inside(corner_h, size) || !inside(far_h, size)) return;
  const int32_t first_h = rnd_sat(corner_h.x), end_h = rnd_sat((double)far_h.x + 3.0);
  const float line_h[3] = {t1[0], t1[1], t1[2]};
  Track h;
  measure_track(
      [&](auto&& add) {
        symverify_track::walk_columns(plane1, pitch, size, line_h, first_h, end_h, add);
      },
      layout, capacity, n, layout->track_edges_h, corners[2], corners[3], 0.0, (double)shift_h,
      layout->centres_h, regions, origin, mid, m1, t1, false, &h);

  const ZRK_POINT_F cc = {(float)centre.x, (float)centre.y};
  ZRKSYMBOLVERIFY_GRID_LINES lines;
  // With cc at (100, 100) and widths of 8 and 10 on both tracks, c0 is x = 95 and c1 is x = 104,
  // while below is y = 105 and above is y = 96.
  set_line(lines.c0, 1.0f, 0.0f, -(cc.x - h.widths[1] / 2.0f));
  set_line(lines.c1, 1.0f, 0.0f, -(cc.x + h.widths[0] / 2.0f));
  const float below[3] = {0.0f, 1.0f, -(cc.y + v.widths[1] / 2.0f)};
  const float above[3] = {0.0f, 1.0f, -(cc.y - v.widths[0] / 2.0f)};
  symverify_carry_line_h(below, t12, cc, lines.rn1);
  symverify_carry_line_h(above, t12, cc, lines.rn);
  // Carried afresh, because the horizontal snapping may have changed t1 since r1 was computed.
  symverify_carry_line_h(t1, t12, mid, lines.r1);
  // Scaling the pitch by the line's own coefficient moves it by one pitch whatever its sign or
  // scale: (0, 1, -20) with pitch 10 becomes (0, 1, -10), so y goes from 20 to 10.
  const float outside[3] = {t1[0], t1[1], t1[2] + t1[1] * v.pitch};
  symverify_carry_line_h(outside, t12, cc, lines.r0);
  set_line(lines.cn, t2[0], t2[1], t2[2]);
  set_line(lines.cn1, t2[0], t2[1], t2[2] - t2[0] * h.pitch);

  // The shifted rows lie one mean pitch outside the tracks, towards smaller y for the horizontal
  // one and larger x for the vertical one.
  const float q = (h.pitch + v.pitch) / 2.0f;
  for (int32_t i = 0; i < n - 1; ++i) {
    layout->shifted_h[i] = ZRK_POINT_F{layout->centres_h[i].x, layout->centres_h[i].y - q};
    layout->shifted_v[i] = ZRK_POINT_F{layout->centres_v[i].x + q, layout->centres_v[i].y};
  }
  *result = 1;
  // result is already 1 at this point, so it reports that both tracks were measured and not how
  // the grid step went.
  symverify_grid_from_lines_regions(layout->centres_h, layout->centres_v, layout->shifted_h, n,
                                    centre, &lines, t12, layout);
  *mean_pitch = (v.pitch + h.pitch) / 2.0f;
}
