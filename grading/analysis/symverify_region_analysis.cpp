// Region analysis: basic records, filter chain, bounded selection, remaining
// measurements, boundary lists, sort and scores.
#include "grading/analysis/symverify_region_analysis.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "grading/analysis/symverify_best_n.h"
#include "support/zrk_status.h"

namespace {

using Info = ZRKSYMBOLVERIFY_REGION_INFO;
using Select = ZRKSYMBOLVERIFY_REGION_SELECT;
using Args = ZRKSYMBOLVERIFY_STEP_ARGS;
using Entry = ZRKSYMBOLVERIFY_REGION_ENTRY;

// Range index of each feature bit.
constexpr int kRangeOfBit[8] = {0, 1, 2, 3, 5, 6, 7, 4};

// Bits of Chain::measured: what the filter steps have already filled in, so that the later pass
// over the kept records measures just the rest.
enum Measured : uint32_t { kPerimeter = 1, kCircularity = 2, kOrientation = 4, kRect = 8 };

// Each end is widened by about 0.0001 to absorb rounding, so 0.49995 passes a minimum of 0.5. A
// NaN fails both comparisons and drops the region.
inline bool in_range(float v, const ZRKSYMBOLVERIFY_RANGE& r) {
  return v > r.minimum - 9.99999975e-05f && r.maximum + 9.99999975e-05f > v;
}

const ZRK_RUN* runs_of(Entry e) { return symverify_labels_of_slot(e)->runs; }

// ---- measurements ---------------------------------------------------------------

void measure_perimeter(Entry e, Args a) {
  Info& r = *a.record;
  // A single pixel has no steps to count, so it gets 1 without a trace.
  if (r.area <= 1) {
    r.perimeter = 1;
    return;
  }
  ZRKSYMBOLVERIFY_REGION_SCRATCH s;
  uint64_t total;
  symverify_region_scratch(e, a.scratch, &s, &total);
  const ZRK_RECT box{r.left, r.top, r.width, r.height};
  ZRK_CHAIN* chain;
  symverify_region_chain(e, &box, s.chain, s.mask, &chain);
  // Odd chain codes count as diagonal steps of length sqrt(2), even ones as 1: 8 codes with 4 odd
  // ones give 4 + 4 * 1.4142 = 9.657.
  int32_t odd = 0;
  for (int32_t i = 0; i < chain->length; ++i) odd += chain->codes[i] & 1;
  r.perimeter = (float)(chain->length - odd) + (float)odd * 1.4142135f;
}

// Largest squared distance of a pixel from the mean, over the run ends (the
// farthest pixel of a run is one of its ends).
void measure_circularity(Entry e, Args a) {
  Info& r = *a.record;
  if (r.area <= 1) {
    r.circularity = 1;
    return;
  }
  // The stored centroid refers to pixel centres, half a pixel on from the indices; taking 0.5 off
  // brings it back to the column and row numbers of the runs.
  const float cx = r.centroid_x - 0.5f, cy = r.centroid_y - 0.5f;
  const ZRK_RUN* runs = runs_of(e);
  float r2 = 0;
  // The entry points to the region's first run; its offset in the run table starts a linked walk
  // that ends at a negative next.
  for (int32_t i = (int32_t)(*e - runs); i >= 0; i = runs[i].next) {
    const float f = (float)runs[i].first - cx, l = (float)runs[i].last - cx;
    const float dy = (float)runs[i].row - cy;
    const float d = std::max(f * f, l * l) + dy * dy;
    if (d > r2) r2 = d;
  }
  // Area over the area of the circle with that radius (0.3183 = 1 / pi). A row of 5 pixels has r2
  // = 4 and gives 5 * 0.3183 / 4 = 0.398. Compact shapes such as a 3 x 3 square exceed 1, as the
  // radius ends at pixel centres, hence the cap. With two or more pixels r2 is above 0.
  r.circularity = std::min(1.0f, r.area * 0.31830987f / r2);
}

// Angle of the main axis in radians from the second moments about the mean, with rows counting
// downwards. Pixels (0, 0) and (1, 1) give sxx = syy = sxy = 0.5, so 0.5 * atan2(1, 0) = pi / 4.
void measure_orientation(Entry e, Args a) {
  Info& r = *a.record;
  if (r.area <= 1) {
    r.orientation = 0;
    return;
  }
  const float cx = r.centroid_x - 0.5f, cy = r.centroid_y - 0.5f;
  const ZRK_RUN* runs = runs_of(e);
  // Double sums, because large regions add up many small squares that a float total would round
  // away.
  double sxx = 0, syy = 0, sxy = 0;
  for (int32_t i = (int32_t)(*e - runs); i >= 0; i = runs[i].next) {
    const float dy = (float)runs[i].row - cy;
    for (int32_t x = runs[i].first; x <= runs[i].last; ++x) {
      const float dx = (float)x - cx;
      sxx += (double)dx * dx;
      syy += (double)dy * dy;
      sxy += (double)dx * dy;
    }
  }
  r.orientation = (float)(0.5 * atan2(2 * sxy, sxx - syy));
}

// Fills every field derived from the enclosing rectangle at once: sides, aspect, rectangularity
// and centre distance. It reads the area, box and centroid, so symverify_region_basic must have
// run on the record.
void measure_rect(Entry e, Args a) {
  Info& r = *a.record;
  const ZRK_RECT box{r.left, r.top, r.width, r.height};
  uint64_t S;
  symverify_hull_block_bytes(ZRK_SIZE{box.width, box.height}, &S);
  auto* hull = static_cast<ZRK_POINT*>(a.scratch);
  // The hull points stay in the first S bytes while the space behind them serves twice, as work
  // for the hull and then for the rectangle. The hull must therefore be complete before the
  // rectangle is fitted.
  uint8_t* rest = static_cast<uint8_t*>(a.scratch) + S;
  uint32_t n = 0;
  symverify_region_hull_in_box(e, &box, hull, &n, rest);
  symverify_min_area_rect(hull, reinterpret_cast<float*>(rest), n, &r.rect);
  r.short_side = r.rect.short_side;
  r.long_side = r.rect.long_side;
  r.aspect = r.short_side / r.long_side;
  r.rectangularity = r.area <= 1 ? 1.0f : std::min(1.0f, r.area / (r.long_side * r.short_side));
  const float dx = r.rect.center_x - r.centroid_x, dy = r.rect.center_y - r.centroid_y;
  r.centre_distance = sqrtf(dx * dx + dy * dy);
}

// ---- filter steps -----------------------------------------------------------------

int32_t step_area(Entry, Args a, const Select* s) { return in_range(a.record->area, s->ranges[0]); }

// Steps return 1 to keep the region and 0 to drop it. Both values are measured before either is
// tested, so a kept record holds both.
int32_t step_both_test_both(Entry e, Args a, const Select* s) {
  measure_perimeter(e, a);
  measure_circularity(e, a);
  return in_range(a.record->perimeter, s->ranges[1]) && in_range(a.record->circularity, s->ranges[5]);
}
// The circularity is measured but not tested; it is there for the selection key.
int32_t step_both_test_perimeter(Entry e, Args a, const Select* s) {
  measure_perimeter(e, a);
  measure_circularity(e, a);
  return in_range(a.record->perimeter, s->ranges[1]);
}
// The mirror case: the perimeter is measured for the key and the circularity alone decides.
int32_t step_both_test_circularity(Entry e, Args a, const Select* s) {
  measure_perimeter(e, a);
  measure_circularity(e, a);
  return in_range(a.record->circularity, s->ranges[5]);
}
int32_t step_test_perimeter(Entry e, Args a, const Select* s) {
  measure_perimeter(e, a);
  return in_range(a.record->perimeter, s->ranges[1]);
}
int32_t step_test_circularity(Entry e, Args a, const Select* s) {
  measure_circularity(e, a);
  return in_range(a.record->circularity, s->ranges[5]);
}
// Measures for the key only and cannot drop a region; the circularity, orientation and rectangle
// steps below work the same way.
int32_t step_perimeter(Entry e, Args a, const Select*) {
  measure_perimeter(e, a);
  return 1;
}
int32_t step_circularity(Entry e, Args a, const Select*) {
  measure_circularity(e, a);
  return 1;
}
int32_t step_orientation(Entry e, Args a, const Select*) {
  measure_orientation(e, a);
  return 1;
}
int32_t step_rect(Entry e, Args a, const Select*) {
  measure_rect(e, a);
  return 1;
}
// This step and the ones after it measure nothing: they read what step_rect stored, so they must
// come later in the chain.
int32_t step_sides(Entry, Args a, const Select* s) {
  return in_range(a.record->short_side, s->ranges[2]) && in_range(a.record->long_side, s->ranges[3]);
}
int32_t step_long(Entry, Args a, const Select* s) { return in_range(a.record->long_side, s->ranges[3]); }
int32_t step_short(Entry, Args a, const Select* s) { return in_range(a.record->short_side, s->ranges[2]); }
int32_t step_aspect(Entry, Args a, const Select* s) { return in_range(a.record->aspect, s->ranges[4]); }
int32_t step_rectangularity(Entry, Args a, const Select* s) {
  return in_range(a.record->rectangularity, s->ranges[6]);
}
int32_t step_centre(Entry, Args a, const Select* s) {
  return in_range(a.record->centre_distance, s->ranges[7]);
}

// The step list and the record of what it measures. add() does not check the capacity; build_chain
// adds at most 8 steps: area, perimeter or circularity, orientation, rectangle, sides, aspect,
// rectangularity and centre distance.
struct Chain {
  ZRKSYMBOLVERIFY_FILTER_STEP steps[12];
  uint32_t length = 0;
  uint32_t measured = 0;
  void add(ZRKSYMBOLVERIFY_FILTER_STEP f) { steps[length++] = f; }
};

// Turns the feature bits and the key into a step list. The area test comes first because it needs
// no further measurement, and the rectangle comes late because it needs a hull. Whatever the key
// reads must be measured here, since the selection compares keys before the remaining measurements
// are made.
Chain build_chain(const Select& s) {
  Chain c;
  const uint32_t m = s.features, k = s.key;
  // Bit 1 is the perimeter and bit 4 the circularity, in the numbering of feature_of_bit.
  const bool perimeter = m & 2, circularity = m & 16;
  if (m & 1) c.add(step_area);
  if (perimeter && circularity) {
    c.add(step_both_test_both);
    c.measured |= kPerimeter | kCircularity;
  } else if (perimeter) {
    // A circularity key needs the circularity before selection as well.
    if (k == 2 || k == 3) {
      c.add(step_both_test_perimeter);
      c.measured |= kPerimeter | kCircularity;
    } else {
      c.add(step_test_perimeter);
      c.measured |= kPerimeter;
    }
  } else if (circularity) {
    if (k == 2) {
      c.add(step_both_test_circularity);
      c.measured |= kPerimeter | kCircularity;
    } else {
      c.add(step_test_circularity);
      c.measured |= kCircularity;
    }
  } else if (k == 2) {
    c.add(step_perimeter);
    c.measured |= kPerimeter;
  } else if (k == 3) {
    c.add(step_circularity);
    c.measured |= kCircularity;
  }
  // Orientation has no feature bit, so only its key calls for it this early.
  if (k == 12) {
    c.add(step_orientation);
    c.measured |= kOrientation;
  }
  // 0xEC is bits 2, 3, 5, 6 and 7, the features taken from the rectangle; the keys listed read
  // rectangularity, angle, long side, short side and aspect. Features 0x80 with key 1 thus give
  // two steps, step_rect and step_aspect.
  if ((m & 0xEC) || k == 4 || k == 7 || k == 8 || k == 9 || k == 13) {
    c.add(step_rect);
    c.measured |= kRect;
    if ((m & 12) == 12)
      c.add(step_sides);
    else if (m & 8)
      c.add(step_long);
    else if (m & 4)
      c.add(step_short);
    if (m & 128) c.add(step_aspect);
    if (m & 32) c.add(step_rectangularity);
    if (m & 64) c.add(step_centre);
  }
  return c;
}

// Stops at the first step that does not return 1, so a dropped region may leave its record partly
// filled.
bool run_chain(const Chain& c, Entry e, Args a, const Select* s) {
  for (uint32_t i = 0; i < c.length; ++i)
    if (c.steps[i](e, a, s) != 1) return false;
  return true;
}

// Feature bits, range indices and sort keys are three different numberings. Circularity is bit 4,
// range 5 and key 3, so a bit must go through kRangeOfBit before it indexes ranges or weights.
float feature_of_bit(const Info& r, int bit) {
  switch (bit) {
    case 0: return r.area;
    case 1: return r.perimeter;
    case 2: return r.short_side;
    case 3: return r.long_side;
    case 4: return r.circularity;
    case 5: return r.rectangularity;
    case 6: return r.centre_distance;
    default: return r.aspect;
  }
}

// Stable order by the key: (key, table position) pairs in the idle heap area,
// then the records permuted in place along the cycles.
void sort_records(Info* records, uint32_t n, uint32_t key, bool ascending, void* work) {
  auto* pairs = static_cast<ZRKSYMBOLVERIFY_HEAP_ENTRY*>(work);
  for (uint32_t i = 0; i < n; ++i) {
    float v = symverify_region_key(&records[i], key);
    if (v != v) v = ascending ? INFINITY : -INFINITY;  // NaN last, keeping the order strict
    pairs[i] = ZRKSYMBOLVERIFY_HEAP_ENTRY{v, (int32_t)i};
  }
  std::sort(pairs, pairs + n, [ascending](const ZRKSYMBOLVERIFY_HEAP_ENTRY& a,
                                          const ZRKSYMBOLVERIFY_HEAP_ENTRY& b) {
    // Equal keys fall back to the table position, which makes the order stable although std::sort
    // is not.
    if (a.key != b.key) return ascending ? a.key < b.key : a.key > b.key;
    return a.index < b.index;
  });
  // pairs[j].index names the record that belongs at j. For indices 2, 0, 1 record 0 is held, 2
  // moves to 0, 1 moves to 2 and the held one lands at 1, with one spare record in all.
  for (uint32_t j = 0; j < n; ++j) {
    if (pairs[j].index == (int32_t)j) continue;
    Info held;
    memcpy(&held, &records[j], sizeof(held));
    uint32_t k = j;
    for (;;) {
      const uint32_t src = (uint32_t)pairs[k].index;
      // Marks the place as done, so the outer loop skips it when it gets there.
      pairs[k].index = (int32_t)k;
      if (src == j) {
        memcpy(&records[k], &held, sizeof(held));
        break;
      }
      memcpy(&records[k], &records[src], sizeof(held));
      k = src;
    }
  }
}

// Written so that a NaN at either end fails. Ratios that cannot exceed 1 must also have a maximum
// of at most 1.
bool range_ok(const ZRKSYMBOLVERIFY_RANGE& r, bool fraction) {
  return r.minimum >= 0 && r.minimum <= r.maximum && (!fraction || r.maximum <= 1);
}

}  // namespace

