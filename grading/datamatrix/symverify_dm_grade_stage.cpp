/*
 * Grades a symbol from its image and its decode record. The two stage functions share a Measures
 * record: begin carves the work area, checks the sizes and measures module means, contrast and the
 * dark map; the stage then grades modulation and the segments by its own rule; measure_common adds
 * the remaining scores, and write_common and write_overall turn them into grades. Grades run from
 * 4 down to 0, and the overall grade is the lowest of those that count. Several steps branch on
 * the standard type, 1 or 2.
 */
#include "grading/datamatrix/symverify_dm_grade_stage.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "codereader/dm/dm_sizes.h"
#include "grading/analysis/symverify_carve.h"
#include "grading/analysis/symverify_cells.h"
#include "grading/analysis/symverify_minmax.h"
#include "grading/analysis/symverify_region.h"
#include "grading/analysis/symverify_worksize.h"
#include "grading/datamatrix/symverify_codeword_grades.h"
#include "grading/datamatrix/symverify_pixel_split.h"
#include "grading/datamatrix/symverify_print_growth.h"
#include "grading/datamatrix/symverify_segment_grades.h"
#include "imaging/leaf/zrkprepro_leaf_filter.h"
#include "support/plane/zrk_plane.h"
#include "support/zrk_memtab.h"

