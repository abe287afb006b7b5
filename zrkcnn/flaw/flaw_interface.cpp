// Entry points: argument checks, memory tables and the status maps around
// the inner routines.
#include <string.h>

#include <algorithm>

#include "support/resize/zrk_resize.h"
#include "support/thread/zrk_thread.h"
#include "support/zrk_status.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_model.h"
#include "zrkcnn/flaw/runtime/flaw_process.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"

using namespace zrkcnn_flaw;

namespace {

// The base is left alone; the callers clear the table first, so it reads null until the caller
// supplies memory.
void fill_entry(ZRK_MEM_TAB* e, uint64_t size, uint32_t space, uint32_t lifetime,
                uint32_t attribute) {
  e->size = size;
  e->alignment = ZRK_MEM_ALIGN;
  e->space = space;
  e->lifetime = lifetime;
  e->attribute = attribute;
}

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_GetModelMemSize(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                    ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT],
                                    const ZRKCNN_FLAW_TRACE* trace) {
  if (!model || !tab || !trace) return ZRK_ERR_NULL;
  memset(tab, 0, ZRK_MEM_TAB_COUNT * sizeof(ZRK_MEM_TAB));
  // The inner query plans three areas while the public table has four entries, so the last one is
  // filled in with size 0.
  ZRKCNN_FLAW_MEM_TAB e[3] = {};
  const int32_t r = ZRKCNN_FLAW_ModelMemSize(model, e, trace);
  if (r != 0) return entry_status(r, ZRKCNN_FLAW_ERR_QUERY);
  fill_entry(&tab[0], e[0].size, ZRK_MEM_HOST, 1, 5);
  fill_entry(&tab[1], e[1].size, ZRK_MEM_HOST, 0, 5);
  fill_entry(&tab[2], e[2].size, ZRK_MEM_DEVICE, 1, 5);
  fill_entry(&tab[3], 0, ZRK_MEM_DEVICE, 0, 5);
  return 0;
}

int32_t ZRKCNN_FLAW_CreateModel(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                const ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle,
                                const ZRKCNN_FLAW_TRACE* trace) {
  if (!model || !tab || !handle || !trace) return ZRK_ERR_NULL;
  ZRKCNN_FLAW_MEM_TAB e[3];
  // Only the first three entries are passed on, matching the three areas of the size query. The
  // caller's handle is written after success alone, so a failure leaves it as it was.
  for (int i = 0; i < 3; ++i) e[i] = {tab[i].size, tab[i].alignment, tab[i].base};
  ZRKCNN_FLAW_MODEL* m = nullptr;
  const int32_t r = ZRKCNN_FLAW_CreateModelInner(model, e, &m, trace);
  if (r != 0) return entry_status(r, ZRKCNN_FLAW_ERR_CREATE);
  *handle = m;
  return 0;
}

int32_t ZRKCNN_FLAW_GetModelInfo(const ZRKCNN_FLAW_MODEL_PARAM* model, ZRKCNN_FLAW_MODEL_INFO* info,
                                 const ZRKCNN_FLAW_TRACE* trace) {
  if (!model || !info || !trace) return ZRK_ERR_NULL;
  // Set before the query, so a caller that gets an error does not find an old type in the record.
  info->model_type = -1;
  const int32_t r = ZRKCNN_FLAW_ModelInfoInner(model, info, trace);
  if (r != 0) return entry_status(r, ZRKCNN_FLAW_ERR_INFO);
  return 0;
}

// Reads the record without a null check, which GetMemSize and Create have done before calling.
int32_t ZRKCNN_FLAW_CheckCreateParam(const ZRKCNN_FLAW_CREATE_PARAM* p) {
  if (p->max_width < ZRKCNN_FLAW_MIN_SIZE || p->max_height < ZRKCNN_FLAW_MIN_SIZE ||
      p->channels < 1 || p->channels > 3 || p->flags != 1)
    return ZRK_ERR_TAG;
  if (!p->model || !p->gpu_context) return ZRK_ERR_NULL;
  if (p->threads > ZRKCNN_FLAW_MAX_THREADS) return ZRK_ERR_TAG;
  // A single thread needs no pool. For another count the pool must exist and hold exactly that
  // many threads, so a count of 4 with a pool of 8 is refused.
  if (p->threads == 1) return 0;
  int32_t n = 0;
  if (!p->pool || ZRKTHREAD_GetThreadNum((ZRKTHREAD_HANDLE)p->pool, &n) != 0 ||
      n != (int32_t)p->threads)
    return ZRK_ERR_TAG;
  return 0;
}

}  // extern "C"

