// What EastOutput and EastSplitout share: records, the shape rule, the
// buffers and the per-item decode, merge and suppression. The two units
// differ only in the batch rule, the class planes and labels, the record
// width and the rectification of the corner-vote path.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

struct east_out_param {
  float nms_thre;
  float score_thre;
  int32_t stride;
  int32_t nms_method;
};

struct east_out_state {
  east_out_param* param;
  cnn_blob bottoms[2];  // host copies of the geometry and score maps
  cnn_blob scratch;     // 1-D fp32: candidate regions and corner records
  int64_t bottom_cap[2];  // floats each copy holds
  int64_t scratch_cap;    // floats of the scratch
  int64_t top_cap;        // floats of the top
};

enum class east_variant { output, splitout };

int32_t cnn_east_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                            void** model);
int32_t cnn_east_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab);
int32_t cnn_east_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, east_variant v);
int32_t cnn_east_memsize(cnn_layer* layer, mem_tab* tab, east_variant v);
int32_t cnn_east_reshape(void* priv, cnn_layer* layer, east_variant v);
int32_t cnn_east_forward(void* priv, cnn_layer* layer, east_variant v);
