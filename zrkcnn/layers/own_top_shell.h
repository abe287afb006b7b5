#pragma once
// Instance shell of the element-wise and normalisation layers whose top has
// storage of its own: a record with the model and the top's capacity, the
// type's reshape as the shape rule, the top carved from the layer's own pool.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/layer_shell.h"

namespace zrkcnn_eltnorm {

// I: the instance record, with `model` and `capacity` (top elements, kUnset
// until the storage is given, so the reshape checks against it only after).
template <typename I, int32_t (*Reshape)(void*, ZRKCNN_LAYER*)>
struct OwnTopTraits : zrkcnn_shell::InstanceTraits<I> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static void init(I* inst, ZRKCNN_LAYER* layer) {
    zrkcnn_shell::InstanceTraits<I>::init(inst, layer);
    inst->capacity = kUnset;
  }
  static int32_t shape(I* inst, ZRKCNN_LAYER* layer) { return Reshape(inst, layer); }
  static int32_t needs(const I& /*inst*/, ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
    uint64_t bytes = 0;
    if (!blob_f32_bytes(&layer->tops[0], &bytes)) return ZRKCNN_ERR_VALUE;
    set_own_need(needs, bytes);
    return 0;
  }
  static int32_t lay(I* inst, ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools) {
    const int32_t s = alloc_own(&layer->tops[0], pools);
    if (s != 0) return s;
    inst->capacity = count_or_zero(&layer->tops[0]);
    return 0;
  }
};

}  // namespace zrkcnn_eltnorm
