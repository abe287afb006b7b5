// Anchor proposals shared by the anchor-based proposal layers: base anchors,
// the shifted anchor grid, the float-list reader of their list keys, box
// decoding against regression deltas (fp32 and int8 fixed point) and the
// size / score filter; and the common core of the two RPN proposal types
// (records, keys, blocks, per-image candidates and suppression).
#pragma once

#include <cstdint>

#include "libcnn/layers/detection_layer_common.h"
#include "libcnn/net/cnn_types.h"

constexpr int32_t CNN_ANCHOR_LIST_CAP = 10;

// Base anchors, ratio-major: box r * scale_count + s has ratio r, scale s.
struct anchor_table {
  int32_t scale_count;
  int32_t ratio_count;
  float boxes[100][4];
};

// Ratio-major boxes around (cx, cy): side sqrt(base^2 / ratio) by that
// times the ratio (each rounded half away from zero when round_sides), then
// times each scale.
void cnn_anchor_boxes(int32_t base_size, float cx, float cy, const float* ratios,
                      int32_t ratio_count, const float* scales, int32_t scale_count,
                      bool round_sides, float (*boxes)[4]);

extern "C" {

// Centre ((stride - 1) / 2) per axis; sides from base size, ratio and scale.
// Counts outside 0..10 are taken as 0 (no boxes). Returns 1.
int32_t generate_anchors(int32_t base_size, int32_t stride_w, int32_t stride_h,
                         const float* ratios, int32_t ratio_count, const float* scales,
                         int32_t scale_count, anchor_table* table);

// Up to cap floats after key, each in [min_v, max_v]; all-or-nothing: values
// and *count change only when the whole list reads. A value out of bounds
// or no value at all: 0x80000031 (logged). An absent key: 0x80000002.
int32_t cnn_proposal_parse_float_list(const char* text, const char* key, float* values,
                                      int32_t* count, float min_v, float max_v, int32_t cap);

// Box i from anchor i and deltas 4i.. for every score above thresh, clipped
// to the image of im_info (host: height, width). Other boxes untouched.
int32_t cnn_proposal_decode_boxes(const cnn_blob* im_info, const float* anchors, int32_t count,
                                  const float* deltas, cnn_blob* boxes, const float* scores,
                                  float thresh);

// The same from int8 deltas times 2^-fl, keeping (compacted) the boxes of
// at least min_w x min_h whose score is above thresh; scores compacted in
// place; boxes->shape[2] the survivors. deltas and boxes must not overlap.
int32_t cnn_proposal_decode_boxes_int8(const cnn_blob* im_info, const float* anchors,
                                       int32_t count, const int8_t* deltas, cnn_blob* boxes,
                                       float* scores, float thresh, int32_t min_w, int32_t min_h,
                                       int32_t fl);

// Keeps, in order, the boxes of at least min_w x min_h (inclusive widths)
// whose score is above thresh; shape[2] and *out_count the survivors.
int32_t cnn_proposal_filter_boxes(int32_t min_w, int32_t min_h, cnn_blob* boxes, float* scores,
                                  int32_t* out_count, float thresh);

}  // extern "C"

// ---------------------------------------------------------------- RPN proposal core
struct rpn_proposal_param {
  int32_t stride;
  int32_t stride_w;
  int32_t stride_h;
  int32_t pre_nms_top_n;
  int32_t post_nms_top_n;
  float nms_thresh;
  int32_t base_size;
  int32_t min_size;
  int32_t min_width;
  int32_t min_height;
  float anchor_scales[CNN_ANCHOR_LIST_CAP];
  int32_t scale_count;
  float anchor_ratios[CNN_ANCHOR_LIST_CAP];
  int32_t ratio_count;
};

struct rpn_proposal_sdp_param {
  rpn_proposal_param base;
  float split_values[CNN_ANCHOR_LIST_CAP];
  int32_t split_count;
};