namespace {

// Gives 128 for 0, 128 for 128 and 256 for 129. Create refuses entries that are below 128 bytes or
// not a multiple of 128, so even an empty area has to be reported this way.
uint64_t r128_min(uint64_t v) { return v < 128 ? 128 : (v + 127) & ~(uint64_t)127; }

// The sizes of the instance table that do not come from the runtime.
struct host_planes {
  // P is the size of one full-size colour plane, Q that of one half-size plane, and S the scratch
  // size reported by the resize library.
  uint64_t P, Q, S;
};

// For 640x480 with three channels, P is 307200, already a multiple of 128. Q starts from 241 * 321
// = 77361 and rounds up to 77440. With one channel P is 0, as no colour planes are set aside.
host_planes planes_for(const ZRKCNN_FLAW_CREATE_PARAM* p) {
  const uint64_t W = (uint64_t)p->max_width, H = (uint64_t)p->max_height;
  host_planes r;
  r.P = p->channels >= 2 ? (H * W + 127) & ~(uint64_t)127 : 0;
  r.Q = ((H / 2 + 1) * (W / 2 + 1) + 127) & ~(uint64_t)127;
  uint64_t s = 0;
  zrkutil_resize_mem_size_u8({(int32_t)(W / 2 + 1), (int32_t)(H / 2 + 1)}, {(int32_t)W, (int32_t)H},
                             &s);
  r.S = s;
  return r;
}

// GetMemSize and Create both describe the runtime through this function, so the planned sizes and
// the later creation rest on the same values.
ZRKCNN_FLAW_RT_CREATE inner_of(const ZRKCNN_FLAW_CREATE_PARAM* p) {
  return {(uint32_t)p->max_width, p->max_height, p->gpu_budget, p->gpu_context,
          (ZRKCNN_FLAW_MODEL*)p->model};
}

// The runtime's three areas for the create record.
int32_t runtime_plan(const ZRKCNN_FLAW_CREATE_PARAM* p, ZRKCNN_FLAW_MEM_TAB plan[3],
                     const ZRKCNN_FLAW_TRACE* trace) {
  const ZRKCNN_FLAW_RT_CREATE inner = inner_of(p);
  const int32_t r = ZRKCNN_FLAW_RuntimeMemSize(&inner, plan, trace);
  return r != 0 ? entry_status(r, ZRKCNN_FLAW_ERR_QUERY) : 0;
}

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_GetMemSize(const ZRKCNN_FLAW_CREATE_PARAM* param,
                               ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], const ZRKCNN_FLAW_TRACE* trace) {
  if (!param || !tab || !trace) return ZRK_ERR_NULL;
  memset(tab, 0, ZRK_MEM_TAB_COUNT * sizeof(ZRK_MEM_TAB));
  int32_t r = ZRKCNN_FLAW_CheckCreateParam(param);
  if (r != 0) return r;
  ZRKCNN_FLAW_MEM_TAB plan[3] = {};
  r = runtime_plan(param, plan, trace);
  if (r != 0) return r;
  const host_planes hp = planes_for(param);
  // Keeping 127 in reserve lets the sums below be rounded up to 128 without passing INT64_MAX. The
  // limits are subtracted rather than the sizes added, so the test itself cannot overflow.
  const uint64_t lim = (uint64_t)INT64_MAX - 127;
  if (plan[0].size > lim - 384 || plan[1].size > lim - 384 - plan[0].size || plan[2].size > lim)
    return ZRKCNN_FLAW_ERR_OVERFLOW;
  fill_entry(&tab[0], r128_min(384 + plan[0].size + plan[1].size), ZRK_MEM_HOST, 1, 0);
  // The colour planes and the resize scratch share bytes, hence the larger of the two and not
  // their sum. For 640x480 in colour with S no larger than 3P, this is 921600 + 154880 = 1076480
  // bytes.
  fill_entry(&tab[1], r128_min(std::max(3 * hp.P, hp.S) + 2 * hp.Q), ZRK_MEM_HOST, 0, 0);
  // Create takes nothing from this entry, but its size check covers all four, so the minimum of
  // 128 is reported.
  fill_entry(&tab[2], 128, ZRK_MEM_DEVICE, 1, 0);
  fill_entry(&tab[3], r128_min(plan[2].size), ZRK_MEM_DEVICE, 0, 0);
  return 0;
}

