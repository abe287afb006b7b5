// Runtime keys: the sampling stride and run mode pushed before each stage,
// the model-type reply, and the reset that ends every runtime create.
#include <math.h>
#include <string.h>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/regions/flaw_regions.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"

using namespace zrkcnn_flaw;

namespace {

// Checks key and value pairs, stores them as stride and run mode in the runtime, and passes the
// result on to the network instances. RuntimeSetConfig picks a single pair or a list by type, and
// then has ApplyStride set the network scales and hand back the border that the runtime keeps.
// RuntimeGetConfig takes the same two record shapes but answers only the model type. The record
// size must match exactly before the record is read as either shape. Creation ends on the defaults
// set by ResetRuntimeKeys, which does not touch the instances.
enum { KEY_STRIDE = 1, KEY_RUN_MODE = 2, KEY_MODEL_TYPE = 3 };
enum {
  RT_SIZE = FLAW_RECORD_SIZE,
  RT_TYPE = FLAW_KEY_TYPE,
  RT_KEY = FLAW_KEY,
  RT_VALUE = FLAW_VALUE,
  RT_COUNT = FLAW_COUNT
};

// The stride key carries an exponent step from 1 to 6, not the stride itself. The model type can
// only be read, so setting it gives RT_KEY.
int32_t check_pair(const ZRKCNN_FLAW_RT_KEY& kv) {
  if (kv.key == KEY_STRIDE) return kv.value >= 1 && kv.value <= 6 ? 0 : RT_VALUE;
  if (kv.key == KEY_RUN_MODE) return kv.value == 0 || kv.value == 1 ? 0 : RT_VALUE;
  return RT_KEY;
}

// Value v becomes stride 2^(v-1): 1 gives 1, 3 gives 4 and 6 gives 32. Any key other than the
// stride is taken as the run mode, so check_pair must have passed the pair first.
void apply_pair(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_RT_KEY& kv) {
  if (kv.key == KEY_STRIDE)
    rt->stride = (int32_t)pow(2.0, (double)(kv.value - 1));
  else
    rt->run_mode = kv.value;
}

bool trace_ok(const ZRKCNN_FLAW_TRACE* t) { return t && t->step && t->scratch; }

}  // namespace

extern "C" {

// Kind 3 answers 2 with a stored bank and 1 otherwise, kind 4 answers 3, and the remaining kinds
// answer 0.
int32_t ZRKCNN_FLAW_RuntimeModelType(const ZRKCNN_FLAW_RUNTIME* rt) {
  if (rt->tm == 3) return rt->desc.gtype == 1 ? 2 : 1;
  return rt->tm == 4 ? 3 : 0;
}

int32_t ZRKCNN_FLAW_RuntimeGetKind(const ZRKCNN_FLAW_RUNTIME* rt, ZRKCNN_FLAW_RT_KEY* kv,
                                   const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 580);
  if (kv->key != KEY_MODEL_TYPE) return RT_KEY;
  kv->value = ZRKCNN_FLAW_RuntimeModelType(rt);
  return 0;
}

// Replies are written pair by pair, so the pairs ahead of a foreign key are already filled in when
// RT_KEY is returned.
int32_t ZRKCNN_FLAW_RuntimeGetKindList(const ZRKCNN_FLAW_RUNTIME* rt, ZRKCNN_FLAW_RT_KEY_LIST* list,
                                       const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 400);
  if (list->count < 1 || list->count > ZRKCNN_FLAW_RT_KEYS_MAX) return RT_COUNT;
  step(trace, 401);
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->pairs[i].key != KEY_MODEL_TYPE) return RT_KEY;
    list->pairs[i].value = ZRKCNN_FLAW_RuntimeModelType(rt);
  }
  return 0;
}

int32_t ZRKCNN_FLAW_RuntimeSetKey(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_RT_KEY* kv,
                                  const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 380);
  const int32_t r = check_pair(*kv);
  if (r != 0) return r;
  step(trace, 381);
  apply_pair(rt, *kv);
  return 0;
}

int32_t ZRKCNN_FLAW_RuntimeSetKeyList(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_RT_KEY_LIST* list,
                                      const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 400);
  if (list->count < 1 || list->count > ZRKCNN_FLAW_RT_KEYS_MAX) return RT_COUNT;
  step(trace, 401);
  // This pass only checks, so one bad pair rejects the whole list with the runtime unchanged. The
  // second pass applies in list order and a repeated key keeps its last value: stride values 3 and
  // then 2 leave stride 2.
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t r = check_pair(list->pairs[i]);
    if (r != 0) return r;
  }
  step(trace, 402);
  for (int32_t i = 0; i < list->count; ++i) apply_pair(rt, list->pairs[i]);
  return 0;
}

// Translates the stride into a scale, then sets it on the instance, which reports the matching
// border. A stride that FineNetScale refuses never reaches the instance.
int32_t ZRKCNN_FLAW_ConfigureFine(void* instance, int32_t stride, int32_t* border,
                                  const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace)) return FLAW_NULL;
  step(trace, 7680);
  if (!instance || !border) return FLAW_NULL;
  step(trace, 7681);
  int32_t scale = 0;
  int32_t r = ZRKCNN_FLAW_FineNetScale(stride, &scale);
  if (r != 0) return r;
  step(trace, 7682);
  r = ZRKCNN_FLAW_SetNetScale(instance, scale, border, rt_cell(trace));
  if (r != 0) return r;
  step(trace, 7683);
  return 0;
}

