// Host suppression over detection tables, shared by Nms (rows of 7:
// class, score, box, image) and NmsAttribute (rows of 7 + d: image, box,
// score, class, attributes): one model record, one key reader, one set of
// slots and one thinning routine over a row layout.
#pragma once

#include <cstdint>

#include "libcnn/layers/detection_layer_common.h"

constexpr int32_t CNN_NMS_MAX_THRESH = 16;
constexpr int32_t CNN_NMS_MAX_GROUPS = 12;
constexpr int32_t CNN_NMS_MAX_LABELS = 8;
// Mode 1 suppresses across classes, mode 3 per group of classes, any other
// value per class.
constexpr int32_t CNN_NMS_MOD_AGNOSTIC = 1;
constexpr int32_t CNN_NMS_MOD_GROUP = 3;

struct nms_param {
  float nms_thresh;
  int32_t nms_mod;
  int32_t pre_nms_top_n;
  float group_thresh[CNN_NMS_MAX_THRESH];
  int32_t group_count;  // thresholds read: the groups mode 3 visits
  int32_t group_labels[CNN_NMS_MAX_THRESH][CNN_NMS_MAX_LABELS];
  int32_t group_sizes[CNN_NMS_MAX_GROUPS];
};
static_assert(sizeof(nms_param) == 640, "nms model record");

struct nms_state {
  nms_param* model;
  cnn_blob staging;    // input 0's dims and type; host data: the staging buffer
  int32_t in_floats;   // staging room (floats) sized at create
  int32_t out_floats;  // top room (floats) sized at create
  float* keys;         // sort keys and row numbers, one per top row
  int32_t* order;
};
constexpr uint64_t CNN_NMS_STATE_BYTES = 4864;
static_assert(sizeof(nms_state) <= CNN_NMS_STATE_BYTES, "nms instance record");

// Where the fields of a row stand.
struct cnn_nms_layout {
  int32_t cols;  // floats per row
  int32_t cls, score, box, image;
};
constexpr cnn_nms_layout CNN_NMS_ROW7 = {7, 0, 1, 2, 6};
inline cnn_nms_layout cnn_nms_attr_layout(int32_t cols) { return {cols, 6, 5, 1, 0}; }

// Keys nms_mod, nms_thresh, pre_nms_top_n, nms_group_thresh, nms_group_index
// into a record already holding zeros.
int32_t cnn_nms_read_params(const char* text, nms_param* p);

// Rows the output can need for n input rows: in mode 3 a row is copied once
// per group that lists its class.
int32_t cnn_nms_out_rows(const nms_param* p, int32_t n);

// Thins n rows of `in` into `out` (room for cnn_nms_out_rows rows, and as
// many keys and order entries): per image, per class (or across classes, or
// per group), sort by score, suppress, keep at most pre_nms_top_n. Returns
// the rows written; with no survivor one placeholder row (`empty`, then
// zeros) is written and 1 returned.
int32_t cnn_nms_thin(const nms_param* p, const cnn_nms_layout& L, const float* in, int32_t n,
                     float* out, const float* empty, float* keys, int32_t* order);

// The slots of both types; `attr` selects the NmsAttribute row layout.
int32_t cnn_nms_slot_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                                void** model);
int32_t cnn_nms_slot_model_memsize(const char* text, cnn_layer_desc* desc, mem_tab* tab);
int32_t cnn_nms_slot_memsize(cnn_layer* layer, mem_tab* tab, bool attr);
int32_t cnn_nms_slot_create(cnn_layer* layer, cnn_allocator* alloc, void** priv, bool attr);
int32_t cnn_nms_slot_reshape(void* priv, cnn_layer* layer, bool attr);
int32_t cnn_nms_slot_forward(void* priv, cnn_layer* layer, bool attr);
