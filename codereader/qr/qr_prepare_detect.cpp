/*
 * Chooses between solid and discrete modules, and if asked between the polarities, by running the
 * finder search on several versions of one image and comparing what each run finds. A run yields
 * either a triple with its hit total or, failing that, figures on strong clusters, and the rule
 * functions weigh these outcomes. The runs share one work plan and so go one after the other. A
 * nonzero status ends the sequence before the decision outputs are written.
 */
#include "codereader/qr/qr_prepare_detect.h"

#include <string.h>

#include "codereader/qr/qr_line_profile.h"
#include "codereader/qr/qr_prepare.h"
#include "codereader/qr/qr_strategy_setup.h"
#include "codereader/qr/qr_triple.h"

namespace {

// Starting each run from these values leaves the strong figures at 0 when a triple is found.
const QrVariantOutcome kNothing{0, 0, {-1, -1, -1}, 0, 0};

void pick(const QrVariantOutcome& o, int32_t variant, QrDiscreteDecision* d) {
  if (o.found != 0) {
    d->variant = variant;
    memcpy(d->triple, o.triple, sizeof(d->triple));
    d->found = 1;
  } else {
    d->variant = kQrVariantNone;
    d->triple[0] = d->triple[1] = d->triple[2] = -1;
    d->found = 0;
  }
}

// One detection variant: grey run profiles, detector variant 0, the first
// strong triple, or the strong-cluster figures when there is none.
int32_t run_variant(const uint8_t* img, int32_t stride, Code2dSize size, int32_t strength,
                    int32_t distortion, QrWorkPlan* plan, QrVariantOutcome* out,
                    CodeRecgTraceWord* trace) {
  *out = kNothing;
  // The slots in b come from the plan that the next run sets up again, so results are copied into
  // out before returning.
  QrStrategyBuffers b;
  qr_setup_strategy(size, plan, &b, trace);
  int32_t st = qr_profile_rows_cols_extended(img, stride, size, &b.profiles);
  if (st != 0) return st;
  int32_t count = 0;
  st = qr_find_clusters(&size, &b.profiles, 0, b.slots, &count, b.scratch, trace);
  if (st != 0) return st;
  QrSelectedTriple sel{};
  qr_select_finder_triple(b.slots, count, strength, distortion, &sel, trace);
  if (sel.found != 0) {
    out->found = 1;
    out->total = sel.hits;
    memcpy(out->triple, sel.index, sizeof(out->triple));
  } else {
    qr_count_strong_clusters(b.slots, count, &out->strong_count, &out->strong_sum, trace);
  }
  return 0;
}

}  // namespace

// The eroded image has to win clearly. With both triples found and p.total = 7 the bound is 21 / 2
// = 10, so 10 hits give 1 and 9 give 0. A triple on one side alone decides for that side.
int32_t qr_discrete_rule(const QrVariantOutcome& p, const QrVariantOutcome& f) {
  if (p.found != 0 && f.found != 0) return f.total >= (3 * p.total) / 2 ? 1 : 0;
  if (f.found != 0) return 1;
  if (p.found != 0) return 0;
  // The same margin applied to strong sums. A plain sum of 0 makes the bound 0, so an eroded sum
  // of 0 already gives 1.
  if (f.strong_sum >= (3 * p.strong_sum) / 2) return 1;
  // A smaller lead needs more clusters behind it: 12 against 10 misses the bound of 15 but passes
  // with 3 clusters against 2.
  if (f.strong_sum > p.strong_sum && f.strong_count > p.strong_count) return 1;
  if (f.strong_count != 0 || p.strong_count != 0) return 0;
  return 1;
}

// Settles the polarity first, then the mode within it. v must be ordered as in QrPrepVariant,
// because its indices are used as variant numbers.
void qr_polarity_discrete_rule(const QrVariantOutcome v[4], int32_t* discrete,
                               QrDiscreteDecision* decision) {
  int32_t plain = kQrVariantGrey;
  if (v[0].found != 0 && v[1].found != 0) {
    // Equal totals choose the inverted image.
    plain = v[0].total <= v[1].total ? kQrVariantInverted : kQrVariantGrey;
  } else if (v[0].found != 0 || v[1].found != 0) {
    plain = v[0].found != 0 ? kQrVariantGrey : kQrVariantInverted;
  } else if (v[2].found != 0 || v[3].found != 0) {
    // Only erosion brought out a triple, so the mode is discrete without consulting the rule. The
    // eroded grey image has precedence even if both have one.
    const int32_t e = v[2].found != 0 ? kQrVariantEroded : kQrVariantErodedInverted;
    *discrete = 1;
    pick(v[e], e, decision);
    return;
  } else {
    // Without any triple the eroded strong sums pick the polarity, a tie going to inverted. The
    // mode is still set, while the decision ends as kQrVariantNone.
    plain = v[2].strong_sum <= v[3].strong_sum ? kQrVariantInverted : kQrVariantGrey;
  }
  const int32_t eroded = plain + 2;
  *discrete = qr_discrete_rule(v[plain], v[eroded]);
  const int32_t chosen = *discrete == 1 ? eroded : plain;
  pick(v[chosen], chosen, decision);
}

int32_t qr_decide_discrete_by_detection(const Code2dImage* rotated, int32_t distortion,
                                        int32_t* discrete, QrWorkPlan* work,
                                        CodeRecgTraceWord* trace) {
  code2d_trace(trace, 137200);
  const Code2dSize size{rotated->width, rotated->height};
  QrVariantOutcome grey, eroded;
  int32_t st = run_variant(rotated->pixels, rotated->stride, size, 0, distortion, work, &grey, trace);
  if (st != 0) return st;
  uint8_t* er = work->wide[kQrWideDiscrete];
  qr_erode_image(rotated->pixels, rotated->stride, er, size.width, size, work->plane);
  st = run_variant(er, size.width, size, 1, distortion, work, &eroded, trace);
  if (st != 0) return st;
  *discrete = qr_discrete_rule(grey, eroded);
  code2d_trace(trace, 137201);
  return 0;
}

int32_t qr_decide_polarity_discrete(const Code2dImage* rotated, int32_t distortion,
                                    int32_t* discrete, QrDiscreteDecision* decision,
                                    QrWorkPlan* work, CodeRecgTraceWord* trace) {
  code2d_trace(trace, 137300);
  const Code2dSize size{rotated->width, rotated->height};
  uint8_t* inv = work->wide[4];
  uint8_t* er = work->wide[kQrWideDiscrete];
  uint8_t* er_inv = work->wide[5];
  qr_invert_copy(rotated->pixels, rotated->stride, size, inv);
  qr_erode_image(rotated->pixels, rotated->stride, er, size.width, size, work->plane);
  // inv keeps the source stride, whereas both eroded images are packed at size.width; the strides
  // table has to agree with this.
  qr_erode_image(inv, rotated->stride, er_inv, size.width, size, work->plane);
  const uint8_t* img[4] = {rotated->pixels, inv, er, er_inv};
  const int32_t strides[4] = {rotated->stride, rotated->stride, size.width, size.width};
  QrVariantOutcome v[4];
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t st = run_variant(img[k], strides[k], size, k >= 2 ? 1 : 0, distortion, work,
                                   &v[k], trace);
    if (st != 0) return st;
  }
  qr_polarity_discrete_rule(v, discrete, decision);
  code2d_trace(trace, 137301);
  return 0;
}