int32_t ZRKCNN_FLAW_ConfigureCoarse(void* instance, int32_t stride, int32_t* border,
                                    const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace)) return FLAW_NULL;
  step(trace, 7300);
  if (!instance || !border) return FLAW_NULL;
  int32_t scale = 0;
  int32_t r = ZRKCNN_FLAW_CoarseNetScale(stride, &scale);
  if (r != 0) return r;
  step(trace, 7301);
  r = ZRKCNN_FLAW_SetNetScale(instance, scale, border, rt_cell(trace));
  if (r != 0) return r;
  step(trace, 7302);
  return 0;
}

// The fine network is configured first in both run modes, and its border is the result unless the
// coarse one takes over. Both instances must exist even when run mode 0 uses just the first. The
// caller's border is written only on success, and an unknown run mode returns 0 without touching
// it.
int32_t ZRKCNN_FLAW_ApplyStride(int32_t stride, int32_t run_mode, void* const nets[2],
                                int32_t* border, const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace)) return FLAW_NULL;
  step(trace, 2000);
  if (!nets || !nets[0] || !nets[1] || !border) return FLAW_NULL;
  step(trace, 2001);
  if (run_mode != 0 && run_mode != 1) return 0;
  int32_t fine = 0;
  int32_t r = ZRKCNN_FLAW_ConfigureFine(nets[0], stride, &fine, trace);
  if (r != 0) return r;
  // Keys can produce strides 1, 2, 4, 8, 16 and 32, so of these only 2 and 4 reach the second
  // network; the others keep the fine border even in run mode 1.
  if (run_mode == 1 && stride >= 2 && stride <= 4) {
    step(trace, 2003);
    int32_t coarse = 0;
    r = ZRKCNN_FLAW_ConfigureCoarse(nets[1], stride, &coarse, trace);
    if (r != 0) return r;
    step(trace, 2004);
    *border = coarse;
    return 0;
  }
  step(trace, 2002);
  *border = fine;
  return 0;
}

// Must run after PlanHostArea, which sets the bank's pointer and geometry, and before BuildBank,
// whose results it would otherwise wipe.
void ZRKCNN_FLAW_ResetRuntimeKeys(ZRKCNN_FLAW_RUNTIME* rt) {
  rt->run_mode = 0;
  // The patch network of kind 2 works at full resolution.
  rt->stride = rt->tm == 2 ? 1 : 2;
  if (rt->tm == 3 && rt->bank.data) memset(rt->bank.data, 0, rt_round(rt_bank_bytes(rt, 0)));
}

int32_t ZRKCNN_FLAW_RuntimeGetConfig(const ZRKCNN_FLAW_RUNTIME* rt, int32_t type, void* record,
                                     int32_t size, const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace)) return FLAW_NULL;
  step(trace, 401);
  if (!rt || !record) return FLAW_NULL;
  step(trace, 402);
  if (type == 1) {
    step(trace, 403);
    if (size != (int32_t)sizeof(ZRKCNN_FLAW_RT_KEY)) return RT_SIZE;
    step(trace, 404);
    return ZRKCNN_FLAW_RuntimeGetKind(rt, (ZRKCNN_FLAW_RT_KEY*)record, trace);
  }
  if (type == 2) {
    step(trace, 405);
    if (size != (int32_t)sizeof(ZRKCNN_FLAW_RT_KEY_LIST)) return RT_SIZE;
    step(trace, 406);
    return ZRKCNN_FLAW_RuntimeGetKindList(rt, (ZRKCNN_FLAW_RT_KEY_LIST*)record, trace);
  }
  return RT_TYPE;
}

int32_t ZRKCNN_FLAW_RuntimeSetConfig(ZRKCNN_FLAW_RUNTIME* rt, int32_t type, void* record,
                                     int32_t size, const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace)) return FLAW_NULL;
  rt_link(trace);
  if (!rt || !record) return FLAW_NULL;
  step(trace, 350);
  // Kind 2 keeps stride 1 and has no sampling layers; kinds 3 and 4 take no keys.
  if (rt->tm >= 2) return 0;
  step(trace, 351);
  int32_t r = 0;
  if (type == 1) {
    if (size != (int32_t)sizeof(ZRKCNN_FLAW_RT_KEY)) return RT_SIZE;
    step(trace, 352);
    r = ZRKCNN_FLAW_RuntimeSetKey(rt, (const ZRKCNN_FLAW_RT_KEY*)record, trace);
    if (r != 0) return r;
    step(trace, 353);
  } else if (type == 2) {
    step(trace, 355);
    if (size != (int32_t)sizeof(ZRKCNN_FLAW_RT_KEY_LIST)) return RT_SIZE;
    step(trace, 357);
    r = ZRKCNN_FLAW_RuntimeSetKeyList(rt, (const ZRKCNN_FLAW_RT_KEY_LIST*)record, trace);
    if (r != 0) return r;
    step(trace, 358);
  } else {
    return RT_TYPE;
  }
  // Only kinds 0 and 1 get this far, and those are the kinds for which CreateNetworks makes both
  // instances.
  void* const nets[2] = {rt->inst_a, rt->inst_b};
  // Working on a copy leaves rt->border as it was when a network refuses the scale.
  int32_t border = rt->border;
  r = ZRKCNN_FLAW_ApplyStride(rt->stride, rt->run_mode, nets, &border, trace);
  if (r != 0) return r;
  rt->border = border;
  step(trace, type == 1 ? 354 : 359);
  return 0;
}

}  // extern "C"
