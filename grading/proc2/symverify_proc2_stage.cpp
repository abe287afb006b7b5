/*
 * Grades one symbol from its grid of module centres, with one shared flow for Data Matrix and QR
 * and a branch wherever the two differ. Sampling comes first and fills a table of module values
 * and a module map in the work block; the codeword and fixed pattern grades read the table, and
 * Data Matrix print growth reads the map. Nonuniformity and QR print growth work from the centres
 * themselves, through the border offset kept in Symbol. Raw scores and their grades go to the
 * caller's record side by side, and the overall grade is taken last because it is the minimum of
 * grades already stored there.
 */
#include "grading/proc2/symverify_proc2_stage.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_codeword_grades.h"
#include "grading/datamatrix/symverify_dm_grade_stage.h"
#include "grading/datamatrix/symverify_segment_grades.h"
#include "grading/proc2/symverify_geom.h"
#include "grading/proc2/symverify_proc2_growth.h"
#include "grading/qr/symverify_qr_fpd.h"

namespace {

constexpr float kEps = 1.1920929e-07f;
// Nominal dark fraction of the three finder lines a direction.
constexpr float kFinderDark = 0.62785715f;
// Data Matrix sides of procedure 2 (the corner point lists hold 28).
constexpr int32_t kMaxDmSide = 28;

// n counts the symbol's modules a side, while side also counts the grid's border cells, one at
// each edge for Data Matrix and four for QR. grid points at the caller's array, so a reflection
// made there shows through at().
struct Symbol {
  int32_t n;
  int32_t side;  // W
  bool dm;
  const ZRK_POINT_F* grid;
  // Centre of symbol module (i, j).
  ZRK_POINT_F at(int32_t i, int32_t j) const {
    // Negative indices reach into the border. For QR with n = 21 side is 29, so at(0, 0) is cell 4
    // * 29 + 4 = 120 and at(-1, 3) is cell 3 * 29 + 7 = 94.
    const int32_t o = dm ? 1 : 4;
    return grid[(size_t)(i + o) * (size_t)side + (size_t)(j + o)];
  }
};

// Reflection across the anti-diagonal of the first `span` x `span` cells;
// its own inverse.
void mirror(ZRK_POINT_F* grid, int32_t side, int32_t span) {
  // Stops short of the anti-diagonal so that each pair is swapped once; a walk over the full
  // square would swap it back. With span 3 the pairs are (0,0) and (2,2), (0,1) and (1,2), (1,0)
  // and (2,1).
  for (int32_t r = 0; r < span; ++r)
    for (int32_t k = 0; r + k < span - 1; ++k)
      std::swap(grid[(size_t)r * side + k], grid[(size_t)(span - 1 - k) * side + (span - 1 - r)]);
}

double distance(ZRK_POINT_F a, ZRK_POINT_F b) {
  return hypot((double)a.x - b.x, (double)a.y - b.y);
}

// Full width and height along the seven finder rows and columns; GN from the
// grid stage's deviation.
void qr_nonuniformity(const Symbol& s, float deviation, float* an, float* gn) {
  // n centres lie n - 1 pitches apart, so x and y below are mean module pitches. With x = 10 and y
  // = 9.8, AN is 0.2 / 9.9 = 0.020, and a deviation of 0.5 gives GN = 1 / 19.8 = 0.051.
  const int32_t last = s.n - 1;
  double across = 0.0, down = 0.0;
  for (int32_t i = 0; i < 7; ++i) {
    across += distance(s.at(i, 0), s.at(i, last));
    down += distance(s.at(0, i), s.at(last, i));
  }
  const float x = (float)(across / (7.0 * last)), y = (float)(down / (7.0 * last));
  *an = fabsf(x - y) / ((x + y) * 0.5f);
  *gn = 2.0f * deviation / (kEps + x + y);
}

void dm_nonuniformity(const Symbol& s, ZRK_POINT_F* scratch, float* an, float* gn) {
  // Packs the n x n centres without their border at row stride n, so scratch must hold n * n
  // points.
  for (int32_t i = 0; i < s.n; ++i)
    for (int32_t j = 0; j < s.n; ++j) scratch[(size_t)i * s.n + j] = s.at(i, j);
  symverify_dm_nonuniformity(scratch, s.n, an, gn);
}

// Nine consecutive centres from symbol module (i, j) on, along a row or a column.
void nine(const Symbol& s, int32_t i, int32_t j, bool along_row, ZRK_POINT_F out[9]) {
  for (int32_t t = 0; t < 9; ++t) out[t] = along_row ? s.at(i, j + t) : s.at(i + t, j);
}

void qr_print_growth(const Symbol& s, const uint8_t* binary, ZRK_SIZE size, int32_t polarity,
                     float* pgh, float* pgv) {
  const int32_t n = s.n;
  // Row or column, first module, along a row.
  const int32_t lines[6][3] = {{3, -1, 1},    {n - 3, -1, 1}, {3, n - 8, 1},
                               {-1, 3, 0},    {-1, n - 4, 0}, {n - 8, 3, 0}};
  // The first three entries are rows and feed pgh, the last three are columns and feed pgv. A mean
  // dark fraction 0.05 above nominal comes out as 0.2.
  float f[6];
  for (int l = 0; l < 6; ++l) {
    ZRK_POINT_F p[9];
    // Nine centres take in the seven finder modules and one cell beyond each end.
    nine(s, lines[l][0], lines[l][1], lines[l][2] != 0, p);
    symverify_line_dark_fraction(binary, (uint32_t)size.width, size, p, polarity, &f[l]);
  }
  *pgh = ((f[0] + f[1] + f[2]) / 3.0f - kFinderDark) * 4.0f;
  *pgv = ((f[3] + f[4] + f[5]) / 3.0f - kFinderDark) * 4.0f;
}

int32_t dm_fixed_pattern(const float* table, const uint8_t* flags, float t, float sc,
                         int32_t rmin, int32_t rmax, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                         const ZRKSYMBOLVERIFY_MODULE_GRID* mg, float* score) {
  // This run's own levels: nothing carries over from another symbol.
  ZRKSYMBOLVERIFY_LEVEL_REF lv{0, 0.0f, 0.0f};
  if (info->standard_type == 2) lv = ZRKSYMBOLVERIFY_LEVEL_REF{1, (float)rmin, (float)rmax};
  const int32_t label = info->label_type;
  // The two quiet-zone slots start at 4, so with a label other than 1, when they are not measured,
  // they enter both results as the top grade.
  int32_t seg[5] = {0, 4, 0, 4, 0};
  symverify_grade_segment_l1(table, t, sc, flags, mg, &lv, label, &seg[0]);
  if (label == 1) symverify_grade_segment_qzl1(table, t, sc, flags, mg, &lv, &seg[1]);
  symverify_grade_segment_l2(table, t, sc, flags, mg, &lv, label, &seg[2]);
  if (label == 1) symverify_grade_segment_qzl2(table, t, sc, flags, mg, &lv, &seg[3]);
  symverify_clock_segment_grade(table, t, sc, mg, &lv, label, &seg[4]);
  *score = symverify_dm_fpd_mean(seg, 5);
  return symverify_dm_fpd_five(seg);
}

}  // namespace

