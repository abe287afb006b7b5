// Configuration: the four keys of the handle, the processor mask, the
// version word and the create record.
#include <string.h>

#include "support/thread/zrk_thread.h"
#include "support/zrk_status.h"
#include "zrkcnn/flaw/zrkcnn_flaw.h"

namespace {

// The member pointer lets reading and writing share one table: a key's limits, its refusal status
// and the handle field it governs stay together in a row.
struct key_rule {
  uint32_t max;  // values 'min..max', compared unsigned
  uint32_t min;
  int32_t status;
  int32_t ZRKCNN_FLAW_HANDLE::*field;
};

// Row order must follow the numeric order of the keys, because rule_of uses the distance from the
// first key as the index. A new key needs its row at the matching place.
const key_rule kKeys[] = {
    {6, 1, ZRKCNN_FLAW_ERR_SAMPLE_INTERVAL, &ZRKCNN_FLAW_HANDLE::sample_interval},
    {1, 0, ZRKCNN_FLAW_ERR_PAD_TYPE, &ZRKCNN_FLAW_HANDLE::img_pad_type},
    {1, 0, ZRKCNN_FLAW_ERR_RUN_MODE, &ZRKCNN_FLAW_HANDLE::alg_run_mode},
    {255, 0, ZRKCNN_FLAW_ERR_MIN_SCORE, &ZRKCNN_FLAW_HANDLE::min_score},
};

const key_rule* rule_of(uint32_t key) {
  // The range test comes before the subtraction; a key below the first would otherwise wrap around
  // to a huge unsigned index.
  if (key < ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL || key > ZRKCNN_FLAW_KEY_MIN_SCORE) return nullptr;
  return &kKeys[key - ZRKCNN_FLAW_KEY_SAMPLE_INTERVAL];
}

// An unknown key is reported first, then a handle without flag bit 0, then a bad value. Readers
// pass `value` as false, since the value they bring in is about to be overwritten.
int32_t check_key(const ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_KV& kv, bool value) {
  const key_rule* r = rule_of(kv.key);
  if (!r) return ZRKCNN_FLAW_ERR_KEY;
  if ((h->flags & 1) == 0) return ZRKCNN_FLAW_ERR_NO_SEGMENT;
  // As unsigned, -1 becomes 4294967295 and fails the upper limit, so negative values are refused
  // even where the minimum is 0. A sample interval of 0 or 7 falls outside 1..6.
  if (value && ((uint32_t)kv.value < r->min || (uint32_t)kv.value > r->max)) return r->status;
  return 0;
}

// These are the values a handle gets from Create when there is no earlier handle. The processor
// mask is not a key and stays as it is.
void reset_keys(ZRKCNN_FLAW_HANDLE* h) {
  h->sample_interval = 1;
  h->img_pad_type = 0;
  h->alg_run_mode = 1;
  h->min_score = 0;
}

int32_t set_key(ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_KV& kv) {
  const int32_t r = check_key(h, kv, true);
  if (r == 0) h->*(rule_of(kv.key)->field) = kv.value;
  return r;
}

// Checking the whole list before storing makes the change all or nothing: a bad fifth pair leaves
// the first four unapplied. If a key appears twice, the later pair wins.
int32_t set_key_list(ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_KEY_CONFIG* list) {
  if (list->count < 1 || list->count > ZRKCNN_FLAW_KEY_LIST_MAX) return ZRKCNN_FLAW_ERR_KEY_COUNT;
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t r = check_key(h, list->pairs[i], true);
    if (r != 0) return r;
  }
  for (int32_t i = 0; i < list->count; ++i) set_key(h, list->pairs[i]);
  return 0;
}

int32_t get_key(const ZRKCNN_FLAW_HANDLE* h, ZRKCNN_FLAW_KV* kv) {
  const int32_t r = check_key(h, *kv, false);
  if (r == 0) kv->value = h->*(rule_of(kv->key)->field);
  return r;
}

