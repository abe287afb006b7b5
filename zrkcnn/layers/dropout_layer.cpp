// Dropout layer: the identity at inference. Its tops are its bottoms.
#include <cstdint>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"
#include "zrkcnn/layers/eltnorm_shared.h"
#include "zrkcnn/layers/zrkcnn_layers.h"

using namespace zrkcnn_eltnorm;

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

int32_t zrkcnn_dropout_model_create(const char* /*hyper*/, const void* /*blobs*/,
                                    ZRKCNN_LAYER_DESC* desc, ZRKCNN_POOL* pools,
                                    void** model_data) {
  if (!desc || !pools || !model_data) return ZRKCNN_ERR_NULL;
  void* m = zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1);
  if (!m) return ZRKCNN_ERR_POOL;
  *model_data = m;
  return 0;
}

int32_t zrkcnn_dropout_model_mem_size(const char* /*hyper*/, const void* /*blobs*/,
                                      ZRKCNN_LAYER_DESC* /*desc*/, ZRK_MEM_TAB* needs) {
  if (!needs) return ZRKCNN_ERR_NULL;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  return 0;
}

int32_t zrkcnn_dropout_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
                                    void** instance_data) {
  if (!layer || !pools || !instance_data || !layer->desc) return ZRKCNN_ERR_NULL;
  void** record = static_cast<void**>(zrkcnn_pool_alloc(&pools[0], kRecordBytes, 128, 1));
  if (!record) return ZRKCNN_ERR_POOL;
  record[0] = layer->desc->model_data;
  *instance_data = record;
  return zrkcnn_dropout_reshape(record, layer);
}

int32_t zrkcnn_dropout_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs) {
  if (!layer || !needs) return ZRKCNN_ERR_NULL;
  zrkcnn_set_mem_need(&needs[0], kRecordBytes, 128, 1, ZRK_MEM_HOST);
  return zrkcnn_dropout_reshape(nullptr, layer);
}

int32_t zrkcnn_dropout_forward(void* /*instance_data*/, ZRKCNN_LAYER* /*layer*/) { return 0; }

}  // extern "C"