namespace {

constexpr uint64_t kHistBytes = 256 * sizeof(uint32_t);
// Local-mean window of the module classification, in modules.
constexpr int32_t kMapWindow = 6;
// Background window of the binarisation, in modules.
constexpr int32_t kRegionModules = 6;

// ---- threshold tables ----------------------------------------------------------

enum class Rule { kAbove, kBelow, kMagnitudeBelow, kAtLeast };

struct ScoreTable {
  Rule rule;
  float t[4];  // thresholds of grades 4, 3, 2, 1
};

const ScoreTable* score_table(int32_t kind) {
  // Row k - 1 belongs to kind k, so reordering the rows would grade a score by another rule.
  static const ScoreTable kTables[7] = {
      {Rule::kAbove, {0.70f, 0.55f, 0.40f, 0.20f}},
      {Rule::kAbove, {0.30f, 0.25f, 0.20f, 0.15f}},
      {Rule::kAbove, {0.70f, 0.55f, 0.40f, 0.20f}},
      {Rule::kBelow, {0.06f, 0.08f, 0.10f, 0.12f}},
      {Rule::kBelow, {0.38f, 0.50f, 0.63f, 0.75f}},
      {Rule::kMagnitudeBelow, {0.50f, 0.70f, 0.85f, 1.00f}},
      {Rule::kAtLeast, {0.62f, 0.50f, 0.37f, 0.25f}},
  };
  return kind >= 1 && kind <= 7 ? &kTables[kind - 1] : nullptr;
}

// NaN fails each of these comparisons, so an undefined score ends up as grade 0. Equality passes
// for kAtLeast alone: 0.62 there earns a 4, while 0.70 under kAbove earns a 3.
bool passes(Rule r, float v, float t) {
  switch (r) {
    case Rule::kAbove: return v > t;
    case Rule::kBelow: return v < t;
    case Rule::kMagnitudeBelow: return fabsf(v) < t;
    case Rule::kAtLeast: return v >= t;
  }
  return false;
}

// With e0 and e1 both e this is 1 - 2e / d: 3 errors against d = 12 give 1 - 6 / 12 = 0.5.
// Refusing 2 e1 > d also keeps the quotient at 1 or below, so the result cannot turn negative.
float unused_ec(int64_t e0, int64_t e1, int64_t d) {
  const int64_t den = e0 - e1 + d;
  if (den <= 0 || e1 > d - e1) return 0.0f;
  return (float)(1.0 - (double)(e0 + e1) / (double)den);
}

int32_t clamp_grade(int32_t g) { return g < 0 ? 0 : (g > 4 ? 4 : g); }

// ---- the stage -----------------------------------------------------------------

struct Inputs {
  const int32_t* codeword_map;
  const ZRK_POINT_F* geometry;
  const ZRK_POINT_F* sampling;
  const uint8_t* image;
  int32_t image_pitch;
  const uint8_t* mask;
  int32_t mask_pitch;
  ZRK_SIZE size;
  const ZRKSYMBOLVERIFY_DECODE_INFO* info;
  const ZRKSYMBOLVERIFY_MODULE_GRID* grid;
  void* work;
};

// What both stages measure the same way.
struct Measures {
  ZRKSYMBOLVERIFY_GRADING_WORK w;
  int32_t side;      // N = n + 2 b
  int32_t standard;  // standard type
  float tm = 0, cm = 0;  // module threshold and contrast
  float lm = 0, dm = 0;  // light and dark module class means (0 under type 1)
  float sc = 0, tp = 0;  // symbol contrast and pixel threshold
  float an = 0, gn = 0, pgh = 0, pgv = 0, uec = 0;
};

// Every input the stage reads fits its block and its planes.
bool usable(const Inputs& in, const ZRKSYMBOLVERIFY_GRADING_WORK& w) {
  if (in.geometry == nullptr || in.image == nullptr || in.mask == nullptr ||
      in.info == nullptr || in.grid == nullptr || in.work == nullptr)
    return false;
  // The arithmetic is done in 64 bits, so that products of large sizes do not wrap and slip past
  // the limits.
  const int64_t n = in.grid->n, c = in.grid->c, b = in.grid->b;
  if (n < 1 || c < 1 || b < 1 || n > 65 || b > 65) return false;
  const int64_t side = n + 2 * b;
  // The means, flags and dark map are side x side tables that include the cells around the symbol,
  // so the capacity is tested against side, not n.
  if ((uint64_t)(side * side) > w.table_cells) return false;
  const int64_t wd = in.size.width, ht = in.size.height;
  if (wd < 1 || ht < 1 || in.image_pitch < wd || in.mask_pitch < wd) return false;
  if (c > wd || side * c > wd || side * c > ht) return false;
  return (uint64_t)(wd * ht) <= w.plane_bytes && w.scratch_bytes >= kHistBytes;
}

// Has to run before symbol_contrast and classify: the contrast of standard type 2 and the dark map
// are taken from what it writes. Under type 1 lm and dm stay 0, since helper a does not return
// them.
void module_means(const Inputs& in, Measures& m) {
  const ZRKSYMBOLVERIFY_CELL_GRID cells{in.grid->n, in.grid->c, in.grid->b};
  if (m.standard == 1) {
    symverify_proc12_helper_a(in.image, in.image_pitch, in.mask, in.mask_pitch, m.w.means,
                              m.w.flags, &m.tm, &m.cm, &cells);
  } else {
    symverify_proc12_helper_b(in.sampling, in.image, in.image_pitch, in.mask, in.mask_pitch,
                              m.w.means, m.w.flags, &m.tm, &m.lm, &m.dm, &m.cm, &cells);
  }
}

// Symbol contrast (and for stage a the pixel threshold) over the usable
// pixels inside the quiet-zone ring.
void symbol_contrast(const Inputs& in, Measures& m, bool pixel_threshold) {
  if (m.standard == 1) {
    uint32_t* hist = reinterpret_cast<uint32_t*>(m.w.scratch);
    symverify_inner_pixel_histogram(in.image, in.image_pitch, in.mask, in.mask_pitch, in.size,
                                    in.grid, hist);
    // Narrows to the darkest and brightest values present: 40 and 220 give sc = 180 / 255 = 0.706
    // and tp = 130. An empty histogram ends with lo = 256 and hi = -1, which the test after the
    // loops turns into 0 and 0.
    int32_t lo = 0, hi = 255;
    while (lo < 256 && hist[lo] == 0) ++lo;
    while (hi >= 0 && hist[hi] == 0) --hi;
    if (lo > hi) lo = hi = 0;
    m.sc = (float)(hi - lo) / 255.0f;
    m.tp = (float)(lo + hi) / 2.0f;
  } else if (m.standard == 2) {
    if (pixel_threshold)
      symverify_pixel_split(in.image, in.image_pitch, in.mask, in.mask_pitch, in.size, &m.tp,
                            in.grid, m.w.scratch);
    m.sc = m.cm;
  }
}

// Dark map of the module means, then the binarised symbol and its copy.
void classify(const Inputs& in, Measures& m) {
  const ZRK_SIZE table{m.side, m.side};
  // Cleared first, so that a scratch block too small for the filter leaves an all-zero map instead
  // of leftover bytes.
  memset(m.w.dark_map, 0, (size_t)m.side * (size_t)m.side);
  uint64_t need = 0;
  zrkprepro_local_mean_threshold_f32_mem_size(table, &need);
  if (need <= m.w.scratch_bytes)
    zrkprepro_local_mean_threshold_f32(m.w.means, m.side, m.w.dark_map, m.side, table,
                                       ZRK_SIZE{kMapWindow, kMapWindow}, 0.0f, 1, m.w.scratch);

  const int32_t wd = in.size.width, ht = in.size.height;
  // The window is in pixels and is cut to the plane: modules of 10 pixels ask for 60 x 60, which a
  // plane 50 rows high reduces to 60 x 50.
  const int32_t k = kRegionModules * in.grid->c;
  const ZRK_SIZE window{std::min(k, wd), std::min(k, ht)};
  uint64_t region = 0, filter = 0;
  symverify_region_mem_size(in.size, &region);
  symverify_minmax_buf_size(in.size, window, &filter);
  const uint64_t own = zrk_add_sat(zrk_round128_sat((uint64_t)wd * (uint64_t)ht), filter);
  uint8_t* binary = m.w.planes[0];
  // Runs when scratch covers the larger of the two size figures. Otherwise the plane is cleared,
  // so that the print growth steps still read defined bytes.
  if (std::max(region, own) <= m.w.scratch_bytes) {
    // Dark pixels become 1 for either polarity.
    symverify_binarise_region(in.image, in.image_pitch, binary, wd, in.size, window,
                              in.grid->polarity > 0 ? 1 : 0, 1, 1, m.w.scratch);
  } else {
    memset(binary, 0, (size_t)wd * (size_t)ht);
  }
  zrkutil_copy_u8(binary, wd, m.w.planes[1], wd, in.size);
}

void measure_common(const Inputs& in, Measures& m) {
  symverify_dm_nonuniformity(in.geometry, in.grid->n, &m.an, &m.gn);
  // Each direction reads its own plane.
  symverify_print_growth_h(m.w.planes[0], in.size.width, m.w.dark_map, m.w.flags, &m.pgh,
                           in.grid);
  symverify_print_growth_v(m.w.planes[1], in.size.width, m.w.dark_map, m.w.flags, &m.pgv,
                           in.grid);
  m.uec = symverify_dm_unused_ec(in.info);
}

// Runs the shared first steps; false (record zeroed) when the inputs do not fit.
bool begin(const Inputs& in, ZRKSYMBOLVERIFY_STAGE_GRADE* grade, Measures& m,
           bool pixel_threshold) {
  // The layout comes before the check because usable compares the inputs with the capacities it
  // sets.
  symverify_grading_layout(in.work, &m.w);
  if (!usable(in, m.w)) {
    memset(grade, 0, sizeof(*grade));
    return false;
  }
  m.side = in.grid->n + 2 * in.grid->b;
  m.standard = in.info->standard_type;
  module_means(in, m);
  symbol_contrast(in, m, pixel_threshold);
  classify(in, m);
  return true;
}

// Scores and the grades that do not depend on the stage's rules.
void write_common(const Measures& m, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                  ZRKSYMBOLVERIFY_STAGE_GRADE* g) {
  g->sc_score = m.sc;
  g->an_score = m.an;
  g->gn_score = m.gn;
  g->pgh_score = m.pgh;
  g->pgv_score = m.pgv;
  g->uec_score = m.uec;
  // sc comes from the pixel range under type 1 and from the module contrast under type 2, hence a
  // separate score kind for each.
  if (m.standard == 1) g->sc = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_SC_SYMBOL, m.sc);
  if (m.standard == 2) g->sc = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_SC_CELL, m.sc);
  g->an = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_AN, m.an);
  g->gn = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_GN, m.gn);
  g->pgh = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_PG, m.pgh);
  g->pgv = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_PG, m.pgv);
  g->uec = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_UEC, m.uec);
  g->decode = info->decoded == 1 ? 4 : 0;
}

