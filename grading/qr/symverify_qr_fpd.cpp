/*
 * Turns the sampled module values of a QR symbol into one fixed pattern grade. Cells with a
 * nonzero flag first get a grade in the work buffer from their distance to the threshold, or 0
 * where agreement is not 1. Six segments are then judged at levels 1 to 4, where a flagged cell
 * counts as damaged if its grade is below the level. A segment keeps its best value of min(level,
 * damage grade), and the lowest segment gives the result. Coordinates are table cells, four more
 * than the symbol module in both directions.
 */
#include "grading/qr/symverify_qr_fpd.h"

#include <math.h>
#include <stddef.h>

#include <algorithm>

#include "grading/datamatrix/symverify_segment_grades.h"

namespace {

constexpr float kEps = 1.1920929e-07f;

struct Rect {
  int32_t r0, r1, c0, c1;  // inclusive
};

// The cells of one table and the damage test of one level.
struct Table {
  const uint8_t* grades;
  const uint8_t* flags;
  int32_t side;
  int32_t k;
  // A cell with flag 0 is never damaged. A flagged cell whose agreement failed holds grade 0, so
  // it is damaged at all four levels.
  bool damaged(int32_t r, int32_t c) const {
    const size_t at = (size_t)r * (size_t)side + (size_t)c;
    return flags[at] != 0 && grades[at] < k;
  }
  int32_t count(const Rect& q) const {
    int32_t d = 0;
    for (int32_t r = q.r0; r <= q.r1; ++r)
      for (int32_t c = q.c0; c <= q.c1; ++c) d += damaged(r, c) ? 1 : 0;
    return d;
  }
};

int32_t finder_grade(int32_t damaged) { return damaged >= 4 ? 0 : 4 - damaged; }

// Short patterns lose grades faster: one damaged module of the 9 in version 2 gives 0.111 and
// grade 1, one of the 41 in version 10 gives 0.024 and grade 3.
int32_t timing_proportion_grade(float p) {
  if (p < kEps) return 4;
  if (p <= 0.07f) return 3;
  if (p <= 0.11f) return 2;
  if (p <= 0.14f) return 1;
  return 0;
}

int32_t alignment_grade(float p) {
  if (p < kEps) return 4;
  if (p <= 0.1f) return 3;
  if (p <= 0.2f) return 2;
  if (p <= 0.3f) return 1;
  return 0;
}

// Modules 12 .. N - 5 of the timing row (horizontal) or column. The
// horizontal run rule takes each window's flag from its first module only.
int32_t timing_grade(const Table& t, int32_t n, bool horizontal) {
  auto cell = [&](int32_t i, int32_t* r, int32_t* c) {
    *r = horizontal ? 10 : i;
    *c = horizontal ? i : 10;
  };
  int32_t damaged = 0;
  for (int32_t i = 12; i <= n - 5; ++i) {
    int32_t r, c;
    cell(i, &r, &c);
    damaged += t.damaged(r, c) ? 1 : 0;
  }
  // Three damaged modules in one window of five give 0, however low the overall proportion. The
  // last start, n - 9, makes the window end at n - 5; version 1 (n = 21) has the single window 12
  // .. 16.
  for (int32_t s = 12; s <= n - 9; ++s) {
    int32_t r, c;
    cell(s, &r, &c);
    const bool window_flag = t.flags[(size_t)r * (size_t)t.side + (size_t)c] != 0;
    int32_t in_window = 0;
    for (int32_t i = s; i < s + 5; ++i) {
      cell(i, &r, &c);
      const size_t at = (size_t)r * (size_t)t.side + (size_t)c;
      if (horizontal)
        in_window += window_flag && t.grades[at] < t.k ? 1 : 0;
      else
        in_window += t.damaged(r, c) ? 1 : 0;
    }
    if (in_window >= 3) return 0;
  }
  return timing_proportion_grade((float)damaged / ((float)(n - 16) + kEps));
}

// Alignment centres in symbol modules; 0 patterns for version 1.
int32_t alignment_centres(int32_t version, int32_t n, int32_t rows[6], int32_t cols[6]) {
  if (version < 2) return 0;
  const int32_t c = n - 7;
  if (version < 7) {
    rows[0] = cols[0] = c;
    return 1;
  }
  // Version 7 (n = 45) gets b = 22 and c = 38. The three combinations that would fall on finders
  // are left out.
  const int32_t b = 22 + 2 * (version - 7);
  const int32_t r[6] = {6, b, b, b, c, c};
  const int32_t k[6] = {b, 6, b, c, b, c};
  for (int i = 0; i < 6; ++i) {
    rows[i] = r[i];
    cols[i] = k[i];
  }
  return 6;
}

int32_t alignment_level_grade(const Table& t, int32_t version, int32_t n) {
  int32_t rows[6], cols[6];
  const int32_t patterns = alignment_centres(version, n, rows, cols);
  if (patterns == 0) return 4;
  int32_t damaged = 0;
  for (int32_t i = 0; i < patterns; ++i) {
    const int32_t r = rows[i] + 4, c = cols[i] + 4;
    // One damaged cell spoils the whole 5 x 5 pattern. One spoiled pattern of six gives 0.167 and
    // grade 2, two give 0.333 and grade 0.
    damaged += t.count(Rect{r - 2, r + 2, c - 2, c + 2}) > 0 ? 1 : 0;
  }
  const float p = patterns == 6 ? (float)damaged / 6.0f : (damaged > 0 ? 1.0f : 0.0f);
  return alignment_grade(p);
}

// Finder segments in table cells, up to three rectangles each; label types
// other than 1 and 2 grade no finder.
int32_t finder_rects(int32_t label_type, int32_t n, Rect rects[3][3], int32_t counts[3]) {
  if (label_type == 1) {
    const Rect tl[3] = {{0, 3, 0, 14}, {4, 11, 0, 11}, {12, 14, 0, 3}};
    const Rect tr[3] = {{0, 3, n - 7, n + 7}, {4, 11, n - 4, n + 7}, {12, 14, n + 4, n + 7}};
    const Rect bl[3] = {{n - 7, n - 5, 0, 3}, {n - 4, n + 3, 0, 11}, {n + 4, n + 7, 0, 14}};
    for (int i = 0; i < 3; ++i) {
      rects[0][i] = tl[i];
      rects[1][i] = tr[i];
      rects[2][i] = bl[i];
      counts[i] = 3;
    }
    return 3;
  }
  if (label_type == 2) {
    rects[0][0] = Rect{4, 11, 4, 11};
    rects[1][0] = Rect{4, 11, n - 4, n + 3};
    rects[2][0] = Rect{n - 4, n + 3, 4, 11};
    counts[0] = counts[1] = counts[2] = 1;
    return 3;
  }
  return 0;
}

}  // namespace

