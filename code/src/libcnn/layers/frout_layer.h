// The two-stage output layers (FrcnOutput and its regrouping and multitask
// variants): one model record and key reader, the shape rule, and the
// per-image post-processing (decode, clip, best class per roi, per-class
// sort and suppression, rows [class, score, x1, y1, x2, y2, image]).
#pragma once

#include <cstdint>

#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/layers/frout_base_layer.h"

enum cnn_frout_variant { CNN_FROUT_PLAIN = 0, CNN_FROUT_SDP = 1, CNN_FROUT_MULTITASK = 2 };

struct frout_param {
  float nms_thresh;
  cnn_frout_thresh table;  // as read; each instance fits its own copy to C
  float std_x, std_y, std_h, std_w;
  int32_t bg_suppress;  // 0: the background takes no part in the class choice
};
constexpr uint64_t CNN_FROUT_MODEL_BYTES = 640;
constexpr uint64_t CNN_FROUT_STATE_BYTES = 4736;
static_assert(sizeof(frout_param) <= CNN_FROUT_MODEL_BYTES, "frout model record");

// Keys nms_thresh, bg_index, conf_thresh (and for the plain variant
// target_stds and bg_suppress) into a zeroed record.
int32_t cnn_frout_read_params(const char* text, frout_param* p, cnn_frout_variant v);

// The bottoms 0..3 rule of each variant (and the extra bottoms of the
// multitask one); sets top 0 to R x cols. R is bottom 0's rows.
int32_t cnn_frout_check_shapes(cnn_layer* layer, cnn_frout_variant v, int32_t* cols);

// How a roi's class is chosen.
enum cnn_frout_choice {
  CNN_FROUT_CHOICE_ALL = 0,      // highest score over every class, from the lowest float
  CNN_FROUT_CHOICE_SKIP_BG = 1,  // the same without the background class
  CNN_FROUT_CHOICE_FROM_0 = 2,   // class 0 first, a later class only on a greater score
};

// One forward's post-processing over host copies.
struct cnn_frout_run {
  float* rois;  // working copy, R x cols; packed boxes are written over it
  int32_t R, cols;
  float* scores;  // R x C
  float* deltas;  // R x 4C, decoded in place
  int32_t C;
  const cnn_blob* im_info;
  const cnn_frout_thresh* thresh;  // fitted to C
  float nms_thresh;
  float std_x, std_y, std_w, std_h;
  cnn_frout_choice choice;
  uint8_t* labels;     // R
  int32_t* index_map;  // R x C, or null when no one needs a kept row's roi
  const char* cols_message;
  float last;  // the last row's image when taken before a regrouping
  bool last_given;
};

// A kept detection: class, score, box, image, and its roi's row in the list.
struct cnn_frout_emit {
  virtual ~cnn_frout_emit() = default;
  virtual int32_t row(int32_t at, int32_t cls, float score, const float* box, float image,
                      int32_t roi_row) = 0;
};

// Runs the post-processing; *rows (the top's rows so far) is updated image
// by image. Images are visited in ascending order as their runs occur.
int32_t cnn_frout_post(const cnn_frout_run& run, cnn_frout_emit& emit, int32_t* rows);

// Host copies and device buffers one instance carves for its inputs.
constexpr int32_t CNN_FROUT_MAX_EXTRA = 4;
struct frout_state {
  frout_param* model;
  cnn_frout_thresh fitted;
  uint8_t* labels;
  float* deltas;  // bottom 2
  float* scores;  // bottom 1
  float* rois;    // bottom 0
  float* half2;   // fp32 device data of an fp16 bottom 2
  int32_t* index_map;
  float* half_extra[CNN_FROUT_MAX_EXTRA];  // fp32 device data of fp16 extra bottoms
  int64_t room[5];  // floats of the top and of the copies of bottoms 2, 1, 0; rois
};
static_assert(sizeof(frout_state) <= CNN_FROUT_STATE_BYTES, "frout instance record");

// The slots of the three variants.
int32_t cnn_frout_slot_init_model(const char* text, cnn_layer_desc* desc, cnn_allocator* alloc,
                                  void** model, cnn_frout_variant v);
int32_t cnn_frout_slot_model_memsize(mem_tab* tab);
int32_t cnn_frout_slot_memsize(cnn_layer* layer, mem_tab* tab, cnn_frout_variant v);
int32_t cnn_frout_slot_create(cnn_layer* layer, cnn_allocator* alloc, void** priv,
                              cnn_frout_variant v);
int32_t cnn_frout_slot_reshape(void* priv, cnn_layer* layer, cnn_frout_variant v);

// Stages the inputs of the variant, runs `regroup` (may be null; it returns
// the last row's image, truncated, as it stood before) and the
// post-processing with `emit`, restores the inputs it borrowed.
typedef float (*cnn_frout_regroup_fn)(frout_state* s, cnn_layer* layer);

// Moves the later rows of each image (roi list, scores and deltas copies) up
// to the first row that belongs to another one; every image keeps its rows'
// relative order. Images are taken in ascending order among the whole
// indexes that occur, up to the last row's (to_last_row) or all of them.
// Returns the last image taken (NaN without rows).
float cnn_frout_regroup(frout_state* s, cnn_layer* layer, bool to_last_row);
int32_t cnn_frout_slot_forward(frout_state* s, cnn_layer* layer, cnn_frout_variant v,
                               cnn_frout_regroup_fn regroup, cnn_frout_emit& emit);

// Plain rows of 7 into a top's host data.
struct cnn_frout_emit7 : cnn_frout_emit {
  float* top;
  explicit cnn_frout_emit7(float* t) : top(t) {}
  int32_t row(int32_t at, int32_t cls, float score, const float* box, float image,
              int32_t) override;
};