// Also re-creates: if `*handle` already carries the tag, its four keys and processor mask pass to
// the new handle. The caller therefore has to initialise `*handle` before the call. The caller's
// pointer is replaced after the runtime has been created.
int32_t ZRKCNN_FLAW_Create(const ZRKCNN_FLAW_CREATE_PARAM* param,
                           const ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle,
                           const ZRKCNN_FLAW_TRACE* trace) {
  if (!param || !tab || !handle || !trace) return ZRK_ERR_NULL;
  const ZRKCNN_FLAW_HANDLE* old =
      ZRKCNN_FLAW_CheckTag(*handle) ? (const ZRKCNN_FLAW_HANDLE*)*handle : nullptr;
  for (int i = 0; i < 4; ++i)
    if (tab[i].size < 128) return ZRK_ERR_MEM_SIZE;
  for (int i = 0; i < 4; ++i)
    if (tab[i].size % 128 != 0) return ZRK_ERR_MEM_BAD;
  int32_t r = ZRKCNN_FLAW_CheckCreateParam(param);
  if (r != 0) return r;
  // Comes before the first write to the block, and also keeps the unsigned subtraction in the
  // later size check from wrapping.
  if (tab[0].size < ZRKCNN_FLAW_HANDLE_BYTES) return ZRK_ERR_MEM_SIZE;
  ZRKCNN_FLAW_HANDLE* h = (ZRKCNN_FLAW_HANDLE*)tab[0].base;
  // The old handle's keys are read before the new area is touched: the two may share bytes.
  int32_t keys[4] = {1, 0, 1, 0};
  uint64_t mask = 0;
  if (old) {
    keys[0] = old->sample_interval;
    keys[1] = old->img_pad_type;
    keys[2] = old->alg_run_mode;
    keys[3] = old->min_score;
    mask = old->processor_mask;
  }
  if (!old) memset(h, 0, ZRKCNN_FLAW_HANDLE_BYTES);
  h->max_height = param->max_height;
  h->max_width = param->max_width;
  h->channels = param->channels;
  h->flags = param->flags;
  h->gpu_budget = param->gpu_budget;
  h->pool = param->pool;
  h->threads = (int32_t)param->threads;
  ZRKCNN_FLAW_MEM_TAB plan[3] = {};
  r = runtime_plan(param, plan, trace);
  if (r != 0) return r;
  const host_planes hp = planes_for(param);
  // The needs are worked out again from the parameters, so a table sized for a smaller image or
  // another model is refused before the runtime is built in it.
  if (tab[1].size < std::max(3 * hp.P, hp.S) + 2 * hp.Q || tab[3].size < plan[2].size ||
      tab[0].size - ZRKCNN_FLAW_HANDLE_BYTES < plan[0].size + plan[1].size)
    return ZRK_ERR_MEM_SIZE;
  h->sample_interval = keys[0];
  h->img_pad_type = keys[1];
  h->alg_run_mode = keys[2];
  h->min_score = keys[3];
  h->processor_mask = mask;
  // The first block holds the handle record, then the runtime's first two areas back to back. The
  // third area takes the whole of the last entry.
  uint8_t* a = (uint8_t*)tab[0].base + ZRKCNN_FLAW_HANDLE_BYTES;
  plan[0].base = a;
  plan[1].base = a + plan[0].size;
  plan[2].base = tab[3].base;
  const ZRKCNN_FLAW_RT_CREATE inner = inner_of(param);
  ZRKCNN_FLAW_RUNTIME* rt = nullptr;
  r = ZRKCNN_FLAW_RuntimeCreate(&inner, plan, &rt, trace);
  if (r != 0) return entry_status(r, ZRKCNN_FLAW_ERR_CREATE);
  h->runtime = rt;
  uint8_t* b1 = (uint8_t*)tab[1].base;
  // For 640x480 in colour the half-size planes start at 0 and 77440 and the colour planes at
  // 154880, 462080 and 769280. With one channel P is 0 and the three colour pointers coincide.
  h->reduced[0] = b1;
  h->reduced[1] = b1 + hp.Q;
  for (int i = 0; i < 3; ++i) h->colour[i] = b1 + 2 * hp.Q + i * hp.P;
  // Resizing overwrites the colour planes, so their contents must no longer be needed when the
  // scratch is used.
  h->resize_scratch = h->colour[0];
  *handle = h;
  // Writing the tag last means that a freshly cleared block carries none if creation stops early.
  memcpy(h->tag, ZRKCNN_FLAW_TAG, sizeof(ZRKCNN_FLAW_TAG));
  return 0;
}

