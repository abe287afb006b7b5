#include "grading/datamatrix/symverify_codeword_grades.h"

#include <float.h>
#include <math.h>
#include <stddef.h>

#include "grading/datamatrix/symverify_segment_grades.h"

namespace {

constexpr float kEps = 1.1920929e-07f;

// Square ECC 200 sizes by index 1 .. 24: total codewords and correction
// capacity t = (total - data) / 2.
constexpr int32_t kTotals[24] = {8,   12,  18,  24,  32,  40,  50,  60,   72,   98,   128,  162,
                                 200, 242, 288, 392, 512, 648, 800, 968, 1152, 1458, 1800, 2178};
constexpr int32_t kCapacity[24] = {2,  3,  5,  6,  7,  9,  10, 12,  14,  18,  21,  24,
                                   28, 34, 42, 56, 72, 96, 112, 136, 168, 204, 248, 310};

// Where the codeword numbers lie and how a module's modulation is measured.
struct Layout {
  const int32_t* map;
  size_t map_side;
  size_t offset;      // map entry (i, j) is table cell (i + offset, j + offset)
  size_t table_side;
  const float* table;
  const uint8_t* flags;
  float t;
  float c;
  float dark;
  float light;
  bool by_contrast;   // standard type 1
  bool contrast_eps;  // the Data Matrix rule adds epsilon to the contrast
};

float modulation(const Layout& lay, float v) {
  float m;
  if (lay.by_contrast) {
    const float den = 255.0f * lay.c + (lay.contrast_eps ? kEps : 0.0f);
    m = den != 0.0f ? 2.0f * fabsf(v - lay.t) / den : 0.0f;
  } else if (v >= lay.t) {
    m = (v - lay.t) / ((lay.light - lay.t) + kEps);
  } else {
    m = (lay.t - v) / ((lay.t - lay.dark) + kEps);
  }
  // Negative and NaN modulations both grade 0; NaN must not be skipped by the
  // minimum.
  return m >= 0.0f ? m : 0.0f;
}

// Grade of codeword w: the worst of its first eight modules in map order.
int32_t codeword_grade(const Layout& lay, int32_t w) {
  float worst = FLT_MAX;
  int32_t matches = 0;
  for (size_t i = 0; i < lay.map_side && matches < 8; ++i) {
    const int32_t* row = lay.map + i * lay.map_side;
    for (size_t j = 0; j < lay.map_side && matches < 8; ++j) {
      if (row[j] != w) continue;
      ++matches;
      const size_t at = (i + lay.offset) * lay.table_side + j + lay.offset;
      if (lay.flags[at] != 1) continue;
      const float m = modulation(lay, lay.table[at]);
      if (m < worst) worst = m;
    }
  }
  return symverify_level_grade(worst);
}

int32_t capacity_grade(float x, bool coarse) {
  if (x >= 0.62f) return 4;
  if (coarse) return x >= 0.25f ? 3 : 0;
  if (x >= 0.50f) return 3;
  if (x >= 0.37f) return 2;
  if (x >= 0.25f) return 1;
  return 0;
}

// Best level k whose charged codewords still grade at least k on the
// capacity scale. score: the capacity share left at the first level that
// gives that grade (level 1 when none passes), at least 0.
uint32_t level_grade(const int32_t at_least[5], int32_t total, int32_t t, bool coarse,
                     float* score) {
  int32_t best = 0;
  float at_best = (float)(at_least[1] - total + t) / (float)t;
  for (int32_t k = 1; k <= 4; ++k) {
    const float x = (float)(at_least[k] - total + t) / (float)t;
    const int32_t g = capacity_grade(x, coarse);
    const int32_t v = g < k ? g : k;
    if (v > best) {
      best = v;
      at_best = x;
    }
  }
  *score = at_best > 0.0f ? at_best : 0.0f;
  return (uint32_t)best;
}

bool listed(int32_t w, const int32_t* errors, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (errors[i] == w) return true;
  return false;
}

// The codewords are list[0 .. total) or, with a null list, 1 .. total.
void grade_block(const Layout& lay, const int32_t* list, int32_t total, int32_t t,
                 const int32_t* errors, int32_t error_count, uint32_t* mod, uint32_t* margin,
                 float scores[2]) {
  int32_t all[5] = {0, 0, 0, 0, 0};
  int32_t clean[5] = {0, 0, 0, 0, 0};
  for (int32_t i = 0; i < total; ++i) {
    const int32_t w = list != nullptr ? list[i] : i + 1;
    const int32_t g = codeword_grade(lay, w);
    const bool corrected = listed(w, errors, error_count);
    for (int32_t k = 1; k <= g; ++k) {
      ++all[k];
      if (!corrected) ++clean[k];
    }
  }
  *mod = level_grade(all, total, t, !lay.by_contrast, &scores[0]);
  *margin = level_grade(clean, total, t, false, &scores[1]);
}

int32_t list_length(int32_t error_count, const int32_t* errors) {
  if (errors == nullptr || error_count < 1) return 0;
  return error_count < ZRKSYMBOLVERIFY_ERROR_LIST_ENTRIES ? error_count
                                                           : ZRKSYMBOLVERIFY_ERROR_LIST_ENTRIES;
}

// Copies the two scores out (when asked for) however the call ends.
struct ScoreWriter {
  float* out;
  const float* scores;
  ~ScoreWriter() {
    if (out != nullptr) {
      out[0] = scores[0];
      out[1] = scores[1];
    }
  }
};

bool grid_ok(const ZRKSYMBOLVERIFY_MODULE_GRID* grid) {
  return grid != nullptr && grid->n >= 1 && grid->b >= 0;
}

}  // namespace