extern "C" void symverify_proc2_stage(const int32_t* map, ZRK_POINT_F* grid, const uint8_t* flags,
                                      const uint8_t* grey, const uint8_t* binary, ZRK_SIZE size,
                                      int32_t rmax, int32_t rmin, uint8_t threshold,
                                      const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                                      ZRKSYMBOLVERIFY_STAGE_GRADE* grade,
                                      const ZRKSYMBOLVERIFY_MODULE_GRID* mg, void* work) {
  if (grid == nullptr || flags == nullptr || grey == nullptr || binary == nullptr ||
      info == nullptr || grade == nullptr || mg == nullptr || work == nullptr)
    return;
  if (size.width < 1 || size.height < 1) return;
  const int32_t n = mg->n;
  // Any symbology but 1 takes the QR geometry, yet fixed pattern and unused error correction also
  // ask for 2. With another value fpd stays 0, and so does the overall grade.
  const bool dm = mg->symbology == 1;
  // One quiet-zone ring, the tables of the work block and the corner lists.
  if (mg->b != 1 || (dm ? n < 2 || n > kMaxDmSide : n < 21 || n > 57)) return;
  const Symbol s{n, dm ? n + 2 : n + 8, dm, grid};
  ZRKSYMBOLVERIFY_GRADING_WORK w;
  symverify_grading_layout(work, &w);
  const size_t cells = (size_t)s.side * (size_t)s.side;
  float* table = w.means;
  uint8_t* module_map = w.dark_map;

  // Sampling, in the mirrored orientation when the symbol was read mirrored.
  const int32_t span = std::min(n + 2, s.side);
  if (mg->mirror == 1) mirror(grid, s.side, span);
  // The work block can arrive with old contents: in the QR path it is the same scratch that the
  // grid stage and the box filter were given.
  memset(table, 0, cells * sizeof(float));
  memset(module_map, 0, cells);
  symverify_sample_cross(grid, flags, grey, binary, size.width, size, n, dm ? 1 : 2, table,
                         module_map);
  // A second reflection restores the caller's grid, so the nonuniformity and print growth steps
  // below read it in the orientation it came in.
  if (mg->mirror == 1) mirror(grid, s.side, span);

  const float t = (float)threshold;
  const int32_t standard = info->standard_type;
  float sc = 0.0f;
  // Light 200 and dark 50 give 150/255 = 0.59 under standard 1 and 150/200 = 0.75 under standard
  // 2, where kEps keeps the divisor above zero when rmax is 0. Another standard keeps 0.
  if (standard == 1) sc = (float)(rmax - rmin) / 255.0f;
  if (standard == 2) sc = (float)(rmax - rmin) / ((float)rmax + kEps);

  uint32_t mod = 0, margin = 0;
  // Entry 0 receives the modulation score, entry 1 the margin score.
  float scores[2] = {0.0f, 0.0f};
  if (dm)
    symverify_grade_codewords_dm(info->errors, info->error_list, map, table, flags, t, sc,
                                 (float)rmin, (float)rmax, standard, info->size_index, mg, &mod,
                                 &margin, scores);
  else
    symverify_grade_codewords_qr(info, map, table, flags, t, sc, (float)rmin, (float)rmax, mg,
                                 &mod, &margin, scores);
  grade->rm = (uint8_t)margin;

  int32_t fpd = 0;
  float fpd_score = 0.0f;
  if (dm)
    fpd = dm_fixed_pattern(table, flags, t, sc, rmin, rmax, info, mg, &fpd_score);
  else if (mg->symbology == 2)
    symverify_qr_fixed_pattern_grade(table, t, (float)rmin, (float)rmax, standard,
                                     info->label_type, info->agreement, sc, flags, mg,
                                     w.planes[2], &fpd, &fpd_score);

  float an = 0.0f, gn = 0.0f;
  if (dm)
    dm_nonuniformity(s, reinterpret_cast<ZRK_POINT_F*>(w.planes[0]), &an, &gn);
  else
    qr_nonuniformity(s, info->grid_deviation, &an, &gn);

  float pgh = 0.0f, pgv = 0.0f;
  if (dm) {
    // Reads module_map, so it has to follow the sampling.
    symverify_print_growth_runs_h(grid, binary, (uint32_t)size.width, size, module_map, flags,
                                  &pgh, mg);
    symverify_print_growth_runs_v(grid, binary, (uint32_t)size.width, size, module_map, flags,
                                  &pgv, mg);
  } else {
    // Polarity 0 or less reads dark modules as the foreground.
    qr_print_growth(s, binary, size, mg->polarity > 0 ? 1 : 0, &pgh, &pgv);
  }

  float uec = 0.0f;
  if (dm)
    uec = symverify_dm_unused_ec(info);
  else if (mg->symbology == 2)
    uec = symverify_qr_unused_ec(info);

  grade->sc_score = sc;
  grade->mod_score = scores[0];
  grade->fpd_score = fpd_score;
  grade->rm_score = scores[1];
  grade->an_score = an;
  grade->gn_score = gn;
  grade->pgh_score = pgh;
  grade->pgv_score = pgv;
  grade->uec_score = uec;

  // Under any other standard sc keeps the caller's zero, which pulls the overall grade to 0.
  if (standard == 1) grade->sc = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, sc);
  if (standard == 2) grade->sc = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_SC_CELL, sc);
  grade->mod = (uint8_t)mod;
  grade->fpd = (uint8_t)fpd;
  grade->an = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_AN, an);
  grade->gn = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_GN, gn);
  // |PG| against the single-precision limits; a float value compares alike in double.
  grade->pgh = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_PG, pgh);
  grade->pgv = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_PG, pgv);
  grade->uec = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_UEC, uec);
  grade->decode = info->decoded == 1 ? 4 : 0;
  // The worst grade decides: a single 2 among 4s gives 2. Print growth is graded and reported but
  // takes no part.
  grade->overall = std::min({grade->decode, grade->rm, grade->uec, grade->gn, grade->an,
                             grade->fpd, grade->mod, grade->sc});
}
