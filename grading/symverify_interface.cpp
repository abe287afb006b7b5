// The four entry points: memory query, create (fresh or over a live handle),
// configuration by key and process by key.
#include <string.h>

#include "grading/symverify_internal.h"
#include "support/zrk_status.h"

namespace {

// Sizes are kept within the signed 64-bit range, although they are held as unsigned values.
constexpr uint64_t kMaxSize = (uint64_t)INT64_MAX;

// The three sizes match memory tabs 0, 1 and 2 in this order.
struct MemPlan {
  uint64_t handle = 0;
  uint64_t work = 0;   // second block plus the largest procedure need, rounded
  uint64_t extra = 0;  // procedure 2's extra block, rounded
};

// The plan that the query reports and create checks against: one routine for
// both, so they cannot disagree.
int32_t PlanMemory(const ZRKSYMBOLVERIFY_CREATE_PARAM* p, uint64_t handle_block, MemPlan* plan) {
  // The memory query passes UINT64_MAX as the offered handle block, so the handle size cannot be
  // refused there; create passes the size of the real tab.
  uint64_t handle = 0;
  int32_t st = symverify_handle_size(handle_block, &handle);
  if (st != ZRK_OK) return st;
  handle = zrk_round128_u(handle);
  const ZRK_SIZE size{p->width, p->height};
  const ZRKSYMBOLVERIFY_PROC_ROW* rows = symverify_proc_rows();
  const uint32_t bits[3] = {ZRKSYMBOLVERIFY_PROC1, ZRKSYMBOLVERIFY_PROC2, ZRKSYMBOLVERIFY_PROC3};
  uint64_t largest = 0;
  // The work is the largest need of the selected procedures, not the sum, because they all run in
  // the same block. Two process calls on one handle must therefore not overlap in time.
  for (int i = 0; i < 3; ++i) {
    if ((p->function_mask & bits[i]) == 0 || rows[i].mem_size == nullptr) continue;
    uint64_t need = 0;
    st = rows[i].mem_size(size, &need);
    if (st != ZRK_OK) return st;
    if (need > largest) largest = need;
  }
  const uint64_t second = symverify_second_block_size();
  uint64_t work = 0;
  // Written as subtractions from the limit, so that the sum is formed only once it is known not to
  // wrap.
  if (largest > kMaxSize || second > kMaxSize - largest ||
      !zrk_round128(second + largest, &work))
    return ZRK_ERR_OVERFLOW;
  uint64_t extra = 0;
  if (p->function_mask & ZRKSYMBOLVERIFY_PROC2) {
    st = symverify_proc2_extra_size(&extra);
    if (st != ZRK_OK) return st;
    extra = zrk_round128_u(extra);
  }
  if (work > kMaxSize || handle + extra > kMaxSize - work) return ZRK_ERR_OVERFLOW;
  plan->handle = handle;
  plan->work = work;
  plan->extra = extra;
  return ZRK_OK;
}

// Reads the tag's length from any non-null pointer, so the pointer must lead to at least that much
// readable memory.
bool Tagged(const void* block) {
  return block != nullptr && memcmp(block, ZRKSYMBOLVERIFY_TAG, sizeof(ZRKSYMBOLVERIFY_TAG)) == 0;
}

}  // namespace

// Size of the part in front of the procedures' work in tab 1. At 0 the work starts at the tab's
// base; the plan and create both use this value, so they stay in step if it changes.
extern "C" uint64_t symverify_second_block_size(void) { return 0; }

extern "C" int32_t symverify_handle_size(uint64_t offered, uint64_t* bytes) {
  if (offered < ZRKSYMBOLVERIFY_HANDLE_BYTES) return ZRK_ERR_MEM_SIZE;
  *bytes = ZRKSYMBOLVERIFY_HANDLE_BYTES;
  return ZRK_OK;
}