extern "C" {

void symverify_grade_codewords_dm(int32_t error_count, const int32_t* errors, const int32_t* map,
                                  const float* table, const uint8_t* flags, float threshold,
                                  float contrast, float dark, float light, int32_t standard_type,
                                  int32_t size_index, const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  uint32_t* out_modulation, uint32_t* out_margin,
                                  float* out_scores) {
  if (out_modulation == nullptr || out_margin == nullptr) return;
  *out_modulation = 0;
  *out_margin = 0;
  float scores[2] = {0.0f, 0.0f};
  ScoreWriter put{out_scores, scores};
  if (map == nullptr || table == nullptr || flags == nullptr || !grid_ok(grid)) return;
  if (size_index < 1 || size_index > 24) return;
  if (error_count >= 1 && errors == nullptr) return;
  const size_t n = (size_t)grid->n;
  const size_t b = (size_t)grid->b;
  const size_t map_side = n >= 2 ? n - 2 : 0;
  const Layout lay{map,  map_side, b + 1, n + 2 * b, table, flags, threshold, contrast,
                   dark, light,    standard_type == 1, true};
  grade_block(lay, nullptr, kTotals[size_index - 1], kCapacity[size_index - 1], errors,
              list_length(error_count, errors), out_modulation, out_margin, scores);
}

void symverify_grade_codewords_qr(const ZRKSYMBOLVERIFY_DECODE_INFO* info, const int32_t* map,
                                  const float* table, const uint8_t* flags, float threshold,
                                  float contrast, float dark, float light,
                                  const ZRKSYMBOLVERIFY_MODULE_GRID* grid,
                                  uint32_t* out_modulation, uint32_t* out_margin,
                                  float* out_scores) {
  if (out_modulation == nullptr || out_margin == nullptr) return;
  *out_modulation = 0;
  *out_margin = 0;
  float scores[2] = {0.0f, 0.0f};
  ScoreWriter put{out_scores, scores};
  if (info == nullptr || map == nullptr || table == nullptr || flags == nullptr || !grid_ok(grid))
    return;
  if (info->block_count > 0 && (info->block_lengths == nullptr || info->block_orders == nullptr))
    return;
  const size_t n = (size_t)grid->n;
  const size_t b = (size_t)grid->b;
  const Layout lay{map,   n,     4 * b, n + 8 * b, table, flags, threshold, contrast,
                   dark,  light, info->standard_type == 1, false};
  const int32_t error_count = list_length(info->errors, info->error_list);
  uint32_t mod = 4;
  uint32_t margin = 4;
  // Without blocks nothing is charged: the whole capacity is left.
  scores[0] = scores[1] = 1.0f;
  for (int32_t k = 0; k < info->block_count; ++k) {
    const int32_t total = info->block_lengths[k] > 0 ? info->block_lengths[k] : 0;
    const int32_t* list = info->block_orders[k];
    uint32_t block_mod = 0;
    uint32_t block_margin = 0;
    float block_scores[2] = {0.0f, 0.0f};
    // A null list of a non-empty block must not read as the numbers 1 .. total.
    if (info->block_t >= 1 && (list != nullptr || total == 0))
      grade_block(lay, list, total, info->block_t, info->error_list, error_count, &block_mod,
                  &block_margin, block_scores);
    // The lowest block gives the grade and its number; ties keep the smaller number.
    if (block_mod < mod || (block_mod == mod && block_scores[0] < scores[0]))
      scores[0] = block_scores[0];
    if (block_margin < margin || (block_margin == margin && block_scores[1] < scores[1]))
      scores[1] = block_scores[1];
    if (block_mod < mod) mod = block_mod;
    if (block_margin < margin) margin = block_margin;
  }
  *out_modulation = mod;
  *out_margin = margin;
}

}  // extern "C"
