// Runtime planning under the device-memory budget: the strip search (the
// same in the memory query and the create, so a query that succeeds promises
// a create that succeeds), the runtime memory query and the runtime create.
#include <math.h>
#include <string.h>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"

using namespace zrkcnn_flaw;

namespace {

const ZRKCNN_FLAW_MEM_TAB kUnlimited = {UINT64_MAX, 128, nullptr};

// Device need at the context's current working height; *fits when within limit.
int32_t trial(ZRKCNN_FLAW_RUNTIME* rt, uint64_t limit, bool* fits, uint64_t* total,
              const ZRKCNN_FLAW_TRACE* trace) {
  uint64_t t = 0;
  const int32_t r = ZRKCNN_FLAW_PlanDeviceArea(rt, &kUnlimited, &t, 0, trace);
  if (r != 0) return r;
  *fits = rt_round(t) <= limit;
  if (total) *total = rt_round(t);
  return 0;
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Kinds 3 and 4: strips of a doubling count until one fits; a count that no
// longer shrinks the strip cannot help.
int32_t search_doubling(ZRKCNN_FLAW_RUNTIME* rt, uint64_t limit, const ZRKCNN_FLAW_TRACE* trace) {
  const bool feature = rt->tm == 3;
  const int64_t p = rt->padszie > 0 ? rt->padszie : 1;
  int64_t margin = 0, full = 0;
  if (feature) {
    margin = rt->desc.margin & ~(int64_t)1;
    if (margin < 64) margin = 64;
    rt->desc.margin = (int32_t)margin;
    full = rt->desc.gh;
    rt->work_height = rt->desc.gh;
    rt->work_width = rt->desc.gw;
  } else {
    full = ceil_div(rt->work_height, p) * p;
    rt->work_height = (int32_t)full;
    rt->work_width = (int32_t)(ceil_div(rt->work_width, p) * p);
  }
  int64_t n = 1, prev = -1, h = full;
  for (;;) {
    if (n > 1) {
      h = (int64_t)ceil((double)full / (double)(p * n)) * p + 2 * margin;
      // A count that no longer shrinks the strip, or a strip too low for the stages.
      if ((prev >= 0 && h >= prev) || h - 2 * margin < 10) return FLAW_RANGE;
    }
    if (h < 1 || h > full) return FLAW_RANGE;
    rt->work_height = (int32_t)h;
    // The feature net's request is taken from the strip geometry: the trial
    // sizes the strips of this count, not the first trial's whole image
    // widened by the margins.
    if (feature) {
      rt->desc.strip_count = (int32_t)n;
      rt->desc.strip_step = (int32_t)(n > 1 ? h - 2 * margin : h);
      rt->desc.strip_width = rt->desc.gw;
    }
    bool fits = false;
    const int32_t r = trial(rt, limit, &fits, nullptr, trace);
    // A strip the stages refuse as too low ends the search like one that no longer shrinks.
    if (r == FLAW_SIZE && n > 1) return FLAW_RANGE;
    if (r != 0) return r;
    if (fits) break;
    prev = h;
    n *= 2;
    if (feature) rt->desc.strip_count = (int32_t)n;
  }
  rt->strip_height = (int32_t)h;
  if (feature) {
    rt->desc.strip_count = (int32_t)n;
    rt->desc.strip_step = (int32_t)(n > 1 ? h - 2 * margin : h);
    rt->desc.strip_width = rt->desc.gw;
    rt->desc.gn_copy *= (int32_t)n;
  } else {
    rt->tile_rows = (int32_t)n;
  }
  rt->work_height = (int32_t)full;
  return 0;
}

// Kinds 0 to 2: the tallest strip (bisection) whose device need fits.
int32_t search_height(ZRKCNN_FLAW_RUNTIME* rt, int32_t H, uint64_t limit,
                      const ZRKCNN_FLAW_TRACE* trace) {
  int32_t lo = 0, hi = H, h = H / 2;
  bool fits = false;
  int32_t r = 0;
  while (lo < hi) {
    rt->work_height = rt->ps + h;
    r = trial(rt, limit, &fits, nullptr, trace);
    if (r != 0) return r;
    if (!fits) {
      hi = h;
      h = (lo + h) / 2;
      continue;
    }
    lo = h;
    const int32_t next = (h + hi) / 2;
    if (next == h) {
      rt->work_height = rt->ps + hi;
      r = trial(rt, limit, &fits, nullptr, trace);
      if (r != 0) return r;
      if (fits) h = hi;
      break;
    }
    h = next;
  }
  rt->work_height = rt->ps + h;
  r = trial(rt, limit, &fits, nullptr, trace);
  if (r != 0) return r;
  if (!fits) return FLAW_MEM_SMALL;
  const int32_t m = ZRKCNN_FLAW_BorderMargin(rt->ps);
  const int64_t edge = (int64_t)rt->ps + 3 * m;
  if (H >= edge ? h < 3 * m : h < H) return FLAW_RANGE;
  rt->strip_height = h;
  rt->work_height = H + rt->ps;
  return 0;
}

int32_t strip_search(ZRKCNN_FLAW_RUNTIME* rt, int32_t max_height, uint64_t limit,
                     const ZRKCNN_FLAW_TRACE* trace) {
  if (rt->tm == 3 || rt->tm == 4) return search_doubling(rt, limit, trace);
  return search_height(rt, max_height, limit, trace);
}

// Working height of the strip the device memory and the instances are sized for.
int32_t strip_work_height(const ZRKCNN_FLAW_RUNTIME* rt) {
  return rt->tm <= 2 ? rt->strip_height + rt->ps : rt->strip_height;
}

bool trace_ok(const ZRKCNN_FLAW_TRACE* t) { return t && t->step && t->scratch; }

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_RuntimeMemSize(const ZRKCNN_FLAW_RT_CREATE* create, ZRKCNN_FLAW_MEM_TAB plan[3],
                                   const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace) || !create || !plan) return FLAW_NULL;
  rt_link(trace);
  step(trace, 31);
  int32_t r = ZRKCNN_FLAW_CheckRuntimeParams(create, trace);
  if (r != 0) return r;
  memset(plan, 0, 3 * sizeof(ZRKCNN_FLAW_MEM_TAB));
  ZRKCNN_FLAW_RUNTIME rt;
  memset(&rt, 0, sizeof(rt));
  step(trace, 35);
  ZRKCNN_FLAW_InitRuntime(create, &rt);
  step(trace, 41);
  r = strip_search(&rt, create->max_height, create->gpu_budget, trace);
  if (r != 0) return r;
  const int32_t full = rt.work_height;
  rt.work_height = strip_work_height(&rt);
  uint64_t dev = 0;
  r = ZRKCNN_FLAW_PlanDeviceArea(&rt, &kUnlimited, &dev, 0, trace);
  if (r != 0) return r;
  rt.work_height = full;
  step(trace, 42);
  uint64_t host[4] = {}, b = 0, a = 0;
  r = ZRKCNN_FLAW_PlanWorkArea(&rt, &kUnlimited, &b, host, 0, trace);
  if (r != 0) return r;
  step(trace, 39);
  r = ZRKCNN_FLAW_PlanHostArea(&rt, &kUnlimited, &a, host, trace);
  if (r != 0) return r;
  step(trace, 37);
  step(trace, 43);
  const uint64_t lim = (uint64_t)INT64_MAX - 127;
  if (a > lim || b > lim - a || dev > lim) return FLAW_OVERFLOW;
  step(trace, 44);
  plan[0] = {rt_round(a), 128, nullptr};
  plan[1] = {rt_round(b), 128, nullptr};
  plan[2] = {rt_round(dev), 128, nullptr};
  return 0;
}

