#include "grading/datamatrix/symverify_segment_grades.h"

#include <math.h>
#include <stddef.h>

namespace {

constexpr float kEps = 1.1920929e-07f;

// Everything a module grade needs besides the value. s is +1 when dark
// modules lie on a light ground, -1 otherwise.
struct Rule {
  float t;
  float c;
  float s;
  const ZRKSYMBOLVERIFY_LEVEL_REF* levels;
};

Rule make_rule(float t, float c, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
               const ZRKSYMBOLVERIFY_LEVEL_REF* levels) {
  return Rule{t, c, grid->polarity > 0 ? -1.0f : 1.0f, levels};
}

// A contrast of 0 under the contrast rule has no scale: distance 0.
float distance(const Rule& r, float v) {
  if (r.levels->split == 0) {
    const float den = 255.0f * r.c;
    return den != 0.0f ? 2.0f * fabsf(v - r.t) / den : 0.0f;
  }
  if (v >= r.t) return (v - r.t) / ((r.levels->light - r.t) + kEps);
  return (r.t - v) / ((r.t - r.levels->dark) + kEps);
}

bool grid_ok(const ZRKSYMBOLVERIFY_MODULE_GRID* grid) {
  return grid != nullptr && grid->n >= 1 && grid->b >= 0;
}

// Side of the module table; n and b are checked, so the sum fits in 64 bits.
size_t table_side(const ZRKSYMBOLVERIFY_MODULE_GRID* grid) {
  return (size_t)grid->n + 2 * (size_t)grid->b;
}

// Counts of a segment's counted modules by grade.
struct Tally {
  int32_t count[5] = {0, 0, 0, 0, 0};
  void add(int32_t g) { ++count[g]; }
};

// Damage proportion grade.
int32_t proportion_grade(float p) {
  if (p == 0.0f) return 4;
  if (p <= 0.09f) return 3;
  if (p <= 0.13f) return 2;
  if (p <= 0.17f) return 1;
  return 0;
}

// Best level k whose damage proportion still grades at least k; M is the
// number of modules the segment should have, counted or not.
int32_t segment_grade(const Tally& t, int64_t m) {
  int32_t best = 0;
  int64_t at_least = 0;
  for (int32_t k = 4; k >= 1; --k) {
    at_least += t.count[k];
    const float p = (float)(m - at_least) / (float)m;
    const int32_t h = proportion_grade(p);
    const int32_t g = h < k ? h : k;
    if (g > best) best = g;
  }
  return best;
}

// One cell that must be dark (want_dark) or light.
int32_t cell_grade(const Rule& r, const float* table, const uint8_t* flags, size_t at,
                   bool want_dark) {
  if (flags[at] == 0) return 0;
  const float v = table[at];
  const float side = r.s * (r.t - v);
  const bool right = want_dark ? side > 0.0f : side < 0.0f;
  return right ? symverify_level_grade(distance(r, v)) : 0;
}

// The finder line of n cells and its check cell; bottom selects L2.
void finder_segment(const float* table, float t, float c, const uint8_t* flags,
                    const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                    const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind, int32_t* out,
                    bool bottom) {
  if (out == nullptr) return;
  *out = 0;
  if (table == nullptr || flags == nullptr || levels == nullptr || !grid_ok(grid)) return;
  const Rule rule = make_rule(t, c, grid, levels);
  const size_t side = table_side(grid);
  const size_t n = (size_t)grid->n;
  const size_t b = (size_t)grid->b;
  // L1 walks column b down from row 1, its check cell below row n; L2 walks
  // row N - 2 from column 1, its check cell left of column 1.
  const size_t last = n + b - 1;
  const size_t turn = bottom ? 1 : n;
  Tally tally;
  for (size_t i = 1; i <= last; ++i) {
    const size_t at = bottom ? (side - 2) * side + i : i * side + b;
    tally.add(cell_grade(rule, table, flags, at, true));
    if (i != turn) continue;
    if (kind == 1) {
      const size_t check = bottom ? (side - 2) * side : (n + 1) * side + b;
      tally.add(cell_grade(rule, table, flags, check, false));
    } else if (kind == 2) {
      tally.add(4);
    }
  }
  *out = segment_grade(tally, (int64_t)n + 1);
}

// A quiet-zone line of all N cells; bottom selects the row below the symbol.
void quiet_segment(const float* table, float t, float c, const uint8_t* flags,
                   const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                   const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t* out, bool bottom) {
  if (out == nullptr) return;
  *out = 0;
  if (table == nullptr || flags == nullptr || levels == nullptr || !grid_ok(grid)) return;
  const Rule rule = make_rule(t, c, grid, levels);
  const size_t side = table_side(grid);
  Tally tally;
  for (size_t i = 0; i < side; ++i) {
    const size_t at = bottom ? (side - 1) * side + i : i * side;
    tally.add(cell_grade(rule, table, flags, at, false));
  }
  *out = segment_grade(tally, (int64_t)side);
}

int32_t transition_grade(float tr) {
  if (tr < 0.06f) return 4;
  if (tr < 0.08f) return 3;
  if (tr < 0.10f) return 2;
  if (tr < 0.12f) return 1;
  return 0;
}

int32_t clock_fraction_grade(float x) {
  if (x < 0.10f) return 4;
  if (x < 0.15f) return 3;
  if (x < 0.20f) return 2;
  if (x < 0.25f) return 1;
  return 0;
}

// One side of the clock pattern: the quiet-zone line Q and the clock line K,
// both indexed by position p = 0 .. N - 1 from the finder's end.
struct ClockSide {
  const float* table;
  size_t side;
  bool right;  // the right column read upward; otherwise the top row
  float q(size_t p) const {
    return right ? table[(side - 1 - p) * side + side - 1] : table[p];
  }
  float k(size_t p) const {
    return right ? table[(side - 1 - p) * side + side - 2] : table[side + p];
  }
};

int32_t clock_side_grade(const ClockSide& cs, const Rule& r, int32_t kind, int32_t n) {
  const size_t side = cs.side;
  int32_t tr_grade = 4;
  if (kind != 2) {
    int32_t a = 0;
    int32_t b = 0;
    for (size_t p = 1; p + 1 <= side - 1; ++p)
      if ((r.t - cs.q(p)) * (r.t - cs.q(p + 1)) < 0.0f) ++a;
    for (size_t p = 1; p + 1 <= side - 2; ++p)
      if ((r.t - cs.k(p)) * (r.t - cs.k(p + 1)) < 0.0f) ++b;
    const float tr = b < 1 ? 0.0f : (float)(a > 1 ? a - 1 : 0) / (float)b;
    tr_grade = transition_grade(tr);
  }
  auto quiet = [&](size_t p) -> int32_t {
    if (kind == 2) return 4;
    const float v = cs.q(p);
    if (r.s * (v - r.t) <= 0.0f) return 0;
    return symverify_level_grade(distance(r, v));
  };
  // Light at even positions, dark at odd ones (position 1 meets the finder).
  auto clock = [&](size_t p) -> int32_t {
    const float v = cs.k(p);
    const float side_of = r.s * (v - r.t);
    const bool right = (p % 2 == 0) ? side_of > 0.0f : side_of < 0.0f;
    return right ? symverify_level_grade(distance(r, v)) : 0;
  };
  int32_t best = 0;
  for (int32_t k = 1; k <= 4; ++k) {
    int32_t fc = 0;
    for (size_t p = 1; p + 2 <= side; ++p)
      if (clock(p) < k) ++fc;
    int32_t fq = 0;
    for (size_t p = 1; p + 1 <= side; ++p)
      if (quiet(p) < k) ++fq;
    // More than two failures among five neighbouring clock modules.
    int32_t run = 4;
    for (size_t start = 1; start + 6 <= side && run != 0; ++start) {
      int32_t fails = 0;
      for (size_t p = start; p < start + 5; ++p)
        if (clock(p) < k) ++fails;
      if (fails > 2) run = 0;
    }
    int32_t g = k;
    if (run < g) g = run;
    const int32_t hc = clock_fraction_grade((float)fc / (float)n);
    if (hc < g) g = hc;
    const int32_t hq = clock_fraction_grade((float)fq / ((float)n + 1.0f));
    if (hq < g) g = hq;
    if (g > best) best = g;
  }
  return best < tr_grade ? best : tr_grade;
}

}  // namespace

