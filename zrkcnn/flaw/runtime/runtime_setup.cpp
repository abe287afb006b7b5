// Runtime set-up: the context from the model and the create record, the
// parameter and area checks, and the stage parameters handed to every stage.
#include <string.h>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"

using namespace zrkcnn_flaw;

extern "C" {

// Fills a runtime context from a create record and its model, and holds the checks on both.
// InitRuntime reads the model untested, so CheckRuntimeParams, which rejects a null model, has to
// pass first. CheckAreas tests memory areas against one alignment, and BorderMargin turns ps into
// the margin from which the segment stage works out its strip overlap.
void ZRKCNN_FLAW_InitRuntime(const ZRKCNN_FLAW_RT_CREATE* create, ZRKCNN_FLAW_RUNTIME* rt) {
  const ZRKCNN_FLAW_MODEL* m = create->model;
  rt->model_a = m->net_a;
  rt->model_b = m->net_b;
  rt->model_c = m->net_c;
  rt->model_d = m->net_d;
  rt->version = m->version;
  rt->host_only = m->reserved;
  rt->ps = m->ps;
  rt->border = m->ps;
  rt->tile_rows = m->strip_rows;
  rt->ch = m->ch;
  rt->tm = m->tm;
  rt->cln = m->cln;
  rt->padszie = m->padszie;
  rt->desc = m->desc;
  rt->bank = m->bank;
  // An engine that lays its own context (the CPU twin) must not be handed the
  // caller's: it would take it for its own and write into it.
  rt->gpu_context = engine()->needs_context ? create->gpu_context : nullptr;
  rt->planes = 3;
  // Half of ps, rounded down to even: ps 50 gives 25, then 24.
  rt->overlap = (m->ps >> 1) & ~1;
  rt->work_height = create->max_height + m->ps;
  rt->work_width = (int32_t)create->max_width + m->ps;
}

int32_t ZRKCNN_FLAW_CheckRuntimeParams(const ZRKCNN_FLAW_RT_CREATE* c,
                                       const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 300);
  if (c->max_height < 32 || c->max_height > 20000 || c->max_width < 32 || c->max_width > 20000)
    return FLAW_RANGE;
  step(trace, 301);
  const ZRKCNN_FLAW_MODEL* m = c->model;
  if (!m) return FLAW_NULL;
  step(trace, 302);
  if (m->tm < 0 || m->tm > 4) return FLAW_MODEL;
  step(trace, 303);
  const bool nets = (m->tm <= 1 && m->net_a && m->net_b) || (m->tm == 2 && m->net_a) ||
                    (m->tm == 3 && m->net_c) || (m->tm == 4 && m->net_d);
  if (!nets) return FLAW_NULL;
  step(trace, 304);
  if (m->ch < 1 || m->ch > 3) return FLAW_MODEL;
  step(trace, 305);
  const bool exact = m->tm <= 2 || (m->tm == 3 && m->desc.gtype == 0);
  // The stages give out cln - 1 result planes, so the exact kinds yield a single plane and the
  // others at least one.
  if (exact ? m->cln != 2 : m->cln < 2) return FLAW_MODEL;
  step(trace, 306);
  if (m->tm <= 2 && (m->ps < 30 || m->ps > 200)) return FLAW_MODEL;
  step(trace, 307);
  if (m->padszie < 0) return FLAW_MODEL;
  step(trace, 308);
  if (m->reserved != 0) return FLAW_RESERVED;
  // Needed whatever the engine, although InitRuntime keeps it only for an engine that asks for
  // one.
  if (!c->gpu_context) return FLAW_NULL;
  step(trace, 309);
  // Both ends are allowed: 1 GiB up to 64 GiB.
  if (c->gpu_budget < 0x40000000ull || c->gpu_budget > 0x1000000000ull) return FLAW_RANGE;
  step(trace, 310);
  return 0;
}

int32_t ZRKCNN_FLAW_CheckAreas(const ZRKCNN_FLAW_MEM_TAB* areas, int32_t count, uint32_t alignment,
                               const ZRKCNN_FLAW_RT_CREATE* create) {
  if (!areas || count < 1) return FLAW_NULL;
  const bool host_only = create && create->model && create->model->reserved != 0;
  for (int32_t i = 0; i < count; ++i) {
    // The last area of a host-only model may lack a base; with a count of 1 nothing is checked.
    if (i == count - 1 && host_only) break;
    if (!areas[i].base) return FLAW_NO_BASE;
    if (areas[i].alignment != alignment) return FLAW_ALIGN;
    // The zero test comes first because a remainder by 0 is undefined.
    if (alignment == 0 || (uintptr_t)areas[i].base % alignment != 0) return FLAW_MISALIGNED;
  }
  return 0;
}

int32_t ZRKCNN_FLAW_BorderMargin(int32_t ps) {
  const float half = (float)(ps / 2);
  // ps 200 gives 141.4, cut to 141 and then to the even 140; ps 64 gives 44, which the floor
  // raises to 64.
  int32_t m = (int32_t)((double)half * 1.414) & ~1;
  return m < 64 ? 64 : m;
}

}  // extern "C"
