// Flatten layer: dimensions axis ... end_axis of the bottom merged into one,
// the shape padded with trailing 1s; the top is the bottom's data.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

namespace {

using namespace zrkcnn_eltnorm;

// Merges a run of dimensions into one and passes the data on without copying it. The axis range is
// stored as parsed, because negative values count from the end and the bottom's ndim is known only
// at reshape. Reshape resolves the range, sets the top's shape and shares the storage; forward
// renews just the pointers and so relies on an earlier reshape.
struct FlattenModel {
  int32_t axis;
  int32_t end_axis;
};

int32_t parse(const char* hyper, const ZRKCNN_LAYER_DESC* desc, FlattenModel* m) {
  if (desc->bottom_count < 1 || desc->top_count != 1) return ZRKCNN_ERR_GRAPH;
  // With both keys absent only dimension 0 is "merged", which leaves the shape unchanged.
  m->axis = 0;
  m->end_axis = 0;
  if (!hyper) return 0;
  int32_t s = zrkcnn_hyper_int(hyper, "axis", &m->axis);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  s = zrkcnn_hyper_int(hyper, "end_axis", &m->end_axis);
  if (s != 0 && s != 1) return ZRKCNN_ERR_GRAPH;
  // Bounds for four dimensions only; end_axis 3 passes here but reshape refuses it for a
  // two-dimensional bottom.
  if (m->axis < -4 || m->axis > 3 || m->end_axis < -4 || m->end_axis > 3) return ZRKCNN_ERR_VALUE;
  return 0;
}

struct FlattenShell : zrkcnn_shell::ModelTraits<FlattenModel> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static int32_t parse(const zrkcnn_shell::ModelArgs& a, FlattenModel* m) {
    return ::parse(a.hyper, a.desc, m);
  }
};

using FlattenInstanceShell = zrkcnn_shell::ModelRefTraits<zrkcnn_flatten_reshape>;

}  // namespace

extern "C" {

int32_t zrkcnn_flatten_reshape(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer || !layer->desc) return ZRKCNN_ERR_NULL;
  const auto* m = static_cast<const FlattenModel*>(layer->desc->model_data);
  if (!m) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count != 1 || layer->top_count != 1) return ZRKCNN_ERR_VALUE;
  const ZRKCNN_BLOB* b = layer->bottoms[0];
  if (!b) return ZRKCNN_ERR_NULL;
  const int32_t nd = b->ndim;
  if (nd < 1 || nd > 4) return ZRKCNN_ERR_VALUE;
  const int32_t a = m->axis < 0 ? m->axis + nd : m->axis;
  // end_axis is inclusive, e is one past it: with nd 4, end_axis -1 gives e = 4.
  const int32_t e = (m->end_axis < 0 ? m->end_axis + nd : m->end_axis) + 1;
  // An end before the axis would place dimensions past the fourth.
  if (a < 0 || a >= e || e > nd) return ZRKCNN_ERR_VALUE;
  const int32_t bd[4] = {b->n, b->c, b->h, b->w};
  int32_t td[4] = {1, 1, 1, 1};
  for (int32_t i = 0; i < a; ++i) td[i] = bd[i];
  int64_t merged = 1;
  for (int32_t i = a; i < e; ++i) {
    if (bd[i] < 0 || __builtin_mul_overflow(merged, (int64_t)bd[i], &merged)) {
      return ZRKCNN_ERR_VALUE;
    }
  }
  // The product is formed in 64 bits, so 65536 * 65536 is caught here instead of wrapping. A zero
  // dimension is valid and gives 0.
  if (merged > INT32_MAX) return ZRKCNN_ERR_VALUE;
  td[a] = (int32_t)merged;
  // Closes the gap after the merged dimension: 2x3x4x5 with axis 1 and end_axis 2 becomes
  // 2x12x5x1, and ndim stays 4.
  for (int32_t j = e; j < nd; ++j) td[a + 1 + (j - e)] = bd[j];
  ZRKCNN_BLOB* top = &layer->tops[0];
  set_shape(top, nd, td[0], td[1], td[2], td[3], b->data_type);
  // The top aliases the bottom, so a write through either is seen by both.
  share_storage(top, b);
  return 0;
}

ZRKCNN_SHELL_SLOTS(flatten, FlattenShell, FlattenInstanceShell)

int32_t zrkcnn_flatten_forward(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < 1 || layer->top_count < 1 || !layer->bottoms[0]) {
    return ZRKCNN_ERR_NULL;
  }
  // Picks up the bottom's current pointers, which may have changed since reshape.
  share_storage(&layer->tops[0], layer->bottoms[0]);
  return 0;
}

}  // extern "C"
