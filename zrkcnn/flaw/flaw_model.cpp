// Model memory, model create and model information on the description scan;
// the engine's model calls go through the two model adapters.
#include <string.h>

#include "support/zrk_memtab.h"
#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/flaw_model.h"
#include "zrkcnn/flaw/flaw_model_view.h"

using namespace zrkcnn_flaw;

namespace {

bool trace_ok(const ZRKCNN_FLAW_TRACE* t) { return t && t->step && t->scratch; }

// Block 1 starts with room for the legacy copy of the buffer.
uint64_t copy_room(int32_t length) { return zrk_round128_u((uint64_t)length + 50); }

int32_t build(const uint8_t* data, uint32_t length, uint8_t* b0, uint64_t s0, uint8_t* b1,
              uint64_t s1, const ZRKCNN_FLAW_MEM_TAB tab[3], void** net) {
  const ZRKCNN_FLAW_ENGINE_MODEL m = {data, length, 0};
  ZRKCNN_FLAW_MEM_TAB t[3] = {{s0, 128, b0}, {s1, 128, b1}, tab[2]};
  return ZRKCNN_FLAW_EngineCreateModel(&m, t, net);
}

// The model blocks for a scanned description: the query's table, and the
// least that the create accepts.
int32_t plan(const ZRKCNN_FLAW_MODEL_PARAM* model, const ZRKCNN_FLAW_SCAN& s,
             ZRKCNN_FLAW_MEM_TAB tab[3], const ZRKCNN_FLAW_TRACE* trace);

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_EngineModelMemSize(const ZRKCNN_FLAW_ENGINE_MODEL* m,
                                       ZRKCNN_FLAW_MEM_TAB tab[3]) {
  if (!m || !m->data || !tab) return FLAW_NULL;
  if (m->length == 0) return FLAW_EMPTY_ENGINE;
  if (m->skip) return 0;
  const int32_t s = engine()->model_mem_size(m->data, m->length, tab);
  return s == 1 ? 0 : s;
}

int32_t ZRKCNN_FLAW_EngineCreateModel(const ZRKCNN_FLAW_ENGINE_MODEL* m,
                                      const ZRKCNN_FLAW_MEM_TAB tab[3], void** handle) {
  if (!m || !m->data || !tab || !handle) return FLAW_NULL;
  if (m->length == 0) return FLAW_EMPTY_ENGINE;
  if (m->skip) return 0;
  const int32_t s = engine()->create_model(m->data, m->length, tab, handle);
  return s == 1 ? 0 : s;
}

int32_t ZRKCNN_FLAW_ModelMemSize(const ZRKCNN_FLAW_MODEL_PARAM* model, ZRKCNN_FLAW_MEM_TAB tab[3],
                                 const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace) || !model || !model->data || !tab) return FLAW_NULL;
  step(trace, 1);
  if (model->length == 0) return FLAW_EMPTY_MODEL;
  ZRKCNN_FLAW_SCAN s;
  const int32_t r = ZRKCNN_FLAW_ParseModelDesc(model, &s);
  if (r != 0) return r;
  if (s.tm == -1) return FLAW_MODEL;
  step(trace, 3);
  return plan(model, s, tab, trace);
}

