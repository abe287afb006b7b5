// Host routines that turn text-quadrilateral candidates (coordinates scaled
// by 10000) into final boxes: locality merge, corner vote, suppression,
// fragment joining, rectification and cross-class suppression. In place on
// the caller's arrays; no allocation, no failure; counts of 0 or less give 0.
#pragma once

#include <cstdint>

extern "C" {

// Consecutive candidates overlapping the current merged quad by more than
// threshold (IoU) are merged into it, weighted by score.
int32_t cnn_east_locality_merge(float* quads, float* scores, int32_t count, float threshold);
int32_t cnn_east_locality_merge_clip(float* quads, float* scores, int32_t count, float threshold);

// The locality merge with a corner record (12 floats: vote x, vote y,
// weight per corner) per merged quad; anchors hold the producing pixel of
// each candidate.
int32_t cnn_east_collect_quads(float* quads, float* scores, int32_t count, float threshold,
                               const float* anchors, float* records);

// Sort, suppress and compact; quads come out divided by 10000.
int32_t cnn_east_quad_nms(float* quads, float* scores, float threshold, int32_t count);
int32_t cnn_east_quad_nms_clip(float* quads, float* scores, float threshold, int32_t count);

// Suppression passes with corner records, then the final boxes divided by
// 10000; mode 1 adds the fragment-joining pass and the rectification.
int32_t cnn_east_output_boxes(float* quads, float* scores, float threshold, float* records,
                              int32_t count, int32_t mode);
int32_t cnn_east_output_boxes_horizontal(float* quads, float* scores, float threshold,
                                         float* records, int32_t count, int32_t mode);

// Suppression across classes; labels move with their quads, coordinates
// are not divided.
int32_t cnn_east_poly_nms(float* quads, float* scores, float* labels, float threshold,
                          int32_t count);

// Helpers of the routines above.
void cnn_east_weighted_merge(float* merged, float* merged_score, const float* quad, float score);
int32_t cnn_east_nearest_corner(const float* quad, float x, float y);
void cnn_east_init_corner_record(float* record, const float* quad, int32_t corner);
void cnn_east_vote_corner(float* record, const float* quad, int32_t corner);
void cnn_east_sort_quads(float* quads, float* scores, int32_t count);
void cnn_east_sort_quads_labels(float* quads, float* scores, float* labels, int32_t count);
void cnn_east_sort_quads_records(float* quads, float* scores, float* records, int32_t count);
void cnn_east_record_nms(float* quads, float* scores, float threshold, float* records,
                         int32_t count, int32_t pass);
void cnn_east_merge_corner_records(float* into, const float* from);
void cnn_east_merge_corner_records_extent(float* into, const float* into_quad, float* from,
                                          const float* from_quad);

}  // extern "C"
