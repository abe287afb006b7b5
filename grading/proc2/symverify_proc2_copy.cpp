// Procedure 2: the extra block's size, the parameter check shared by both
// paths and the copy of the stage's grades into the caller's record.
#include "grading/proc2/symverify_proc2.h"
#include "support/zrk_status.h"

namespace {

// round(v) - lo <= span as unsigned: lo .. lo + span. Half away from zero
// in double; NaN and values that do not fit are out of range.
bool rounded_in(double v, int64_t lo, int64_t span) {
  if (!(v > -9.0e15 && v < 9.0e15)) return false;
  const int64_t r = (int64_t)(v >= 0.0 ? v + 0.5 : v - 0.5);
  return r >= lo && r - lo <= span;
}

bool in_span(int32_t v, int32_t lo, uint32_t span) { return (uint32_t)v - (uint32_t)lo <= span; }

}  // namespace

extern "C" {

// Kept apart from the layout so that the memory plan links without the stages.
int32_t symverify_proc2_extra_size(uint64_t* out) {
  if (out == nullptr) return ZRK_ERR_NULL;
  *out = ZRKSYMBOLVERIFY_PROC2_EXTRA_BYTES;
  return ZRK_OK;
}

int32_t symverify_proc2_check_params(const ZRKSYMBOLVERIFY_PARAM_2D* p, ZRK_SIZE image,
                                     int32_t data_matrix) {
  if (!in_span(p->polarity, 0, 2)) return ZRK_ERR_PARAM;
  if (!in_span(p->symbol_cols, 10, 16) || !in_span(p->symbol_rows, 10, 16)) return ZRK_ERR_PARAM;
  if (!in_span(p->grade_setting4, 1, 254)) return ZRK_ERR_PARAM;
  if (!in_span(p->mirror, 0, 2)) return ZRK_ERR_PARAM;
  if (!rounded_in((double)p->aperture * 100.0, 10, 90)) return ZRK_ERR_PARAM;
  if (!rounded_in((double)p->std_aperture * 1000.0, 10, 99990)) return ZRK_ERR_PARAM;
  if (!rounded_in((double)p->system_mag * 10.0, 10, 99990)) return ZRK_ERR_PARAM;
  if (!in_span(p->edge_feature, 0, 1)) return ZRK_ERR_PARAM;
  if (data_matrix) {
    const int32_t side = image.width < image.height ? image.width : image.height;
    if (!(p->std_aperture * p->system_mag <= (float)side / 12.0f)) return ZRK_ERR_PARAM;
  }
  return ZRK_OK;
}

void symverify_proc2_copy_grade(const ZRKSYMBOLVERIFY_STAGE_GRADE* s,
                                ZRKSYMBOLVERIFY_GRADE_2D* g) {
  g->over_quality = s->overall;
  g->decode = s->decode;
  g->symbol_contrast = s->sc;
  g->modulation = s->mod;
  g->fixed_pattern_damage = s->fpd;
  g->axial = s->an;
  g->grid = s->gn;
  g->unused_error_correction = s->uec;
  g->print_growth_hor = s->pgh;
  g->print_growth_ver = s->pgv;
  g->rm_grade = s->rm;
  g->sc_score = s->sc_score;
  g->mod_score = s->mod_score;
  g->fpd_score = s->fpd_score;
  g->an_score = s->an_score;
  g->gn_score = s->gn_score;
  g->uec_score = s->uec_score;
  g->pgh_score = s->pgh_score;
  g->pgv_score = s->pgv_score;
  g->rm_score = s->rm_score;
}

}  // extern "C"
