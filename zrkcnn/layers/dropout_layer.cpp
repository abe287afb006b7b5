// Dropout layer: the identity at inference. Its tops are its bottoms.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/layer_shell.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

using namespace zrkcnn_eltnorm;

namespace {

struct DropoutShell : zrkcnn_shell::NoParamsTraits {
  static constexpr uint64_t kBytes = kRecordBytes;
};

struct DropoutInstanceShell : zrkcnn_shell::InstanceTraits<zrkcnn_shell::ModelRef> {
  static constexpr uint64_t kBytes = kRecordBytes;
  static constexpr uint32_t kChecks = 0;
  static int32_t shape(zrkcnn_shell::ModelRef* inst, ZRKCNN_LAYER* layer) {
    return zrkcnn_dropout_reshape(inst, layer);
  }
};

}  // namespace

extern "C" {

// Every top becomes the bottom of its index, storage included, so a bottom
// that points at new data (the net's input at each process) is followed.
int32_t zrkcnn_dropout_reshape(void* /*instance_data*/, ZRKCNN_LAYER* layer) {
  if (!layer) return ZRKCNN_ERR_NULL;
  if (layer->bottom_count < 0 || layer->bottom_count > ZRKCNN_MAX_BLOBS_PER_LAYER) {
    return ZRKCNN_ERR_GRAPH;
  }
  for (int32_t i = 0; i < layer->bottom_count; ++i) {
    if (!layer->bottoms[i]) return ZRKCNN_ERR_NULL;
  }
  layer->top_count = layer->bottom_count;
  for (int32_t i = 0; i < layer->bottom_count; ++i) layer->tops[i] = *layer->bottoms[i];
  return 0;
}

int32_t zrkcnn_dropout_model_create(const char* hyper, const void* blobs, ZRKCNN_LAYER_DESC* desc,
                                    ZRKCNN_POOL* pools, void** model_data) {
  return zrkcnn_shell::model_create<DropoutShell>(hyper, blobs, desc, pools, model_data);
}

int32_t zrkcnn_dropout_model_mem_size(const char* hyper, const void* blobs, ZRKCNN_LAYER_DESC* desc,
                                      ZRK_MEM_TAB* needs) {
  return zrkcnn_shell::model_mem_size<DropoutShell>(hyper, blobs, desc, needs);
}

int32_t zrkcnn_dropout_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools, void** instance_data) {
  return zrkcnn_shell::layer_create<DropoutInstanceShell>(layer, pools, instance_data);
}

int32_t zrkcnn_dropout_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  return zrkcnn_shell::layer_mem_size<DropoutInstanceShell>(layer, needs);
}

int32_t zrkcnn_dropout_forward(void* /*instance_data*/, ZRKCNN_LAYER* /*layer*/) { return 0; }

}  // extern "C"