// Print growth never counts; the reflectance margin only under standard type 1.
void write_overall(const Measures& m, ZRKSYMBOLVERIFY_STAGE_GRADE* g) {
  if (m.standard != 1 && m.standard != 2) return;
  // The grades read here must have been written before the call. With fpd 2, rm 1 and the others
  // 4, the overall grade is 1 under type 1 and 2 under type 2.
  uint8_t low = std::min({g->decode, g->uec, g->gn, g->an, g->fpd, g->mod, g->sc});
  if (m.standard == 1) low = std::min(low, g->rm);
  g->overall = low;
}

// Split flag 0 under standard type 1 (distance by contrast), else the two
// module class means.
ZRKSYMBOLVERIFY_LEVEL_REF run_levels(const Measures& m) {
  ZRKSYMBOLVERIFY_LEVEL_REF lv{0, 0.0f, 0.0f};
  if (m.standard != 1) lv = ZRKSYMBOLVERIFY_LEVEL_REF{1, m.dm, m.lm};
  return lv;
}

}  // namespace

extern "C" {


// Tries the thresholds of grades 4 to 1 in turn, strictest first. Kind 5 with 0.45 fails < 0.38,
// passes < 0.50 and gets 3; a value that passes none, or an unknown kind, gets 0.
uint8_t symverify_dm_score_grade(int32_t kind, float value) {
  const ScoreTable* t = score_table(kind);
  if (t == nullptr) return 0;
  for (int32_t i = 0; i < 4; ++i)
    if (passes(t->rule, value, t->t[i])) return (uint8_t)(4 - i);
  return 0;
}

void symverify_dm_nonuniformity(const ZRK_POINT_F* centres, int32_t n, float* an, float* gn) {
  if (centres == nullptr || an == nullptr || gn == nullptr) return;
  // A single centre has no neighbour to measure. The NaN then fails the score thresholds and is
  // graded 0.
  if (n < 2) {
    *an = NAN;
    *gn = NAN;
    return;
  }
  const int64_t s = n;
  auto at = [&](int64_t i, int64_t j) { return centres[i * s + j]; };
  auto dist = [](ZRK_POINT_F a, double x, double y) {
    return hypot((double)a.x - x, (double)a.y - y);
  };
  double across = 0.0, down = 0.0;
  for (int64_t i = 0; i < s; ++i)
    for (int64_t j = 0; j + 1 < s; ++j) {
      // Swapping the indices lets one loop visit horizontal and vertical neighbours, s (s - 1)
      // pairs of each.
      across += dist(at(i, j), at(i, j + 1).x, at(i, j + 1).y);
      down += dist(at(j, i), at(j + 1, i).x, at(j + 1, i).y);
    }
  const double pairs = (double)s * (double)(s - 1);
  const double x = across / pairs, y = down / pairs;
  *an = (float)(fabs(x - y) / ((x + y) / 2.0));

  // The ideal grid is spanned by the four corner centres, so these deviate by rounding alone, and
  // an error in one of them shows up at the other centres.
  const ZRK_POINT_F p00 = at(0, 0), p0n = at(0, s - 1), pn0 = at(s - 1, 0), pnn = at(s - 1, s - 1);
  const double last = (double)(s - 1);
  double worst = 0.0;
  bool undefined = false;
  for (int64_t i = 0; i < s; ++i)
    for (int64_t j = 0; j < s; ++j) {
      const double u = (double)j / last, v = (double)i / last;
      // Interpolates along the top and bottom edges by u, then between the two points by v.
      const double tx = p00.x + u * ((double)p0n.x - p00.x);
      const double ty = p00.y + u * ((double)p0n.y - p00.y);
      const double bx = pn0.x + u * ((double)pnn.x - pn0.x);
      const double by = pn0.y + u * ((double)pnn.y - pn0.y);
      const double d = dist(at(i, j), tx + (bx - tx) * v, ty + (by - ty) * v);
      // A centre that is not a number must not be lost to the maximum.
      if (d != d) undefined = true;
      if (d > worst) worst = d;
    }
  *gn = undefined ? NAN : (float)(2.0 * worst / (x + y));
}

float symverify_unused_ec(const ZRKSYMBOLVERIFY_DECODE_INFO* info, int64_t d) {
  if (info == nullptr || info->decoded == 0) return 0.0f;
  return unused_ec(info->errors, info->located, d);
}

// Works block by block and returns the lowest value, since one block can run out of correction
// while others have room. d is twice block_t, so 2 errors in a block with block_t = 8 give 1 - 4 /
// 16 = 0.75; more than block_t errors give 0.
float symverify_qr_unused_ec(const ZRKSYMBOLVERIFY_DECODE_INFO* info) {
  if (info == nullptr || info->decoded == 0 || info->block_count < 1 || info->block_t < 1 ||
      info->block_lengths == nullptr || info->block_orders == nullptr)
    return 0.0f;
  // Keeps the loop inside error_list whatever count is reported; errors beyond the list are not
  // attributed to a block.
  const int32_t listed = info->errors < 0 ? 0
                         : info->errors < ZRKSYMBOLVERIFY_ERROR_LIST_ENTRIES
                             ? info->errors
                             : ZRKSYMBOLVERIFY_ERROR_LIST_ENTRIES;
  float lowest = 1.0f;
  for (int32_t b = 0; b < info->block_count; ++b) {
    const int32_t* orders = info->block_orders[b];
    const int32_t length = info->block_lengths[b];
    // A block whose codewords are not listed cannot be scored, so the whole symbol gets 0.
    if (orders == nullptr && length > 0) return 0.0f;
    int32_t e = 0;
    for (int32_t i = 0; i < listed; ++i)
      for (int32_t k = 0; k < length; ++k)
        if (orders[k] == info->error_list[i]) {
          // An error counts once per block, even if its index is repeated in orders.
          ++e;
          break;
        }
    lowest = std::min(lowest, unused_ec(e, e, 2 * (int64_t)info->block_t));
  }
  return lowest;
}

float symverify_dm_unused_ec(const ZRKSYMBOLVERIFY_DECODE_INFO* info) {
  if (info == nullptr || info->decoded == 0) return 0.0f;
  // The square sizes only.
  const DmSymbolSize* s = info->size_index <= 24 ? dm_symbol_size(info->size_index) : nullptr;
  if (s == nullptr) return 0.0f;
  return symverify_unused_ec(info, (int64_t)s->total_codewords - s->data_codewords);
}

// Clamping the entries keeps the mean within 0 .. 4. The stages report it as the score beside the
// fpd grade.
float symverify_dm_fpd_mean(const int32_t* grades, int32_t count) {
  if (grades == nullptr || count < 1) return 0.0f;
  int32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += clamp_grade(grades[i]);
  return (float)sum / (float)count;
}

// Takes the lower of the worst segment and a grade for the mean. 4, 4, 4, 4, 1 has mean 3.4, which
// stands for 2, but the 1 wins; five 3s have mean 3.0 and end at 2, below their own grade.
uint8_t symverify_dm_fpd_five(const int32_t grades[5]) {
  if (grades == nullptr) return 0;
  int32_t low = 4, sum = 0;
  for (int i = 0; i < 5; ++i) {
    const int32_t g = clamp_grade(grades[i]);
    sum += g;
    low = std::min(low, g);
  }
  const float mean = (float)sum / 5.0f;
  const int32_t average = mean == 4.0f ? 4 : mean >= 3.5f ? 3 : mean >= 3.0f ? 2 : mean >= 2.5f ? 1 : 0;
  return (uint8_t)std::min(low, average);
}

// Rounds the mean without capping it at the worst segment, unlike the five-segment rule: 4, 4, 0
// has sum 8 and gives 19 / 6 = 3.
uint8_t symverify_dm_fpd_three(const int32_t grades[3]) {
  if (grades == nullptr) return 0;
  const int32_t sum = clamp_grade(grades[0]) + clamp_grade(grades[1]) + clamp_grade(grades[2]);
  // floor(sum / 3 + 0.5); a third never ends in a half.
  return (uint8_t)((2 * sum + 3) / 6);
}

void symverify_proc1_stage_a(const int32_t* codeword_map, const ZRK_POINT_F* geometry,
                             const ZRK_POINT_F* sampling, const uint8_t* image,
                             int32_t image_pitch, const uint8_t* mask, int32_t mask_pitch,
                             ZRK_SIZE size, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                             ZRKSYMBOLVERIFY_STAGE_GRADE* grade,
                             const ZRKSYMBOLVERIFY_MODULE_GRID* grid, void* work) {
  if (grade == nullptr) return;
  const Inputs in{codeword_map, geometry, sampling, image, image_pitch, mask,
                  mask_pitch,   size,     info,     grid,  work};
  Measures m;
  if (!begin(in, grade, m, true)) return;

  uint32_t mod = 0, margin = 0;
  float scores[2] = {0.0f, 0.0f};
  symverify_grade_codewords_dm(info->errors, info->error_list, codeword_map, m.w.means,
                               m.w.flags, m.tp, m.sc, m.dm, m.lm, m.standard, info->size_index,
                               grid, &mod, &margin, scores);
  grade->rm = (uint8_t)margin;

  const ZRKSYMBOLVERIFY_LEVEL_REF levels = run_levels(m);
  int32_t seg[5] = {0, 0, 0, 0, 0};
  symverify_grade_segment_l1(m.w.means, m.tm, m.cm, m.w.flags, grid, &levels, 1, &seg[0]);
  symverify_grade_segment_qzl1(m.w.means, m.tm, m.cm, m.w.flags, grid, &levels, &seg[1]);
  symverify_grade_segment_l2(m.w.means, m.tm, m.cm, m.w.flags, grid, &levels, 1, &seg[2]);
  symverify_grade_segment_qzl2(m.w.means, m.tm, m.cm, m.w.flags, grid, &levels, &seg[3]);
  symverify_clock_segment_grade(m.w.means, m.tm, m.cm, grid, &levels, 1, &seg[4]);

  // measure_common must precede write_common, which copies its scores, and write_overall comes
  // last because it reads the finished grades.
  measure_common(in, m);
  write_common(m, info, grade);
  grade->mod = (uint8_t)mod;
  grade->fpd = symverify_dm_fpd_five(seg);
  grade->mod_score = scores[0];
  grade->rm_score = scores[1];
  grade->fpd_score = symverify_dm_fpd_mean(seg, 5);
  write_overall(m, grade);
}

// Differs from stage a in its modulation, a mean over modules instead of a grade from the
// codewords; in its segments, three without the quiet-zone lines; and in giving mod and rm the
// same grade.
void symverify_proc1_stage_b(const int32_t* codeword_map, const ZRK_POINT_F* geometry,
                             const ZRK_POINT_F* sampling, const uint8_t* image,
                             int32_t image_pitch, const uint8_t* mask, int32_t mask_pitch,
                             ZRK_SIZE size, const ZRKSYMBOLVERIFY_DECODE_INFO* info,
                             ZRKSYMBOLVERIFY_STAGE_GRADE* grade,
                             const ZRKSYMBOLVERIFY_MODULE_GRID* grid, void* work) {
  if (grade == nullptr) return;
  const Inputs in{codeword_map, geometry, sampling, image, image_pitch, mask,
                  mask_pitch,   size,     info,     grid,  work};
  Measures m;
  // Passing false skips the pixel threshold of standard type 2, which this stage does not read.
  if (!begin(in, grade, m, false)) return;

  // Mean modulation of the symbol modules; a contrast of 0 gives no scale.
  const int64_t n = grid->n, b = grid->b, side = m.side;
  // Modulation is twice the distance from the module threshold over the contrast: a mean of 200
  // with tm = 130 and sc = 0.8 gives 140 / 204 = 0.69. The absolute value lets modules on both
  // sides of the threshold add to the sum.
  const float den = 255.0f * m.sc;
  double sum = 0.0;
  int64_t count = 0;
  // Starting at b skips the cells around the n x n symbol.
  for (int64_t r = b; r < b + n; ++r)
    for (int64_t k = b; k < b + n; ++k) {
      if (m.w.flags[r * side + k] != 1) continue;
      ++count;
      if (den != 0.0f) sum += 2.0 * fabs((double)m.w.means[r * side + k] - m.tm) / den;
    }
  const float modulation = count > 0 ? (float)(sum / (double)count) : 0.0f;
  const uint8_t mod = symverify_dm_score_grade(ZRKSYMBOLVERIFY_SCORE_MOD, modulation);

  const ZRKSYMBOLVERIFY_LEVEL_REF levels = run_levels(m);
  // The clock tracks always grade by contrast, without quiet-zone lines.
  const ZRKSYMBOLVERIFY_LEVEL_REF by_contrast{0, 0.0f, 0.0f};
  int32_t seg[3] = {0, 0, 0};
  symverify_grade_segment_l1(m.w.means, m.tm, m.cm, m.w.flags, grid, &levels, 2, &seg[0]);
  symverify_grade_segment_l2(m.w.means, m.tm, m.cm, m.w.flags, grid, &levels, 2, &seg[1]);
  symverify_clock_segment_grade(m.w.means, m.tm, m.cm, grid, &by_contrast, 2, &seg[2]);

  measure_common(in, m);
  write_common(m, info, grade);
  // Both grades come from the mean modulation.
  grade->mod_score = modulation;
  grade->rm_score = modulation;
  grade->mod = mod;
  grade->rm = mod;
  grade->fpd = symverify_dm_fpd_three(seg);
  grade->fpd_score = symverify_dm_fpd_mean(seg, 3);
  write_overall(m, grade);
}

}  // extern "C"
