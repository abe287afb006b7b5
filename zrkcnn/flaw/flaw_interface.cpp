// Entry points: argument checks, memory tables and the status maps around
// the inner routines.
#include <string.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_status.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_model.h"

using namespace zrkcnn_flaw;

namespace {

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
  for (int i = 0; i < 3; ++i) e[i] = {tab[i].size, tab[i].alignment, tab[i].base};
  ZRKCNN_FLAW_MODEL* m = nullptr;
  const int32_t r = ZRKCNN_FLAW_CreateModelInner(model, e, &m, trace);
  if (r != 0) return entry_status(r, ZRKCNN_FLAW_ERR_CREATE);
  *handle = m;
  return 0;
}

int32_t ZRKCNN_FLAW_GetModelInfo(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                 ZRKCNN_FLAW_MODEL_INFO* info, const ZRKCNN_FLAW_TRACE* trace) {
  if (!model || !info || !trace) return ZRK_ERR_NULL;
  info->model_type = -1;
  const int32_t r = ZRKCNN_FLAW_ModelInfoInner(model, info, trace);
  if (r != 0) return entry_status(r, ZRKCNN_FLAW_ERR_INFO);
  return 0;
}

int32_t ZRKCNN_FLAW_CheckCreateParam(const ZRKCNN_FLAW_CREATE_PARAM* p) {
  if (p->max_width < ZRKCNN_FLAW_MIN_SIZE || p->max_height < ZRKCNN_FLAW_MIN_SIZE ||
      p->channels < 1 || p->channels > 3 || p->flags != 1)
    return ZRK_ERR_TAG;
  if (!p->model || !p->gpu_context) return ZRK_ERR_NULL;
  if (p->threads > ZRKCNN_FLAW_MAX_THREADS) return ZRK_ERR_TAG;
  if (p->threads == 1) return 0;
  int32_t n = 0;
  if (!p->pool || ZRKTHREAD_GetThreadNum((ZRKTHREAD_HANDLE)p->pool, &n) != 0 ||
      n != (int32_t)p->threads)
    return ZRK_ERR_TAG;
  return 0;
}

// The instance memory and the runtime are planned by the runtime layer,
// which this build does not carry: both calls check their records and then
// refuse.
int32_t ZRKCNN_FLAW_GetMemSize(const ZRKCNN_FLAW_CREATE_PARAM* param,
                               ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], const ZRKCNN_FLAW_TRACE* trace) {
  if (!param || !tab || !trace) return ZRK_ERR_NULL;
  memset(tab, 0, ZRK_MEM_TAB_COUNT * sizeof(ZRK_MEM_TAB));
  const int32_t r = ZRKCNN_FLAW_CheckCreateParam(param);
  if (r != 0) return r;
  return ZRKCNN_FLAW_ERR_NOT_SUPPORTED;
}

int32_t ZRKCNN_FLAW_Create(const ZRKCNN_FLAW_CREATE_PARAM* param,
                           const ZRK_MEM_TAB tab[ZRK_MEM_TAB_COUNT], void** handle,
                           const ZRKCNN_FLAW_TRACE* trace) {
  if (!param || !tab || !handle || !trace) return ZRK_ERR_NULL;
  for (int i = 0; i < 4; ++i)
    if (tab[i].size < 128) return ZRK_ERR_MEM_SIZE;
  for (int i = 0; i < 4; ++i)
    if (tab[i].size % 128 != 0) return ZRK_ERR_MEM_BAD;
  const int32_t r = ZRKCNN_FLAW_CheckCreateParam(param);
  if (r != 0) return r;
  if (tab[0].size < ZRKCNN_FLAW_HANDLE_BYTES) return ZRK_ERR_MEM_SIZE;
  return ZRKCNN_FLAW_ERR_NOT_SUPPORTED;
}

int32_t ZRKCNN_FLAW_Process(void* handle, int32_t type, void* in, int32_t, void* out, int32_t,
                            const ZRKCNN_FLAW_TRACE* trace) {
  if (!handle || !in || !out) return ZRK_ERR_NULL;
  if (!ZRKCNN_FLAW_CheckTag(handle)) return ZRK_ERR_TAG;
  if (!trace) return ZRK_ERR_NULL;
  const ZRKCNN_FLAW_HANDLE* h = (const ZRKCNN_FLAW_HANDLE*)handle;
  if (type < 1 || type > 5 || (h->flags & 1) == 0) return ZRK_ERR_KEY;
  return ZRKCNN_FLAW_ERR_NOT_SUPPORTED;
}

int32_t ZRKCNN_FLAW_Destroy(void* handle, const ZRKCNN_FLAW_TRACE* trace) {
  if (!handle || !trace) return ZRK_ERR_NULL;
  if (!ZRKCNN_FLAW_CheckTag(handle)) return ZRK_ERR_TAG;
  step(trace, 701);
  const ZRKCNN_FLAW_HANDLE* h = (const ZRKCNN_FLAW_HANDLE*)handle;
  if (!h->runtime) return ZRK_ERR_NULL;
  // A runtime is only laid by the runtime create, which this build refuses.
  return ZRKCNN_FLAW_ERR_NOT_SUPPORTED;
}

}  // extern "C"