int32_t ZRKCNN_FLAW_CreateModelInner(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                     const ZRKCNN_FLAW_MEM_TAB tab[3], ZRKCNN_FLAW_MODEL** out,
                                     const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace) || !model || !model->data || !tab || !out) return FLAW_NULL;
  step(trace, 11);
  if (model->length == 0) return FLAW_EMPTY_MODEL;
  step(trace, 12);
  // Block 1 holds the legacy copy, so it needs a base as well.
  if (!tab[0].base || !tab[1].base || !tab[2].base) return FLAW_NULL;
  step(trace, 13);
  ZRKCNN_FLAW_SCAN s;
  int32_t r = ZRKCNN_FLAW_ParseModelDesc(model, &s);
  if (r != 0) return r;
  if (s.tm == -1) return FLAW_MODEL;
  ZRKCNN_FLAW_MEM_TAB need[3] = {};
  r = plan(model, s, need, nullptr);
  if (r != 0) return r;
  for (int i = 0; i < 3; ++i)
    if (tab[i].size < need[i].size) return FLAW_MEM_SMALL;

  uint8_t* b0 = (uint8_t*)tab[0].base;
  uint8_t* b1 = (uint8_t*)tab[1].base;
  const uint64_t s0 = tab[0].size, s1 = tab[1].size;
  const uint64_t room = copy_room(model->length);
  const uint64_t ref = zrk_round128_u(s.tm == 3 ? s.ref_bytes : 0);

  const uint8_t* data = model->data;
  uint32_t length = (uint32_t)model->length;
  if (s.ps == 0 && s.ch == 0) {
    r = ZRKCNN_FLAW_RewriteLegacyModel(model->data, length, &s.ch, b1, &length);
    if (r != 0) return r;
    data = b1;
    s.ps = 200;
  }
  step(trace, 14);
  // The networks' host block 1 starts after the copy's room, for every kind.
  uint8_t* n1 = b1 + room;
  const uint64_t n1_size = s1 - room;
  uint8_t* n0 = b0 + ZRKCNN_FLAW_MODEL_BYTES;
  void* nets[4] = {};  // B, A, C, D
  if (s.tm == 0 || s.tm == 1) {
    step(trace, 15);
    const uint64_t half = ((s0 - ZRKCNN_FLAW_MODEL_BYTES) / 2) & ~(uint64_t)127;
    r = build(data, length, n0, half, n1, n1_size, tab, &nets[1]);
    if (r != 0) return r;
    step(trace, 16);
    r = build(data, length, n0 + half, half, n1, n1_size, tab, &nets[0]);
    if (r != 0) return r;
  } else if (s.tm == 2) {
    step(trace, 17);
    r = build(data, length, n0, s0 - ZRKCNN_FLAW_MODEL_BYTES, n1, n1_size, tab, &nets[1]);
    if (r != 0) return r;
    step(trace, 19);
  } else if (s.tm == 3) {
    step(trace, 21);
    const uint64_t at = (s0 - ref) & ~(uint64_t)127;
    r = build(data, length, n0, at - ZRKCNN_FLAW_MODEL_BYTES, n1, n1_size, tab, &nets[2]);
    if (r != 0) return r;
    step(trace, 22);
    uint8_t* dst = b0 + at;
    memset(dst, 0, s.desc.gtype == 0 ? ref : s.ref_bytes);
    const uint8_t* src = s.desc.gtype == 0 ? s.desc.ref_images : s.desc.bank;
    if (src) {
      const model_view v = model_view::of(model->data, (uint64_t)model->length);
      const uint64_t from = (uint64_t)(src - model->data);
      for (uint64_t i = 0; i < s.ref_bytes; ++i) dst[i] = v.at(from + i);
      if (s.desc.gtype == 0) s.desc.ref_images = dst;
      else s.desc.bank = dst;
    }
    step(trace, 23);
  } else if (s.tm == 4) {
    step(trace, 24);
    r = build(data, length, n0, s0 - ZRKCNN_FLAW_MODEL_BYTES, n1, n1_size, tab, &nets[3]);
    if (r != 0) return r;
    step(trace, 26);
  }
  step(trace, 27);
  ZRKCNN_FLAW_MODEL* m = (ZRKCNN_FLAW_MODEL*)b0;
  const int32_t strip_rows = m->strip_rows;  // not the model create's field
  memset(m, 0, sizeof(*m));
  m->net_b = nets[0];
  m->net_a = nets[1];
  m->net_c = nets[2];
  m->net_d = nets[3];
  m->version = s.version;
  m->reserved = 0;
  m->ps = s.ps;
  m->strip_rows = strip_rows;
  m->ch = s.ch;
  m->tm = s.tm;
  m->cln = s.cln;
  m->padszie = s.padszie;
  m->desc = s.desc;
  m->bank = s.bank;
  *out = m;
  return 0;
}

int32_t ZRKCNN_FLAW_ModelInfoInner(const ZRKCNN_FLAW_MODEL_PARAM* model,
                                   ZRKCNN_FLAW_MODEL_INFO* info, const ZRKCNN_FLAW_TRACE* trace) {
  if (!trace_ok(trace)) return FLAW_NULL;
  step(trace, 1000);
  if (!model || !model->data || !info || !info->class_names) return FLAW_NULL;
  if (model->length == 0) return FLAW_EMPTY_MODEL;
  step(trace, 1001);
  int32_t kind = -1, gtype = -1, count = 1;
  const int32_t r = ZRKCNN_FLAW_ParseModelInfo(model, &kind, &gtype, &count, info->class_names);
  if (r != 0) return r;
  if (kind == -1) {
    info->model_type = -1;
    return FLAW_MODEL;
  }
  info->model_type = kind == 3 ? (gtype == 1 ? 2 : 1) : kind == 4 ? 3 : 0;
  info->class_count = count;
  return 0;
}

}  // extern "C"

namespace {

int32_t plan(const ZRKCNN_FLAW_MODEL_PARAM* model, const ZRKCNN_FLAW_SCAN& s,
             ZRKCNN_FLAW_MEM_TAB tab[3], const ZRKCNN_FLAW_TRACE* trace) {
  ZRKCNN_FLAW_MEM_TAB e[3] = {};
  const ZRKCNN_FLAW_ENGINE_MODEL m = {model->data, (uint32_t)model->length, 0};
  const int32_t r = ZRKCNN_FLAW_EngineModelMemSize(&m, e);
  if (r != 0) return r;
  step(trace, 4);
  uint64_t s0 = s.tm == 0 || s.tm == 1 ? 2 * e[0].size + 2 * ZRKCNN_FLAW_MODEL_BYTES
                                       : e[0].size + ZRKCNN_FLAW_MODEL_BYTES;
  if (s.tm == 3) s0 += zrk_round128_u(s.ref_bytes);
  tab[0] = {s0, e[0].alignment, nullptr};
  tab[1] = {e[1].size + copy_room(model->length), e[1].alignment, nullptr};
  tab[2] = {e[2].size, e[2].alignment, nullptr};
  step(trace, 7);
  return 0;
}

}  // namespace
