// Host routines of the YOLO-style outputs after their kernels: overlap of
// centre-format boxes (cx, cy, w, h; no +1 pixel convention), the logistic
// function and two greedy suppressions that sort by score, mark suppressed
// entries with class -1 and compact the survivors. No allocation, no
// failure.
#pragma once

#include <cstdint>

// A decoded box with its class (-1: suppressed), score and its position in
// the network output; the spare field stays 0.
struct _YLOUT_SORTED_BOX_ {
  float cx, cy, w, h;
  float cls;
  float score;
  int32_t index;
  int32_t spare;
};
static_assert(sizeof(_YLOUT_SORTED_BOX_) == 32, "sorted box record");

// Suppression within a class (classes compared after truncation); every
// other mode suppresses across classes.
enum { CNN_NMS_MODE_PER_CLASS = 2 };

extern "C" {

float cnn_box_intersection(float ax, float ay, float aw, float ah, float bx, float by, float bw,
                           float bh);
// intersection / (aw ah + bw bh - intersection); 0 / 0 is NaN.
float cnn_box_iou(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh);
float cnn_box_union(float ax, float ay, float aw, float ah, float bx, float by, float bw, float bh);
// Overlap length of two intervals given by centre and length (negative when
// apart).
float cnn_box_overlap(float c1, float l1, float c2, float l2);
float cnn_sigmoid(float x);

// Exchange sort by descending score over parallel arrays (boxes 4 floats
// each): entries i < j swap when score j > score i. Not stable.
void cnn_sort_boxes_desc(float* boxes, float* scores, float* classes, int32_t count);
// Sort, suppress (IoU > nms_thresh, strict), compact; returns the kept count.
int32_t cnn_nms_boxes(float* boxes, float* scores, float* classes, float nms_thresh, int32_t count,
                      int32_t num_classes, int32_t mode);

void cnn_ylout_sort_boxes(_YLOUT_SORTED_BOX_* records, int32_t count);
int32_t cnn_ylout_nms_boxes(_YLOUT_SORTED_BOX_* records, float nms_thresh, int32_t count,
                            int32_t num_classes, int32_t mode);

}  // extern "C"
