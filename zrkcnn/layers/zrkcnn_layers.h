#pragma once
// Slot functions of every layer type, declared from the one type list
// (zrkcnn/core/layer_types.def). For a type with slot prefix P:
//
//   int32_t zrkcnn_P_model_create(const char* hyper, const void* blobs,
//                                 ZRKCNN_LAYER_DESC* desc, ZRKCNN_POOL* pools,
//                                 void** model_data);
//   int32_t zrkcnn_P_model_mem_size(const char* hyper, const void* blobs,
//                                   ZRKCNN_LAYER_DESC* desc, ZRK_MEM_TAB* needs);
//   int32_t zrkcnn_P_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,
//                                 void** instance_data);
//   int32_t zrkcnn_P_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs);
//   int32_t zrkcnn_P_forward(void* instance_data, ZRKCNN_LAYER* layer);
//   int32_t zrkcnn_P_reshape(void* instance_data, ZRKCNN_LAYER* layer);
//
// and, for the detection outputs whose thresholds the configuration types
// change (thresholds column 1):
//
//   int32_t zrkcnn_P_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs);
//
// Prefixes: rpn_proposal input conv dwconv pool floor_pool relu prelu sigmoid
// upsample reverse lstm pixel_shuffle concat lrn dropout ip softmax eltwise
// roi_pool reshape frcn_output normalize permute flatten seglink_output reorg
// yolo_output (YoloDetectionOutput, YOLOV3_DetectionOutput,
// ObjectDetectionOutput) db_output anchor_free_output anchor_free_char_output
// deconv crop batch_norm scale instance_rois instance_output interp roi_align.
//
// Contract with the core (zrkcnn/core):
// - pools / needs are arrays of three (pool or need 0, 1, 2); needs arrive
//   zeroed. The CPU build's layers put their device amounts into need 1.
// - Need 2 (GPU) / need 1 (CPU) is the layer's chunk of the scratch planner:
//   when layer_create runs, pools[2] (GPU) / pools[1] (CPU) spans exactly that
//   chunk, so the layer carves its tops and scratch from it. A chunk holds
//   what the need said and no more; carving beyond it gives ZRKCNN_ERR_POOL.
// - layer_mem_size must give the same sizes at net sizing and at net build:
//   size from layer->threads, never from layer->pool (there is no pool yet
//   when a net is sized).
// - Values derived per input (shapes, capacities, axes) belong in the
//   instance data or the tops, never in the shared private model data:
//   nets of one model may run on two threads at once.
#include <stdint.h>

#include "support/zrk_memtab.h"
#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZRKCNN_DECLARE_LAYER_SLOTS(prefix)                                                      \
  int32_t zrkcnn_##prefix##_model_create(const char* hyper, const void* blobs,                  \
                                         ZRKCNN_LAYER_DESC* desc, ZRKCNN_POOL* pools,           \
                                         void** model_data);                                    \
  int32_t zrkcnn_##prefix##_model_mem_size(const char* hyper, const void* blobs,                \
                                           ZRKCNN_LAYER_DESC* desc, ZRK_MEM_TAB* needs);        \
  int32_t zrkcnn_##prefix##_layer_create(ZRKCNN_LAYER* layer, ZRKCNN_POOL* pools,               \
                                         void** instance_data);                                 \
  int32_t zrkcnn_##prefix##_layer_mem_size(ZRKCNN_LAYER* layer, ZRK_MEM_TAB* needs);            \
  int32_t zrkcnn_##prefix##_forward(void* instance_data, ZRKCNN_LAYER* layer);                  \
  int32_t zrkcnn_##prefix##_reshape(void* instance_data, ZRKCNN_LAYER* layer);

#define ZRKCNN_DECLARE_THRESHOLDS_0(prefix)
#define ZRKCNN_DECLARE_THRESHOLDS_1(prefix) \
  int32_t zrkcnn_##prefix##_thresholds(void* model_data, ZRKCNN_THRESHOLD_REFS* refs);

#define ZRKCNN_LAYER_TYPE_ENTRY(id, name, prefix, alias, built, thresholds, defaults) \
  ZRKCNN_DECLARE_LAYER_SLOTS(prefix) ZRKCNN_DECLARE_THRESHOLDS_##thresholds(prefix)
#include "zrkcnn/core/layer_types.def"
#undef ZRKCNN_LAYER_TYPE_ENTRY

#ifdef __cplusplus
}
#endif