extern "C" void symverify_qr_fixed_pattern_grade(const float* table, float threshold, float dark,
                                                 float light, int32_t standard_type,
                                                 int32_t label_type, const uint8_t* agreement,
                                                 float contrast, const uint8_t* flags,
                                                 const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                                 uint8_t* work, int32_t* out_grade,
                                                 float* out_score) {
  if (out_grade == nullptr) return;
  *out_grade = 0;
  if (out_score != nullptr) *out_score = 0.0f;
  if (table == nullptr || agreement == nullptr || flags == nullptr || grid == nullptr ||
      work == nullptr)
    return;
  const int32_t version = grid->version, n = grid->n;
  if (version < 1 || version > 10 || n != 4 * version + 17) return;
  const int32_t side = n + 8;
  const size_t cells = (size_t)side * (size_t)side;

  for (size_t i = 0; i < cells; ++i) {
    uint8_t g = 0;
    if (flags[i] != 0 && agreement[i] == 1) {
      // With threshold 128 and contrast 0.8, standard type 1 turns the value 179 into 102 / 204 =
      // 0.5. Other types use the level on the value's own side: threshold 120, light 200 and value
      // 180 give 60 / 80 = 0.75.
      const float v = table[i];
      float m;
      if (standard_type == 1)
        m = 2.0f * fabsf(v - threshold) / (255.0f * contrast + kEps);
      else if (v >= threshold)
        m = (v - threshold) / ((light - threshold) + kEps);
      else
        m = (threshold - v) / ((threshold - dark) + kEps);
      g = (uint8_t)symverify_level_grade(m);
    }
    work[i] = g;
  }

  Rect rects[3][3];
  int32_t rect_counts[3] = {0, 0, 0};
  const int32_t finders = finder_rects(label_type, n, rects, rect_counts);

  // Three finders, two timing patterns, the alignment patterns.
  int32_t best[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t k = 1; k <= 4; ++k) {
    const Table t{work, flags, side, k};
    // Starting at 4 means that finders without rectangles cannot lower the result, though they
    // still enter the mean.
    int32_t g[6] = {4, 4, 4, 4, 4, 4};
    for (int32_t f = 0; f < finders; ++f) {
      int32_t damaged = 0;
      for (int32_t i = 0; i < rect_counts[f]; ++i) damaged += t.count(rects[f][i]);
      g[f] = finder_grade(damaged);
    }
    g[3] = timing_grade(t, n, true);
    g[4] = timing_grade(t, n, false);
    g[5] = alignment_level_grade(t, version, n);
    // A finder with one cell of grade 2 and the rest 4 yields 1, 2, 3 and 3 over the levels, so it
    // keeps 3.
    for (int s = 0; s < 6; ++s) best[s] = std::max(best[s], std::min(k, g[s]));
  }
  *out_grade = *std::min_element(best, best + 6);
  if (out_score != nullptr) {
    int32_t sum = 0;
    for (int s = 0; s < 6; ++s) sum += best[s];
    *out_score = (float)sum / 6.0f;
  }
}