struct rpn_proposal_state {
  const rpn_proposal_param* param;
  anchor_table anchors;
  int32_t min_width_copy;
  int32_t min_height_copy;
  float* work;
  float* shifted_anchors;
  int64_t work_size;     // floats
  int64_t anchors_size;  // floats
  cnn_blob deltas_copy;  // host: input 1; device: fp32 buffer of an fp16 input 1
  cnn_blob scores_copy;  // host: input 0
  uint64_t* nms_table;
  uint64_t* nms_table_gpu;
  int32_t* keep_index;
  uint64_t* removed_mask;
  float* boxes_gpu;
  int32_t anchor_h;
  int32_t anchor_w;
  // Room sized at create: forwards refuse larger inputs.
  int32_t cap_n, cap_c, cap_hw;
  void* sort_scratch;
  uint64_t sort_scratch_bytes;
  cnn_blob box_list;  // (1, 1, n, 4) over the work buffer
};

struct rpn_proposal_sdp_state {
  rpn_proposal_state base;
  int32_t* large_index;
  int32_t* small_index;
};

// base_size, then stride_w / stride_h (else the required stride), then
// min_size (else min_width / min_height); negative values 0x80000031.
int32_t cnn_proposal_read_geometry(const char* text, int32_t* base_size, int32_t* stride,
                                   int32_t* stride_w, int32_t* stride_h, int32_t* min_size,
                                   int32_t* min_w, int32_t* min_h);

// anchor_scales (required) then anchor_ratios; without strict a bad ratio
// list keeps the defaults whole.
int32_t cnn_proposal_read_anchor_lists(const char* text, float* scales, int32_t* scale_count,
                                       float* ratios, int32_t* ratio_count, bool strict);

// Reads the keys into p (defaults first). strict: a bad anchor_ratios list
// fails instead of leaving the defaults.
int32_t cnn_proposal_read_params(const char* text, rpn_proposal_param* p, bool strict);

// Input checks (3 inputs of rank 4, inputs 0 and 1 alike but for channels,
// input 0 with 2A channels and input 1 with 4A) and the roi list shape of
// every output: (N x post_nms_top_n, 7, 1, 1).
int32_t cnn_proposal_check_shapes(const rpn_proposal_param* p, cnn_layer* layer,
                                  int32_t outputs);

// The blocks of the instance, in order, on a sizing or carving plan.
// host_lists: post_nms_top_n i32 lists after keep_index (0 or 2).
void cnn_proposal_plan_blocks(cnn_det_plan& plan, rpn_proposal_state* s, cnn_layer* layer,
                              int32_t outputs, int32_t host_lists);

// Rebuilds the anchor table and grid for input 0's current spatial size.
void cnn_proposal_shift_anchors(rpn_proposal_state* s, const cnn_layer* layer);

// Forward set-up: room checks, fp16 conversion, host copies of the inputs,
// anchor grid rebuild on a size change.
int32_t cnn_proposal_stage_inputs(rpn_proposal_state* s, cnn_layer* layer);

// Candidates and survivors of image i: boxes in s->box_list (score-sorted),
// survivor indices in s->keep_index, *kept their number.
int32_t cnn_proposal_image(rpn_proposal_state* s, cnn_layer* layer, int32_t i, int32_t* kept);

// Overlap table on the device, greedy walk on the host: the indices of the
// kept boxes, at most post_nms_top_n.
int32_t cnn_proposal_keep_proposal(int32_t* keep, int32_t* count, const float* boxes_gpu,
                                   uint64_t* table, uint64_t* table_gpu, uint64_t* removed_mask,
                                   int32_t box_count, int32_t post_nms_top_n, float nms_thresh,
                                   const cnn_layer* layer);

// Row [-1, -1, x1, y1, x2, y2, image].
inline void cnn_proposal_write_row(float* row, const float* box, int32_t image) {
  row[0] = -1.0f;
  row[1] = -1.0f;
  row[2] = box[0];
  row[3] = box[1];
  row[4] = box[2];
  row[5] = box[3];
  row[6] = (float)image;
}
