// Which net inputs the net computes on in a copy of its own. The caller's
// input is never written: an input that is normalised, or whose storage an
// in-place layer works on (directly or through other in-place layers), is
// copied into a block planned in the net's memory.
#include <cmath>
#include <cstring>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_core.h"
#include "zrkcnn/core/zrkcnn_internal.h"

namespace {

// Where a top's storage comes from: (layer index, top index).
struct Root {
  int32_t layer;
  int32_t top;
};

// The root of bottom reference `ref`, read from the roots of earlier layers.
bool root_of(const Root (*roots)[ZRKCNN_MAX_BLOBS_PER_LAYER], int32_t ref, int32_t consumer,
             Root* out) {
  const int32_t producer = (ref & 0xFFFF) - 1, top = ref >> 16;
  if (producer < 0 || producer >= consumer || top < 0 || top >= ZRKCNN_MAX_BLOBS_PER_LAYER) {
    return false;
  }
  *out = roots[producer][top];
  return true;
}

}  // namespace

extern "C" {

bool zrkcnn_net_normalises(const ZRKCNN_NET* net) {
  return net->mean_mode != ZRKCNN_MEAN_NONE ||
         std::fabs(net->scale - 1.0f) > ZRKCNN_SCALE_EPSILON;
}

int32_t zrkcnn_net_input_copy_bytes(const ZRKCNN_NET* net, uint64_t bytes[ZRKCNN_MAX_INPUTS]) {
  if (!net || !bytes) return ZRKCNN_ERR_NULL;
  memset(bytes, 0, sizeof(uint64_t) * ZRKCNN_MAX_INPUTS);
  if (net->layer_count < 1 || net->layer_count > ZRKCNN_MAX_LAYERS || net->input_count < 0 ||
      net->input_count > ZRKCNN_MAX_INPUTS) {
    return ZRKCNN_ERR_GRAPH;
  }
  bool copy[ZRKCNN_MAX_INPUTS] = {};
  const bool normalised = zrkcnn_net_normalises(net);
  for (int32_t j = 0; j < net->input_count; ++j) copy[j] = normalised;

  // An alias layer's top t keeps the storage of its bottom t (bottom 0 when
  // it has fewer bottoms). Every alias layer but Input is taken to write
  // that storage; the pure views among them cost a copy they do not need.
  Root roots[ZRKCNN_MAX_LAYERS][ZRKCNN_MAX_BLOBS_PER_LAYER];
  for (int32_t i = 0; i < net->layer_count; ++i) {
    const ZRKCNN_LAYER* l = &net->layers[i];
    const ZRKCNN_LAYER_DESC* d = l->desc;
    if (!d || l->top_count < 0 || l->top_count > ZRKCNN_MAX_BLOBS_PER_LAYER ||
        l->bottom_count < 0 || l->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER) {
      return ZRKCNN_ERR_GRAPH;
    }
    const bool in_place = i > 0 && d->alias && l->bottom_count > 0;
    for (int32_t t = 0; t < ZRKCNN_MAX_BLOBS_PER_LAYER; ++t) {
      roots[i][t] = Root{i, t};
      if (in_place && t < l->top_count) {
        const int32_t b = t < l->bottom_count ? t : 0;
        if (!root_of(roots, d->bottom_refs[b], i, &roots[i][t])) return ZRKCNN_ERR_GRAPH;
      }
    }
    if (!in_place) continue;
    for (int32_t b = 0; b < l->bottom_count; ++b) {
      Root r;
      if (!root_of(roots, d->bottom_refs[b], i, &r)) return ZRKCNN_ERR_GRAPH;
      if (r.layer == 0 && r.top < net->input_count) copy[r.top] = true;
    }
  }

  for (int32_t j = 0; j < net->input_count; ++j) {
    if (!copy[j]) continue;
    const ZRKCNN_SHAPE4& s = net->inputs[j];
    if (s.n < 1 || s.c < 1 || s.h < 1 || s.w < 1) return ZRKCNN_ERR_VALUE;
    uint64_t v = (uint64_t)s.n;
    if (!zrk_mul_u64(v, (uint64_t)s.c, &v) || !zrk_mul_u64(v, (uint64_t)s.h, &v) ||
        !zrk_mul_u64(v, (uint64_t)s.w, &v) || !zrk_mul_u64(v, sizeof(float), &v) ||
        !zrk_round128(v, &bytes[j])) {
      return ZRKCNN_ERR_VALUE;
    }
  }
  return 0;
}

}  // extern "C"
