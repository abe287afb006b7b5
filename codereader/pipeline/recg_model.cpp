// Model level of the code-reading algorithm: one engine model per network
// that the enabled code types need, laid into the caller's blocks.
#include <string.h>

#include "codereader/code2d/code2d_status.h"
#include "codereader/pipeline/code_recg.h"
#include "codereader/pipeline/recg_blocks.h"

// Fills `models` with the engine model indices the mask needs and returns how many; entries past
// that count stay unset. Model 0 is taken for any mask. A mask with 1-D and Code 39 bits, but none
// for Code 128, Codabar, Code 93 or 2-D, gives 0, 1, 4, 7, 8. The order matters, since walk_models
// lays out memory in it.
int32_t recg_select_models(uint32_t mask, int32_t models[kRecgModelCount]) {
  int32_t n = 0;
  models[n++] = 0;
  if (mask & kRecgMask1d) {
    models[n++] = 1;
    models[n++] = 4;
    if (mask & kRecgCode128) {
      models[n++] = 5;
      models[n++] = 6;
    }
    if (mask & (kRecgCode39 | kRecgEan | kRecgItf25)) {
      models[n++] = 7;
      models[n++] = 8;
    }
    if (mask & (kRecgCodabar | kRecgCode93)) models[n++] = 9;
  }
  if (mask & kRecgMask2d) {
    models[n++] = 2;
    // The CPU build makes no size net (model 11): small symbols take the
    // medium rectification.
    if (mask & kRecgDm) {
      models[n++] = 10;
      models[n++] = 12;
      models[n++] = 14;
    }
  }
  return n;
}

// Links the trace words into the debug record. All three pointers are required, so a trace without
// a debug record is refused.
int32_t recg_trace_enter(CodeRecgTrace* trace) {
  if (trace == nullptr || trace->trace == nullptr || trace->debug == nullptr) return CR_ERR_NULL;
  trace->debug->trace = trace->trace;
  return 0;
}

namespace {

// Requires a non-empty buffer for every model slot, including those the mask leaves out, and a
// mask in 1..255.
int32_t check_model_args(const CodeRecgModelParam* param, const CodeRecgModelBuffer* buffers,
                         const CodeRecgMemTab* tab, CodeRecgTrace* trace) {
  if (param == nullptr || buffers == nullptr || tab == nullptr) return CR_ERR_NULL;
  const int32_t st = recg_trace_enter(trace);
  if (st != 0) return st;
  for (int32_t k = 0; k < kRecgModelCount; ++k) {
    if (buffers[k].data == nullptr) return CR_ERR_NULL;
    if (buffers[k].size < 1) return CR_ERR_VALUE;
  }
  if (param->mask < 1 || param->mask > 255) return CR_ERR_RANGE;
  return 0;
}

// Used on the failure path, where an error is already on its way out, so the engine's own status
// is ignored. Slots are nulled so that no handle can be released twice.
void release_models(CodeRecgModelInstance* mi) {
  for (int32_t k = 0; k < kRecgModelCount; ++k) {
    if (mi->model[k] != nullptr) ZNANN_ReleaseModel(mi->model[k]);
    mi->model[k] = nullptr;
  }
}

// The walk of both the query and the creation.
int32_t walk_models(uint32_t mask, const CodeRecgModelBuffer* buffers, RecgBlocks* b,
                    CodeRecgModelInstance** out, CodeRecgTraceWord* tw) {
  // The instance record takes the first 256 bytes of the block. CodeRecg_CreateModel relies on
  // this to find the record again after a failure.
  if (b->carve && b->limit[kRecgHost0] < 256) return CR_ERR_MEM_SMALL;
  auto* mi = static_cast<CodeRecgModelInstance*>(recg_take(b, kRecgHost0, 256));
  if (b->carve && b->overflow) return CR_ERR_OVERFLOW;
  // A null record means the walk only measures. Zeroing comes before any model is made, so a
  // release after a partial walk sees null in the slots not reached.
  if (mi != nullptr) {
    memset(mi, 0, sizeof(*mi));
    mi->mask = mask;
  }
  int32_t models[kRecgModelCount];
  const int32_t n = recg_select_models(mask, models);
  for (int32_t i = 0; i < n; ++i) {
    // The trace value names the model being handled: model 14 gives 114.
    code2d_trace(tw, 100 + (uint32_t)models[i]);
    const CodeRecgModelBuffer& buf = buffers[models[i]];
    ZNANN_MODEL_PARAM p;
    memset(&p, 0, sizeof(p));
    p.size = (uint32_t)buf.size;
    p.data = buf.data;
    p.model_type = 1;
    mem_tab tab[ZNANN_MEM_TAB_NUM];
    memset(tab, 0, sizeof(tab));
    // The engine reports success as 1, unlike the 0 used by the functions here. Sizes are asked
    // again during creation, in the same order as in the query, so both walks place the same
    // parts.
    if (ZNANN_GetModelMemSize(&p, tab) != 1) return kRecgEngineRefused;
    int32_t st = recg_place_engine_table(b, tab);
    if (st != 0) return st;
    if (mi == nullptr) continue;
    void* handle = nullptr;
    if (ZNANN_CreateModel(&p, tab, &handle) != 1) return kRecgEngineRefused;
    mi->model[models[i]] = handle;
  }
  if (out != nullptr) *out = mi;
  return 0;
}

}  // namespace