// Every refusal returns the same status. The mask may combine the three procedure bits, hence 1 to
// 7. A count of 1 needs no list, but any other count does, 0 included.
extern "C" int32_t symverify_check_create_params(const ZRKSYMBOLVERIFY_CREATE_PARAM* p) {
  if (p->width < ZRKSYMBOLVERIFY_MIN_SIDE || p->height < ZRKSYMBOLVERIFY_MIN_SIDE) return ZRK_ERR_TAG;
  if (p->function_mask < 1 || p->function_mask > 7) return ZRK_ERR_TAG;
  if (p->count > 64) return ZRK_ERR_TAG;
  if (p->count != 1 && p->list == nullptr) return ZRK_ERR_TAG;
  return ZRK_OK;
}

extern "C" void symverify_copy_create_params(ZRKSYMBOLVERIFY_HANDLE* h,
                                             const ZRKSYMBOLVERIFY_CREATE_PARAM* p) {
  h->width = (uint32_t)p->width;
  h->height = (uint32_t)p->height;
  h->function_mask = p->function_mask;
}

extern "C" int32_t ZRKSYMBOLVERIFY_GetMemSize(const ZRKSYMBOLVERIFY_CREATE_PARAM* param,
                                              ZRK_MEM_TAB tabs[ZRK_MEM_TAB_COUNT]) {
  if (param == nullptr || tabs == nullptr) return ZRK_ERR_NULL;
  int32_t st = symverify_check_create_params(param);
  if (st != ZRK_OK) return st;
  MemPlan plan;
  st = PlanMemory(param, UINT64_MAX, &plan);
  if (st != ZRK_OK) return st;
  const uint64_t sizes[3] = {plan.handle, plan.work, plan.extra};
  for (int i = 0; i < 3; ++i) {
    tabs[i].size = sizes[i];
    tabs[i].alignment = ZRK_MEM_ALIGN;
    // Only the handle block gets lifetime 1; the work and extra blocks get 0.
    tabs[i].lifetime = i == 0 ? 1u : 0u;
    tabs[i].base = nullptr;
    tabs[i].cursor = nullptr;
    tabs[i].space = ZRK_MEM_HOST;
  }
  return ZRK_OK;
}

extern "C" int32_t ZRKSYMBOLVERIFY_Create(const ZRKSYMBOLVERIFY_CREATE_PARAM* param,
                                          ZRK_MEM_TAB tabs[ZRK_MEM_TAB_COUNT], void** handle) {
  if (param == nullptr || tabs == nullptr || handle == nullptr) return ZRK_ERR_NULL;
  // The caller's pointer is an input as well: set it to null for a fresh create. If it leads to a
  // tagged handle, that handle's settings are carried over.
  const void* old = *handle;
  const bool recreate = Tagged(old);
  int32_t st = ZNA_MEM_CheckTabsV3(tabs, ZRK_MEM_TAB_COUNT, ZRK_MEM_ALIGN);
  if (st != ZRK_OK) return st;
  for (int i = 0; i < 3; ++i)
    if (tabs[i].size % ZRK_MEM_ALIGN != 0) return ZRK_ERR_MEM_BAD;
  st = symverify_check_create_params(param);
  if (st != ZRK_OK) return st;
  for (int i = 0; i < 3; ++i) tabs[i].alignment = ZRK_MEM_ALIGN;
  MemPlan plan;
  st = PlanMemory(param, tabs[0].size, &plan);
  if (st != ZRK_OK) return st;
  if (tabs[1].size < plan.work) return ZRK_ERR_MEM_SIZE;
  uint64_t extra_need = 0;
  // Tab 2 has to hold the extra block only when procedure 2 is selected.
  if ((param->function_mask & ZRKSYMBOLVERIFY_PROC2) &&
      (symverify_proc2_extra_size(&extra_need) != ZRK_OK || tabs[2].size < extra_need))
    return ZRK_ERR_MEM_SIZE;

  // Built aside and written last: a refused create leaves a live handle (which
  // may share the new block) and the caller's pointer as they were.
  ZRKSYMBOLVERIFY_HANDLE h;
  memset(&h, 0, sizeof(h));
  symverify_copy_create_params(&h, param);
  h.work = (uint8_t*)tabs[1].base + symverify_second_block_size();
  h.extra = tabs[2].base;
  h.work_size = tabs[1].size - symverify_second_block_size();
  h.extra_size = tabs[2].size;
  if (recreate) {
    // The old settings must be read before the new handle is written below, since both may occupy
    // the same memory.
    const ZRKSYMBOLVERIFY_HANDLE* prev = (const ZRKSYMBOLVERIFY_HANDLE*)old;
    memcpy(h.param_2d, prev->param_2d, sizeof(h.param_2d));
    memcpy(h.param_1d, prev->param_1d, sizeof(h.param_1d));
  } else {
    symverify_default_config(&h);
  }
  memcpy(h.tag, ZRKSYMBOLVERIFY_TAG, sizeof(ZRKSYMBOLVERIFY_TAG));
  memcpy(tabs[0].base, &h, sizeof(h));
  *handle = tabs[0].base;
  return ZRK_OK;
}

