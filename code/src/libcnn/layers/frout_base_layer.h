// Host arithmetic shared by the two-stage output layers and the proposal
// layers: per-class confidence thresholds, box decode and clip, greedy
// per-class suppression over strided class columns, and a k-th smallest
// selection. Single precision, host memory, no allocation.
#pragma once

#include <cstdint>

#include "libcnn/net/cnn_types.h"

constexpr int32_t CNN_FROUT_MAX_CLASSES = 128;
// Threshold of the background class: above any class probability.
constexpr float CNN_FROUT_BG_THRESH = 1.1f;
// Score slot value of a suppressed candidate while CNN_FROUT_nms runs.
constexpr float CNN_FROUT_SUPPRESSED = 10.0f;

// A class is accepted for a roi only when its score is strictly above its
// threshold.
struct cnn_frout_thresh {
  float thresholds[CNN_FROUT_MAX_CLASSES];
  int32_t count;
  int32_t bg_index;  // 0 .. 127
};

extern "C" {

// Reads up to max_values floats ("%f", one separator after each) from text
// into table; the background entry (1.1) is inserted at bg_index. Values
// outside [min_v, max_v], fewer than two entries, or more than 128 entries
// in all: 0x80000031 (logged; count not written).
int32_t CNN_FROUT_parse_conf_thresh(const char* text, float* thresholds, int32_t* count,
                                    float min_v, float max_v, int32_t bg_index,
                                    int32_t max_values);

// Fits a model's table to C classes into `fitted` (an instance's copy; the
// model table is only read): one given value is spread over the C entries,
// otherwise the count must equal C. C outside 1..128 or a count that fits
// neither: 0x80000031 (logged; fitted unchanged).
int32_t CNN_FROUT_set_class_thresh(const cnn_frout_thresh* table, cnn_frout_thresh* fitted,
                                   int32_t C);

// n rois (4 floats each) x C delta quadruples into n x C boxes; out may be
// the deltas. A roi view of shape[0] 0 writes one zero box and sets the
// output view to 1 x 4.
void CNN_FROUT_decode_boxes(const cnn_blob* rois, const cnn_blob* deltas, cnn_blob* out, int32_t n,
                            int32_t C, float std_x, float std_y, float std_w, float std_h);

// Clips n x C boxes in place to [0, width - 1] x [0, height - 1] of im_info.
void CNN_FROUT_clip_boxes(const cnn_blob* im_info, cnn_blob* boxes, int32_t n, int32_t C);

// Greedy suppression over a score-sorted class column (element m at m x
// stride); kept candidates are compacted to the front, *count updated.
void CNN_FROUT_nms(float* boxes, float* scores, int32_t* count, int32_t stride, float thresh);
void CNN_FROUT_nms_with_index(float* boxes, float* scores, int32_t* count, int32_t stride,
                              float thresh, int32_t* index);

// Quickselect: reorders values[lo..hi] and returns the index of the k-th
// smallest (k >= 1, within lo..hi), everything before it <=, after it >=.
int32_t CNN_FROUT_select_kth(float* values, int32_t lo, int32_t hi, int32_t k);

}  // extern "C"
