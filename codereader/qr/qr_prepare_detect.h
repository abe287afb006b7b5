#pragma once
// Settling an undecided discrete flag (and, when open, the polarity) from
// finder-cluster detection on the grey image and its 3 x 3 erosion.
#include <stdint.h>

#include "codereader/code2d/code2d_morph.h"
#include "codereader/code2d/code2d_types.h"
#include "codereader/qr/qr_branch.h"

// What one detection variant found.
struct QrVariantOutcome {
  int32_t found;         // a triple was accepted
  int32_t total;         // its hit total
  int32_t triple[3];     // its cluster indices
  int32_t strong_sum;    // strong clusters' hit sum (no triple)
  int32_t strong_count;  // their number
};

enum QrPrepVariant : int32_t {
  kQrVariantNone = -1,
  kQrVariantGrey = 0,
  kQrVariantInverted = 1,
  kQrVariantEroded = 2,
  kQrVariantErodedInverted = 3,
};

struct QrDiscreteDecision {
  int32_t variant;    // QrPrepVariant
  int32_t triple[3];  // i, j, k
  int32_t found;
};

// Mode (0 solid, 1 discrete) of a plain variant and its eroded counterpart.
int32_t qr_discrete_rule(const QrVariantOutcome& plain, const QrVariantOutcome& eroded);

// The choice among four variants {grey, inverted, eroded, eroded inverted}.
void qr_polarity_discrete_rule(const QrVariantOutcome v[4], int32_t* discrete,
                               QrDiscreteDecision* decision);

// Where the eroded (and inverted) images are kept for the main strategy:
// plan.wide[kQrWideDiscrete] holds the eroded grey image, plan.wide[4] the
// inverted one and plan.wide[5] the eroded inverted one.
int32_t qr_decide_discrete_by_detection(const Code2dImage* rotated, int32_t distortion,
                                        int32_t* discrete, QrWorkPlan* work,
                                        CodeRecgTraceWord* trace);
int32_t qr_decide_polarity_discrete(const Code2dImage* rotated, int32_t distortion,
                                    int32_t* discrete, QrDiscreteDecision* decision,
                                    QrWorkPlan* work, CodeRecgTraceWord* trace);
