#pragma once
// RpnProposal's model record and the named steps of its slots
// (rpn_proposal_layer.cpp; the GPU overlap table in zrkcnn/cuda/rpn_kernels.cu).
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ZRKCNN_RPN_RATIO_COUNT = 6,
  ZRKCNN_RPN_MAX_SCALES = 5,    // the base-anchor table holds 30 anchors
  ZRKCNN_RPN_SCALE_SLOTS = 10,  // scale values the model record keeps
  ZRKCNN_RPN_RECORD_FLOATS = 5, // box records: x1, y1, x2, y2, score
};

typedef struct ZRKCNN_RPN_PROPOSAL_PARAM {
  int32_t stride;
  int32_t pre_nms_top_n;
  int32_t post_nms_top_n;
  float nms_thresh;
  int32_t scales[ZRKCNN_RPN_SCALE_SLOTS];
  int32_t scale_count;
} ZRKCNN_RPN_PROPOSAL_PARAM;

// Buffer sizes of one instance for the current input shapes.
typedef struct ZRKCNN_RPN_PROPOSAL_SIZES {
  uint64_t top_floats, anchor_floats, E;
  uint64_t words, table_words;  // B and B · pre_nms_top_n
  uint64_t score_elems, delta_elems;
  uint64_t anchors_per_image;
  uint64_t host, device;  // need 1, need 2
} ZRKCNN_RPN_PROPOSAL_SIZES;

// Defaults, then every key (missing 0x10000014, unreadable or out of range
// 0x10000000).
int32_t zrkcnn_rpn_proposal_parse_param(const char* hyper, ZRKCNN_RPN_PROPOSAL_PARAM* param);

// The shape rule on `layer` (its top shape is set), then the buffer sizes.
int32_t zrkcnn_rpn_proposal_mem_size(const ZRKCNN_RPN_PROPOSAL_PARAM* param, ZRKCNN_LAYER* layer,
                                     ZRKCNN_RPN_PROPOSAL_SIZES* sizes);

// 6 · S base anchors, ratio-major, scale-minor.
void zrkcnn_generate_base_anchors(int32_t base_size, const int32_t* scales, int32_t scale_count,
                                  float (*out)[4]);
// H · W · A anchors in anchor order: base anchor a shifted by its cell.
void zrkcnn_rpn_build_anchors(const float (*base)[4], int32_t A, int32_t stride, int32_t H,
                              int32_t W, float* anchors);

// One anchor decoded with its deltas (dx, dy, dw, dh) into box[0..3].
void zrkcnn_bbox_decode(const float* anchor, const float* deltas, float* box);
// Each of `count` boxes `stride` floats apart clipped to [0, width_max] ×
// [0, height_max].
void zrkcnn_clip_boxes(float* boxes, int64_t count, int32_t stride, float width_max,
                       float height_max);

// CPU build: the n box records in descending score order (equal scores keep
// their order); *count = min(n, k).
int32_t zrkcnn_proposal_sort_top(float* records, int32_t n, int32_t k, void* scratch,
                                 uint64_t scratch_bytes, int32_t* count);
// CPU build: greedy suppression of n sorted records, at most `limit` passes;
// suppressed records are flagged in marks[0..n).
void zrkcnn_nms_mark(const float* records, int32_t n, int32_t limit, float thresh,
                     uint8_t* marks);
// Moves the first `limit` unflagged records to the front; returns their count.
int32_t zrkcnn_nms_compact(float* records, int32_t n, int32_t limit, const uint8_t* marks);

// GPU build: suppression of n sorted boxes already in `device_boxes`, through
// the device overlap table and one host scan; keep[0..*kept) are the kept
// indices, at most `limit`.
int32_t zrkcnn_rpn_nms_gpu(int32_t n, float thresh, int32_t limit, const float* device_boxes,
                           uint64_t* device_table, uint64_t* host_table, uint64_t* supp_words,
                           int32_t* keep, int32_t* kept);

// The forward of each build; the forward slot calls its build's one.
int32_t zrkcnn_rpn_proposal_forward_cpu(void* instance_data, ZRKCNN_LAYER* layer);
int32_t zrkcnn_rpn_proposal_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer);

#ifdef __cplusplus
}
#endif
