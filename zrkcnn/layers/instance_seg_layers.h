#pragma once
// The instance segmentation layers' model record and the named steps of
// their slots (instance_seg_layers.cpp).
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKCNN_INSTANCE_ROIS_PARAM {
  int32_t mode;            // 0 or 1
  int32_t base_channel;    // mode 1
  int32_t attention_size;  // mode 1
} ZRKCNN_INSTANCE_ROIS_PARAM;

// NULL text or description 0x10000014; a missing key 0x10000019, an
// unreadable value 0x10000000, a value out of range 0x10000019.
int32_t zrkcnn_instance_rois_parse_param(const char* hyper, const ZRKCNN_LAYER_DESC* desc,
                                         ZRKCNN_INSTANCE_ROIS_PARAM* param);

// The forward of each build; the forward slots call their build's one. The
// GPU forward of InstanceSegOutput copies its bottoms to the host and runs
// the CPU one.
int32_t zrkcnn_instance_rois_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer);
int32_t zrkcnn_instance_rois_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer);
int32_t zrkcnn_instance_output_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer);
int32_t zrkcnn_instance_output_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer);

#ifdef __cplusplus
}
#endif
