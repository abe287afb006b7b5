#pragma once
// The engine memory query behind the stage layouts and device sizes, and the
// size arithmetic they share (64-bit, every part a multiple of 128).
#include <stdint.h>

#include "zrkcnn/flaw/flaw_net.h"
#include "zrkcnn/flaw/runtime/flaw_runtime.h"

namespace zrkcnn_flaw {

// r(v) into *out; false when the result would not fit in a signed 64-bit value.
inline bool size128(uint64_t v, uint64_t* out) {
  if (v > uint64_t(INT64_MAX) - 127) return false;
  *out = (v + 127) & ~uint64_t(127);
  return true;
}

// a + b into *out; false beyond 2^63 - 1.
inline bool size_add(uint64_t a, uint64_t b, uint64_t* out) {
  if (a > uint64_t(INT64_MAX) || b > uint64_t(INT64_MAX) - a) return false;
  *out = a + b;
  return true;
}

// a * b into *out; false beyond 2^63 - 1.
inline bool size_mul(uint64_t a, uint64_t b, uint64_t* out) {
  uint64_t v = 0;
  if (__builtin_mul_overflow(a, b, &v) || v > uint64_t(INT64_MAX)) return false;
  *out = v;
  return true;
}

// No GPU context where the engine needs one and the stage is not host-only.
inline bool context_missing(const ZRKCNN_FLAW_STAGE_PARAM* p) {
  return p->gpu_context == nullptr && p->host_only == 0 && engine()->needs_context;
}

// The engine's three entries for one network of the stage.
inline int32_t stage_net_sizes(const ZRKCNN_FLAW_STAGE_PARAM* p, void* model, int32_t width,
                               int32_t height, int32_t planes, int32_t batch, int32_t output,
                               ZRKCNN_FLAW_MEM_TAB tab[3]) {
  ZRKCNN_FLAW_NET_REQ req = {};
  req.width = width;
  req.height = height;
  req.channels = planes;
  req.batch = batch;
  req.output_layer = output;
  req.gpu_context = p->gpu_context;
  req.model = model;
  req.host_only = uint32_t(p->host_only);
  for (int i = 0; i < 3; ++i) tab[i] = ZRKCNN_FLAW_MEM_TAB{0, 128, nullptr};
  return ZRKCNN_FLAW_NetGetMemSize(&req, tab);
}

}  // namespace zrkcnn_flaw
