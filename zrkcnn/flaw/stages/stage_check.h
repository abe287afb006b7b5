/*
 * Holds the one check that the segmentation, similarity and map drivers run before touching their
 * arguments. It tests pointers first, then the device context, the kind's models and networks, and
 * last the strip's shape, returning the first failure's code.
 */
#pragma once
// The drivers' common check of the strip, the parameters, the work memory,
// the result and the kind's networks.
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_step.h"
#include "zrkcnn/flaw/regions/stage_request.h"
#include "zrkcnn/flaw/stages/flaw_stages.h"

namespace zrkcnn_flaw {

inline int32_t driver_check(const ZRKCNN_FLAW_IMG* strip, const ZRKCNN_FLAW_STAGE_PARAM* p,
                            const ZRKCNN_FLAW_BLOCK* work, const ZRKCNN_FLAW_STAGE_RESULT* result,
                            const ZRKCNN_FLAW_INSTANCES* nets, int32_t** step) {
  step_mark(step, 1300);
  if (strip == nullptr || strip->data == nullptr || p == nullptr || work == nullptr ||
      work->host == nullptr || result == nullptr || result->data == nullptr || nets == nullptr)
    return FLAW_NULL;
  step_mark(step, 1302);
  const bool device_missing = work->device == nullptr && engine()->needs_context;
  // A host-only run skips both device conditions.
  if (p->host_only == 0 && (context_missing(p) || device_missing)) return FLAW_NULL;
  step_mark(step, 1303);
  // Starting from false means that a kind without a branch below, such as kind 2, ends in
  // FLAW_NULL.
  bool nets_ok = false;
  if (p->tm == 0 || p->tm == 1)
    nets_ok = p->model_a && p->model_b && nets->a && nets->b;
  else if (p->tm == 3)
    nets_ok = p->model_c && nets->c;
  else if (p->tm == 4)
    nets_ok = p->model_d && nets->d;
  if (!nets_ok) return FLAW_NULL;
  step_mark(step, 1304);
  const ZRKCNN_FLAW_DIMS& d = strip->dims;
  // Rows may be longer than the width, never shorter.
  if (d.pitch < d.width) return FLAW_STRIDE;
  step_mark(step, 1305);
  if (p->border > d.width || p->border > d.height) return FLAW_SIZE;
  step_mark(step, 1306);
  if (d.planes != 1 && d.planes != 3) return FLAW_SIZE;
  return 0;
}

}  // namespace zrkcnn_flaw