int32_t ZRKCNN_FLAW_RuntimeCreate(const ZRKCNN_FLAW_RT_CREATE* create,
                                  const ZRKCNN_FLAW_MEM_TAB plan[3], ZRKCNN_FLAW_RUNTIME** out,
                                  const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace) || !create || !plan || !out) return FLAW_NULL;
  rt_link(trace);
  step(trace, 200);
  int32_t r = ZRKCNN_FLAW_CheckAreas(plan, 3, 128, create);
  if (r != 0) return r;
  step(trace, 201);
  r = ZRKCNN_FLAW_CheckRuntimeParams(create, trace);
  if (r != 0) return r;
  step(trace, 202);
  ZRKCNN_FLAW_MEM_TAB area[3];
  for (int i = 0; i < 3; ++i) area[i] = {plan[i].size, 128, plan[i].base};
  step(trace, 203);
  if (area[0].size < ZRKCNN_FLAW_RUNTIME_BYTES) return FLAW_MEM_SMALL;
  ZRKCNN_FLAW_RUNTIME* rt = (ZRKCNN_FLAW_RUNTIME*)area[0].base;
  memset(rt, 0, ZRKCNN_FLAW_RUNTIME_BYTES);
  step(trace, 205);
  ZRKCNN_FLAW_InitRuntime(create, rt);
  r = strip_search(rt, create->max_height, area[2].size, trace);
  if (r != 0) return r;
  const int32_t full = rt->work_height;
  uint64_t total = 0, host[4] = {};
  step(trace, 208);
  r = ZRKCNN_FLAW_PlanWorkArea(rt, &area[1], &total, host, 1, trace);
  if (r != 0) return r;
  step(trace, 209);
  rt->work_height = strip_work_height(rt);
  r = ZRKCNN_FLAW_PlanDeviceArea(rt, &area[2], &total, 1, trace);
  if (r != 0) return r;
  rt->work_height = full;
  step(trace, 207);
  r = ZRKCNN_FLAW_PlanHostArea(rt, &area[0], &total, host, trace);
  if (r != 0) return r;
  step(trace, 210);
  rt->work_height = strip_work_height(rt);
  r = ZRKCNN_FLAW_CreateNetworks(rt, trace);
  if (r != 0) return r;
  step(trace, 211);
  ZRKCNN_FLAW_ResetRuntimeKeys(rt);
  step(trace, 212);
  r = ZRKCNN_FLAW_BuildBank(rt, trace);
  if (r != 0) {
    ZRKCNN_FLAW_NetRelease(nullptr, rt->inst_c);
    rt->inst_c = nullptr;
    return r;
  }
  rt->work_height = full;
  step(trace, 213);
  *out = rt;
  return 0;
}

}  // extern "C"