// The mask is recorded after the thread library has accepted it, so the handle keeps the last mask
// that took effect. A handle with one thread has no pool to bind and is refused.
int32_t set_affinity(ZRKCNN_FLAW_HANDLE* h, const ZRKCNN_FLAW_THREAD_CFG* cfg) {
  if (h->threads <= 1 || !h->pool) return ZRKCNN_FLAW_ERR_AFFINITY;
  if (ZRKTHREAD_SetAffinity((ZRKTHREAD_HANDLE)h->pool, cfg->mask, ZRKTHREAD_AFFINITY_SHARED) != 0)
    return ZRKCNN_FLAW_ERR_AFFINITY;
  h->processor_mask = cfg->mask;
  return 0;
}

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_SetConfig(void* handle, int32_t type, void* record, int32_t size) {
  if (!handle) return ZRK_ERR_NULL;
  if (!ZRKCNN_FLAW_CheckTag(handle)) return ZRK_ERR_TAG;
  ZRKCNN_FLAW_HANDLE* h = (ZRKCNN_FLAW_HANDLE*)handle;
  // These two types are settled before the record check, so callers may pass a null record and any
  // size for them.
  switch (type) {
    case ZRKCNN_FLAW_CFG_RESET:
      reset_keys(h);
      return 0;
    case ZRKCNN_FLAW_CFG_NOTHING:
      return 0;
    default:
      break;
  }
  if (!record) return ZRK_ERR_NULL;
  switch (type) {
    case ZRKCNN_FLAW_CFG_KV:
      if (size != (int32_t)sizeof(ZRKCNN_FLAW_KV)) return ZRK_ERR_CFG_SIZE;
      return set_key(h, *(const ZRKCNN_FLAW_KV*)record);
    case ZRKCNN_FLAW_CFG_KEY_LIST:
      if (size != (int32_t)sizeof(ZRKCNN_FLAW_KEY_CONFIG)) return ZRK_ERR_CFG_SIZE;
      return set_key_list(h, (const ZRKCNN_FLAW_KEY_CONFIG*)record);
    case ZRKCNN_FLAW_CFG_AFFINITY:
      if (size != ZRKCNN_FLAW_THREAD_CFG_BYTES) return ZRK_ERR_CFG_SIZE;
      return set_affinity(h, (const ZRKCNN_FLAW_THREAD_CFG*)record);
    // Checks the size and changes nothing in the handle.
    case ZRKCNN_FLAW_CFG_ACCEPT:
      return size == ZRKCNN_FLAW_ACCEPT_BYTES ? 0 : ZRK_ERR_CFG_SIZE;
    default:
      return ZRK_ERR_CFG_TYPE;
  }
}

int32_t ZRKCNN_FLAW_GetConfig(void* handle, int32_t type, void* record, int32_t size) {
  // Here the reset type asks for the version word, which needs no handle and is therefore answered
  // before the handle checks. The record must be 8 bytes, of which the first four are written.
  if (type == ZRKCNN_FLAW_CFG_RESET) {
    if (!record) return ZRK_ERR_NULL;
    if (size != 8) return ZRK_ERR_CFG_SIZE;
    *(int32_t*)record = ZRKCNN_FLAW_VERSION;
    return 0;
  }
  if (!handle || !record) return ZRK_ERR_NULL;
  if (!ZRKCNN_FLAW_CheckTag(handle)) return ZRK_ERR_TAG;
  const ZRKCNN_FLAW_HANDLE* h = (const ZRKCNN_FLAW_HANDLE*)handle;
  switch (type) {
    case ZRKCNN_FLAW_CFG_KV:
      if (size != (int32_t)sizeof(ZRKCNN_FLAW_KV)) return ZRK_ERR_CFG_SIZE;
      return get_key(h, (ZRKCNN_FLAW_KV*)record);
    case ZRKCNN_FLAW_CFG_KEY_LIST: {
      if (size != (int32_t)sizeof(ZRKCNN_FLAW_KEY_CONFIG)) return ZRK_ERR_CFG_SIZE;
      ZRKCNN_FLAW_KEY_CONFIG* list = (ZRKCNN_FLAW_KEY_CONFIG*)record;
      if (list->count < 1 || list->count > ZRKCNN_FLAW_KEY_LIST_MAX)
        return ZRKCNN_FLAW_ERR_KEY_COUNT;
      // Unlike setting a list, reading has no checking pass: pairs before a refused key already
      // hold their values when the error is returned.
      for (int32_t i = 0; i < list->count; ++i) {
        const int32_t r = get_key(h, &list->pairs[i]);
        if (r != 0) return r;
      }
      return 0;
    }
    // Writes back what Create stored in the handle. The record's model and GPU context fields are
    // not written and keep what the caller had there.
    case ZRKCNN_FLAW_CFG_NOTHING: {
      if (size != (int32_t)sizeof(ZRKCNN_FLAW_CREATE_PARAM)) return ZRK_ERR_CFG_SIZE;
      ZRKCNN_FLAW_CREATE_PARAM* p = (ZRKCNN_FLAW_CREATE_PARAM*)record;
      p->max_height = h->max_height;
      p->max_width = h->max_width;
      p->channels = h->channels;
      p->flags = h->flags;
      p->gpu_budget = h->gpu_budget;
      p->threads = (uint32_t)h->threads;
      p->pool = h->pool;
      return 0;
    }
    case ZRKCNN_FLAW_CFG_MASK_GET:
      if (size != ZRKCNN_FLAW_THREAD_CFG_BYTES) return ZRK_ERR_CFG_SIZE;
      memcpy(record, &h->processor_mask, sizeof(uint64_t));
      return 0;
    default:
      return ZRK_ERR_CFG_TYPE;
  }
}

}  // extern "C"