extern "C" {

int32_t symverify_level_grade(float d) {
  if (d >= 0.5f) return 4;
  if (d >= 0.4f) return 3;
  if (d >= 0.3f) return 2;
  if (d >= 0.2f) return 1;
  return 0;
}

void symverify_grade_segment_l1(const float* table, float threshold, float contrast,
                                const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind,
                                int32_t* out_grade) {
  finder_segment(table, threshold, contrast, flags, grid, levels, kind, out_grade, false);
}

void symverify_grade_segment_l2(const float* table, float threshold, float contrast,
                                const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind,
                                int32_t* out_grade) {
  finder_segment(table, threshold, contrast, flags, grid, levels, kind, out_grade, true);
}

void symverify_grade_segment_qzl1(const float* table, float threshold, float contrast,
                                  const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t* out_grade) {
  quiet_segment(table, threshold, contrast, flags, grid, levels, out_grade, false);
}

void symverify_grade_segment_qzl2(const float* table, float threshold, float contrast,
                                  const uint8_t* flags, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t* out_grade) {
  quiet_segment(table, threshold, contrast, flags, grid, levels, out_grade, true);
}

void symverify_clock_segment_grade(const float* table, float threshold, float contrast,
                                   const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                   const ZRKSYMBOLVERIFY_LEVEL_REF* levels, int32_t kind,
                                   int32_t* out_grade) {
  if (out_grade == nullptr) return;
  *out_grade = 0;
  if (table == nullptr || levels == nullptr || !grid_ok(grid)) return;
  const size_t side = table_side(grid);
  if (side < 2) return;
  const Rule rule = make_rule(threshold, contrast, grid, levels);
  const int32_t top = clock_side_grade(ClockSide{table, side, false}, rule, kind, grid->n);
  const int32_t right = clock_side_grade(ClockSide{table, side, true}, rule, kind, grid->n);
  *out_grade = top < right ? top : right;
}

}  // extern "C"
