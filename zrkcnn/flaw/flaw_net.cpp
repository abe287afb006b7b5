#include "zrkcnn/flaw/flaw_net.h"

#include <atomic>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/twin/flaw_engines.h"

namespace zrkcnn_flaw {

namespace {
std::atomic<const engine_ops*> g_engine{nullptr};
}

const engine_ops* engine() {
  const engine_ops* ops = g_engine.load();
  return ops ? ops : twin_engine();
}

const engine_ops* engine_replace(const engine_ops* ops) {
  const engine_ops* old = engine();
  g_engine.store(ops);
  return old;
}

}  // namespace zrkcnn_flaw

using namespace zrkcnn_flaw;

namespace {

int32_t from_engine(int32_t status) { return status == 1 ? 0 : status; }

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_NetCheckRequest(const ZRKCNN_FLAW_NET_REQ* req) {
  if (!req || !req->model) return FLAW_NULL;
  if (!req->gpu_context && req->host_only == 0 && engine()->needs_context) return FLAW_NULL;
  if (req->width < 30 || req->height < 30 || req->channels < 1 || req->channels > 4 ||
      req->batch < 1)
    return FLAW_PARAM;
  if (req->host_only > 1) return FLAW_HOST_ONLY;
  return 0;
}

int32_t ZRKCNN_FLAW_NetGetMemSize(const ZRKCNN_FLAW_NET_REQ* req, ZRKCNN_FLAW_MEM_TAB tab[3]) {
  if (!req || !tab) return FLAW_NULL;
  const int32_t r = ZRKCNN_FLAW_NetCheckRequest(req);
  if (r != 0) return r;
  if (req->host_only) return 0;
  ZRKCNN_FLAW_MEM_TAB local[3] = {};
  const int32_t s = engine()->mem_size(req, local);
  if (s != 1) return s;
  for (int i = 0; i < 3; ++i) {
    tab[i].size = local[i].size;
    tab[i].alignment = local[i].alignment;
  }
  return 0;
}

int32_t ZRKCNN_FLAW_NetCreate(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_MEM_TAB tab[3],
                              void** instance) {
  if (!req || !tab || !tab[0].base || !instance) return FLAW_NULL;
  if (req->host_only) return 0;
  return from_engine(engine()->create(req, tab, instance));
}

int32_t ZRKCNN_FLAW_NetProcessTo(void* instance, int32_t type, const ZRKCNN_FLAW_NET_IN* in,
                                 int32_t in_size, ZRKCNN_FLAW_NET_OUT* out, int32_t out_size,
                                 int32_t last_layer) {
  if (!instance || !in || !in->data || !out) return FLAW_NULL;
  if (in_size != ZRKCNN_FLAW_NET_IN_BYTES || out_size != ZRKCNN_FLAW_NET_OUT_BYTES)
    return FLAW_PARAM;
  if (type != 0) return FLAW_PROCESS_TYPE;
  if (in->skip) return 0;
  ZRKCNN_FLAW_NET_OUT got = {};
  const int32_t s = engine()->process(instance, in, last_layer, &got);
  if (s != 1) return s;
  out->n = got.n;
  out->c = got.c;
  out->h = got.h;
  out->w = got.w;
  out->data = got.data;
  return 0;
}

int32_t ZRKCNN_FLAW_NetProcess(void* instance, int32_t type, const ZRKCNN_FLAW_NET_IN* in,
                               int32_t in_size, ZRKCNN_FLAW_NET_OUT* out, int32_t out_size) {
  return ZRKCNN_FLAW_NetProcessTo(instance, type, in, in_size, out, out_size, -1);
}

int32_t ZRKCNN_FLAW_NetGetConfig(void* instance, int32_t, void* list, int32_t size) {
  if (!instance || !list) return FLAW_NULL;
  return from_engine(engine()->get_config(instance, list, size));
}

int32_t ZRKCNN_FLAW_NetSetConfig(void* instance, int32_t, void* list, int32_t size) {
  if (!instance || !list) return FLAW_NULL;
  return from_engine(engine()->set_config(instance, list, size));
}

int32_t ZRKCNN_FLAW_NetRelease(void* model, void* instance) {
  if (instance) {
    const int32_t s = engine()->release_instance(instance);
    if (s != 1) return s;
  }
  if (model) {
    const int32_t s = engine()->release_model(model);
    if (s != 1) return s;
  }
  return 0;
}

}  // extern "C"
