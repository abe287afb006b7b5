#pragma once
// FrcnOutput's model record and the named steps of its forward
// (frcn_output_layer.cpp).
#include <stdint.h>

#include "zrkcnn/core/zrkcnn_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZRKCNN_FRCN_OUTPUT_PARAM {
  float nms_thresh;
  float conf_thresh;
} ZRKCNN_FRCN_OUTPUT_PARAM;

// Both keys required: missing 0x10000014, unreadable 0x10000000.
int32_t zrkcnn_frcn_output_parse_param(const char* hyper, ZRKCNN_FRCN_OUTPUT_PARAM* param);

// ROI (x1, y1, x2, y2, already rescaled) decoded with one class's deltas.
void zrkcnn_frcn_decode_boxes(const float* roi, const float* deltas, float* box);
// Each of `count` boxes `stride` floats apart clipped to the image.
void zrkcnn_frcn_clip_boxes(float* boxes, int64_t count, int32_t stride, float width_max,
                            float height_max);
// Greedy suppression of n entries {score, x1, y1, x2, y2} of one class,
// sorted by score; suppressed entries are flagged in marks[0..n).
void zrkcnn_frcn_nms(const float* entries, int32_t n, float thresh, uint8_t* marks);
// Moves the unflagged entries to the front in order; returns their count.
int32_t zrkcnn_frcn_nms_compact(float* entries, int32_t n, const uint8_t* marks);

// The forward on host data: the CPU build's forward slot and the body of the
// GPU forward, which first copies the scores and deltas from the device.
int32_t zrkcnn_frcn_output_run(void* instance_data, ZRKCNN_LAYER* layer);
int32_t zrkcnn_frcn_output_forward_gpu(void* instance_data, ZRKCNN_LAYER* layer);

#ifdef __cplusplus
}
#endif