int32_t CodeRecg_GetModelMemSize(const CodeRecgModelParam* param,
                                 const CodeRecgModelBuffer* buffers, CodeRecgMemTab* tab,
                                 CodeRecgTrace* trace) {
  int32_t st = check_model_args(param, buffers, tab, trace);
  if (st != 0) return st;
  memset(tab, 0, sizeof(*tab));
  RecgBlocks b;
  recg_blocks_measure(&b);
  st = walk_models(param->mask, buffers, &b, nullptr, trace->trace);
  if (st != 0) return st;
  return recg_blocks_finish(&b, tab);
}

// `*model` is written only on success. The mask and buffers should match those of the size query,
// because the blocks in `tab` were sized from them.
int32_t CodeRecg_CreateModel(const CodeRecgModelParam* param, const CodeRecgModelBuffer* buffers,
                             CodeRecgMemTab* tab, CodeRecgModelInstance** model,
                             CodeRecgTrace* trace) {
  if (model == nullptr) return CR_ERR_NULL;
  int32_t st = check_model_args(param, buffers, tab, trace);
  if (st != 0) return st;
  RecgBlocks b;
  st = recg_blocks_carve(tab, &b);
  if (st != 0) return st;
  CodeRecgModelInstance* mi = nullptr;
  st = walk_models(param->mask, buffers, &b, &mi, trace->trace);
  if (st == 0) st = recg_blocks_finish(&b, tab);
  // `mi` is still null when the walk fails, so the record is reached through the block's base. The
  // 256 test mirrors the one in walk_models: below it no record was written.
  if (st != 0) {
    // No handle goes back: the models made so far are let go here.
    if (b.limit[kRecgHost0] >= 256) release_models(reinterpret_cast<CodeRecgModelInstance*>(b.base[0]));
    return st;
  }
  *model = mi;
  return 0;
}

// Stops at the first refusal. Slots released before it are already null, so a repeated call goes
// on with the rest. The record itself lies in the caller's blocks and is not freed.
int32_t CodeRecg_ReleaseModel(CodeRecgModelInstance* model, CodeRecgTrace* trace) {
  if (model == nullptr) return CR_ERR_NULL;
  int32_t st = recg_trace_enter(trace);
  if (st != 0) return st;
  for (int32_t k = 0; k < kRecgModelCount; ++k) {
    if (model->model[k] == nullptr) continue;
    if (ZNANN_ReleaseModel(model->model[k]) != 1) return kRecgEngineRefused;
    model->model[k] = nullptr;
  }
  // The CPU build holds no GPU contexts; none is ever set here.
  return 0;
}