// The defaults key and ZRKSYMBOLVERIFY_CFG_IDLE4 return before data is looked at, so they accept a
// null pointer and any size. The other keys need data of exactly the expected size.
extern "C" int32_t ZRKSYMBOLVERIFY_Config(void* handle, uint32_t key, const void* data,
                                          uint64_t size) {
  if (handle == nullptr) return ZRK_ERR_NULL;
  if (!Tagged(handle)) return ZRK_ERR_TAG;
  ZRKSYMBOLVERIFY_HANDLE* h = (ZRKSYMBOLVERIFY_HANDLE*)handle;
  uint64_t need = 0;
  switch (key) {
    case ZRKSYMBOLVERIFY_CFG_PARAM: need = sizeof(ZRKSYMBOLVERIFY_PARAM_PAIR); break;
    case ZRKSYMBOLVERIFY_CFG_LIST: need = sizeof(ZRKSYMBOLVERIFY_PARAM_LIST); break;
    case ZRKSYMBOLVERIFY_CFG_IDLE7: need = 40; break;
    case ZRKSYMBOLVERIFY_CFG_IDLE8: need = 88; break;
    case ZRKSYMBOLVERIFY_CFG_DEFAULTS:
      symverify_default_config(h);
      return ZRK_OK;
    case ZRKSYMBOLVERIFY_CFG_IDLE4: return ZRK_OK;
    default: return ZRK_ERR_CFG_TYPE;
  }
  if (data == nullptr) return ZRK_ERR_NULL;
  if (size != need) return ZRK_ERR_CFG_SIZE;
  if (key == ZRKSYMBOLVERIFY_CFG_PARAM)
    return symverify_set_param(h, (const ZRKSYMBOLVERIFY_PARAM_PAIR*)data);
  if (key == ZRKSYMBOLVERIFY_CFG_LIST)
    return symverify_set_param_list(h, (const ZRKSYMBOLVERIFY_PARAM_LIST*)data);
  // The two remaining idle keys end here: their data is checked for null and size, then ignored.
  return ZRK_OK;
}

extern "C" int32_t ZRKSYMBOLVERIFY_Process(void* handle, uint32_t key, const void* in,
                                           uint64_t in_size, void* out, uint64_t out_size) {
  if (handle == nullptr || in == nullptr || out == nullptr) return ZRK_ERR_NULL;
  // The tag is tested before any other handle field is read, and the key range before the key is
  // used as a shift and a row index.
  if (!Tagged(handle)) return ZRK_ERR_TAG;
  if (key < 1 || key > 3) return ZRK_ERR_KEY;
  ZRKSYMBOLVERIFY_HANDLE* h = (ZRKSYMBOLVERIFY_HANDLE*)handle;
  // Key k needs bit k - 1 of the mask given at create, so key 3 needs the value 4. The work was
  // planned only for the selected procedures.
  if ((h->function_mask & (1u << (key - 1))) == 0) return ZRK_ERR_GENERIC;
  if (symverify_proc_rows()[key - 1].drive == nullptr) return ZRK_ERR_KEY;
  switch (key) {
    case 1: return symverify_proc1(in, in_size, out, out_size, h);
    case 2: return symverify_proc2(in, in_size, out, out_size, h);
    default: return symverify_proc3(in, in_size, out, out_size, h);
  }
}