int32_t ZRKCNN_FLAW_Process(void* handle, int32_t type, void* in, int32_t in_size, void* out,
                            int32_t out_size, const ZRKCNN_FLAW_TRACE* trace) {
  if (!handle || !in || !out) return ZRK_ERR_NULL;
  if (!ZRKCNN_FLAW_CheckTag(handle)) return ZRK_ERR_TAG;
  if (!trace) return ZRK_ERR_NULL;
  ZRKCNN_FLAW_HANDLE* h = (ZRKCNN_FLAW_HANDLE*)handle;
  if (type < 1 || type > 5 || (h->flags & 1) == 0) return ZRK_ERR_KEY;
  // This type uses neither the handle nor the trace, so it is dispatched before the checks for the
  // runtime and the trace's cells.
  if (type == 5) return ZRKCNN_FLAW_ProcessPlane(in, in_size, out, out_size);
  if (!h->runtime || !trace->step || !trace->scratch) return ZRK_ERR_NULL;
  switch (type) {
    case 1:
      return ZRKCNN_FLAW_ProcessImage(in, in_size, out, out_size, h, trace);
    case 2:
      return ZRKCNN_FLAW_ProcessMasked(in, in_size, out, out_size, h, trace);
    case 3:
      return ZRKCNN_FLAW_ProcessClass(in, in_size, out, out_size, h, trace);
    // Types outside 1 to 5 have been refused and 5 has returned, so the default case is type 4.
    default:
      return ZRKCNN_FLAW_ProcessMaskedClass(in, in_size, out, out_size, h, trace);
  }
}

// Releases the runtime's instances but frees no memory, since the blocks came from the caller's
// table.
int32_t ZRKCNN_FLAW_Destroy(void* handle, const ZRKCNN_FLAW_TRACE* trace) {
  if (!handle || !trace) return ZRK_ERR_NULL;
  if (!ZRKCNN_FLAW_CheckTag(handle)) return ZRK_ERR_TAG;
  step(trace, 701);
  ZRKCNN_FLAW_HANDLE* h = (ZRKCNN_FLAW_HANDLE*)handle;
  ZRKCNN_FLAW_RUNTIME* rt = (ZRKCNN_FLAW_RUNTIME*)h->runtime;
  if (!rt) return ZRK_ERR_NULL;
  // Only the instances are the handle's own: the engine models belong to the
  // model blocks, which other handles may still use.
  void** inst[4] = {&rt->inst_a, &rt->inst_b, &rt->inst_c, &rt->inst_d};
  int32_t r = 0;
  // A failed release does not stop the loop, and the first error is the one returned. Every
  // pointer is cleared whatever the result, so a second call skips all four and releases nothing
  // twice.
  for (void** p : inst) {
    if (!*p) continue;
    const int32_t s = ZRKCNN_FLAW_NetRelease(nullptr, *p);
    *p = nullptr;
    if (s != 0 && r == 0) r = s;
  }
  return ZRKCNN_FLAW_ErrorFromRuntime(r);
}

}  // extern "C"