extern "C" {

// Keys 1 to 12 are listed and the rest fall to the aspect, which is key 13 once
// symverify_analyse_regions has checked the range.
float symverify_region_key(const ZRKSYMBOLVERIFY_REGION_INFO* r, uint32_t key) {
  switch (key) {
    case 1: return r->area;
    case 2: return r->perimeter;
    case 3: return r->circularity;
    case 4: return r->rectangularity;
    case 5: return r->centroid_x;
    case 6: return r->centroid_y;
    case 7: return r->rect.angle;
    case 8: return r->long_side;
    case 9: return r->short_side;
    case 10: return (float)r->left;
    case 11: return (float)r->top;
    case 12: return r->orientation;
    default: return r->aspect;
  }
}

// Fills area, box, centroid, entry and index from the run sums; the other measurements build on
// these, so it runs before any step. The region must have at least one pixel, as the area is a
// divisor.
void symverify_region_basic(ZRKSYMBOLVERIFY_REGION_ENTRY entry, ZRKSYMBOLVERIFY_STEP_ARGS args) {
  ZRKSYMBOLVERIFY_RUN_SUMS s;
  symverify_region_run_sums(entry, &s);
  Info& r = *args.record;
  r.area = (float)s.count;
  r.left = s.left;
  r.top = s.top;
  // The bounds are inclusive. Columns 2 and 3 give width 2 and, with one pixel in each, centroid 5
  // / 2 + 0.5 = 3.
  r.width = s.right - s.left + 1;
  r.height = s.bottom - s.top + 1;
  const float inv = 1.0f / r.area;
  r.centroid_x = (float)s.sum_columns * inv + 0.5f;
  r.centroid_y = (float)s.sum_rows * inv + 0.5f;
  r.entry = entry;
  r.index = (uint32_t)(*entry)->label;
}

// The heap area comes first, then one scratch used in turn by the chain trace (chain and mask
// plane) and by the hull, so the larger of the two is enough.
void symverify_region_analysis_mem_size(ZRK_SIZE size, uint64_t* out) {
  uint64_t chain, plane, hull;
  symverify_chain_bytes(size, &chain);
  symverify_plane_bytes(size, &plane);
  symverify_hull_work_size(size, &hull);
  *out = SYMVERIFY_REGION_HEAP_BYTES + std::max(chain + plane, hull);
}

// Works in four stages: fill the list up to the limit, let the remaining regions compete for
// places, complete the kept records, then sort and score. It checks no arguments;
// symverify_analyse_regions does that.
void symverify_region_analysis_core(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t count,
                                    ZRKSYMBOLVERIFY_REGION_LIST* out,
                                    const ZRKSYMBOLVERIFY_REGION_SELECT* select, void* boundary,
                                    void* work) {
  const Chain chain = build_chain(*select);
  void* scratch = static_cast<uint8_t*>(work) + SYMVERIFY_REGION_HEAP_BYTES;
  Info* rec = out->records;
  const uint32_t limit = (uint32_t)select->limit;
  uint32_t n = 0, i = 0;
  for (; i < count; ++i) {
    Entry e;
    symverify_region_slot(labels, i, &e);
    // The region is measured straight into the next free record. If it fails, n stays put and the
    // next candidate overwrites it.
    const Args a{&rec[n], scratch};
    symverify_region_basic(e, a);
    if (run_chain(chain, e, a, select) && ++n == limit) break;
  }
  // True only when the list filled up before the last region: the break leaves i on the region
  // just taken, so i + 1 is the first one not yet seen. After a full loop i equals count and
  // nothing is left. The same steps are passed on, because the code below relies on chain.measured
  // for every kept record.
  if (i + 1 < count) {
    symverify_region_keep_best(labels, count, i + 1, chain.steps, chain.length, out, select,
                               ZRKSYMBOLVERIFY_HEAP_SCRATCH{
                                   static_cast<ZRKSYMBOLVERIFY_HEAP_ENTRY*>(work), scratch});
  }

  uint8_t* at = static_cast<uint8_t*>(boundary);
  for (uint32_t j = 0; j < n; ++j) {
    Info& r = rec[j];
    const Args a{&r, scratch};
    // Measures just what the chain left out, so that each record ends up complete whatever the
    // filter and key were.
    if (!(chain.measured & (kPerimeter | kCircularity))) {
      measure_perimeter(r.entry, a);
      measure_circularity(r.entry, a);
    } else if (!(chain.measured & kPerimeter)) {
      measure_perimeter(r.entry, a);
    } else if (!(chain.measured & kCircularity)) {
      measure_circularity(r.entry, a);
    }
    if (!(chain.measured & kOrientation)) measure_orientation(r.entry, a);
    if (!(chain.measured & kRect)) measure_rect(r.entry, a);
    // Stays as it is when no feature is enabled or the enabled weights add up to 0.
    r.score = 1.0f;
    if (at) {
      r.boundary = reinterpret_cast<ZRKSYMBOLVERIFY_PIXEL16*>(at);
      symverify_region_boundary(r.entry, r.boundary, &r.boundary_count);
      // The lists are packed back to back at 4 bytes a pixel: after lists of 10 and 6 pixels the
      // third starts at byte 64. They are laid out before the sort, so their order in the buffer
      // is that of selection, and each record carries its own pointer along.
      at += 4 * (size_t)r.boundary_count;
    } else {
      r.boundary = nullptr;
      r.boundary_count = 0;
    }
  }

  // Order 1 is ascending and 2 descending; 3 leaves the records as selected. Selection is over, so
  // the heap area can hold the sort pairs.
  if (select->order == 1 || select->order == 2)
    sort_records(rec, n, select->key, select->order == 1, work);

  float scale[8] = {}, total = 0;
  for (int b = 0; b < 8; ++b) {
    if (!(select->features & (1u << b))) continue;
    const ZRKSYMBOLVERIFY_RANGE& rg = select->ranges[kRangeOfBit[b]];
    // One over the middle of the range; the small term avoids a division by zero for the range 0
    // to 0.
    scale[b] = 2.0f / ((rg.maximum + rg.minimum) + 1.1920929e-07f);
    total += select->weights[kRangeOfBit[b]];
  }
  if (total > 0) {
    const float inv = 1.0f / total;
    for (uint32_t j = 0; j < n; ++j) {
      float score = 0;
      for (int b = 0; b < 8; ++b) {
        if (!(select->features & (1u << b))) continue;
        const float w = select->weights[kRangeOfBit[b]];
        // Each feature scores 1 in the middle of its range and falls off linearly: for 10 to 30
        // the scale is 0.1, so 20 scores 1 and 15 or 30 scores 0.5. Dividing by the total weight
        // makes the sum a weighted mean.
        score += w * (1.0f - fabsf(feature_of_bit(rec[j], b) * scale[b] - 1.0f)) * inv;
      }
      rec[j].score = score;
    }
  }
  out->count = n;
  // The list keeps a pointer to the labels and its records keep entries into them, so the labels
  // must outlive the list.
  out->labels = labels;
}

void symverify_region_analysis(const ZRKSYMBOLVERIFY_LABELS* labels, uint32_t count,
                               ZRKSYMBOLVERIFY_REGION_LIST* out,
                               const ZRKSYMBOLVERIFY_REGION_SELECT* select, void* boundary,
                               void* work) {
  // Works on a copy, so mode can be forced to 0 without changing the caller's selection.
  ZRKSYMBOLVERIFY_REGION_SELECT copy = *select;
  copy.mode = 0;
  symverify_region_analysis_core(labels, count, out, &copy, boundary, work);
}

// The checked way in: nothing is measured or written to the list until all arguments pass.
// boundary may be null, and the records then carry no boundary lists.
int32_t symverify_analyse_regions(const ZRKSYMBOLVERIFY_LABELS* area, uint32_t count,
                                  ZRKSYMBOLVERIFY_REGION_LIST* out,
                                  const ZRKSYMBOLVERIFY_REGION_SELECT* select, void* boundary,
                                  void* work) {
  if (!area || !out || !select || !work) return ZRK_ERR_NULL;
  const Select& s = *select;
  if (s.mode > 1 || s.limit < 1 || s.limit > SYMVERIFY_REGION_LIMIT || s.features > 255)
    return ZRK_ERR_PARAM;
  // Ranges are checked for enabled features only, so unused ones may hold anything. Bits 4, 5 and
  // 7 are circularity, rectangularity and aspect, the ratios limited to 1.
  for (int b = 0; b < 8; ++b)
    if ((s.features & (1u << b)) && !range_ok(s.ranges[kRangeOfBit[b]], b == 4 || b == 5 || b == 7))
      return ZRK_ERR_PARAM;
  // Unlike the ranges, all weights are checked, used or not; the negated test also refuses a NaN.
  for (float w : s.weights)
    if (!(w >= 0 && w <= 1)) return ZRK_ERR_PARAM;
  if (s.order < 1 || s.order > 3 || s.key < 1 || s.key > 13) return ZRK_ERR_PARAM;
  if (count < 1 || (int64_t)count > area->region_count) return ZRK_ERR_PARAM;
  symverify_region_analysis(area, count, out, select, boundary, work);
  return ZRK_OK;
}

}  // extern "C"
