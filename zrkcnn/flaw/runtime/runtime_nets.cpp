// Engine instances of a runtime's networks: entry 0 in the network's host
// block, entry 1 ending at the end of the stage work area (the networks never
// run at the same time, so those blocks and the device block are shared).
#include <string.h>

#include "zrkcnn/flaw/flaw_codes.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"
#include "zrkcnn/flaw/runtime/runtime_internal.h"

using namespace zrkcnn_flaw;

namespace {

// Creates the engine instances that a runtime's kind needs and stores their handles in the
// runtime. CreateNetworks builds a request per network and passes it through one of two thin
// wrappers, which differ in their trace steps, to create_placed. That asks the engine for its
// three block sizes and places the blocks in memory the runtime already owns, so nothing is
// allocated here. The planners must have set the host, stage and device pointers before, and
// work_height must hold the strip's height, not the full one.
int32_t create_placed(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_PLACE* at, uint8_t* host0,
                      void** instance) {
  if (!req || !at || !instance) return FLAW_NULL;
  ZRKCNN_FLAW_MEM_TAB tab[3] = {};
  int32_t r = ZRKCNN_FLAW_NetGetMemSize(req, tab);
  if (r != 0) return r;
  // The size is rounded so that the block's start keeps the 128-byte alignment of the area's end:
  // 1000 bytes take 1024 and begin 1024 before work_end.
  const uint64_t e1 = rt_round(tab[1].size);
  tab[0].base = host0;
  tab[1].base = at->work_end ? at->work_end - e1 : nullptr;
  tab[2].base = at->device;
  return ZRKCNN_FLAW_NetCreate(req, tab, instance);
}

// The request is cleared first, so a field not set below reaches the engine as zero.
ZRKCNN_FLAW_NET_REQ request(const ZRKCNN_FLAW_RUNTIME* rt, void* model, int32_t w, int32_t h,
                            int32_t planes, int32_t batch, int32_t output_layer) {
  ZRKCNN_FLAW_NET_REQ q;
  memset(&q, 0, sizeof(q));
  q.width = w;
  q.height = h;
  q.channels = planes;
  q.batch = batch;
  q.output_layer = output_layer;
  q.gpu_context = rt->gpu_context;
  q.model = model;
  q.host_only = (uint32_t)rt->host_only;
  return q;
}

}  // namespace

extern "C" {

int32_t ZRKCNN_FLAW_CreateNetForImage(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_PLACE* at,
                                      uint8_t* host0, void** instance,
                                      const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 8400);
  const int32_t r = create_placed(req, at, host0, instance);
  if (r != 0) return r;
  step(trace, 8402);
  return 0;
}

int32_t ZRKCNN_FLAW_CreateNetForTiles(const ZRKCNN_FLAW_NET_REQ* req, const ZRKCNN_FLAW_PLACE* at,
                                      uint8_t* host0, void** instance,
                                      const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 9000);
  const int32_t r = create_placed(req, at, host0, instance);
  if (r != 0) return r;
  step(trace, 9002);
  return 0;
}

int32_t ZRKCNN_FLAW_CreateNetworks(ZRKCNN_FLAW_RUNTIME* rt, const ZRKCNN_FLAW_TRACE* trace) {
  step(trace, 420);
  if (!rt) return FLAW_NULL;
  // The work end is formed only from a real stage block; adding the size to a null base would give
  // a bogus address that create_placed could not tell from a valid one.
  const ZRKCNN_FLAW_PLACE at = {rt->host_a,
                                rt->host_b,
                                rt->host_c,
                                rt->host_d,
                                rt->stage_work ? rt->stage_work + rt->stage_work_size : nullptr,
                                rt->device_work};
  const int32_t W = rt->work_width, H = rt->work_height;
  // The network input has the model's plane count: the strips are copied with ch planes.
  const int32_t planes = rt->ch;
  // Handles are collected here and copied to the runtime only after the whole kind has succeeded,
  // so a failure leaves the runtime's own handles as they were.
  void* inst[4] = {};
  int32_t r = 0;
  step(trace, 421);
  switch (rt->tm) {
    case 0:
    case 1: {
      step(trace, 6900);
      const ZRKCNN_FLAW_NET_REQ a = request(rt, rt->model_a, W, H, planes, 1, 0);
      r = ZRKCNN_FLAW_CreateNetForImage(&a, &at, rt->host_a, &inst[0], trace);
      if (r != 0) return r;
      step(trace, 6901);
      const ZRKCNN_FLAW_NET_REQ b = request(rt, rt->model_b, W, H, planes, 1, 0);
      r = ZRKCNN_FLAW_CreateNetForImage(&b, &at, rt->host_b, &inst[1], trace);
      if (r != 0) {
        // The engine may hold resources of its own for an instance.
        ZRKCNN_FLAW_NetRelease(nullptr, inst[0]);
        return r;
      }
      step(trace, 6906);
      break;
    }
    case 2: {
      step(trace, 7000);
      // Tiles of one plane are sent in batches of 512, so this network's size depends on ps and
      // not on the strip's width and height.
      const ZRKCNN_FLAW_NET_REQ a = request(rt, rt->model_a, rt->ps, rt->ps, 1, 512, 0);
      r = ZRKCNN_FLAW_CreateNetForTiles(&a, &at, rt->host_a, &inst[0], trace);
      if (r != 0) return r;
      step(trace, 7003);
      break;
    }
    case 3: {
      step(trace, 10400);
      // A single strip has its full height in strip_step. With more strips the search took both
      // margins off, so they are added back here: step 512 and margin 64 give 640, the height the
      // device memory was planned for.
      const int32_t n = rt->desc.strip_count;
      const int32_t h =
          n == 1 ? rt->desc.strip_step : rt->desc.strip_step + 2 * (int32_t)rt->desc.margin;
      const int32_t layer = rt->desc.gtype == 1 && n > 1 ? -4 : 0;
      const ZRKCNN_FLAW_NET_REQ c = request(rt, rt->model_c, rt->desc.gw, h, rt->ch, 1, layer);
      r = ZRKCNN_FLAW_CreateNetForImage(&c, &at, rt->host_c, &inst[2], trace);
      if (r != 0) return r;
      step(trace, 10404);
      break;
    }
    case 4: {
      step(trace, 10400);
      const ZRKCNN_FLAW_NET_REQ d = request(rt, rt->model_d, W, H, planes, 1, 0);
      r = ZRKCNN_FLAW_CreateNetForImage(&d, &at, rt->host_d, &inst[3], trace);
      if (r != 0) return r;
      step(trace, 10404);
      break;
    }
    default:
      return FLAW_NULL;
  }
  rt->inst_a = inst[0];
  rt->inst_b = inst[1];
  rt->inst_c = inst[2];
  rt->inst_d = inst[3];
  step(trace, 422);
  return 0;
}

}  // extern "C"
