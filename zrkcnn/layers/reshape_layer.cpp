// Reshape layer: a new four-dimensional shape over the bottom's data.
// dim values: 0 keeps the bottom's dimension, -1 (at most once) is derived
// from the element count, any other value is taken as it is.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

using namespace zrkcnn_eltnorm;

struct ReshapeModel {
  int32_t dim[4];
  int32_t ndim;
};

// Values below -1 would give a top with negative dimensions.
int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, int32_t dim[4]) {
  if (desc->bottom_count != 1) return ZRKCNN_ERR_GRAPH;
  if (!hyper) return ZRKCNN_ERR_NULL;
  int32_t count = 0;
  const int32_t s = zrkcnn_hyper_ints(hyper, "dim", dim, 4, &count);
  if (s == 1) return ZRKCNN_ERR_NULL;
  if (s != 0 || count != 4) return ZRKCNN_ERR_GRAPH;
  int32_t derived = 0;
  for (int32_t i = 0; i < 4; ++i) {
    if (dim[i] < -1) return ZRKCNN_ERR_GRAPH;
    if (dim[i] == -1) ++derived;
  }
  return derived > 1 ? ZRKCNN_ERR_GRAPH : 0;
}

struct ReshapeShell : zrkcnn_shell::ModelTraits<ReshapeModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, ReshapeModel* m) {
    m->ndim = 4;
    return ::parse(a.hyper, a.desc, m->dim);
  }
};

using ReshapeInstanceShell = zrkcnn_shell::ModelRefTraits<zrkcnn_reshape_reshape>;

}  // namespace

extern "C" {

// The top follows the bottom's storage at every call: the bottom may point
// at new data at each process (the net's input does).
int32_t zrkcnn_reshape_reshape(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  const auto* m = static_cast<const ReshapeModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_GRAPH;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  uint64_t count = 0;
  if (!element_count(b, &count)) return ZRKCNN_ERR_VALUE;
  const int32_t bd[4] = {b->n, b->c, b->h, b->w};
  int64_t t[4] = {1, 1, 1, 1};
  int32_t derived = -1, derived_count = 0;
  uint64_t product = 1;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t v = m->dim[i];
    if (v == -1) {
      derived = i;
      ++derived_count;
      continue;
    }
    t[i] = v == 0 ? bd[i] : v;
    if (t[i] < 0 || !zrk_mul_u64(product, (uint64_t)t[i], &product)) return ZRKCNN_ERR_GRAPH;
  }
  if (derived_count > 1) return ZRKCNN_ERR_GRAPH;
  if (derived >= 0) t[derived] = product == 0 ? 0 : (int64_t)(count / product);
  uint64_t top_count = 1;
  for (int32_t i = 0; i < 4; ++i) {
    if (t[i] > INT32_MAX || !zrk_mul_u64(top_count, (uint64_t)t[i], &top_count)) {
      return ZRKCNN_ERR_GRAPH;
    }
  }
  if (top_count != count) return ZRKCNN_ERR_GRAPH;
  ZRKCNN_BLOB* top = &layer->tops[0];
  set_shape(top, 4, (int32_t)t[0], (int32_t)t[1], (int32_t)t[2], (int32_t)t[3], b->data_type);
  share_storage(top, b);
  return 0;
}

ZRKCNN_SHELL_SLOTS(reshape, ReshapeShell, ReshapeInstanceShell)

int32_t zrkcnn_reshape_forward(void* instance_data, ZRKCNN_LAYER* layer) {
  return zrkcnn_reshape_reshape(instance_data, layer);
}

}  // extern "C"
