// What SegPost and SegMultiClsPost share: the keys, the records, the buffer
// plan and the shape rule. Their forwards are one launcher call each.
#pragma once

#include <cstdint>

#include "libcnn/layers_cuda/seg_postproc_layer_cuda.h"
#include "libcnn/net/cnn_types.h"

struct seg_post_param {
  int32_t max_width;
  int32_t max_height;
  int32_t img_width;
  int32_t img_height;
  int32_t min_distance;
  float threshold;
  float nms_th;
};

struct seg_post_state {
  seg_post_param* param;
  int32_t coord_cap, class_cap;  // C and K the buffers were sized for
  cnn_blob flag_map;    // keep flags (host), keep flags then instance map (device)
  cnn_blob peaks;       // gathered rows (host), peak grid then kept rows (device)
  cnn_blob class_mask;  // multi-class: class of each grid cell (device)
};

enum class seg_variant { single, multi };

int32_t cnn_seg_post_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                                void** model);
int32_t cnn_seg_post_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab);
int32_t cnn_seg_post_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, seg_variant v);
int32_t cnn_seg_post_memsize(cnn_layer* layer, mem_tab* tab, seg_variant v);
int32_t cnn_seg_post_reshape(void* priv, cnn_layer* layer, seg_variant v);
// The launcher's work record over the instance's buffers, after checking the
// bottoms against them; null on a refusal (status in *st).
cnn_seg_postproc_work* cnn_seg_post_work(seg_post_state* s, cnn_layer* layer, seg_variant v,
                                         cnn_seg_postproc_work* work, int32_t* st);
